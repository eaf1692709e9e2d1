#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QThread>
#include <QVBoxLayout>

#include "Base/MainQueue.hpp"
#include "Engine/Engine.hpp"
#include "Kit/FocusRing.hpp"
#include "Kit/MacStats.hpp"
#include "Kit/PaneLayout.hpp"
#include "Kit/PillTabs.hpp"
#include "Kit/Theme.hpp"
#include "Kit/Toast.hpp"
#include "Kit/ToastView.hpp"

#include "Panes/Disk/DiskPane.hpp"
#include "Panes/PaneContext.hpp"
#include "Panes/Windows/Focus.hpp"
#include "Panes/Windows/WindowsView.hpp"
#include "Shared/TempDir.hpp"
#include "Shared/TestApp.hpp"
#include "Shell/DashboardWindow.hpp"
#include "Shell/DockPresence.hpp"
#include "Shell/Panes.hpp"
#include "Shell/Sidebar.hpp"
#include "Shell/TrayItem.hpp"
#include "KeyWalk.hpp"
#include "KitApp.hpp"
#include "SweeplyCoreTests/EngineFixture.hpp"
#include "WindowServer.hpp"

using namespace sweeply;


TEST(DashboardWindowTest, opensOnRequestAtItsSizesAndCountsPresence) {
    app();
    int asked = 0;
    DashboardWindow w([&] {
        ++asked;
        return DashboardFacts{};
    });
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(w.windowTitle(), "Sweeply");
    EXPECT_EQ(w.minimumSize(), QSize(900, 600));
    const int before = DockPresence::open;
    w.present();
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(w.geometry(), DashboardWindow::firstGeometry(QGuiApplication::primaryScreen()->availableGeometry()));
    EXPECT_EQ(DockPresence::open, before + 1);
    w.resize(100, 100);
    EXPECT_EQ(w.size(), QSize(900, 600)); // never smaller than its minimum
    w.hide();
    EXPECT_EQ(DockPresence::open, before);
    EXPECT_GE(asked, 2);
}

TEST(TrayItemTest, followsGlyphState) {
    app();
    TrayItem tray([] {}, [] {});
    tray.setState(GlyphState::paused);
    EXPECT_EQ(tray.state(), GlyphState::paused);
}

TEST(TrayItemTest, iconReadsOnDarkAndLightPanelsWhateverTheInk) {
    app();
    // Laid over each panel colour, some of the icon must stand clearly apart from the panel.
    const auto standsOut = [](const QImage& icon, QColor panel) {
        QImage over(icon.size(), QImage::Format_ARGB32);
        over.fill(panel);
        {
            QPainter p(&over);
            p.drawImage(0, 0, icon);
        }
        int apart = 0;
        for (int y = 0; y < over.height(); ++y)
            for (int x = 0; x < over.width(); ++x)
                apart += std::abs(QColor(over.pixel(x, y)).lightness() - panel.lightness()) > 120;
        return apart;
    };
    for (const QColor ink : {QColor(Qt::black), QColor(Qt::white), QColor(0x202020u), QColor(0xE8E8E8u)})
        for (const QColor panel : {QColor(0x000000u), QColor(0x2B2B2Bu), QColor(0xF0F0F0u), QColor(0xFFFFFFu)})
            for (const int scale : {1, 2})
                EXPECT_GE(standsOut(trayIconImage(GlyphState::watching, false, scale, ink), panel), 10 * scale)
                    << ink.name().toStdString() << " on " << panel.name().toStdString() << " x" << scale;
}

namespace {
// The stored sidebar mode and Processes tab are cleared around each test.
struct StoredKeys {
    StoredKeys() { clear(); }
    ~StoredKeys() { clear(); }
    static void clear() {
        QSettings().remove("sidebarMode");
        QSettings().remove("processesTab");
    }
};
// Runs the event loop for `ms`, or until `done` holds.
bool waitFor(int ms, const std::function<bool()>& done = {}) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        if (done && done()) return true;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return done && done();
}
QStringList texts(QWidget* w) {
    QStringList out;
    for (auto* l : w->findChildren<QLabel*>()) out << l->text();
    return out;
}
} // namespace

// The first window fits the screen with its title bar, centred; it is at its default size where there is
// room and never below its minimum.
TEST(DashboardWindowTest, firstGeometryFitsTheScreenBelowItsTitleBar) {
    struct Case {
        QRect available, want;
    };
    const Case cases[] = {
        {{0, 0, 1920, 1080}, {370, 150, 1180, 820}},
        {{0, 0, 1280, 800}, {50, 40, 1180, 760}},   // a panel-less 800-high screen: shorter, fully shown
        {{0, 27, 1366, 741}, {93, 67, 1180, 701}},  // below a top panel
        {{1920, 0, 1024, 768}, {1920, 40, 1024, 728}}, // a second screen: its own origin, its width
        {{0, 0, 800, 600}, {0, 40, 900, 600}},      // smaller than the minimum: the minimum
    };
    for (const auto& c : cases) {
        const QRect got = DashboardWindow::firstGeometry(c.available);
        EXPECT_EQ(got, c.want) << c.available.width() << "x" << c.available.height();
        if (c.available.height() - 40 >= 600) {
            EXPECT_LE(got.bottom(), c.available.bottom());
            EXPECT_GE(got.top() - 40, c.available.top());
        }
    }
}

TEST(DashboardWindowTest, narrowWindowCollapsesAndAToggleIsStored) {
    app();
    StoredKeys keys;
    QSettings().setValue("sidebarMode", "sideways"); // unknown: automatic
    DashboardWindow w({});
    w.show();
    w.resize(900, 600);
    EXPECT_EQ(w.mode(), SidebarMode::automatic);
    EXPECT_TRUE(w.sidebar()->collapsed());
    EXPECT_EQ(w.sidebar()->width(), 72);
    w.resize(1180, 820);
    EXPECT_FALSE(w.sidebar()->collapsed());
    EXPECT_EQ(w.sidebar()->width(), 220);

    w.resize(900, 600);
    Theme::shared().setReduceMotion(true);
    w.sidebar()->markButton()->click(); // the rail's mark expands
    EXPECT_EQ(w.mode(), SidebarMode::expanded);
    EXPECT_FALSE(w.holding()); // nothing settles without motion
    EXPECT_EQ(QSettings().value("sidebarMode").toString(), "expanded");
    EXPECT_FALSE(w.sidebar()->collapsed());
    EXPECT_EQ(DashboardWindow({}).mode(), SidebarMode::expanded); // and so does the next window

    Theme::shared().setReduceMotion(false);
    w.sidebar()->hideButton()->click();
    EXPECT_EQ(w.mode(), SidebarMode::collapsed);
    EXPECT_TRUE(w.holding());
    EXPECT_EQ(w.paneView()->parentWidget()->width(), 900 - 72); // collapsing widens the pane at once
    w.toggle();
    EXPECT_EQ(w.paneView()->parentWidget()->width(), 900 - 72); // expanding keeps it until settled
    waitFor(150);
    w.toggle(); // a second toggle restarts the settling
    waitFor(150);
    EXPECT_TRUE(w.holding());
    EXPECT_TRUE(waitFor(1000, [&] { return !w.holding(); }));
}

TEST(DashboardWindowTest, sidebarSwitchesPanesAndEmptyPanesShowTheirOwnText) {
    app();
    StoredKeys keys;
    DashboardFacts facts;
    facts.sidebar.counts[std::size_t(Pane::overview)] = "3";
    facts.sidebar.missing = std::vector<PermissionCard>{{PermissionCard::Kind::accessibility, {}}};
    facts.planEmpty = false;
    DashboardWindow w([&] { return facts; });
    w.show();
    w.resize(1180, 820);
    EXPECT_EQ(w.pane(), Pane::overview);
    EXPECT_EQ(w.sidebar()->item(Pane::overview)->accessibleName(), "Overview, 3");
    EXPECT_EQ(w.sidebar()->item(Pane::disk)->accessibleName(), "Disk");
    EXPECT_FALSE(texts(w.paneView()).contains("Nothing to clean."));

    w.sidebar()->item(Pane::disk)->click();
    EXPECT_EQ(w.pane(), Pane::disk);
    EXPECT_TRUE(w.sidebar()->item(Pane::disk)->isChecked());
    EXPECT_FALSE(w.sidebar()->item(Pane::overview)->isChecked());
    EXPECT_TRUE(texts(w.paneView()).contains("Disk"));
    EXPECT_TRUE(texts(w.paneView()).contains("Measuring\u2026 the first scan runs a few minutes after launch."));

    ASSERT_TRUE(w.sidebar()->permissionLine()->isEnabled());
    w.sidebar()->permissionLine()->click(); // missing permissions lead to the Overview
    EXPECT_EQ(w.pane(), Pane::overview);
    facts.sidebar.missing = std::vector<PermissionCard>{};
    w.refresh();
    EXPECT_FALSE(w.sidebar()->permissionLine()->isEnabled()); // nothing to do: not a button

    w.openProcesses();
    EXPECT_EQ(w.pane(), Pane::processes);
    EXPECT_EQ(QSettings().value("processesTab").toString(), "All");

    w.show();
    w.close(); // reopening starts on Overview
    EXPECT_EQ(w.pane(), Pane::overview);
}

// A real pane follows the engine while it exists: it is made when the window shows and gone once it
// is closed, to be made again on the Overview when the window shows next.
TEST(DashboardWindowTest, panesExistOnlyWhileTheWindowShows) {
    app();
    StoredKeys keys;
    DashboardWindow w([] { return DashboardFacts{}; });
    std::vector<Pane> made;
    w.setPaneMaker([&](Pane p) {
        made.push_back(p);
        return new QLabel(QStringLiteral("pane"));
    });
    w.openProcesses();
    EXPECT_TRUE(made.empty());
    EXPECT_EQ(w.paneView(), nullptr);
    // The pane comes from the event loop once the window is up, so that the window maps without it.
    const auto paneMade = [&w] {
        QElapsedTimer waited;
        waited.start();
        while (!w.paneView() && waited.elapsed() < 10000) QCoreApplication::processEvents();
        return w.paneView() != nullptr;
    };
    w.present();
    ASSERT_TRUE(paneMade());
    EXPECT_EQ(made, std::vector<Pane>{Pane::processes});
    w.setPane(Pane::disk);
    w.close();
    EXPECT_EQ(w.paneView(), nullptr);
    EXPECT_EQ(made.size(), 2u);
    w.show();
    ASSERT_TRUE(paneMade());
    EXPECT_EQ(made, (std::vector<Pane>{Pane::processes, Pane::disk, Pane::overview}));
    // Closed before the event loop came to it: nothing is made for a hidden window.
    w.close();
    w.show();
    w.close();
    QCoreApplication::processEvents();
    EXPECT_EQ(w.paneView(), nullptr);
    EXPECT_EQ(made.size(), 3u);
}

// The sidebar's rows take the keyboard: Tab reaches them, their ring shows, Up and Down open the
// neighbouring pane and stop at the ends.
TEST(DashboardWindowTest, sidebarRowsTakeTheKeyboard) {
    app();
    StoredKeys keys;
    DashboardWindow w([] { return DashboardFacts{}; });
    w.show();
    w.resize(1180, 820);
    QApplication::setActiveWindow(&w);
    auto* overview = w.sidebar()->item(Pane::overview);
    auto* windows = w.sidebar()->item(Pane::windows);
    EXPECT_TRUE(overview->focusPolicy() & Qt::TabFocus);
    const QImage plain = overview->grab().toImage();
    const auto press = [](QWidget* target, int key) {
        QKeyEvent down(QEvent::KeyPress, key, key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
        QCoreApplication::sendEvent(target, &down);
    };
    windows->setFocus(Qt::OtherFocusReason);
    press(windows, Qt::Key_Backtab); // Shift-Tab from the next row
    ASSERT_TRUE(overview->hasFocus());
    EXPECT_NE(overview->grab().toImage(), plain); // the ring
    press(overview, Qt::Key_Up); // the first row: nowhere to go
    EXPECT_EQ(w.pane(), Pane::overview);
    press(overview, Qt::Key_Down);
    EXPECT_EQ(w.pane(), Pane::windows);
    EXPECT_TRUE(w.sidebar()->item(Pane::windows)->hasFocus());
    EXPECT_TRUE(w.sidebar()->item(Pane::windows)->isChecked());
    for (int i = 0; i < 8; ++i) press(QApplication::focusWidget(), Qt::Key_Down);
    EXPECT_EQ(w.pane(), Pane::rules);
    press(QApplication::focusWidget(), Qt::Key_Up);
    EXPECT_EQ(w.pane(), Pane::network);
}

// "Sweeply uses" and its figures are never cut and never run into each other: they share the line
// with a space between them where they fit, else the figures go under the label.
TEST(SidebarOwnUse, theLabelAndItsFiguresAreShownWhole) {
    app();
    const QString label = QStringLiteral("Sweeply uses");
    const QFont left = Fonts::callout(), right = Fonts::count();
    const QFontMetricsF lm(left), rm(right);
    for (const char* figures : {"—", "0.6% · 148 MB", "1.2% · 148.3 MB", "9.9% · 1023.9 MB", "100% · 16.38 GB"}) {
        const QString r = QString::fromUtf8(figures);
        const bool oneLine = lm.horizontalAdvance(label + QLatin1Char(' ')) + rm.horizontalAdvance(r) <= Sidebar::statsWidth;
        EXPECT_EQ(Sidebar::stacks(label, left, r, right, Sidebar::statsWidth), !oneLine) << figures;
        // Each alone fits the readings' width.
        EXPECT_LE(lm.horizontalAdvance(label), Sidebar::statsWidth) << figures;
        EXPECT_LE(rm.horizontalAdvance(r), Sidebar::statsWidth) << figures;
    }
    EXPECT_FALSE(Sidebar::stacks(label, left, QString(), right, 10));

    // On the sidebar at its default width, with the figures of an ordinary minute.
    Sidebar bar([](std::function<void(MacStats)> done) { done(MacStats{.selfCPU = 1.2, .selfMemory = 148'300'000}); });
    bar.resize(int(expandedSidebar), 800);
    bar.show();
    ASSERT_TRUE(waitFor(1000, [&] { return bar.stats().selfCPU.has_value(); }));
    QWidget* own = nullptr;
    for (auto* w : bar.statsBlock()->findChildren<QWidget*>())
        if (w->accessibleName().startsWith("Sweeply uses")) own = w;
    ASSERT_NE(own, nullptr);
    EXPECT_TRUE(own->accessibleName().startsWith("Sweeply uses 1.2% · ")) << own->accessibleName().toStdString();
    // The line lies inside the sidebar, and tall enough for two lines.
    EXPECT_LE(bar.statsBlock()->x() + own->x() + own->width(), bar.width());
    EXPECT_GE(own->height(), int(lm.height() + rm.height()));
}

// A new reading repaints only what changed (the title and the captions are left as drawn): what the
// window then holds is what a full repaint draws.
TEST(SidebarReadings, aNewReadingLeavesTheWindowAsAFullRepaintDrawsIt) {
    app();
    Theme::shared().setReduceMotion(true);
    MacStats answer{.cpu = 0.42, .memory = 0.31, .selfCPU = 1.2, .selfMemory = 148'300'000};
    Sidebar bar([&answer](std::function<void(MacStats)> done) { done(answer); });
    bar.resize(int(expandedSidebar), 800);
    bar.show();
    ASSERT_TRUE(waitFor(2000, [&] { return bar.stats().cpu == std::optional(0.42); }));
    waitFor(100);
    // The permission line above the readings may show a spinner, which moves between two grabs.
    QRect moving;
    for (auto* b : bar.findChildren<QAbstractButton*>(Qt::FindDirectChildrenOnly))
        if (b->geometry().bottom() < bar.statsBlock()->y() &&
            b->geometry().bottom() > bar.statsBlock()->y() - 48)
            moving = b->geometry();
    ASSERT_FALSE(moving.isEmpty());
    const auto shown = [&] {
        QImage image = bar.screen()->grabWindow(bar.winId()).toImage();
        QPainter(&image).fillRect(moving, Qt::black);
        return image;
    };
    const QImage first = shown();

    answer.cpu = 0.57;
    answer.memory = 0.38;
    ASSERT_TRUE(waitFor(15000, [&] { return bar.stats().cpu == std::optional(0.57); })); // the next poll
    waitFor(100);
    const QImage updated = shown();
    bar.repaint();
    const QImage full = shown();
    EXPECT_NE(updated, first);
    EXPECT_EQ(updated, full);
    Theme::shared().setReduceMotion(false);
}

// The collapsed rail shows, at all times, the button that brings the sidebar back.
TEST(SidebarRail, showsTheButtonThatExpandsIt) {
    app();
    Theme::shared().setReduceMotion(true);
    Sidebar bar({});
    int toggles = 0;
    bar.onToggle = [&] { ++toggles; };
    bar.resize(int(railSidebar), 800);
    bar.setCollapsed(true);
    bar.show();
    QAbstractButton* expand = bar.hideButton();
    EXPECT_TRUE(expand->isVisible());
    EXPECT_TRUE(expand->isEnabled());
    EXPECT_FALSE(expand->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(expand->accessibleName(), "Show sidebar");
    EXPECT_EQ(expand->toolTip(), "Show sidebar");
    EXPECT_GE(expand->x(), 12);
    EXPECT_LE(expand->x() + expand->width(), int(railSidebar) - 12);
    // Its symbol is drawn: not the bare sidebar colour.
    const QImage image = bar.grab(expand->geometry()).toImage();
    const QRgb ground = image.pixel(0, 0);
    bool drawn = false;
    for (int y = 0; y < image.height() && !drawn; ++y)
        for (int x = 0; x < image.width() && !drawn; ++x) drawn = image.pixel(x, y) != ground;
    EXPECT_TRUE(drawn);
    expand->click();
    EXPECT_EQ(toggles, 1);

    bar.resize(int(expandedSidebar), 800);
    bar.setCollapsed(false);
    EXPECT_EQ(bar.hideButton()->accessibleName(), "Hide sidebar");
    Theme::shared().setReduceMotion(false);
}

// "Hide sidebar" above the panes and the permission line below them are Tab stops in reading order,
// show the focus ring when Tab reaches them, and act on Space, Return and keypad Enter.
TEST(SidebarKeyboard, hideButtonAndPermissionLineAreStopsThatAct) {
    test::kitApp();
    Theme::shared().setReduceMotion(true);
    auto* bar = new Sidebar({});
    int toggles = 0, guides = 0;
    bar->onToggle = [&] { ++toggles; };
    bar->onShowPermissions = [&] { ++guides; };
    using Kind = PermissionCard::Kind;
    bar->setFacts({.missing = std::vector<PermissionCard>{{Kind::automation, "chromium"}, {Kind::automation, "firefox-esr"}}});
    const auto window = keywalk::windowAround(bar, {int(expandedSidebar), 700});
    std::vector<QWidget*> stops;
    // The brand mark brings a collapsed sidebar back under the pointer; the keyboard has the hide button.
    const auto pointerOnly = [bar](QWidget* w) { return w == bar->markButton(); };
    for (const auto& fault : keywalk::walkFaults(bar, stops, pointerOnly)) ADD_FAILURE() << fault;
    std::vector<std::string> expected{"Hide sidebar"};
    for (const Pane p : allCases<Pane>()) expected.push_back(bar->item(p)->accessibleName().toStdString());
    expected.push_back("2 extensions not connected");
    EXPECT_EQ(keywalk::namesOf(stops), expected);

    struct Case {
        QAbstractButton* control;
        int key;
        Qt::KeyboardModifiers mods;
        int toggles, guides;
    };
    const Case cases[] = {
        {bar->hideButton(), Qt::Key_Space, Qt::NoModifier, 1, 0},
        {bar->hideButton(), Qt::Key_Return, Qt::NoModifier, 1, 0},
        {bar->permissionLine(), Qt::Key_Enter, Qt::KeypadModifier, 0, 1},
        {bar->permissionLine(), Qt::Key_Space, Qt::NoModifier, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.control->accessibleName().toStdString() + " key " + std::to_string(c.key));
        toggles = guides = 0;
        window->findChildren<QPushButton*>().back()->setFocus(Qt::OtherFocusReason); // "After"
        const QImage plain = c.control->grab().toImage();
        // Reached by Tab from the control before it: the ring shows there.
        const auto at = std::find(stops.begin(), stops.end(), c.control);
        ASSERT_NE(at, stops.end());
        if (at == stops.begin())
            window->findChildren<QPushButton*>().front()->setFocus(Qt::OtherFocusReason); // "Before"
        else
            (*(at - 1))->setFocus(Qt::OtherFocusReason);
        keywalk::press(Qt::Key_Tab);
        ASSERT_TRUE(c.control->hasFocus());
        EXPECT_TRUE(showsFocusRing(c.control));
        EXPECT_NE(c.control->grab().toImage(), plain) << "no focus ring drawn";
        keywalk::press(c.key, c.mods);
        EXPECT_EQ(toggles, c.toggles);
        EXPECT_EQ(guides, c.guides);
    }
    Theme::shared().setReduceMotion(false);
}

// The permission line says its whole text at the expanded width, on a second line where one is not
// enough, between the panes and the readings.
TEST(SidebarPermissionLine, isShownWholeBetweenThePanesAndTheReadings) {
    test::kitApp();
    Sidebar bar({});
    bar.resize(int(expandedSidebar), 640);
    bar.show();
    using Kind = PermissionCard::Kind;
    const PermissionCard ext{Kind::automation, "chromium"}, ax{Kind::accessibility, {}};
    const std::optional<std::vector<PermissionCard>> cases[] = {
        std::nullopt, std::vector<PermissionCard>{}, std::vector{ext}, std::vector{ext, ext}, std::vector{ext, ext, ext},
        std::vector{ax}, std::vector{ax, ax}, std::vector{ax, ext, ext},
    };
    for (const auto& missing : cases) {
        const QString text = QString::fromStdString(permissionLineText(missing));
        SCOPED_TRACE(text.toStdString());
        bar.setFacts({.missing = missing});
        const QAbstractButton* line = bar.permissionLine();
        EXPECT_EQ(line->accessibleName(), text);
        const QRect box(36, 0, line->width() - 36 - 8, line->height());
        const QRect needs = QFontMetrics(Fonts::callout()).boundingRect(box, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, text);
        EXPECT_TRUE(box.contains(needs)) << "needs " << needs.width() << "x" << needs.height() << " in " << box.width()
                                         << "x" << box.height();
        EXPECT_GT(line->y(), bar.item(allCases<Pane>().back())->geometry().bottom());
        EXPECT_LT(line->geometry().bottom(), bar.statsBlock()->y());
    }
}

TEST(DashboardWindowTest, alertsBecomeToastsAndAClosedWindowForgetsThem) {
    app();
    DashboardWindow w({});
    w.resize(1180, 820);
    w.show();
    const auto t = Toast::make("CPU above 90% for 5 minutes", false);
    w.alertArrived(t);
    ASSERT_TRUE(w.toaster()->current().has_value());
    EXPECT_EQ(w.toaster()->current()->id, t.id);
    EXPECT_TRUE(w.toastView()->isVisible());
    EXPECT_LE(w.toastView()->width(), 600);
    EXPECT_GE(w.toastView()->x(), w.sidebar()->width()); // over the pane, not the sidebar
    w.close();
    EXPECT_FALSE(w.toaster()->current().has_value());
}

TEST(DashboardWindowTest, readingsArePolledOnlyWhileExpanded) {
    app();
    StoredKeys keys;
    int reads = 0;
    MacStats answer;
    answer.cpu = 0.374;
    DashboardWindow w({}, [&](std::function<void(MacStats)> done) {
        ++reads;
        done(answer);
    });
    w.resize(1180, 820);
    w.show();
    EXPECT_TRUE(waitFor(1000, [&] { return w.sidebar()->stats().cpu == std::optional(0.374); }));
    EXPECT_EQ(reads, 1); // the next one only after 5 s
    Theme::shared().setReduceMotion(true);
    w.resize(900, 600); // automatic mode collapses: no further reading
    const int before = reads;
    waitFor(50);
    EXPECT_EQ(reads, before);
    w.resize(1180, 820); // expanding reads at once
    EXPECT_EQ(reads, before + 1);
    Theme::shared().setReduceMotion(false);
    const auto cpu = std::find_if(w.sidebar()->statsBlock()->children().begin(),
                                  w.sidebar()->statsBlock()->children().end(), [](QObject* o) {
                                      auto* wdg = qobject_cast<QWidget*>(o);
                                      return wdg && wdg->accessibleName().startsWith("CPU");
                                  });
    ASSERT_NE(cpu, w.sidebar()->statsBlock()->children().end());
    EXPECT_TRUE(waitFor(1000, [&] { return qobject_cast<QWidget*>(*cpu)->accessibleName() == "CPU 37 percent"; }));
}

// Tab from the sidebar enters a pane at its first control in reading order, Shift+Tab at its last,
// even where the pane built its tabs after its body (as Windows and Disk do).
TEST(DashboardWindowTest, tabEntersThePaneInReadingOrder) {
    app();
    StoredKeys keys;
    DashboardWindow w([] { return DashboardFacts{}; });
    QPushButton* body = nullptr;
    PillTabs* tabs = nullptr;
    w.setPaneMaker([&](Pane) {
        auto* header = new QWidget;
        auto* hl = new QVBoxLayout(header);
        tabs = new PillTabs(QStringLiteral("Show"));
        hl->addWidget(tabs);
        auto* pane = new PaneLayout(
            header, [&] { return body = new QPushButton(QStringLiteral("In the body")); }, QVariant(1), true);
        tabs->setTabs({{.value = "a", .title = "First"}, {.value = "b", .title = "Second"}});
        return pane;
    });
    w.present();
    QApplication::setActiveWindow(&w);
    QElapsedTimer waited;
    waited.start();
    while (!w.paneView() && waited.elapsed() < 10000) QCoreApplication::processEvents();
    ASSERT_TRUE(body && tabs);
    w.setPane(Pane::windows);
    QCoreApplication::processEvents();
    ASSERT_TRUE(body && tabs);
    const auto press = [](int key) {
        QKeyEvent down(QEvent::KeyPress, key, key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
        QCoreApplication::sendEvent(QApplication::focusWidget(), &down);
        QCoreApplication::processEvents();
    };
    const auto inPane = [&w] { return w.paneView()->isAncestorOf(QApplication::focusWidget()); };
    for (const int key : {Qt::Key_Tab, Qt::Key_Backtab}) {
        w.sidebar()->item(Pane::windows)->setFocus(Qt::OtherFocusReason);
        for (int i = 0; i < 20 && !inPane(); ++i) press(key);
        ASSERT_TRUE(inPane());
        EXPECT_EQ(QApplication::focusWidget(),
                  key == Qt::Key_Tab ? tabs->button("a") : static_cast<QWidget*>(body));
    }
}

// Opened from the sidebar, the Windows and Disk panes are entered by Tab at their tab bar, whatever
// they built later: the first tab is the first stop, and Tab from the sidebar gets there.
TEST(DashboardWindowTest, tabFromTheSidebarReachesTheTabBarOfRealPanes) {
    namespace et = sweeply::enginetest;
    app();
    StoredKeys keys;
    QSettings().remove("windowsTab");
    QSettings().remove("diskTab");
    TempDir dir;
    const auto queue = std::make_shared<ManualQueue>();
    const auto desk = et::desk(currentDate(), {et::tab(1, "10", "https://a.example/")});
    const auto engine = Engine::create(
        Store{dir.path}, currentDate, [desk] { return desk; }, nullptr, Calendar::system(), nullptr, queue);
    engine->tick(desk);
    auto server = connectX11(std::string(":65000"));
    const auto toaster = std::make_shared<Toaster>();
    DashboardWindow w([] { return DashboardFacts{}; });
    PillTabs* tabs = nullptr;
    w.setPaneMaker([&](Pane pane) -> QWidget* {
        if (pane == Pane::windows) {
            auto* v = new WindowsView(PaneContext{.engine = engine, .toaster = toaster},
                                      std::make_shared<Focus>(*server));
            tabs = v->pills();
            return v;
        }
        if (pane == Pane::disk) {
            auto* v = new DiskView(engine, toaster);
            tabs = v->tabs();
            return v;
        }
        return new QWidget;
    });
    w.present();
    QApplication::setActiveWindow(&w);
    ASSERT_TRUE(waitFor(10000, [&] { return w.paneView() != nullptr; }));
    const auto press = [](int key) {
        QKeyEvent down(QEvent::KeyPress, key, key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
        QCoreApplication::sendEvent(QApplication::focusWidget(), &down);
        QCoreApplication::processEvents();
    };
    struct Case {
        Pane pane;
        const char* firstTab;
    };
    for (const auto& c : {Case{Pane::windows, "Windows"}, Case{Pane::disk, "Cleaned automatically"}}) {
        SCOPED_TRACE(toRaw(c.pane));
        // Opened as a keyboard user opens it: the arrows from the row above.
        auto* above = w.sidebar()->item(Pane(int(c.pane) - 1));
        above->setFocus(Qt::OtherFocusReason);
        press(Qt::Key_Down);
        ASSERT_EQ(w.pane(), c.pane);
        ASSERT_EQ(QApplication::focusWidget(), w.sidebar()->item(c.pane));
        ASSERT_TRUE(waitFor(10000, [&] { return tabs && w.paneView() && w.paneView()->isAncestorOf(tabs); }));
        const auto inPane = [&w] { return w.paneView()->isAncestorOf(QApplication::focusWidget()); };
        for (int i = 0; i < 20 && !inPane(); ++i) press(Qt::Key_Tab);
        ASSERT_TRUE(inPane());
        EXPECT_EQ(QApplication::focusWidget(), tabs->button(QString::fromLatin1(c.firstTab)))
            << QApplication::focusWidget()->metaObject()->className() << " \""
            << QApplication::focusWidget()->accessibleName().toStdString() << "\"";
    }
    QSettings().remove("windowsTab");
    QSettings().remove("diskTab");
}
