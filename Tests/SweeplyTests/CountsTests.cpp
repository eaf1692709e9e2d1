#include <gtest/gtest.h>

#include <QSettings>

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Base/Calendar.hpp"
#include "Disk/DiskScan.hpp"
#include "Kit/Toast.hpp"
#include "KitApp.hpp"
#include "Model/Activity.hpp"
#include "Model/Allowlist.hpp"
#include "Model/Config.hpp"
#include "Model/Format.hpp"
#include "Model/ProtectedSummary.hpp"
#include "Network/NetStat.hpp"
#include "Network/PortRows.hpp"
#include "Panes/Counts.hpp"
#include "Panes/Disk/DiskModel.hpp"
#include "Panes/Network/NetworkModel.hpp"
#include "Panes/Overview/HealthTiles.hpp"
#include "Panes/Overview/OverviewCards.hpp"
#include "Panes/Overview/OverviewTexts.hpp"
#include "Panes/Processes/ProcessesModel.hpp"
#include "Panes/Processes/ProcessesPane.hpp"
#include "Panes/Windows/WindowsView.hpp"
#include "Shell/DashboardWindow.hpp"
#include "Shell/MenuBarModel.hpp"
#include "Shell/Panes.hpp"
#include "SweeplyCoreTests/EngineFixture.hpp"

using namespace sweeply;

namespace {

constexpr std::uint32_t me = 1000;
const Date t0 = *parseIso("2025-03-04T09:00:00Z");

Proc proc(std::int32_t pid, std::int32_t ppid, std::string name, std::string path,
          std::uint64_t rss = 10'000'000) {
    return Proc{.pid = pid,
                .ppid = ppid,
                .uid = me,
                .name = std::move(name),
                .path = std::move(path),
                .rss = rss,
                .started = addSeconds(t0, -3600)};
}

Action diskAction(DiskRule rule, std::int64_t bytes) {
    return Action{.rule = Rule::disk,
                  .kind = ActionKind::cleanDisk,
                  .target = std::string(toRaw(rule)),
                  .disk = DiskJob::make(rule, {DiskItem{.path = "/home/u/.cache/x", .bytes = bytes}}, {},
                                        bytes, false)};
}

// One moment of a desktop: a watched browser with two windows, three tabs and helpers of three kinds, an
// editor with two windows, a terminal with one, a dev server and a second user's port whose process
// cannot be read. The plan holds disk rules besides a stop, a window close and a tab close.
struct Moment {
    Snapshot s;
    std::vector<Action> plan;
    std::set<std::string> skipped;
    Config config;
    std::vector<NetProc> listeners;

    Moment() {
        s.at = t0;
        s.me = me;
        s.axTrusted = true;
        const std::string lib = "/usr/lib/chromium";
        s.procs = {
            proc(100, 1, "chromium", lib + "/chromium", 300'000'000),
            proc(101, 100, "chromium", lib + "/chromium"), // renderers the browser started
            proc(102, 101, "chromium", lib + "/chromium"),
            proc(103, 100, "chromium", lib + "/chromium"),
            proc(104, 1, "chrome_crashpad_handler",
                 lib + "/chrome_crashpad_handler"),          // left behind by the launch
            proc(105, 100, "xdg-open", "/usr/bin/xdg-open"), // started by it, from elsewhere
            proc(200, 1, "editor", "/opt/editor/editor", 200'000'000),
            proc(300, 1, "xterm", "/usr/bin/xterm"),
            proc(400, 1, "node", "/home/u/.nvm/bin/node"),
        };
        s.procs[8].listenPorts = {3000};
        s.apps = {
            RunningApp{.pid = 100, .bundleID = "chromium", .name = "Chromium", .bundlePath = lib},
            RunningApp{
                .pid = 200, .bundleID = "org.example.Editor", .name = "Editor", .bundlePath = "/opt/editor"},
            RunningApp{.pid = 300, .bundleID = "xterm", .name = "XTerm"}};
        s.windows = {WindowInfo{.id = 1, .pid = 100, .app = "Chromium"},
                     WindowInfo{.id = 2, .pid = 100, .app = "Chromium"},
                     WindowInfo{.id = 3, .pid = 200, .app = "Editor"},
                     WindowInfo{.id = 4, .pid = 200, .app = "Editor"},
                     WindowInfo{.id = 5, .pid = 300, .app = "XTerm"}};
        s.tabs = {BrowserTab{.browser = "chromium", .windowID = 1, .index = 1, .url = "https://a.example/"},
                  BrowserTab{.browser = "chromium", .windowID = 1, .index = 2, .url = "https://b.example/"},
                  BrowserTab{.browser = "chromium", .windowID = 2, .index = 1, .url = "https://c.example/"}};
        config.browsers = {"chromium"};

        plan = {diskAction(DiskRule::caches, 20'000'000),
                diskAction(DiskRule::logs, 3'000'000),
                diskAction(DiskRule::packageCaches, 10'300'000),
                diskAction(DiskRule::trash, 5'000'000),
                Action{.rule = Rule::devServer,
                       .kind = ActionKind::stopProcess,
                       .pid = 400,
                       .target = "node",
                       .memory = 10'000'000},
                Action{.rule = Rule::window,
                       .kind = ActionKind::closeWindow,
                       .pid = 200,
                       .windowID = 4,
                       .target = "Editor"},
                Action{.rule = Rule::tab,
                       .kind = ActionKind::closeTab,
                       .pid = 100,
                       .target = "Chromium",
                       .memory = 0,
                       .tab = s.tabs[2]}};
        skipped = {plan[3].id()};

        NetProc other{.pid = 0, .name = "root", .uid = 0};
        for (const std::uint16_t port : {std::uint16_t(22), std::uint16_t(631)})
            other.conns.push_back(NetConn{.local = {.host = "0.0.0.0", .port = port}, .state = "Listen"});
        listeners = {other};
    }

    HealthTiles::Inputs tiles(const Allowlist& allow, const Calendar& calendar) const {
        return {.snapshot = &s,
                .plan = &plan,
                .skipped = &skipped,
                .allowlist = &allow,
                .browsers = &config.browsers,
                .now = t0,
                .calendar = &calendar,
                .cores = 4};
    }
    ProcessesModel processes(ProcFilter f) const {
        static const Activity activity;
        static const std::optional<DiskScan> scan;
        const std::optional<Snapshot> snapshot = s;
        return ProcessesModel::build({snapshot, plan, skipped, config, scan, activity, f, "/home/u"});
    }
    std::optional<std::string> sidebar(Pane p) const {
        return paneCount(p, plan, skipped, &s, nullptr, config.diskOff, config.browsers);
    }
};

} // namespace

// Every place that shows a figure counts the same set at the same moment.
TEST(CountsAgree, everyPlaceCountsTheSameSet) {
    const Moment m;
    const auto calendar = Calendar::zone("UTC");
    const Allowlist allow;
    const auto tiles = HealthTiles::tiles(m.tiles(allow, calendar));
    const auto planned = m.processes(ProcFilter::planned);
    const auto all = m.processes(ProcFilter::all);

    // Windows: the browser's two windows are under Browser tabs, counted with its tabs.
    EXPECT_EQ(m.sidebar(Pane::windows), "3");
    EXPECT_EQ(tiles[4], (StatTile{"Windows", "3 open", "2 apps"}));
    EXPECT_EQ(WindowsPane::counts(&m.s, m.config, 0).windows, 3);
    EXPECT_EQ(tiles[5].value, "3 open");
    EXPECT_EQ(WindowsPane::counts(&m.s, m.config, 0).tabs, 3);

    // Processes the next run stops: the disk rules are none of them.
    EXPECT_EQ(m.sidebar(Pane::processes), "1");
    EXPECT_EQ(tiles[7], (StatTile{"Processes", "9", "1 to clean"}));
    EXPECT_EQ(planned.counts[0], 1);
    EXPECT_EQ(planned.groups.size(), 1u);
    EXPECT_EQ(planned.emptyText(), std::nullopt);

    // The next run's items by kind, with the skipped rule left out everywhere.
    NextRunCard::Inputs next{.plan = m.plan, .skipped = m.skipped};
    EXPECT_EQ(NextRunCard::state(next).items,
              "3 items · about " + Format::bytes(10'000'000) + " memory · 3 disk rules · 33.3 MB");
    EXPECT_EQ(m.sidebar(Pane::overview), "6");
    EXPECT_EQ(paneBadge(Pane::overview, m.plan, m.skipped), "6");

    // Helpers: the browser's row counts those Always protected counts, and names the rest apart.
    const auto browser = std::find_if(all.cells.begin(), all.cells.end(),
                                      [](const GroupCells& g) { return g.main.pid == 100; });
    ASSERT_NE(browser, all.cells.end());
    EXPECT_EQ(browser->groupLine, "app · 3 helpers · 2 other processes · 2 windows");
    const auto rows = ProtectedSummary::rows(m.s);
    const auto helpers = std::find_if(rows.begin(), rows.end(), [](const ProtectedRow& r) {
        return r.kind == ProtectedRow::Kind::helpers;
    });
    ASSERT_NE(helpers, rows.end());
    EXPECT_EQ(helpers->count, 3);

    // Ports: a port whose process cannot be read is no process of its own.
    const PortsView ports(
        PortRows::rows(m.s, Activity{}, allow, m.plan, m.skipped, t0, m.listeners, {}, {}, {}, "/home/u"),
        PortFilter::all, "");
    EXPECT_EQ(portTiles(ports, 3600, "9:15")[0],
              (StatTileText{"Listening", "3", "ports held by 1 process · 2 ports of other accounts"}));
}

// The popover, the Overview, the sidebar and the Windows tab count the same windows of one snapshot: a
// watched browser's windows are under Browser tabs while its tabs can be read, and are windows otherwise.
TEST(CountsAgree, windowsOfThePopoverOverviewSidebarAndWindowsTab) {
    struct Case {
        const char* name;
        std::vector<std::string> browsers;
        std::vector<std::string> unreadable; // browsers whose extension does not answer
        std::string windows, apps;
    };
    const Case cases[] = {
        {"the browser's tabs are read", {"chromium"}, {}, "3", "2 apps"},
        {"the browser's tabs cannot be read", {"chromium"}, {"chromium"}, "5", "3 apps"},
        {"another browser's tabs cannot be read",
         {"chromium", "firefox-esr"},
         {"firefox-esr"},
         "3",
         "2 apps"},
        {"no browser watched", {}, {}, "5", "3 apps"},
    };
    const auto calendar = Calendar::zone("UTC");
    const Allowlist allow;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Moment m;
        m.config.browsers = c.browsers;
        m.s.automationDenied = c.unreadable;
        const auto popover = HealthRows::rows(m.s, std::nullopt, SpeedBudget{}, m.config.browsers);
        ASSERT_GE(popover.size(), 4u);
        EXPECT_EQ(popover[3], (HealthRows::Row{"Windows", c.windows}));
        EXPECT_EQ(HealthTiles::tiles(m.tiles(allow, calendar))[4],
                  (StatTile{"Windows", c.windows + " open", c.apps}));
        EXPECT_EQ(m.sidebar(Pane::windows), c.windows);
        EXPECT_EQ(WindowsPane::counts(&m.s, m.config, 0).windows, std::stoll(c.windows));
        EXPECT_EQ(std::to_string(Counts::listedWindows(m.s, m.config.browsers).size()), c.windows);
    }
}

// The next run's line counts disk rules as disk, by what they measured, and everything else as items
// with their memory.
TEST(CountsNextRun, diskApartFromMemory) {
    const auto quit =
        Action{.rule = Rule::appUnused, .kind = ActionKind::quitApp, .pid = 9, .memory = 2'000'000};
    auto picked = diskAction(DiskRule::downloads, 1'000'000);
    picked.disk->rule = std::nullopt;
    struct Case {
        const char* name;
        std::vector<Action> plan;
        std::string line;
        Counts::NextRun counts;
    };
    const Case cases[] = {
        {"nothing", {}, "0 items · about " + Format::bytes(0) + " memory", {}},
        {"disk rules alone",
         {diskAction(DiskRule::caches, 30'000'000), diskAction(DiskRule::logs, 3'300'000)},
         "2 disk rules · 33.3 MB",
         {.disk = 2, .diskBytes = 33'300'000}},
        {"memory alone",
         {quit},
         "1 item · about " + Format::bytes(2'000'000) + " memory",
         {.items = 1, .memory = 2'000'000}},
        {"both",
         {quit, diskAction(DiskRule::caches, 1'000'000)},
         "1 item · about " + Format::bytes(2'000'000) + " memory · 1 disk rule · 1 MB",
         {.items = 1, .memory = 2'000'000, .disk = 1, .diskBytes = 1'000'000}},
        {"files the user picked",
         {picked},
         "1 disk cleanup · 1 MB",
         {.disk = 1, .diskBytes = 1'000'000, .pickedFiles = true}},
    };
    for (const auto& c : cases) {
        const auto n = Counts::nextRun(c.plan, {});
        EXPECT_EQ(n, c.counts) << c.name;
        EXPECT_EQ(Counts::nextRunLine(n), c.line) << c.name;
    }
}

// Until the first sample after a start the plan holds nothing it knows of, and until this session's first
// disk scan no disk rule: the line says so rather than showing a 0 that is not true.
TEST(CountsNextRun, measuringUntilTheFirstSampleAndDiskScan) {
    const auto quit =
        Action{.rule = Rule::appUnused, .kind = ActionKind::quitApp, .pid = 9, .memory = 2'000'000};
    auto picked = diskAction(DiskRule::downloads, 1'000'000);
    picked.disk->rule = std::nullopt;
    const std::string items = "1 item · about " + Format::bytes(2'000'000) + " memory";
    struct Case {
        const char* name;
        std::vector<Action> plan;
        Counts::Measured measured;
        std::string line;
    };
    const Case cases[] = {
        {"no sample yet", {}, {.sample = false, .disk = false}, "Measuring\u2026"},
        {"no sample yet, a disk scan", {}, {.sample = false, .disk = true}, "Measuring\u2026"},
        {"nothing planned before the disk scan", {}, {.sample = true, .disk = false}, "Measuring disk\u2026"},
        {"items before the disk scan",
         {quit},
         {.sample = true, .disk = false},
         items + " · measuring disk\u2026"},
        {"files the user picked need no scan",
         {quit, picked},
         {.sample = true, .disk = false},
         items + " · 1 disk cleanup · 1 MB"},
        {"both measured, nothing planned", {}, {}, "0 items · about " + Format::bytes(0) + " memory"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Counts::nextRunLine(Counts::nextRun(c.plan, {}), c.measured), c.line) << c.name;
}

namespace {

class CountsFromTheEngine : public enginetest::EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        test::kitApp();
    }
};

} // namespace

// Read from one engine, as the app reads them: the popover, the Overview's tile, the sidebar and the
// Windows tab show one count of the sample's windows, the browser's under its tabs.
TEST_F(CountsFromTheEngine, everyPlaceCountsTheSampleSWindowsAlike) {
    using enginetest::desk;
    const auto e = make();
    auto c = e->config();
    c.browsers = {enginetest::chrome};
    e->update(c);
    std::vector<WindowInfo> windows;
    for (std::uint32_t id : {11u, 12u, 13u})
        windows.push_back(WindowInfo{.id = id, .pid = 100, .app = "Editor"});
    for (std::uint32_t id : {21u, 22u})
        windows.push_back(WindowInfo{.id = id, .pid = 200, .app = "Google Chrome"});
    struct Case {
        const char* name;
        std::vector<std::string> unreadable;
        std::string windows;
    };
    const Case cases[] = {
        {"the browser's tabs are read", {}, "3"},
        {"the browser's tabs cannot be read", {enginetest::chrome}, "5"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        auto s = desk(clock, {enginetest::tab(21, "a", "https://a.test/")}, windows);
        s.automationDenied = k.unreadable;
        e->tick(s);
        const auto popover = menuBarFace(*e, nullptr).health;
        ASSERT_GE(popover.size(), 4u);
        EXPECT_EQ(popover[3].value, k.windows);
        HealthTilesView overview(e, 4, [this] { return clock; });
        EXPECT_EQ(overview.tiles()[4].value, k.windows + " open");
        EXPECT_EQ(dashboardFacts(*e, std::nullopt).sidebar.counts[std::size_t(Pane::windows)], k.windows);
        EXPECT_EQ(WindowsPane::counts(&*e->snapshot(), e->config(), 0).windows, std::stoll(k.windows));
        clock = addSeconds(clock, 60);
    }
}

// The Processes item counts the rows of the tab the pane opens on, the one last used: a stored All counts
// every process, not the Planned tab's 0. Choosing another tab in the pane stores it and says so, and the
// count follows.
TEST_F(CountsFromTheEngine, theProcessesItemCountsTheTabThePaneOpensOn) {
    const auto e = make();
    auto s = enginetest::desk(clock);
    auto shell = enginetest::appProc(300, "bash");
    shell.tty = "pts/1";
    auto server = enginetest::appProc(301, "node");
    server.listenPorts = {5173};
    s.procs.push_back(shell);
    s.procs.push_back(server);
    e->tick(s);
    queue->drain();
    const auto sidebar = [&] { return dashboardFacts(*e, std::nullopt).sidebar.counts[std::size_t(Pane::processes)]; };
    struct Case {
        std::optional<QString> stored;
        ProcFilter opensOn;
        std::optional<std::string> count;
    };
    const Case cases[] = {
        {std::nullopt, ProcFilter::planned, "0"},
        {"All", ProcFilter::all, "4"},
        {"On a terminal", ProcFilter::terminal, "1"},
        {"Listening", ProcFilter::listening, "1"},
        {"No terminal", ProcFilter::background, "3"},
        {"not a tab", ProcFilter::planned, "0"},
    };
    const auto toaster = std::make_shared<Toaster>();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.value_or("(none)").toStdString());
        if (c.stored)
            QSettings().setValue("processesTab", *c.stored);
        else
            QSettings().remove("processesTab");
        EXPECT_EQ(sidebar(), c.count);
        ProcessesPane pane(e, toaster, {});
        EXPECT_EQ(pane.filter(), c.opensOn);
        const auto shown = pane.model().counts[std::size_t(c.opensOn)];
        ASSERT_TRUE(shown);
        EXPECT_EQ(std::to_string(*shown), c.count) << "the tab shows another figure than the sidebar";
    }

    int told = 0;
    ProcessesPane pane(e, toaster, {.tabRemembered = [&] {
                           ++told;
                           EXPECT_EQ(sidebar(), "1") << "told before the tab was stored";
                       }});
    pane.setFilter(ProcFilter::terminal);
    EXPECT_EQ(told, 1);
    QSettings().remove("processesTab");
}

// After a restart the Disk pane shows the last session's scan at once, but the next run plans from this
// session's samples and scans alone: its figures read "measuring" until those come, never 0.
TEST_F(CountsFromTheEngine, nextRunFiguresBeforeTheFirstMeasureAfterAStart) {
    const auto home = dir / "home";
    enginetest::writeFile(home / ".cache" / "app" / "a", "a");
    const DiskScan scan{
        .at = clock,
        .home = home.string(),
        .rules = {{DiskRule::caches, DiskRuleScan::make({{(home / ".cache/app/a").string(),
                                                          (home / ".cache").string(), 100}})}}};
    {
        const auto before = make();
        before->tick(enginetest::desk(clock));
        before->updateDisk(scan);
        before->waitForSaves();
    }
    const auto e = make();
    auto sample = enginetest::desk(clock);
    sample.health.diskFree = 40'000'000'000;
    sample.health.diskTotal = 100'000'000'000;
    const auto line = [&] { return NextRunCard::state(NextRunCard::inputs(*e)).items; };
    const auto disk = [&] { return DiskModel::header(DiskModel::inputs(*e)).summary.value_or("(none)"); };
    ASSERT_TRUE(e->shownDiskScan());

    EXPECT_EQ(line(), "Measuring\u2026");
    EXPECT_EQ(disk(), "(none)"); // no sample: no free space to show either

    e->tick(sample);
    EXPECT_EQ(line(), "Measuring disk\u2026");
    // A new data folder starts in learning mode: runs would act.
    EXPECT_EQ(disk(),
              "40 GB free of 100 GB · 100 bytes cleanable · measuring what would go at the next run\u2026");

    e->updateDisk(scan);
    EXPECT_EQ(line(), "1 disk rule · 100 bytes");
    EXPECT_EQ(disk(), "40 GB free of 100 GB · 100 bytes cleanable · 100 bytes would go at the next run");
}
