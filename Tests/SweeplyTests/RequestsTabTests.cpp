// The Requests tab over a real engine and a capture controller on fakes: what shows below the
// toolbar in each capture state, device requests, the drawer's height and drag, the filter's pause,
// the selection and pick checks, the status loop and the tab-level actions.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QAbstractItemView>
#include <QApplication>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QTableView>
#include <QHBoxLayout>
#include <QAbstractButton>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "Capture/ProxyExport.hpp"
#include "Capture/RequestRows.hpp"
#include "Kit/ActionButton.hpp"
#include "Kit/PaneLayout.hpp"
#include "Kit/PillTabs.hpp"
#include "Kit/Announce.hpp"
#include "Kit/SearchField.hpp"
#include "Panes/Network/Requests/CaptureSetupSheet.hpp"
#include "Panes/Network/Requests/FlowDetail.hpp"
#include "Panes/Network/Requests/FlowSide.hpp"
#include "Panes/Network/Requests/RequestsTab.hpp"
#include "Panes/Network/Requests/RequestsSymbols.hpp"
#include "Panes/Network/Requests/RequestsTabModel.hpp"
#include "Panes/Network/Requests/RequestsTable.hpp"
#include "Panes/Network/Requests/RequestsToolbar.hpp"
#include "Panes/PaneContext.hpp"
#include "KeyWalk.hpp"
#include "LiveHeap.hpp"
#include "RequestsFixture.hpp"
#include "ScreenReader.hpp"
#include "Shell/DashboardWindow.hpp"

using namespace sweeply;
using test::RequestsWorld;
using test::ScreenReader;
namespace Model = RequestsTabModel;

namespace {

QStringList labels(const QWidget* w) {
    QStringList out;
    for (auto* l : w->findChildren<QLabel*>())
        if (l->isVisibleTo(w)) out << l->text();
    return out;
}

QAbstractButton* buttonNamed(const QWidget* w, const QString& name) {
    for (auto* b : w->findChildren<QAbstractButton*>())
        if (b->isVisibleTo(w) && (b->accessibleName() == name || b->text() == name)) return b;
    return nullptr;
}

std::vector<std::uint64_t> rowIDs(const RequestsTab& tab) {
    std::vector<std::uint64_t> out;
    for (const auto& r : tab.memo().rows()) out.push_back(r.id);
    return out;
}

struct Tab : RequestsWorld {
    std::vector<std::string> copied;
    std::vector<QWidget*> setupParents;
    HarExportHooks exportHooks; // set before the tab is made
    std::unique_ptr<RequestsTab> tab;

    explicit Tab(std::function<void(Tab&)> before = {}) {
        QSettings().remove(RequestsTab::sidebarKey);
        QSettings().remove(RequestsTab::drawerKey);
        if (before) before(*this);
        tab = std::make_unique<RequestsTab>(RequestsTabSetup{
            .engine = engine,
            .proxy = proxy,
            .toaster = toaster,
            .timers = &timers,
            .exportHooks = exportHooks,
            .openSetup = [this](QWidget* parent) { setupParents.push_back(parent); },
            .clipboard = [this](const std::string& t) { copied.push_back(t); }});
        setToaster(tab.get(), toaster);
        tab->resize(1000, 700);
    }
    ~Tab() {
        tab.reset();
        QSettings().remove(RequestsTab::sidebarKey);
        QSettings().remove(RequestsTab::drawerKey);
    }
    // Three flows: two from a.test, one from b.test.
    void threeFlows() {
        traffic({request(1, "http://a.test/one"), response(1, 200), request(2, "http://a.test/two"),
                 request(3, "http://b.test/three"), response(3, 404)});
    }
    void type(const QString& text) { tab->toolbar()->filter()->setText(text); }
    bool shows(QWidget* w) const { return w && w->isVisibleTo(tab.get()); }
};

} // namespace

TEST(RequestsTabLayout, whatShowsBelowTheToolbar) {
    struct Case {
        bool capturing, empty, trusted;
        Model::Body body;
    };
    const Case cases[] = {
        {false, true, false, {false, true}},  // not capturing, nothing captured: the card
        {true, true, false, {true, false}},   // capturing: split view and banner
        {true, false, true, {false, false}},  // capturing, all well
        {false, false, false, {false, false}}, // stopped with flows: split view, no warnings
    };
    for (const auto& c : cases)
        EXPECT_EQ(Model::body(c.capturing, c.empty, c.trusted), c.body) << c.capturing << c.empty << c.trusted;

    // The line over the content: why the proxy stopped, whole; the controller's error only while capturing.
    const std::optional<std::string> none;
    const CaptureState capturing = CaptureState::capturing(9091, std::nullopt);
    struct Line {
        CaptureState state;
        std::optional<std::string> error, line;
    };
    const Line lines[] = {
        {CaptureState::failed("the engine exited (1)"), none, "Proxy stopped: the engine exited (1)"},
        {CaptureState::failed("the engine exited (1)"), "other", "Proxy stopped: the engine exited (1)"},
        {capturing, "Couldn't trust the certificate", "Couldn't trust the certificate"},
        {capturing, none, none},
        {CaptureState::idle(), "Couldn't put the proxy settings back", none}, // the card carries it
    };
    for (const auto& l : lines) EXPECT_EQ(Model::errorLine(l.state, l.error), l.line) << l.line.value_or("-");
}

// A helper that turns the app away leaves the desktop's proxy as it was: where the capture state shows,
// the line says so while a run is live and routing was wished for; other errors come first.
TEST(RequestsTabModel, aRefusingHelperIsSaidWhereTheCaptureStateShows) {
    const std::string why = "Sweeply runs with a debugger or injected libraries";
    const std::string said =
        "The desktop's proxy was not switched. Sweeply's helper refuses Sweeply: " + why + ".";
    const CaptureState capturing = CaptureState::capturing(9091, std::nullopt);
    const CaptureState starting = CaptureState::starting();
    struct Case {
        const char* name;
        CaptureState state;
        bool wanted, applied;
        HelperApproval approval;
        std::optional<std::string> lastError, line;
        bool refused = false; // turned away earlier this run
    };
    const std::string again = "The desktop's proxy is not switched yet: Sweeply asks its helper again.";
    const Case cases[] = {
        {"refusing while capturing", capturing, true, false, HelperApproval::refusing, std::nullopt, said},
        {"an error first", capturing, true, false, HelperApproval::refusing, std::string("Couldn't trust"),
         std::string("Couldn't trust")},
        {"not wished for", capturing, false, false, HelperApproval::refusing, std::nullopt, std::nullopt},
        {"switched after all", capturing, true, true, HelperApproval::refusing, std::nullopt, std::nullopt},
        {"not installed: the checklist's", capturing, true, false, HelperApproval::notRegistered,
         std::nullopt, std::nullopt},
        {"stopped", CaptureState::idle(), true, false, HelperApproval::refusing, std::nullopt, std::nullopt},
        {"starting: shown once capturing", starting, true, false, HelperApproval::refusing, std::nullopt,
         std::nullopt},
        {"accepted again, not yet switched", capturing, true, false, HelperApproval::enabled, std::nullopt, again,
         true},
        {"turned away again", capturing, true, false, HelperApproval::refusing, std::nullopt, said, true},
        {"switched at last", capturing, true, true, HelperApproval::enabled, std::nullopt, std::nullopt, true},
        {"no longer wished for", capturing, false, false, HelperApproval::enabled, std::nullopt, std::nullopt, true},
        {"never turned away", capturing, true, false, HelperApproval::enabled, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto note = Model::notSwitchedLine(c.state, c.wanted, c.applied, c.approval, why, c.refused);
        EXPECT_EQ(Model::errorLine(c.state, c.lastError, note), c.line) << c.name;
    }
    EXPECT_EQ(Model::notSwitchedLine(capturing, true, false, HelperApproval::refusing, std::nullopt, false),
              "The desktop's proxy was not switched. Sweeply's helper refuses Sweeply: no reason given.");

    EXPECT_EQ(Model::putBackOutcome(false, std::nullopt), ActionOutcome::done("Settings put back"));
    EXPECT_EQ(Model::putBackOutcome(true, "Couldn't start Sweeply's helper."),
              ActionOutcome::fail("Couldn't start Sweeply's helper."));
    EXPECT_EQ(Model::putBackOutcome(true, std::nullopt),
              ActionOutcome::fail("Sweeply's helper could not be started."));
}

TEST(RequestsTabLayout, drawerHeightIsClampedAndDraggedUpTaller) {
    struct Case {
        double stored, total, shown;
    };
    const Case cases[] = {
        {100, 600, 160}, {900, 600, 480}, {300, 250, 160}, {300, 600, 300}, {300, 280, 160}, {500, 281, 161},
    };
    for (const auto& c : cases) EXPECT_EQ(Model::drawerHeight(c.stored, c.total), c.shown) << c.stored << "/" << c.total;
    EXPECT_EQ(Model::draggedHeight(300, -50, 600), 350);
    EXPECT_EQ(Model::draggedHeight(300, 500, 600), 160);
    EXPECT_EQ(Model::draggedHeight(300, -900, 600), 480);
}

TEST(RequestsTabLayout, picksSelectionsAndChecklistFixes) {
    const std::set<SidebarPick> none, some{SidebarPick::app("Mail")};
    EXPECT_EQ(Model::pickAfterPins(SidebarPick::pinned(), none), SidebarPick::all());
    EXPECT_EQ(Model::pickAfterPins(SidebarPick::pinned(), some), SidebarPick::pinned());
    EXPECT_EQ(Model::pickAfterPins(SidebarPick::app("Mail"), none), SidebarPick::app("Mail"));

    const auto shown = [](std::uint64_t id) { return id == 2; };
    EXPECT_EQ(Model::checkedSelection(2, shown), std::optional<std::uint64_t>(2));
    EXPECT_EQ(Model::checkedSelection(3, shown), std::nullopt);
    EXPECT_EQ(Model::checkedSelection(std::nullopt, shown), std::nullopt);

    EXPECT_EQ(Model::helperFix(HelperApproval::enabled), Model::HelperFix::none);
    EXPECT_EQ(Model::helperFix(HelperApproval::requiresApproval), Model::HelperFix::start);
    EXPECT_EQ(Model::helperFix(HelperApproval::notRegistered), Model::HelperFix::install);
    EXPECT_EQ(Model::helperFix(HelperApproval::unavailable), Model::HelperFix::none);
    EXPECT_EQ(Model::helperFix(HelperApproval::refusing), Model::HelperFix::none);
    // The row says what the button beside it does something about; none where nothing can be done.
    EXPECT_EQ(Model::helperRowLabel(HelperApproval::enabled),
              "Sweeply's helper running (switches the desktop's proxy settings)");
    EXPECT_EQ(Model::helperRowLabel(HelperApproval::requiresApproval), "Sweeply's helper installed but not running");
    EXPECT_EQ(Model::helperRowLabel(HelperApproval::notRegistered),
              "Sweeply's helper not installed (switches the desktop's proxy settings)");
    EXPECT_EQ(Model::helperRowLabel(HelperApproval::unavailable), std::nullopt);
    EXPECT_EQ(Model::helperRowLabel(HelperApproval::refusing, "Sweeply runs with a debugger or injected libraries"),
              "Sweeply's helper refuses Sweeply: Sweeply runs with a debugger or injected libraries.");
    EXPECT_EQ(Model::certificateRowLabel(true), "Sweeply's certificate trusted (needed to decrypt HTTPS)");
    EXPECT_EQ(Model::certificateRowLabel(false),
              "Sweeply's certificate not trusted yet (needed to decrypt HTTPS)");
    EXPECT_EQ(Model::trustOutcome(std::nullopt), ActionOutcome::done("Certificate trusted"));
    EXPECT_EQ(Model::trustOutcome("Start capture once to create the certificate."), ActionOutcome::fail());
}

// In the dashboard at its first size, the drawer's two part pickers show every part, "Raw" included.
TEST(RequestsTabLayout, drawerPickersFitAtTheDefaultWindowWidth) {
    Tab t;
    t.threeFlows();
    RequestsTab* tab = t.tab.release(); // the window owns it from here
    DashboardWindow w([] { return DashboardFacts{}; });
    w.setPaneMaker([tab](Pane p) -> QWidget* {
        if (p != Pane::network) return new QWidget;
        // The Network pane's page around its Requests tab.
        return new PaneLayout(new QLabel(QStringLiteral("Network")), [tab] { return tab; }, QVariant(), false);
    });
    w.show();
    w.resize(1180, 820); // its first size where the screen has room
    w.setPane(Pane::network);
    tab->select(1);
    QCoreApplication::processEvents();
    ASSERT_EQ(w.width(), 1180);
    std::vector<FlowSide*> sides; // no meta-object of its own: found by its C++ type
    for (auto* w : tab->findChildren<QWidget*>())
        if (auto* side = dynamic_cast<FlowSide*>(w)) sides.push_back(side);
    ASSERT_EQ(sides.size(), 2u);
    for (auto* side : sides) {
        ASSERT_TRUE(side->isVisibleTo(tab));
        const QRect onTab(side->mapTo(tab, QPoint(0, 0)), side->size());
        EXPECT_LE(onTab.right(), tab->width() - 1);
        PillTabs* picker = nullptr;
        for (auto* w : side->findChildren<QWidget*>())
            if (auto* p = dynamic_cast<PillTabs*>(w)) picker = p;
        ASSERT_TRUE(picker);
        const QRect inSide(picker->mapTo(side, QPoint(0, 0)), picker->size());
        EXPECT_LE(inSide.right(), side->width() - 1) << side->width();
        auto* raw = picker->button(QStringLiteral("Raw"));
        ASSERT_TRUE(raw);
        EXPECT_LE(raw->mapTo(side, QPoint(raw->width(), 0)).x(), side->width()) << side->width();
    }
}

TEST(RequestsTab, notCapturingCardThenSplitViewWithItsWarnings) {
    Tab t;
    EXPECT_TRUE(t.shows(t.tab->notCapturingCard()));
    EXPECT_FALSE(t.shows(t.tab->splitView()));
    EXPECT_FALSE(t.shows(t.tab->errorLine()));
    EXPECT_FALSE(t.shows(t.tab->certBanner()));
    const auto card = labels(t.tab->notCapturingCard());
    EXPECT_TRUE(card.contains("Sweeply's helper running (switches the desktop's proxy settings)"));
    // The fake certificate is untrusted: the row beside the warning mark says so.
    EXPECT_TRUE(card.contains("Sweeply's certificate not trusted yet (needed to decrypt HTTPS)"));
    EXPECT_FALSE(card.contains("Sweeply's certificate trusted (needed to decrypt HTTPS)"));

    // Starting still shows the card; a failed start shows its error there.
    t.runner->launchError = "The proxy engine is not installed beside Sweeply";
    t.proxy->start();
    EXPECT_TRUE(t.shows(t.tab->notCapturingCard()));
    t.runner->launchError.reset();

    t.capture();
    EXPECT_FALSE(t.shows(t.tab->notCapturingCard()));
    EXPECT_TRUE(t.shows(t.tab->splitView()));
    EXPECT_TRUE(t.shows(t.tab->certBanner())); // the fake certificate is untrusted

    // An error while capturing shows over the content; after stopping with flows it is hidden.
    t.threeFlows();
    t.ca->trustFailure = CAFailure::ca("Start capture once to create the certificate.");
    t.proxy->trustCertificate();
    ASSERT_TRUE(t.proxy->lastError());
    EXPECT_TRUE(t.shows(t.tab->errorLine()));
    EXPECT_EQ(t.tab->errorLine()->text().toStdString(), *t.proxy->lastError());
    t.proxy->stop();
    t.helper->answer(FakeHelper::Kind::disable, "Couldn't put the proxy settings back");
    EXPECT_TRUE(t.shows(t.tab->splitView()));
    EXPECT_FALSE(t.shows(t.tab->errorLine()));
    EXPECT_FALSE(t.shows(t.tab->certBanner()));

    // Cleared while stopped: back to the card, which now carries the error.
    t.tab->clear();
    EXPECT_TRUE(t.shows(t.tab->notCapturingCard()));
    EXPECT_TRUE(labels(t.tab->notCapturingCard()).contains("Couldn't put the proxy settings back"));
}

// After Start capture with a helper that turns the app away, the line under the toolbar says the
// desktop's proxy was not switched; a lost helper's settings left switched get a banner with its action,
// whatever the capture does.
TEST(RequestsTab, aRefusalAndSettingsLeftSwitchedAreShown) {
    Tab t;
    t.helper->approvalValue = HelperApproval::refusing;
    t.helper->refusalValue = "Sweeply runs with a debugger or injected libraries";
    t.proxy->refreshHelperApproval();
    t.capture();
    ASSERT_TRUE(t.shows(t.tab->errorLine()));
    EXPECT_EQ(t.tab->errorLine()->text().toStdString(),
              "The desktop's proxy was not switched. Sweeply's helper refuses Sweeply: Sweeply runs with a "
              "debugger or injected libraries.");
    EXPECT_FALSE(t.shows(t.tab->leftSwitchedBanner()));

    // Routed, then the helper gone for good while its file of the user's settings stays.
    Tab g;
    g.capture();
    ASSERT_TRUE(g.proxy->systemProxyApplied());
    g.helper->setAside = true;
    g.helper->onInterrupted()();
    while (g.helper->waiting(FakeHelper::Kind::disable))
        g.helper->answer(FakeHelper::Kind::disable, "Sweeply's helper is not available");
    EXPECT_TRUE(g.shows(g.tab->leftSwitchedBanner()));
    g.proxy->stop();
    while (g.helper->waiting(FakeHelper::Kind::disable))
        g.helper->answer(FakeHelper::Kind::disable, "Sweeply's helper is not available");
    EXPECT_TRUE(g.shows(g.tab->leftSwitchedBanner()));
    EXPECT_TRUE(labels(g.tab->leftSwitchedBanner()).contains(Model::leftSwitchedText));
}

// A helper that turned the app away and then accepts it is asked again, and until the desktop's proxy
// is switched the line under the toolbar says it is not.
TEST(RequestsTab, routingTurnedAwayIsAskedAgainAndWarnedOfUntilSwitched) {
    using Kind = FakeHelper::Kind;
    Tab t;
    t.helper->approvalValue = HelperApproval::refusing;
    t.helper->refusalValue = "Sweeply runs with a debugger";
    t.proxy->refreshHelperApproval();
    t.capture();
    EXPECT_EQ(t.helper->count(Kind::enable), 0);
    ASSERT_TRUE(t.shows(t.tab->errorLine()));

    // A poll while it still turns the app away asks nothing more.
    t.proxy->refreshStatus();
    t.helper->answerStatus(std::nullopt);
    EXPECT_EQ(t.helper->count(Kind::enable), 0);

    // It answers again: the routing is asked for at once, and the line stays until it is done.
    t.proxy->refreshStatus();
    t.helper->approvalValue = HelperApproval::enabled;
    t.helper->refusalValue.reset();
    t.helper->answerStatus(HelperStatus{});
    EXPECT_EQ(t.helper->count(Kind::enable), 1);
    ASSERT_TRUE(t.shows(t.tab->errorLine()));
    EXPECT_EQ(t.tab->errorLine()->text().toStdString(),
              "The desktop's proxy is not switched yet: Sweeply asks its helper again.");

    // Turned away again: said so, and asked again at the next answer.
    t.helper->approvalValue = HelperApproval::refusing;
    t.helper->refusalValue = "Sweeply runs with a debugger";
    t.helper->answer(Kind::enable, helperRefused("Sweeply runs with a debugger"));
    EXPECT_EQ(t.tab->errorLine()->text().toStdString(),
              "The desktop's proxy was not switched. Sweeply's helper refuses Sweeply: Sweeply runs with a debugger.");
    t.proxy->refreshStatus();
    t.helper->approvalValue = HelperApproval::enabled;
    t.helper->refusalValue.reset();
    t.helper->answerStatus(HelperStatus{});
    EXPECT_EQ(t.helper->count(Kind::enable), 2);
    t.helper->answer(Kind::enable);
    EXPECT_TRUE(t.proxy->systemProxyApplied());
    EXPECT_FALSE(t.shows(t.tab->errorLine()));

    // Switched: later answers ask nothing more.
    t.proxy->refreshStatus();
    t.helper->answerStatus(HelperStatus{.applied = true});
    EXPECT_EQ(t.helper->count(Kind::enable), 2);
}

// Export HAR asks for the file before it reads any flow, and writes from the store without a second copy
// of the bodies: while the dialog is open the heap holds what it held before, a flow that arrives then is
// in the file, and a cancelled dialog costs nothing.
TEST(RequestsTab, exportHARAsksForTheFileFirstAndCopiesNoBody) {
    namespace fs = std::filesystem;
    std::optional<std::size_t> heapAtChoice;
    bool cancel = false;
    fs::path target;
    Tab t([&](Tab& w) {
        target = w.data.path / "capture.har";
        w.exportHooks = {.choose = [&w, &heapAtChoice, &cancel, &target](QWidget*) -> std::optional<std::string> {
                             heapAtChoice = test::liveHeap();
                             if (cancel) return std::nullopt;
                             w.traffic({RequestsWorld::request(99, "http://chosen-after.test/")});
                             return target.string();
                         },
                         .background = [](std::function<void()> work) { work(); },
                         .version = "9.9"};
    });
    constexpr std::size_t flows = 8, bodyBytes = 1 << 20; // 8 MB of bodies
    for (std::uint64_t i = 1; i <= flows; ++i) {
        auto rs = RequestsWorld::response(i, 200);
        auto& r = std::get<ProxyResponse>(rs.value);
        r.body = Bytes(bodyBytes, std::uint8_t('a'));
        r.bodyLength = std::int64_t(bodyBytes);
        t.traffic({RequestsWorld::request(i, "http://a.test/" + std::to_string(i)), rs});
    }
    const auto grew = [](std::size_t from, std::size_t to) { return to > from ? to - from : 0; };

    cancel = true;
    std::size_t before = test::liveHeap();
    t.tab->exportHAR();
    ASSERT_TRUE(heapAtChoice);
    EXPECT_LT(grew(before, *heapAtChoice), std::size_t(2) << 20) << "read before the dialog";
    EXPECT_LT(grew(before, test::liveHeap()), std::size_t(2) << 20) << "kept after a cancel";
    EXPECT_FALSE(fs::exists(target));
    EXPECT_TRUE(t.toasts.empty());

    cancel = false;
    heapAtChoice.reset();
    before = test::liveHeap();
    t.tab->exportHAR();
    ASSERT_TRUE(heapAtChoice);
    EXPECT_LT(grew(before, *heapAtChoice), std::size_t(2) << 20) << "read before the dialog";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (t.lastToast().rfind("Saved", 0) != 0 && std::chrono::steady_clock::now() < deadline) {
        t.queue->drain();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    EXPECT_EQ(t.lastToast(), "Saved 9 requests to capture.har");
    std::ifstream in(target, std::ios::binary);
    const std::string written((std::istreambuf_iterator<char>(in)), {});
    EXPECT_TRUE(written == HAR::exportDocument(t.proxy->store().log().flows(), "9.9"));
    EXPECT_NE(written.find("chosen-after.test"), std::string::npos);
}

// The engine's end, however long its reason, is shown whole: wrapped under the toolbar, with all the
// height its lines need at the tab's width.
TEST(RequestsTab, theEnginesEndIsShownWhole) {
    Tab t;
    t.capture();
    const std::string why = "the engine could not listen on any port between 9091 and 9111 because every one of "
                            "them is taken by another program, so capture cannot start until one is free";
    t.runner->exit(why);
    t.helper->answer(FakeHelper::Kind::disable);
    ASSERT_NE(t.proxy->state().failedState(), nullptr);
    for (const int width : {1000, 520}) {
        t.tab->resize(width, 700);
        t.tab->show();
        QCoreApplication::processEvents();
        auto* line = t.tab->errorLine();
        ASSERT_TRUE(t.shows(line));
        EXPECT_EQ(line->text().toStdString(), "Proxy stopped: " + why);
        EXPECT_TRUE(line->wordWrap());
        EXPECT_GE(line->height(), line->heightForWidth(line->width())) << width;
        EXPECT_LE(line->geometry().right(), t.tab->width()) << width;
    }
    t.tab->hide();
}

TEST(RequestsTab, checklistOffersTheFixForEachState) {
    Tab t;
    // Approval given or withdrawn elsewhere shows as soon as the app is active again.
    t.helper->approvalValue = HelperApproval::requiresApproval;
    EXPECT_EQ(buttonNamed(t.tab->notCapturingCard(), "Start helper"), nullptr);
    qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_NE(buttonNamed(t.tab->notCapturingCard(), "Start helper"), nullptr);
    EXPECT_EQ(buttonNamed(t.tab->notCapturingCard(), "Install helper"), nullptr);

    // Installed but not answering: the fix becomes "Start helper".
    t.helper->approvalValue = HelperApproval::notRegistered;
    t.proxy->refreshHelperApproval();
    auto* install = buttonNamed(t.tab->notCapturingCard(), "Install helper");
    ASSERT_NE(install, nullptr);
    t.helper->approvalValue = HelperApproval::requiresApproval;
    install->click();
    EXPECT_EQ(t.helper->registered, 1);
    EXPECT_NE(buttonNamed(t.tab->notCapturingCard(), "Start helper"), nullptr);

    // Trusting reports on a toast; both rows then show no fix.
    t.ca->trusted = true;
    t.helper->approvalValue = HelperApproval::enabled;
    t.proxy->refreshHelperApproval();
    buttonNamed(t.tab->notCapturingCard(), "Trust")->click();
    EXPECT_EQ(t.lastToast(), "Certificate trusted");
    EXPECT_EQ(buttonNamed(t.tab->notCapturingCard(), "Trust"), nullptr);
    EXPECT_EQ(buttonNamed(t.tab->notCapturingCard(), "Start helper"), nullptr);
}

TEST(RequestsTab, deviceRequestsInTheControllersOrder) {
    Tab t;
    t.capture();
    t.runner->deliver({ProxyEvent::Device{"192.168.1.30"}});
    t.runner->deliver({ProxyEvent::Device{"192.168.1.31"}});
    auto cards = t.tab->deviceCards();
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_TRUE(labels(cards[0]).contains("Device 192.168.1.30 wants to use Sweeply's proxy."));
    EXPECT_TRUE(labels(cards[1]).contains("Device 192.168.1.31 wants to use Sweeply's proxy."));
    buttonNamed(cards[0], "Deny")->click();
    cards = t.tab->deviceCards();
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_TRUE(labels(cards[0]).contains("Device 192.168.1.31 wants to use Sweeply's proxy."));
    buttonNamed(cards[0], "Allow")->click();
    EXPECT_TRUE(t.tab->deviceCards().empty());
    EXPECT_EQ(t.proxy->allowedDevices(), std::vector<std::string>{"192.168.1.31"});
}

TEST(RequestsTab, filterAppliesAfterAPauseAndAgainWhenShownAgain) {
    Tab t;
    t.tab->show();
    t.threeFlows();
    EXPECT_EQ(rowIDs(*t.tab), (std::vector<std::uint64_t>{3, 2, 1})); // newest first
    t.type("t");
    t.timers.advance(0.1);
    t.type("tw");
    t.timers.advance(0.1);
    t.type("two");
    t.timers.advance(0.14);
    EXPECT_EQ(t.tab->query(), "");
    t.timers.advance(0.01);
    EXPECT_EQ(t.tab->query(), "two");
    EXPECT_EQ(rowIDs(*t.tab), std::vector<std::uint64_t>{2});

    // Hidden mid-pause: nothing applies while away, the pause starts over when the tab shows again.
    t.type("three");
    t.tab->hide();
    t.timers.advance(1);
    EXPECT_EQ(t.tab->query(), "two");
    t.tab->show();
    t.timers.advance(0.15);
    EXPECT_EQ(t.tab->query(), "three");
    EXPECT_EQ(rowIDs(*t.tab), std::vector<std::uint64_t>{3});
}

TEST(RequestsTab, selectionOpensTheDrawerAndGoesWhenItsRowIsFilteredOut) {
    Tab t;
    t.tab->show();
    t.threeFlows();
    EXPECT_FALSE(t.shows(t.tab->drawerPanel()));
    t.tab->select(2);
    ASSERT_TRUE(t.shows(t.tab->drawerPanel()));
    ASSERT_NE(t.tab->drawer(), nullptr);
    EXPECT_EQ(t.tab->drawer()->flow().id, 2u);

    t.type("a.test"); // still shows flow 2
    t.timers.advance(0.15);
    EXPECT_EQ(t.tab->selection(), std::optional<std::uint64_t>(2));
    t.type("b.test");
    t.timers.advance(0.15);
    EXPECT_EQ(t.tab->selection(), std::nullopt);
    EXPECT_FALSE(t.shows(t.tab->drawerPanel()));

    // The drawer's show-host action picks the host and closes the drawer.
    t.type("");
    t.timers.advance(0.15);
    t.tab->select(1);
    t.tab->setPick(SidebarPick::host("a.test"));
    EXPECT_EQ(t.tab->selection(), std::optional<std::uint64_t>(1)); // still listed under a.test
    t.tab->setPick(SidebarPick::host("b.test"));
    EXPECT_EQ(t.tab->selection(), std::nullopt);
}

// All requests, then a filter that keeps none: the table empties while a row is selected and comes
// back whole, also with a screen reader that read the rows before.
TEST(RequestsTab, aFilterWithoutRowsAfterAllEmptiesTheTableAndBringsItBack) {
    for (const bool reading : {false, true}) {
        SCOPED_TRACE(reading ? "a screen reader" : "no screen reader");
        Tab t;
        t.tab->show();
        t.threeFlows();
        auto* view = t.tab->table()->view();
        std::optional<ScreenReader> reader;
        if (reading) {
            reader.emplace();
            reader->watch(view);
            EXPECT_EQ(reader->rows().size(), 3);
        }
        t.tab->select(2);
        t.type("nothing.test");
        t.timers.advance(0.15);
        EXPECT_TRUE(rowIDs(*t.tab).empty());
        EXPECT_EQ(view->model()->rowCount(), 0);
        EXPECT_TRUE(t.shows(t.tab->table()->emptyMessage()));
        EXPECT_EQ(t.tab->selection(), std::nullopt);
        if (reader) EXPECT_TRUE(reader->rows().isEmpty());
        t.type("");
        t.timers.advance(0.15);
        EXPECT_EQ(view->model()->rowCount(), 3);
        EXPECT_FALSE(t.tab->grab().isNull());
        if (reader) EXPECT_EQ(reader->rows().size(), 3);
    }
}

// Typing in the filter with a row selected narrows the table around that row, then takes it and the
// rows about its current cell away. The keyboard focus stays in the filter, and no cell of the table
// becomes current on the way: the table announces each new current cell to a screen reader as focused.
TEST(RequestsTab, typingInTheFilterMakesNoCellOfTheTableCurrent) {
    Tab t;
    std::vector<ProxyEvent> flows;
    for (std::uint64_t id = 1; id <= 300; ++id) {
        const std::string host = id % 2 ? "odd.test" : "even.test";
        flows.push_back(RequestsWorld::request(id, "http://" + host + "/" + std::to_string(id)));
    }
    t.traffic(flows);
    t.tab->show();
    QApplication::setActiveWindow(t.tab.get());
    auto* view = t.tab->table()->view();
    t.tab->select(150);
    ASSERT_TRUE(view->currentIndex().isValid());
    QWidget* field = t.tab->toolbar()->filter()->edit();
    field->setFocus(Qt::MouseFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), field);

    int currents = 0;
    QObject::connect(view->selectionModel(), &QItemSelectionModel::currentChanged, [&] { ++currents; });
    const auto word = [&](const char* text) {
        t.type(QString::fromUtf8(text));
        t.timers.advance(0.15);
        QApplication::processEvents();
        EXPECT_EQ(currents, 0) << "a cell of the table became current as the filter became " << text;
    };
    word("even"); // every other row goes: too scattered to take away one by one
    word("even.test/1");
    EXPECT_EQ(t.tab->selection(), std::optional<std::uint64_t>(150));
    word("even.test/14"); // the selected row goes, the rows after it stay
    EXPECT_EQ(t.tab->selection(), std::nullopt);
    word("even.test/148");

    EXPECT_EQ(rowIDs(*t.tab), std::vector<std::uint64_t>{148});
    EXPECT_EQ(QApplication::focusWidget(), field);
}

TEST(RequestsTab, drawerKeepsItsHeightWithinTheMainArea) {
    Tab t;
    t.tab->show();
    t.threeFlows();
    t.tab->select(1);
    auto* panel = t.tab->drawerPanel();
    const int total = panel->parentWidget()->height();
    ASSERT_GT(total, 400);
    EXPECT_EQ(panel->height(), 300);
    EXPECT_EQ(panel->geometry().bottom() + 1, total);

    t.tab->dragDrawer(-20);
    t.tab->dragDrawer(-50); // measured from where the drag began
    EXPECT_EQ(t.tab->storedDrawerHeight(), 350);
    EXPECT_EQ(t.tab->dragStart(), std::optional<double>(300));
    EXPECT_EQ(panel->height(), 350);
    t.tab->endDrag();
    EXPECT_EQ(t.tab->dragStart(), std::nullopt);
    EXPECT_EQ(QSettings().value(RequestsTab::drawerKey).toDouble(), 350);

    t.tab->dragDrawer(-5000);
    t.tab->endDrag();
    EXPECT_EQ(panel->height(), total - 120); // the table keeps its 120
    t.tab->dragDrawer(5000);
    t.tab->endDrag();
    EXPECT_EQ(panel->height(), 160);
}

TEST(RequestsTab, pinsClearAndTheTabsActions) {
    Tab t;
    t.threeFlows();
    t.proxy->store().setPins({SidebarPick::host("b.test")});
    t.tab->setPick(SidebarPick::pinned());
    EXPECT_EQ(rowIDs(*t.tab), std::vector<std::uint64_t>{3});
    t.tab->select(3);
    t.proxy->store().setPins({});
    EXPECT_EQ(t.tab->pick(), SidebarPick::all());
    EXPECT_EQ(t.tab->selection(), std::optional<std::uint64_t>(3));

    t.proxy->store().setPins({SidebarPick::host("a.test")});
    t.tab->setPick(SidebarPick::host("a.test"));
    t.tab->select(1);
    t.tab->toolbar()->clearButton()->click();
    EXPECT_TRUE(t.proxy->store().log().byID().empty());
    EXPECT_EQ(t.tab->selection(), std::nullopt);
    EXPECT_EQ(t.tab->pick(), SidebarPick::all());
    EXPECT_EQ(t.proxy->store().pins(), std::set<SidebarPick>{SidebarPick::host("a.test")});

    t.tab->copy("http://a.test/one");
    EXPECT_EQ(t.copied, std::vector<std::string>{"http://a.test/one"});
    EXPECT_EQ(t.lastToast(), "Copied");

    // Never decrypt: a host already listed is not saved or sent again.
    const auto sent = t.rulesSent().size();
    t.tab->neverDecrypt("bank.test");
    EXPECT_EQ(t.engine->config().sslNeverHosts.back(), "bank.test");
    EXPECT_EQ(t.rulesSent().size(), sent + 1);
    t.tab->neverDecrypt("bank.test");
    EXPECT_EQ(t.rulesSent().size(), sent + 1);

    t.tab->toolbar()->setupButton()->click();
    EXPECT_EQ(t.setupParents, std::vector<QWidget*>{t.tab.get()});

    // The sidebar choice persists across tabs.
    t.tab->toolbar()->sidebarButton()->click();
    EXPECT_FALSE(t.tab->sidebarShown());
    EXPECT_EQ(QSettings().value(RequestsTab::sidebarKey).toBool(), false);
}

TEST(RequestsTab, statusRefreshesAtOnceThenEveryThirtySecondsWhileShown) {
    Tab t;
    EXPECT_EQ(t.tab->statusRefreshes(), 0);
    t.tab->show();
    EXPECT_EQ(t.tab->statusRefreshes(), 1);
    EXPECT_EQ(t.helper->count(FakeHelper::Kind::status), 1);
    // The next sleep starts once the helper answered.
    t.timers.advance(60);
    EXPECT_EQ(t.tab->statusRefreshes(), 1);
    t.helper->answerStatus(HelperStatus{});
    t.timers.advance(29.9);
    EXPECT_EQ(t.tab->statusRefreshes(), 1);
    t.timers.advance(0.1);
    EXPECT_EQ(t.tab->statusRefreshes(), 2);
    t.helper->answerStatus(HelperStatus{});
    t.tab->hide();
    t.timers.advance(120);
    EXPECT_EQ(t.tab->statusRefreshes(), 2);
}

TEST(RequestsTab, theDashboardsTabOpensTheSetUpSheetOverItself) {
    RequestsWorld w;
    const std::unique_ptr<QWidget> tab(makeRequestsTab(PaneContext{.engine = w.engine, .toaster = w.toaster, .proxy = w.proxy}));
    auto* requests = dynamic_cast<RequestsTab*>(tab.get());
    ASSERT_TRUE(requests);
    ASSERT_TRUE(requests->toolbar()->setupButton()->isEnabled());
    requests->toolbar()->setupButton()->click();
    const auto sheets = tab->window()->findChildren<CaptureSetupSheet*>();
    ASSERT_EQ(sheets.size(), 1);
    sheets.front()->close();
}

// With a request's detail open, Tab goes from the request table through the detail's controls in
// reading order (its Copy and close buttons, each side's parts, the header tables) and then out of
// the detail: no table in it keeps Tab for itself. Shift+Tab comes back the same way.
TEST(RequestsTabKeyboard, tabWalksThroughTheRequestDetailAndOut) {
    Tab t;
    auto withHeaders = [](ProxyEvent e, std::vector<ProxyHeader> headers) {
        if (auto* r = std::get_if<ProxyRequest>(&e.value)) r->headers = headers;
        if (auto* r = std::get_if<ProxyResponse>(&e.value)) r->headers = headers;
        return e;
    };
    t.traffic({withHeaders(RequestsWorld::request(1, "http://a.test/one?page=2"), {{"Accept", "*/*"}, {"Host", "a.test"}}),
               withHeaders(RequestsWorld::response(1, 200), {{"Content-Type", "text/plain"}, {"Content-Length", "0"}})});
    RequestsTab* tab = t.tab.release(); // the pane below owns it from here
    // In the Network pane's frame, which moves Tab in reading order.
    auto* page = new PaneLayout(new QWidget, [tab] { return tab; }, QVariant(0), false);
    const auto window = keywalk::windowAround(page, {1100, 860});
    tab->select(1);
    ASSERT_TRUE(t.shows(tab->drawerPanel()));
    FlowDetail* detail = tab->drawer();
    ASSERT_NE(detail, nullptr);
    // Both sides show headers: a table each, the trap there was.
    detail->responseSide()->setPart(FlowDetailPart::headers);
    ASSERT_TRUE(detail->requestSide()->settle(5000) && detail->responseSide()->settle(5000));
    QApplication::processEvents();
    const auto tables = detail->findChildren<QTableView*>();
    ASSERT_EQ(tables.size(), 2u);

    std::vector<QWidget*> stops;
    for (const auto& fault : keywalk::walkFaults(tab->drawerPanel(), stops)) ADD_FAILURE() << fault;
    const std::vector<std::string> parts{"Headers", "Query", "Cookies", "Body", "Raw"};
    std::vector<std::string> expected{"Copy", "Close"};
    expected.insert(expected.end(), parts.begin(), parts.end()); // the request's
    expected.insert(expected.end(), {"Headers", "Cookies", "Body", "Raw"}); // the response has no Query
    const auto names = keywalk::namesOf(stops);
    ASSERT_GE(names.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + std::ptrdiff_t(expected.size())), expected);
    for (auto* table : tables)
        EXPECT_NE(std::find(stops.begin(), stops.end(), table), stops.end()) << "a header table was never reached";

    // From the request table itself: Tab enters the detail, goes through it and leaves it.
    tab->table()->view()->setFocus(Qt::TabFocusReason);
    bool entered = false, left = false;
    for (int i = 0; i < 60 && !left; ++i) {
        keywalk::press(Qt::Key_Tab);
        const bool inDetail = tab->drawerPanel()->isAncestorOf(keywalk::focused());
        entered = entered || inDetail;
        left = entered && !inDetail;
    }
    EXPECT_TRUE(entered) << "Tab from the table never reached the detail";
    EXPECT_TRUE(left) << "Tab stayed in the detail";
}

// Escape anywhere in the tab (in the request detail, on the table, on the toolbar) and the detail's
// close button close the detail and leave its row selected. Keys that were in the detail go to the row,
// not to the pane's first control; elsewhere they stay. The arrows go on from the row, and Enter or a
// click on the row opens its detail again.
TEST(RequestsTabKeyboard, closingTheDetailLeavesItsRowSelectedAndFocused) {
    enum class Close { escapeOnAButton, escapeOnTheDetail, closeButton, escapeOnTheTable, escapeOnTheToolbar };
    for (const Close how : {Close::escapeOnAButton, Close::escapeOnTheDetail, Close::closeButton,
                            Close::escapeOnTheTable, Close::escapeOnTheToolbar}) {
        SCOPED_TRACE(int(how));
        Tab t;
        t.threeFlows();
        RequestsTab* tab = t.tab.release(); // the pane below owns it from here
        // In the Network pane's frame, whose header holds the pane's tabs.
        auto* header = new QWidget;
        auto* tabs = new QHBoxLayout(header);
        tabs->addWidget(new QPushButton(QStringLiteral("Overview")));
        auto* page = new PaneLayout(header, [tab] { return tab; }, QVariant(0), false);
        const auto window = keywalk::windowAround(page, {1100, 860});
        QTableView* view = tab->table()->view();
        const auto rowOf = [tab](std::uint64_t id) {
            const auto& rows = tab->memo().rows();
            for (std::size_t r = 0; r < rows.size(); ++r)
                if (rows[r].id == id) return int(r);
            return -1;
        };
        ASSERT_GE(rowOf(2), 0);
        view->setFocus(Qt::TabFocusReason);
        view->selectRow(rowOf(2));
        QApplication::processEvents();
        ASSERT_EQ(tab->selection(), 2u);
        ASSERT_TRUE(t.shows(tab->drawerPanel()));

        QAbstractButton* close = nullptr;
        std::vector<QAbstractButton*> buttons;
        for (auto* b : tab->drawer()->findChildren<QAbstractButton*>()) {
            if (!b->isVisibleTo(tab)) continue;
            if (keywalk::nameOf(b) == "Close")
                close = b;
            else
                buttons.push_back(b);
        }
        ASSERT_NE(close, nullptr);
        ASSERT_FALSE(buttons.empty());
        switch (how) {
        case Close::escapeOnAButton:
            buttons.back()->setFocus(Qt::TabFocusReason);
            ASSERT_EQ(keywalk::focused(), buttons.back());
            keywalk::press(Qt::Key_Escape);
            break;
        case Close::escapeOnTheDetail:
            tab->drawer()->setFocus(Qt::MouseFocusReason);
            keywalk::press(Qt::Key_Escape);
            break;
        case Close::closeButton:
            close->setFocus(Qt::TabFocusReason);
            close->click();
            break;
        case Close::escapeOnTheTable:
            view->setFocus(Qt::TabFocusReason);
            ASSERT_EQ(keywalk::focused(), view);
            keywalk::press(Qt::Key_Escape);
            break;
        case Close::escapeOnTheToolbar:
            tab->toolbar()->setupButton()->setFocus(Qt::TabFocusReason);
            ASSERT_EQ(keywalk::focused(), tab->toolbar()->setupButton());
            keywalk::press(Qt::Key_Escape);
            break;
        }
        QApplication::processEvents();
        EXPECT_FALSE(t.shows(tab->drawerPanel())) << "the detail stayed open";
        EXPECT_EQ(tab->selection(), 2u) << "the row was cleared";
        EXPECT_EQ(tab->table()->selection(), 2u);
        ASSERT_EQ(view->selectionModel()->selectedRows().size(), 1);
        EXPECT_EQ(view->selectionModel()->selectedRows().front().row(), rowOf(2));
        QWidget* stays = how == Close::escapeOnTheToolbar ? static_cast<QWidget*>(tab->toolbar()->setupButton()) : view;
        EXPECT_EQ(keywalk::focused(), stays) << "the focus went to " << keywalk::nameOf(keywalk::focused()).toStdString();
        EXPECT_EQ(view->currentIndex().row(), rowOf(2));
        view->setFocus(Qt::TabFocusReason);

        // Enter on the row opens it again; the arrows move on from it and open the next.
        keywalk::press(Qt::Key_Return);
        EXPECT_TRUE(t.shows(tab->drawerPanel())) << "Enter did not open the row again";
        tab->closeDrawer();
        ASSERT_FALSE(t.shows(tab->drawerPanel()));
        const QPoint at = view->visualRect(view->model()->index(rowOf(2), 3)).center();
        QMouseEvent press(QEvent::MouseButtonPress, at, view->viewport()->mapToGlobal(at), Qt::LeftButton,
                          Qt::LeftButton, {});
        QApplication::sendEvent(view->viewport(), &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, view->viewport()->mapToGlobal(at), Qt::LeftButton, {}, {});
        QApplication::sendEvent(view->viewport(), &release);
        EXPECT_TRUE(t.shows(tab->drawerPanel())) << "a click did not open the row again";
        tab->closeDrawer();
        ASSERT_FALSE(t.shows(tab->drawerPanel()));
        keywalk::press(Qt::Key_Down);
        EXPECT_NE(tab->selection(), 2u);
        EXPECT_TRUE(tab->selection().has_value());
        EXPECT_TRUE(t.shows(tab->drawerPanel())) << "moving to another row did not open it";
    }
}

// "Setup…" and "Start capture" answer Return and keypad Enter as a click, as buttons on this desktop do.
TEST(RequestsTabKeyboard, enterOnTheToolbarsButtonsActs) {
    for (const auto& [key, mods] : {std::pair{int(Qt::Key_Return), Qt::KeyboardModifiers(Qt::NoModifier)},
                                    std::pair{int(Qt::Key_Enter), Qt::KeyboardModifiers(Qt::KeypadModifier)}}) {
        SCOPED_TRACE(key);
        Tab t;
        RequestsTab* tab = t.tab.release();
        const auto window = keywalk::windowAround(tab, {1100, 700});
        tab->toolbar()->setupButton()->setFocus(Qt::TabFocusReason);
        keywalk::press(key, mods);
        EXPECT_EQ(t.setupParents.size(), 1u) << "Setup… did not open the sheet";
        QPushButton* start = tab->toolbar()->startButton();
        ASSERT_NE(start, nullptr);
        start->setFocus(Qt::TabFocusReason);
        keywalk::press(key, mods);
        EXPECT_TRUE(t.proxy->state().live()) << "Start capture did not start it";
    }
}
