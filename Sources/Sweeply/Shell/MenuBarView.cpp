#include "Shell/MenuBarView.hpp"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>

#include "Kit/ActionButton.hpp"
#include "Kit/ButtonStyle.hpp"
#include "Kit/Chip.hpp"
#include "Kit/ClearLayout.hpp"
#include "Kit/Tinted.hpp"
#include "Panes/Overview/RunNowMessage.hpp"
#include "Panes/Overview/RunRow.hpp"
#include "Shell/ShellLabels.hpp"
#include "Shell/SpeedSource.hpp"

namespace sweeply {

namespace {

constexpr int padding = 16;

// Four bars of rising height, lit up to the level.
class SpeedBars : public QWidget {
  public:
    explicit SpeedBars(SpeedLevel level) : level_(level) {
        setFixedSize(4 * 3 + 3 * 2, 15);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const auto& theme = Theme::shared();
        for (int i = 1; i <= 4; ++i) {
            const double h = 3 * i + 3;
            QPainterPath bar;
            bar.addRoundedRect(QRectF((i - 1) * 5, height() - h, 3, h), 1, 1);
            p.fillPath(bar, theme.color(bars(level_) >= i ? Palette::accent : Palette::track));
        }
    }

  private:
    SpeedLevel level_;
};

// The amber mark of a thing that needs the user, level with the first line of its text.
class Dot : public QWidget {
  public:
    Dot() {
        setFixedSize(8, QFontMetrics(Fonts::callout()).height());
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Theme::shared().color(Palette::amber));
        p.drawEllipse(QRectF(0, (height() - 8) / 2.0, 8, 8));
    }
};

QWidget* divider() {
    auto* line = new QWidget;
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    tint(line, QPalette::Window, Palette::rowLine);
    return line;
}

QFont calloutFont(bool semibold) {
    QFont f = Fonts::callout();
    if (semibold) f.setWeight(QFont::DemiBold);
    return f;
}

QWidget* healthRow(const HealthRows::Row& row) {
    auto* w = new QWidget;
    auto* title = plainLabel(QString::fromStdString(row.title), Palette::textSecondary, calloutFont(false));
    auto* value = plainLabel(QString::fromStdString(row.value), Palette::text, calloutFont(true));
    auto* bars = row.level ? new SpeedBars(*row.level) : nullptr;
    // The figure is never cut: where it does not fit beside its title it goes under it, at the trailing
    // edge as on one line.
    auto* h = new QHBoxLayout;
    h->setContentsMargins(0, 0, 0, 0);
    auto* column = new QVBoxLayout(w);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    const int gap = std::max(0, w->style()->pixelMetric(QStyle::PM_LayoutHorizontalSpacing));
    const int figure = value->sizeHint().width() + (bars ? bars->width() + gap : 0);
    if (title->sizeHint().width() + gap + figure > MenuBarView::width - 2 * padding) {
        column->addWidget(title);
    } else {
        h->addWidget(title);
    }
    h->addStretch(1);
    if (bars) h->addWidget(bars, 0, Qt::AlignVCenter);
    h->addWidget(value);
    column->addLayout(h);
    if (row.label) {
        // One element for assistive tools: the spoken label stands for the bars and the figures.
        w->setAccessibleName(QString::fromStdString(*row.label));
        for (auto* child : w->findChildren<QWidget*>()) child->setAccessibleName(QString::fromStdString(*row.label));
    }
    return w;
}

QHBoxLayout* flatRow(int spacing = -1) {
    auto* h = new QHBoxLayout;
    h->setContentsMargins(0, 0, 0, 0);
    if (spacing >= 0) h->setSpacing(spacing);
    return h;
}

} // namespace

QPoint popoverPosition(std::optional<QRect> icon, const QRect& screen, const QSize& size) {
    QPoint at;
    if (!icon || icon->isEmpty()) {
        at = {screen.x() + (screen.width() - size.width()) / 2, screen.top()};
    } else {
        const bool upper = icon->y() + icon->height() / 2 < screen.y() + screen.height() / 2;
        at = {icon->x() + (icon->width() - size.width()) / 2, upper ? icon->bottom() + 1 : icon->top() - size.height()};
    }
    at.setX(std::clamp(at.x(), screen.left(), std::max(screen.left(), screen.right() + 1 - size.width())));
    at.setY(std::clamp(at.y(), screen.top(), std::max(screen.top(), screen.bottom() + 1 - size.height())));
    return at;
}

MenuBarView::MenuBarView(std::shared_ptr<Engine> engine, std::shared_ptr<SpeedSource> speed, MenuBarHooks hooks,
                         QWidget* parent)
    : QWidget(parent, parent ? Qt::WindowFlags() : Qt::Popup | Qt::FramelessWindowHint),
      engine_(std::move(engine)), speed_(std::move(speed)), hooks_(std::move(hooks)), column_(new QVBoxLayout(this)) {
    if (!hooks_.summary) hooks_.summary = [](const RunRecord& r) { return RunRow::summary(r); };
    if (!hooks_.outcome) hooks_.outcome = [](const std::vector<RunRecord>& r, double left) {
        return RunNowMessage::outcome(r, left);
    };
    if (!parent) Theme::sweeplyLook(this);
    setFixedWidth(width);
    setAutoFillBackground(true);
    tint(this, QPalette::Window, Palette::page);
    column_->setContentsMargins(padding, padding, padding, padding);
    column_->setSpacing(12);

    // 1. Header.
    auto* header = flatRow();
    header->addWidget(plainLabel(QStringLiteral("Sweeply"), Palette::text, headlineFont()));
    header->addStretch(1);
    chipSlot_ = new QWidget;
    auto* chipLayout = flatRow();
    chipSlot_->setLayout(chipLayout);
    header->addWidget(chipSlot_);
    column_->addLayout(header);

    // What needs the user, said where the tray's mark sends them.
    needs_ = new QWidget;
    auto* needsLayout = new QVBoxLayout(needs_);
    needsLayout->setContentsMargins(0, 0, 0, 0);
    needsLayout->setSpacing(4);
    column_->addWidget(needs_);

    // 2. The next run.
    if (hooks_.nextRunCard)
        if (auto* card = hooks_.nextRunCard()) column_->addWidget(card);

    // 3. Run now and cancel.
    auto* runRow = flatRow();
    const std::weak_ptr<Engine> weak = engine_;
    runNow_ = new ActionButton(QStringLiteral("Run now"), [weak, now = hooks_.now, outcome = hooks_.outcome](
                                                              ActionRunner::Finish finish) {
        const auto e = weak.lock();
        if (!e) return finish(ActionOutcome::fail());
        e->runNow([weak, now, outcome, finish](const std::vector<RunRecord>& records) {
            const auto e = weak.lock();
            const double left = e ? secondsBetween(now(), e->config().learningUntil) : -1;
            finish(outcome(records, left));
        });
    });
    runNow_->setBusyText(QStringLiteral("Running…"));
    runNow_->setOnFill(true);
    makePrimary(runNow_->button());
    runRow->addWidget(runNow_, 0, Qt::AlignTop);
    cancel_ = new QPushButton(QStringLiteral("Cancel next run"));
    QObject::connect(cancel_, &QPushButton::clicked, this, [this] {
        if (engine_->nextRunCancelled())
            engine_->undoCancel();
        else
            engine_->cancelNextRun();
    });
    runRow->addWidget(cancel_, 0, Qt::AlignTop);
    runRow->addStretch(1);
    column_->addLayout(runRow);

    // 4. Pause or resume.
    resume_ = new QPushButton(QStringLiteral("Resume schedule"));
    QObject::connect(resume_, &QPushButton::clicked, this, [this] { engine_->resume(); });
    auto* resumeRow = flatRow();
    resumeRow->addWidget(resume_);
    resumeRow->addStretch(1);
    column_->addLayout(resumeRow);
    pauseRow_ = new QWidget;
    auto* pause = flatRow();
    pauseRow_->setLayout(pause);
    pause->addWidget(plainLabel(QStringLiteral("Pause"), Palette::textSecondary));
    hour_ = new QPushButton(QStringLiteral("1 hour"));
    tomorrow_ = new QPushButton(QStringLiteral("Until tomorrow"));
    QObject::connect(hour_, &QPushButton::clicked, this, [this] { engine_->pause(addSeconds(hooks_.now(), 3600)); });
    QObject::connect(tomorrow_, &QPushButton::clicked, this,
                     [this] { engine_->pause(untilTomorrow(hooks_.now(), hooks_.calendar)); });
    pause->addWidget(hour_);
    pause->addWidget(tomorrow_);
    pause->addStretch(1);
    column_->addWidget(pauseRow_);

    // 5, 6. Health.
    column_->addWidget(divider());
    health_ = new QWidget;
    auto* healthLayout = new QVBoxLayout(health_);
    healthLayout->setContentsMargins(0, 0, 0, 0);
    healthLayout->setSpacing(6);
    column_->addWidget(health_);

    // 7. The last run.
    lastRunDivider_ = divider();
    column_->addWidget(lastRunDivider_);
    lastRun_ = plainLabel({}, Palette::textSecondary, Fonts::caption());
    column_->addWidget(lastRun_);

    // The session's latest alerts, still there once their notifications are gone.
    alertsDivider_ = divider();
    column_->addWidget(alertsDivider_);
    alerts_ = new QWidget;
    auto* alertsLayout = new QVBoxLayout(alerts_);
    alertsLayout->setContentsMargins(0, 0, 0, 0);
    alertsLayout->setSpacing(4);
    column_->addWidget(alerts_);

    // 8, 9. The way out.
    column_->addWidget(divider());
    auto* windowRow = flatRow();
    open_ = new QPushButton(QStringLiteral("Open Dashboard"));
    quit_ = new QPushButton(QStringLiteral("Quit Sweeply"));
    QObject::connect(open_, &QPushButton::clicked, this, [this] {
        if (isWindow()) hide();
        if (hooks_.openDashboard) hooks_.openDashboard();
    });
    QObject::connect(quit_, &QPushButton::clicked, this, [this] {
        engine_->save();
        if (hooks_.quit) hooks_.quit();
    });
    windowRow->addWidget(open_);
    windowRow->addStretch(1);
    windowRow->addWidget(quit_);
    column_->addLayout(windowRow);

    const auto redraw = [this] { later_.schedule(); };
    for (const char* f :
         {"config", "schedule", "nextRunAt", "running", "snapshot", "runs", "held", "diskScan"})
        watching_.emplace_back(&engine_->observers(), engine_->observers().observe(f, redraw));
    if (hooks_.alerts)
        watching_.emplace_back(&hooks_.alerts->observers(),
                               hooks_.alerts->observers().observe("past", redraw));
    if (speed_)
        for (const char* f : {"fresh", "budget"})
            watching_.emplace_back(&speed_->observers(), speed_->observers().observe(f, redraw));
    refresh();
}

MenuBarView::~MenuBarView() {
    for (auto& [o, token] : watching_) o->remove(token);
}

void MenuBarView::refresh() {
    auto next = menuBarFace(*engine_, speed_.get(), hooks_.alerts.get());
    const bool first = !drawn_;
    drawn_ = true;
    const auto old = std::exchange(face_, std::move(next));
    if (first || old.chip != face_.chip) setChip();
    runNow_->setActive(face_.running);
    cancel_->setText(QString::fromStdString(face_.cancelTitle));
    cancel_->setEnabled(face_.cancelEnabled);
    resume_->setVisible(face_.paused);
    pauseRow_->setVisible(!face_.paused);
    if (first || old.health != face_.health) setHealth();
    if (first || old.needsYou != face_.needsYou) setNeeds();
    if (first || old.alerts != face_.alerts) setAlerts();
    lastRunDivider_->setVisible(face_.lastRun.has_value());
    lastRun_->setVisible(face_.lastRun.has_value());
    if (face_.lastRun) {
        const auto line = QString::fromStdString(
            lastRunLine(*face_.lastRun, hooks_.summary(*face_.lastRun), hooks_.calendar, hooks_.locale));
        lastRun_->setText(QFontMetrics(lastRun_->font()).elidedText(line, Qt::ElideRight, width - 2 * padding));
        lastRun_->setToolTip(line);
    }
    if (isWindow()) adjustSize(); // the width stays 340; the height follows the rows
}

void MenuBarView::setChip() {
    auto* layout = chipSlot_->layout();
    while (auto* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    layout->addWidget(new Chip(QString::fromStdString(face_.chip), face_.chipTone));
}

void MenuBarView::setHealth() {
    auto* layout = static_cast<QVBoxLayout*>(health_->layout());
    while (auto* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const auto& row : face_.health) layout->addWidget(healthRow(row));
}

void MenuBarView::setNeeds() {
    auto* layout = static_cast<QVBoxLayout*>(needs_->layout());
    clearLayout(layout);
    for (const auto& line : face_.needsYou) {
        auto* row = new QWidget;
        auto* h = flatRow(8);
        row->setLayout(h);
        h->addWidget(new Dot, 0, Qt::AlignTop);
        auto* text = plainLabel(QString::fromStdString(line), Palette::text, calloutFont(false), true);
        h->addWidget(text, 1);
        layout->addWidget(row);
    }
    needs_->setVisible(!face_.needsYou.empty());
}

void MenuBarView::setAlerts() {
    auto* layout = static_cast<QVBoxLayout*>(alerts_->layout());
    clearLayout(layout);
    if (!face_.alerts.empty())
        layout->addWidget(
            plainLabel(QStringLiteral("Recent alerts"), Palette::textSecondary, Fonts::caption()));
    for (const auto& a : face_.alerts) {
        const auto t = hooks_.calendar.local(a.at);
        const QString time = QString::fromStdString(shortTimeOfDay(t.hour, t.minute, hooks_.locale));
        const QString title = QString::fromStdString(a.title);
        auto* row = new QWidget;
        auto* h = flatRow(8);
        row->setLayout(h);
        const QFont font = calloutFont(false);
        const QFontMetrics metrics(font);
        h->addWidget(plainLabel(time, Palette::textSecondary, font));
        const int room = width - 2 * padding - metrics.horizontalAdvance(time) - 8;
        h->addWidget(plainLabel(metrics.elidedText(title, Qt::ElideRight, room), Palette::text, font), 1);
        // The title on one line; the whole alert in the tooltip.
        const QString whole =
            a.body ? title + QStringLiteral(" · ") + QString::fromStdString(*a.body) : title;
        row->setToolTip(whole);
        row->setAccessibleName(time + QStringLiteral(", ") + whole);
        layout->addWidget(row);
    }
    alerts_->setVisible(!face_.alerts.empty());
    alertsDivider_->setVisible(!face_.alerts.empty());
}

void MenuBarView::popUp(std::optional<QRect> icon) {
    refresh();
    adjustSize();
    QScreen* screen = icon ? QGuiApplication::screenAt(icon->center()) : nullptr;
    if (!screen) screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1440, 900);
    move(popoverPosition(icon, area, size()));
    show();
    raise();
    activateWindow();
}

} // namespace sweeply
