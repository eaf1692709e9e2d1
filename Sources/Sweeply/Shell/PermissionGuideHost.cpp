#include "Shell/PermissionGuideHost.hpp"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "Kit/Announce.hpp"
#include "Kit/SerialQueue.hpp"
#include "Kit/Toast.hpp"
#include "Shell/ShellLabels.hpp"

namespace sweeply {

namespace {

using namespace PermissionGuide;

// A card-shaped floating panel that never takes the focus from the window the user works in.
class GuidePanel : public QWidget {
  public:
    GuidePanel() : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
        setAttribute(Qt::WA_ShowWithoutActivating);
        setAttribute(Qt::WA_DeleteOnClose);
    }

  protected:
    // A shaped window: rounded without needing a compositor for transparency.
    void resizeEvent(QResizeEvent*) override {
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 14, 14);
        setMask(QRegion(path.toFillPolygon().toPolygon()));
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 13.5, 13.5);
        p.fillPath(path, Theme::shared().color(Palette::cardBG));
        p.setPen(QPen(Theme::shared().color(Palette::cardLine), 1));
        p.drawPath(path);
    }
};

// 20 pt in from the bottom-right corner of the main screen's usable area.
QPoint cornerOf(QSize size) {
    const auto* screen = QGuiApplication::primaryScreen();
    const QRect v = screen ? screen->availableGeometry() : QRect(0, 0, 1440, 900);
    return {v.right() + 1 - size.width() - 20, v.bottom() + 1 - size.height() - 20};
}

void postToMain(QObject* context, std::function<void()> f) {
    QMetaObject::invokeMethod(context, std::move(f), Qt::QueuedConnection);
}

} // namespace

QWidget* makeGuidePanel(DraggedPermission permission, const std::string& folder, std::function<void()> close) {
    auto* panel = new GuidePanel;
    Theme::sweeplyLook(panel);
    panel->setFixedWidth(280);
    auto* v = new QVBoxLayout(panel);
    v->setContentsMargins(16, 16, 16, 16);
    v->setSpacing(10);

    auto* header = new QHBoxLayout;
    header->addWidget(plainLabel(QStringLiteral("Allow Sweeply"), Palette::text, headlineFont()));
    header->addStretch(1);
    auto* x = new QToolButton;
    x->setText(QStringLiteral("×"));
    x->setAutoRaise(true);
    x->setAccessibleName(QStringLiteral("Close"));
    x->setCursor(Qt::PointingHandCursor);
    QObject::connect(x, &QToolButton::clicked, panel, [close] { close(); });
    header->addWidget(x);
    v->addLayout(header);

    v->addWidget(plainLabel(QString::fromStdString(help(paneOf(permission), folder)), Palette::textSecondary,
                            Fonts::callout(), true));
    v->addWidget(plainLabel(QStringLiteral("Closes by itself when it's on."), Palette::textSecondary,
                            Fonts::callout(), true));
    panel->adjustSize();
    return panel;
}

PermissionGuideHost::PermissionGuideHost(GuideHooks hooks, QObject* parent)
    : QObject(parent), hooks_(std::move(hooks)), poll_(new QTimer(this)) {
    if (!hooks_.background || !hooks_.main) {
        queue_ = std::make_unique<SerialQueue>();
        QPointer<PermissionGuideHost> self(this);
        hooks_.background = [q = queue_.get()](std::function<void()> work) { q->async(std::move(work)); };
        hooks_.main = [self](std::function<void()> work) {
            if (self) postToMain(self, std::move(work));
        };
    }
    poll_->setInterval(int(GuideClock::pollSeconds * 1000));
    QObject::connect(poll_, &QTimer::timeout, this, [this] { poll(); });
}

PermissionGuideHost::~PermissionGuideHost() {
    close();
    queue_.reset(); // waits for a probe in flight; its result is posted to an object that is gone
}

void PermissionGuideHost::open(Permission permission, std::shared_ptr<Toaster> toaster) {
    close();
    watching_ = permission;
    toaster_ = std::move(toaster);
    clock_ = GuideClock::opening(hooks_.now());
    if (hooks_.panel) {
        const auto& folder = permission == Permission::fullDiskAccess ? hooks_.trash : std::string();
        QPointer<PermissionGuideHost> self(this);
        // Closing from the panel's own button waits for the click to finish.
        panel_ = makeGuidePanel(permission, folder, [self] {
            if (self) QTimer::singleShot(0, self, [self] { if (self) self->close(); });
        });
        panel_->move(cornerOf(panel_->size()));
        panel_->show();
        panel_->raise();
    }
    poll_->start();
}

void PermissionGuideHost::close() {
    poll_->stop();
    watching_.reset();
    if (panel_) panel_->close();
    panel_ = nullptr;
}

void PermissionGuideHost::poll() {
    if (!watching_) return;
    const auto permission = *watching_;
    const bool on = hooks_.isOn && hooks_.isOn(permission);
    switch (clock_.tick(hooks_.now(), on)) {
    case GuideClock::Tick::wait: return;
    case GuideClock::Tick::expired: close(); return;
    case GuideClock::Tick::on: break;
    }
    const auto toaster = toaster_;
    close();
    if (toaster) toaster->setCurrent(Toast::make(std::string(name(permission)) + " is on", false));
    if (permission == Permission::accessibility) {
        if (hooks_.sample) hooks_.sample();
    } else {
        requestRescan(true);
    }
}

void PermissionGuideHost::requestRescan(bool explicitly) {
    const auto& scan = hooks_.engine->diskScan();
    if (!gate_.request(explicitly, hooks_.now(), scan ? std::optional<Date>(scan->at) : std::nullopt)) return;
    if (hooks_.scanDisk) hooks_.scanDisk();
}

void PermissionGuideHost::recheck() {
    if (hooks_.sample) hooks_.sample();
    const auto& scan = hooks_.engine->diskScan();
    if (!scan || (scan->fullDiskAccess && scan->downloadsAccess) || checking_) return;
    checking_ = true;
    const bool trashMissing = !scan->fullDiskAccess, downloadsMissing = !scan->downloadsAccess;
    const Date at = scan->at;
    QPointer<PermissionGuideHost> self(this);
    hooks_.background([self, main = hooks_.main, trash = hooks_.trash, downloads = hooks_.downloads,
                       trashMissing, downloadsMissing, at] {
        const bool trashNow = readable(trash), downloadsNow = readable(downloads);
        main([self, trashMissing, downloadsMissing, trashNow, downloadsNow, at] {
            if (!self) return;
            self->checking_ = false;
            const Date now = self->hooks_.now();
            const auto& current = self->hooks_.engine->diskScan();
            if (self->gate_.recheckHeld(now, current ? current->at : at)) return;
            if ((trashMissing && trashNow) || (downloadsMissing && downloadsNow)) self->requestRescan(false);
        });
    });
}

void PermissionGuideHost::askDownloadsAgain(std::function<void(bool)> done) {
    // There is no consent store to reset here: listing the folder again is the whole question.
    QPointer<PermissionGuideHost> self(this);
    hooks_.background([self, main = hooks_.main, downloads = hooks_.downloads, done = std::move(done)] {
        const bool ok = listed(downloads);
        main([self, ok, done] {
            if (done) done(ok);
            if (self) self->requestRescan(true);
        });
    });
}

} // namespace sweeply
