#include "Shell/DashboardWindow.hpp"

#include <QCloseEvent>
#include <QLabel>
#include <QSettings>
#include <QShortcut>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <algorithm>

#include "Engine/Engine.hpp"
#include "Kit/Announce.hpp"
#include "Kit/PaneLayout.hpp"
#include "Kit/ReadingOrder.hpp"
#include "Kit/Theme.hpp"
#include "Kit/Toast.hpp"
#include "Kit/ToastView.hpp"
#include "Panes/PaneContext.hpp"
#include "Panes/Processes/ProcFilter.hpp"
#include "Shell/DockPresence.hpp"

namespace sweeply {

namespace {

const QString modeKey = QStringLiteral("sidebarMode");
const QString processesKey = QStringLiteral("processesTab");

// Without a pane maker (tests of the shell alone) a pane shows its title and its empty text.
QWidget* emptyPane(Pane p, const DashboardFacts& facts) {
    QString empty;
    if (p == Pane::overview && facts.planEmpty) empty = QStringLiteral("Nothing to clean.");
    if (p == Pane::disk && !facts.diskScanned)
        empty = QStringLiteral("Measuring\u2026 the first scan runs a few minutes after launch.");
    return placeholderPane(p, empty);
}

} // namespace

DashboardFacts dashboardFacts(const Engine& e, std::optional<std::vector<PermissionCard>> missing) {
    DashboardFacts f;
    const Snapshot* snap = e.snapshot() ? &*e.snapshot() : nullptr;
    const DiskScan* scan = e.shownDiskScan() ? &*e.shownDiskScan() : nullptr;
    // The Processes pane opens on the tab last used, and its item counts that tab's rows.
    const auto tab = parseProcFilter(QSettings().value(processesKey).toString().toStdString());
    for (const Pane p : allCases<Pane>())
        f.sidebar.counts[std::size_t(p)] = paneCount(p, e.plan(), e.skipped(), snap, scan, e.config().diskOff,
                                                     e.config().browsers, tab.value_or(ProcFilter::planned));
    f.sidebar.badge = paneBadge(Pane::overview, e.plan(), e.skipped());
    f.sidebar.missing = std::move(missing);
    f.planEmpty = e.plan().empty();
    f.diskScanned = scan != nullptr;
    return f;
}

DashboardWindow::DashboardWindow(std::function<DashboardFacts()> facts, StatsRead read, QWidget* parent)
    : QWidget(parent),
      facts_(std::move(facts)),
      sidebar_(new Sidebar(std::move(read), this)),
      paneLayer_(new QWidget(this)),
      toastView_(new ToastView(this)),
      toaster_(std::make_shared<Toaster>()),
      toastTimer_(new QTimer(this)),
      settle_(new QTimer(this)),
      spring_(new QVariantAnimation(this)) {
    setWindowTitle(QStringLiteral("Sweeply"));
    setMinimumSize(900, 600);
    resize(1180, 820);
    Theme::sweeplyLook(this);
    paneLayer_->setAutoFillBackground(false);
    auto* paneLayout = new QVBoxLayout(paneLayer_);
    paneLayout->setContentsMargins(0, 0, 0, 0);
    sidebar_->raise();
    toastView_->hide();
    setToaster(paneLayer_, toaster_);

    const auto stored = QSettings().value(modeKey).toString().toStdString();
    mode_ = parseSidebarMode(stored).value_or(SidebarMode::automatic);

    sidebar_->onPane = [this](Pane p) { setPane(p); };
    sidebar_->onToggle = [this] { toggle(); };
    sidebar_->onShowPermissions = [this] { setPane(Pane::overview); };
    for (const Pane p : allCases<Pane>()) {
        auto* key = new QShortcut(QKeySequence(QStringLiteral("Ctrl+") + QLatin1Char(shortcutDigit(p))), this);
        connect(key, &QShortcut::activated, this, [this, p] { setPane(p); });
    }

    toastTimer_->setSingleShot(true);
    connect(toastTimer_, &QTimer::timeout, this, [this] { toaster_->setCurrent(std::nullopt); });
    toaster_->observers().observe("current", [this] { toastChanged(); });

    settle_->setSingleShot(true);
    settle_->setInterval(250);
    connect(settle_, &QTimer::timeout, this, [this] {
        holding_ = false;
        place();
    });
    spring_->setDuration(250);
    spring_->setEasingCurve(QEasingCurve::OutCubic);
    connect(spring_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        shownSidebar_ = v.toDouble();
        place();
    });

    refresh();
    shownSidebar_ = currentLayout().sidebarWidth;
    place();
}

DashboardWindow::~DashboardWindow() {
    spring_->stop();
}

DashboardLayout DashboardWindow::currentLayout() const { return dashboardLayout(mode_, width(), holding_); }

void DashboardWindow::refresh() {
    // Called for every field an engine tick changes; most change nothing the sidebar shows.
    if (facts_) {
        auto facts = facts_();
        if (facts == last_ && paneMaker_) return;
        last_ = std::move(facts);
    }
    sidebar_->setFacts(last_.sidebar);
    // Real panes observe the engine themselves; rebuilding them here would drop their picks and scroll.
    if (!paneMaker_) buildPane();
}

void DashboardWindow::buildPane() {
    // Only the chosen pane exists; switching discards the previous one with its view state.
    delete paneView_;
    paneView_ = nullptr;
    // A real pane follows the engine and measures while it exists: none while the window is closed.
    if (paneMaker_ && !isVisible()) return;
    paneView_ = paneMaker_ ? paneMaker_(pane_) : emptyPane(pane_, last_);
    paneLayer_->layout()->addWidget(paneView_);
}

void DashboardWindow::setPaneMaker(PaneMaker maker) {
    paneMaker_ = std::move(maker);
    buildPane();
}

void DashboardWindow::setPane(Pane p) {
    sidebar_->setPane(p);
    if (p == pane_ && paneView_) return;
    pane_ = p;
    buildPane();
}

void DashboardWindow::openProcesses() {
    QSettings().setValue(processesKey, QStringLiteral("All"));
    refresh();
    setPane(Pane::processes);
}

void DashboardWindow::setMode(SidebarMode m) {
    mode_ = m;
    QSettings().setValue(modeKey, QString::fromUtf8(toRaw(m).data(), qsizetype(toRaw(m).size())));
}

void DashboardWindow::toggle() {
    const bool wasCollapsed = currentLayout().collapsed;
    settle_->stop();
    const bool still = Theme::shared().reduceMotion();
    holding_ = !still;
    if (!still) settle_->start();
    setMode(wasCollapsed ? SidebarMode::expanded : SidebarMode::collapsed);
    const double target = currentLayout().sidebarWidth;
    spring_->stop();
    if (still) {
        shownSidebar_ = target;
        place();
    } else {
        spring_->setStartValue(shownSidebar_);
        spring_->setEndValue(target);
        place(); // the pane's width changes in one step; only its offset follows the spring
        spring_->start();
    }
}

void DashboardWindow::alertArrived(const Toast& t) { toaster_->setCurrent(t); }

void DashboardWindow::toastChanged() {
    const auto& current = toaster_->current();
    const std::string key = current ? current->id : std::string();
    if (current) {
        toastView_->setToast(*current);
        toastView_->show();
        toastView_->raise();
    } else {
        toastView_->hide();
    }
    place();
    // Setting the same toast again keeps its timer; a new one starts the full wait.
    if (key == toastKey_) return;
    toastKey_ = key;
    toastTimer_->stop();
    if (!current) return;
    if (const auto ms = toastLifetimeMs(*current)) toastTimer_->start(*ms);
}

void DashboardWindow::place() {
    const auto l = currentLayout();
    if (spring_->state() != QAbstractAnimation::Running) shownSidebar_ = l.sidebarWidth;
    sidebar_->setCollapsed(l.collapsed);
    const int side = int(std::lround(shownSidebar_));
    sidebar_->setGeometry(0, 0, side, height());
    paneLayer_->setGeometry(side, 0, int(l.contentWidth), height());
    if (!toastView_->isHidden()) {
        const int area = std::max(0, int(l.contentWidth) - 40);
        const int w = std::min({600, area, std::max(toastView_->sizeHint().width(), 240)});
        const int h = toastView_->heightForWidth(w);
        toastView_->setGeometry(side + (int(l.contentWidth) - w) / 2, height() - 20 - h, w, h);
    }
}

QRect DashboardWindow::firstGeometry(const QRect& available) {
    // Room for a title bar above the client area, which is what these sizes measure.
    constexpr int titleBar = 40;
    const int w = std::max(900, std::min(1180, available.width()));
    const int h = std::max(600, std::min(820, available.height() - titleBar));
    const int x = available.left() + std::max(0, (available.width() - w) / 2);
    const int y = available.top() + titleBar + std::max(0, (available.height() - titleBar - h) / 2);
    return {x, y, w, h};
}

void DashboardWindow::present() {
    if (!placed_) {
        const QScreen* screen = QGuiApplication::primaryScreen();
        if (screen)
            setGeometry(firstGeometry(screen->availableGeometry()));
        else
            resize(1180, 820);
        placed_ = true;
    }
    refresh();
    show();
    raise();
    activateWindow();
}

void DashboardWindow::resizeEvent(QResizeEvent*) {
    // Crossing the automatic limit by resizing switches the sidebar without the spring.
    spring_->stop();
    place();
}

void DashboardWindow::showEvent(QShowEvent* e) {
    DockPresence::shown();
    // A real pane is made from the event loop, once the window is mapped: the frame and the sidebar are on
    // screen without waiting for the pane's models and reads.
    if (paneMaker_ && !paneView_)
        QTimer::singleShot(0, this, [this] {
            if (!paneView_ && isVisible()) buildPane();
        });
    else if (!paneView_)
        buildPane();
    QWidget::showEvent(e);
}

void DashboardWindow::hideEvent(QHideEvent* e) {
    DockPresence::hidden();
    QWidget::hideEvent(e);
}

bool DashboardWindow::focusNextPrevChild(bool next) {
    QWidget* from = focusWidget();
    if (paneView_ && from && !paneView_->isAncestorOf(from)) {
        QWidget* to = nextTabStop(from, next);
        if (to && paneView_->isAncestorOf(to)) {
            const auto order = readingOrder(paneView_);
            if (!order.empty()) {
                (next ? order.front() : order.back())
                    ->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
                return true;
            }
        }
    }
    return QWidget::focusNextPrevChild(next);
}

void DashboardWindow::closeEvent(QCloseEvent* e) {
    // The window's content starts afresh next time: Overview, no toast, nothing settling.
    settle_->stop();
    spring_->stop();
    holding_ = false;
    toaster_->setCurrent(std::nullopt);
    pane_ = Pane::overview;
    sidebar_->setPane(pane_);
    if (paneMaker_) {
        delete paneView_; // built again when the window next shows
        paneView_ = nullptr;
    } else {
        buildPane();
    }
    QWidget::closeEvent(e);
}

} // namespace sweeply
