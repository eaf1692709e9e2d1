#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <fstream>

#include "Model/Format.hpp"
#include "Panes/Overview/HealthTiles.hpp"
#include "Model/AllowCandidates.hpp"
#include "Panes/Overview/OverviewTexts.hpp"
#include "Shared/TempDir.hpp"

using namespace sweeply;

namespace {

Date at(const char* iso) {
    return *parseIso(iso);
}

Action act(Rule rule, ActionKind kind, std::int32_t pid, std::uint64_t memory = 0) {
    return Action{.rule = rule, .kind = kind, .pid = pid, .target = "t" + std::to_string(pid), .memory = memory};
}

ActionResult res(Action a, std::string result) {
    return ActionResult{.action = std::move(a), .result = std::move(result)};
}

Action diskAction(std::int64_t bytes, bool trash = false) {
    auto a = act(Rule::disk, ActionKind::cleanDisk, 0);
    a.disk = DiskJob{.rule = DiskRule::logs, .bytes = bytes, .trash = trash};
    return a;
}

Action tabAction(std::int32_t pid, std::optional<std::size_t> windowTabs) {
    auto a = act(windowTabs ? Rule::browserWindow : Rule::tab,
                 windowTabs ? ActionKind::closeBrowserWindow : ActionKind::closeTab, pid);
    if (windowTabs)
        a.windowTabs = std::vector<BrowserTab>(*windowTabs, BrowserTab{.browser = "org.example.Browser"});
    else
        a.tab = BrowserTab{.browser = "org.example.Browser", .tabID = std::to_string(pid)};
    return a;
}

} // namespace

TEST(HealthTilesFreed, countsOnlyDoneResults) {
    const std::vector<ActionResult> results = {
        res(act(Rule::window, ActionKind::closeWindow, 1, 100), "done"),
        res(act(Rule::window, ActionKind::closeWindow, 2, 1000), "failed: no"),
        res(act(Rule::window, ActionKind::closeWindow, 3, 1000), "would run"),
        res(act(Rule::window, ActionKind::closeWindow, 4, 1000), "Done"),
        res(diskAction(500), "done"),
        res(diskAction(-50), "done"),
        res(diskAction(7000), "skipped: stopped"),
        res(diskAction(9000, true), "done"), // moved to the Trash: nothing freed yet
    };
    EXPECT_EQ(HealthTiles::freed(results), (HealthTiles::Freed{100, 450}));
    EXPECT_EQ(HealthTiles::freed({}), (HealthTiles::Freed{0, 0}));
}

TEST(HealthTilesFreedToday, takesTodaysLiveRunsFromLocalMidnight) {
    const auto berlin = Calendar::zone("Europe/Berlin");
    const Date now = at("2025-03-04T10:00:00Z"); // 11:00 in Berlin
    const auto done = res(act(Rule::window, ActionKind::closeWindow, 1, 100), "done");
    const auto failed = res(act(Rule::window, ActionKind::closeWindow, 1, 100), "failed: x");
    auto runAt = [&](const char* iso, RunMode mode, std::vector<ActionResult> r) {
        return RunRecord{.id = "X", .at = at(iso), .mode = mode, .actions = std::move(r)};
    };
    struct Case {
        const char* name;
        std::vector<RunRecord> runs;
        HealthTiles::FreedToday freed;
    };
    const Case cases[] = {
        {"no runs", {}, {0, 0, false}},
        {"live run at local midnight counts", {runAt("2025-03-03T23:00:00Z", RunMode::live, {done})}, {100, 0, true}},
        {"just before local midnight does not", {runAt("2025-03-03T22:59:59Z", RunMode::live, {done})}, {0, 0, false}},
        {"learning and held runs are left out",
         {runAt("2025-03-04T09:00:00Z", RunMode::learning, {done}), runAt("2025-03-04T09:00:00Z", RunMode::held, {done})},
         {0, 0, false}},
        {"a live run of failures still counts as a run", {runAt("2025-03-04T09:00:00Z", RunMode::live, {failed})},
         {0, 0, true}},
        {"results of several runs add up",
         {runAt("2025-03-04T09:00:00Z", RunMode::live, {done}),
          runAt("2025-03-04T08:00:00Z", RunMode::live, {done, res(diskAction(70), "done")})},
         {200, 70, true}},
    };
    for (const auto& c : cases) EXPECT_EQ(HealthTiles::freedToday(c.runs, now, berlin), c.freed) << c.name;
}

TEST(HealthTilesPlanCounts, tabsClosingAndIdleDevServersLeaveSkipsOut) {
    const auto window = tabAction(1, 3);
    const auto tab = tabAction(2, std::nullopt);
    const auto emptyWindow = tabAction(3, 0);
    const auto dev1 = act(Rule::devServer, ActionKind::stopProcess, 4);
    const auto dev2 = act(Rule::devServer, ActionKind::stopProcess, 5);
    const auto other = act(Rule::background, ActionKind::stopProcess, 6);
    const std::vector<Action> plan{window, tab, emptyWindow, dev1, dev2, other};
    EXPECT_EQ(HealthTiles::tabsClosing(plan, {}), 4);
    EXPECT_EQ(HealthTiles::tabsClosing(plan, {window.id()}), 1);
    EXPECT_EQ(HealthTiles::tabsClosing(plan, {window.id(), tab.id()}), 0);
    EXPECT_EQ(HealthTiles::idleDevServers(plan, {}), 2);
    EXPECT_EQ(HealthTiles::idleDevServers(plan, {dev1.id(), other.id()}), 1);
}

TEST(HealthTilesDevServers, countsListenersTheGuardsLetThrough) {
    Snapshot s;
    s.me = 501;
    auto proc = [](std::int32_t pid, std::string path, std::vector<std::uint16_t> ports, std::uint32_t uid = 501) {
        return Proc{.pid = pid, .uid = uid, .name = "p" + std::to_string(pid), .path = std::move(path),
                    .listenPorts = std::move(ports)};
    };
    s.procs = {
        proc(1, "/home/u/.nvm/node", {3000}),       // counted
        proc(2, "/home/u/.cargo/server", {8080, 8081}), // counted
        proc(3, "/home/u/.nvm/node", {}),           // not listening
        proc(4, "/opt/Editor/editor", {9229}),      // a regular app
        proc(5, "/usr/sbin/sshd", {22}),            // system (its control group below)
        proc(6, "/home/u/other", {5000}, 0),        // other user
        proc(7, "/home/u/kept", {5001}),            // allowlisted
        proc(8, "", {5002}),                        // unknown path
    };
    s.procs[4].cgroup = "/system.slice/ssh.service";
    s.apps = {RunningApp{.pid = 4, .name = "Editor", .policy = AppPolicy::regular}};
    Allowlist allow;
    allow.processes = {"/home/u/kept"};
    EXPECT_EQ(HealthTiles::devServers(s, allow), 2);
    s.apps.front().policy = AppPolicy::accessory; // no longer an app with a Dock icon
    EXPECT_EQ(HealthTiles::devServers(s, allow), 3);
}

TEST(HealthTilesTexts, pressureAndCpu) {
    const std::pair<std::int64_t, const char*> pressures[] = {
        {0, "Normal"}, {1, "Normal"}, {2, "Warning"}, {3, "Warning"}, {4, "Critical"}, {9, "Critical"}};
    for (const auto& [level, text] : pressures) EXPECT_EQ(HealthTiles::pressureText(level), text) << level;
    const std::pair<double, const char*> cpus[] = {
        {0, "0%"}, {0.29, "29%"}, {0.57, "57%"}, {0.999, "99%"}, {1, "100%"}, {-0.1, "0%"}, {std::nan(""), "0%"}};
    for (const auto& [share, text] : cpus) EXPECT_EQ(HealthTiles::cpuText(share), text) << share;
}

TEST(HealthTilesTiles, readZeroBeforeTheFirstSnapshot) {
    const auto calendar = Calendar::zone("UTC");
    HealthTiles::Inputs in{.learning = false, .now = at("2025-03-04T10:00:00Z"), .calendar = &calendar, .cores = 8};
    const auto tiles = HealthTiles::tiles(in);
    const std::vector<StatTile> expected = {
        {"Memory pressure", "Normal", Format::bytes(0) + " of " + Format::bytes(0) + " in use"},
        {"CPU", "0%", "8 cores"},
        {"Disk", "0 bytes free", "of 0 bytes"},
        {"Freed today", "None yet", "Nothing cleaned yet today"},
        {"Windows", "0 open", "0 apps"},
        {"Browser tabs", "0 open", "none idle"},
        {"Dev servers", "0 listening", "none idle"},
        {"Processes", "0", "0 to clean"},
    };
    EXPECT_EQ(tiles, expected);
}

// Windows count apps by program: a terminal that runs a process per window is one app.
TEST(HealthTilesTiles, windowsCountAppsByProgram) {
    const auto calendar = Calendar::zone("UTC");
    const std::vector<RunRecord> runs;
    const std::vector<Action> plan;
    const std::set<std::string> skipped;
    const Allowlist allow;
    struct Case {
        std::vector<WindowInfo> windows;
        std::vector<Proc> procs;
        StatTile out;
    };
    const auto proc = [](std::int32_t pid, std::string path) { return Proc{.pid = pid, .uid = 501, .path = std::move(path)}; };
    const Case cases[] = {
        {{{.id = 1, .pid = 10}, {.id = 2, .pid = 11}, {.id = 3, .pid = 12}},
         {proc(10, "/usr/bin/xterm"), proc(11, "/usr/bin/xterm"), proc(12, "/usr/bin/xterm")},
         {"Windows", "3 open", "1 app"}},
        {{{.id = 1, .pid = 10}, {.id = 2, .pid = 11}, {.id = 3, .pid = 12}},
         {proc(10, "/usr/bin/xterm"), proc(11, "/usr/bin/mousepad")},
         {"Windows", "3 open", "3 apps"}}, // an unreadable program counts by its pid
        {{{.id = 1, .pid = 10}, {.id = 2, .pid = 11}}, {proc(10, ""), proc(11, "")}, {"Windows", "2 open", "2 apps"}},
        {{{.id = 1, .pid = 10}}, {proc(10, "/usr/bin/mousepad")}, {"Windows", "1 open", "1 app"}},
    };
    for (const auto& c : cases) {
        Snapshot s;
        s.me = 501;
        s.windows = c.windows;
        s.procs = c.procs;
        HealthTiles::Inputs in{.snapshot = &s, .runs = &runs, .plan = &plan, .skipped = &skipped, .learning = false,
                               .allowlist = &allow, .now = at("2025-03-04T10:00:00Z"), .calendar = &calendar, .cores = 4};
        EXPECT_EQ(HealthTiles::tiles(in)[4], c.out);
    }
}

// Counts of one read in the singular.
TEST(HealthTilesTiles, oneCoreReadsInTheSingular) {
    const auto calendar = Calendar::zone("UTC");
    for (const auto& [cores, text] : {std::pair{1, "1 core"}, {2, "2 cores"}}) {
        HealthTiles::Inputs in{.learning = false, .now = at("2025-03-04T10:00:00Z"), .calendar = &calendar, .cores = cores};
        EXPECT_EQ(HealthTiles::tiles(in)[1].sub, text);
    }
}

TEST(HealthTilesTiles, followTheSnapshotPlanAndToday) {
    const auto calendar = Calendar::zone("UTC");
    Snapshot s;
    s.me = 501;
    s.health = Health{.pressure = 2, .memUsed = 8'000'000'000, .memTotal = 16'000'000'000, .cpu = 0.29,
                      .diskFree = 120'000'000'000, .diskTotal = 500'000'000'000};
    s.windows = {WindowInfo{.id = 1, .pid = 10}, WindowInfo{.id = 2, .pid = 10}, WindowInfo{.id = 3, .pid = 11}};
    s.tabs = std::vector<BrowserTab>(5);
    s.procs = {Proc{.pid = 20, .uid = 501, .name = "node", .path = "/home/u/node", .listenPorts = {3000}}};
    const auto dev = act(Rule::devServer, ActionKind::stopProcess, 20);
    const std::vector<Action> plan{tabAction(1, 2), dev, act(Rule::window, ActionKind::closeWindow, 2)};
    const std::set<std::string> skipped{plan[2].id()};
    const Allowlist allow;
    auto tilesWith = [&](std::vector<RunRecord> runs, bool learning) {
        HealthTiles::Inputs in{.snapshot = &s, .runs = &runs, .plan = &plan, .skipped = &skipped,
                               .learning = learning, .allowlist = &allow, .now = at("2025-03-04T10:00:00Z"),
                               .calendar = &calendar, .cores = 4};
        return HealthTiles::tiles(in);
    };
    const auto tiles = tilesWith({}, true);
    EXPECT_EQ(tiles[0], (StatTile{"Memory pressure", "Warning", "8 GB of 16 GB in use"}));
    EXPECT_EQ(tiles[1], (StatTile{"CPU", "29%", "4 cores"}));
    EXPECT_EQ(tiles[2], (StatTile{"Disk", "120 GB free", "of 500 GB"}));
    EXPECT_EQ(tiles[3], (StatTile{"Freed today", "None yet", "Learning mode · nothing removed"}));
    EXPECT_EQ(tiles[4], (StatTile{"Windows", "3 open", "2 apps"}));
    EXPECT_EQ(tiles[5], (StatTile{"Browser tabs", "5 open", "2 close at the next run"}));
    EXPECT_EQ(tiles[6], (StatTile{"Dev servers", "1 listening", "1 idle · stop at the next run"}));
    EXPECT_EQ(tiles[7],
              (StatTile{"Processes", "1", "1 to clean"})); // the processes Processes › Planned lists

    auto live = [&](std::vector<ActionResult> r) {
        return RunRecord{.id = "X", .at = at("2025-03-04T09:00:00Z"), .mode = RunMode::live, .actions = std::move(r)};
    };
    struct Case {
        const char* name;
        std::vector<ActionResult> results;
        StatTile tile;
    };
    const Case cases[] = {
        {"disk only", {res(diskAction(2'000'000), "done")}, {"Freed today", "2 MB", "disk"}},
        {"memory only", {res(act(Rule::window, ActionKind::closeWindow, 1, 1 << 20), "done")},
         {"Freed today", "1 MB", "memory"}},
        {"nothing freed", {res(act(Rule::window, ActionKind::closeWindow, 1, 1 << 20), "failed: x")},
         {"Freed today", Format::bytes(0), "memory"}},
        {"both", {res(act(Rule::window, ActionKind::closeWindow, 1, 1 << 20), "done"), res(diskAction(3'000'000), "done")},
         {"Freed today", "1 MB", "memory · plus 3 MB disk"}},
    };
    for (const auto& c : cases) EXPECT_EQ(tilesWith({live(c.results)}, true)[3], c.tile) << c.name;
}

TEST(OverviewTab, storedValuesAndTheDefault) {
    EXPECT_EQ(toRaw(OverviewTab::next), "At the next run");
    EXPECT_EQ(toRaw(OverviewTab::recent), "Recent runs");
    EXPECT_EQ(Overview::tabFrom("Recent runs"), OverviewTab::recent);
    EXPECT_EQ(Overview::tabFrom("At the next run"), OverviewTab::next);
    EXPECT_EQ(Overview::tabFrom("recent"), OverviewTab::next);
    EXPECT_EQ(Overview::tabFrom(""), OverviewTab::next);
}

TEST(OverviewSubtitle, saysTheIntervalAndTheLastRun) {
    EXPECT_EQ(Overview::subtitle(15, std::nullopt), "Cleans every 15 minutes.");
    EXPECT_EQ(Overview::subtitle(1, std::nullopt), "Cleans every 1 minute.");
    const Date last = at("2025-03-04T14:05:00Z");
    EXPECT_EQ(Overview::subtitle(15, last), "Cleans every 15 minutes. Last run " + Overview::shortTime(last) + ".");
}

TEST(OverviewCounts, tabCounts) {
    const std::vector<Action> plan{act(Rule::window, ActionKind::closeWindow, 1),
                                   act(Rule::window, ActionKind::closeWindow, 2),
                                   act(Rule::window, ActionKind::closeWindow, 3)};
    EXPECT_EQ(Overview::counted(plan, {plan[0].id(), plan[2].id()}), 1);
    EXPECT_EQ(Overview::counted({}, {}), 0);
    EXPECT_EQ(Overview::recentCount(25), 20);
    EXPECT_EQ(Overview::recentCount(3), 3);
}

TEST(NextRunCardState, followsPausedCancelledLearningQueuedAndPausedNow) {
    const Date next = at("2025-03-04T10:15:00Z");
    const Date until = at("2025-03-05T09:00:00Z");
    const auto a1 = act(Rule::window, ActionKind::closeWindow, 1, 1 << 20);
    const auto a2 = act(Rule::window, ActionKind::closeWindow, 2, 1 << 20);
    const std::string learning = "Learning mode until " + Overview::shortDateTime(until) +
                                 ". Runs only record what they would do.";
    const std::string learningQueued = "Learning mode until " + Overview::shortDateTime(until) +
                                       ". Runs only record what they would do, except what you added to the next run.";
    const std::string live = "Runs act for real. Cancel a run or pause the schedule any time.";
    struct Case {
        const char* name;
        bool P, C, L, Q, A;
        std::string heading;
        bool block;
        std::string footer, cancel;
        bool cancelEnabled;
        std::string pause;
    };
    const Case cases[] = {
        {"scheduled, live", false, false, false, false, false, "NEXT CLEANUP", false, live, "Cancel next run", true,
         "Pause schedule"},
        {"cancelled", false, true, false, false, false, "NEXT CLEANUP", false, live, "Undo cancel", true,
         "Pause schedule"},
        {"learning", false, false, true, false, false, "NEXT CLEANUP", false, learning, "Cancel next run", true,
         "Pause schedule"},
        {"learning with picks", false, false, true, true, false, "NEXT CLEANUP", false, learningQueued,
         "Cancel next run", true, "Pause schedule"},
        {"picks outside learning say nothing", false, false, false, true, false, "NEXT CLEANUP", false, live,
         "Cancel next run", true, "Pause schedule"},
        // Nothing runs for real while paused: no footer says so.
        {"inside a pause", true, false, false, false, true, "SCHEDULE", true, "", "Cancel next run", false,
         "Resume schedule"},
        {"inside a pause, cancelled and learning", true, true, true, false, true, "SCHEDULE", true, learning,
         "Undo cancel", false, "Resume schedule"},
        {"paused now, ends before the run", false, false, false, false, true, "NEXT CLEANUP", false, live,
         "Cancel next run", true, "Resume schedule"},
    };
    for (const auto& c : cases) {
        NextRunCard::Inputs in{.nextRunPaused = c.P, .nextRunCancelled = c.C, .nextRunLearning = c.L,
                               .queued = c.Q, .paused = c.A, .nextRunAt = next, .learningUntil = until,
                               .plan = {a1, a2}, .skipped = {a2.id()}};
        const auto s = NextRunCard::state(in);
        EXPECT_EQ(s.heading, c.heading) << c.name;
        EXPECT_EQ(s.pausedBlock, c.block) << c.name;
        EXPECT_EQ(s.struck, c.C) << c.name;
        EXPECT_EQ(s.footer, c.footer) << c.name;
        EXPECT_EQ(s.cancelTitle, c.cancel) << c.name;
        EXPECT_EQ(s.cancelEnabled, c.cancelEnabled) << c.name;
        EXPECT_EQ(s.pauseTitle, c.pause) << c.name;
        EXPECT_EQ(s.items, "1 item · about 1 MB memory") << c.name;
        EXPECT_EQ(s.time, Overview::shortTime(next)) << c.name;
        EXPECT_EQ(s.pausedLine, c.P ? NextRunCard::pausedLine : "") << c.name;
    }

    // A pause with an end says until when; one until resumed says so.
    NextRunCard::Inputs paused{.nextRunPaused = true, .paused = true, .pausedUntil = until, .nextRunAt = next};
    EXPECT_EQ(NextRunCard::state(paused).pausedLine,
              "Nothing runs until " + Overview::shortDateTime(until) + ". Monitoring keeps going.");
    paused.pausedUntil = distantFuture();
    EXPECT_EQ(NextRunCard::state(paused).pausedLine, "Nothing runs until you resume. Monitoring keeps going.");
}

TEST(NextRunCardState, emptyPlanAndCountdown) {
    NextRunCard::Inputs in{.nextRunAt = at("2025-03-04T10:15:00Z")};
    EXPECT_EQ(NextRunCard::state(in).items, "0 items · about " + Format::bytes(0) + " memory");
    struct Case {
        const char* now;
        const char* text;
    };
    const Case cases[] = {
        {"2025-03-04T10:14:01Z", "in 59s"},
        {"2025-03-04T10:00:00Z", "in 15m"},
        {"2025-03-04T09:14:00Z", "in 1h 01m"},
        {"2025-03-04T10:20:00Z", "in 0s"}, // passed, not yet moved on
    };
    for (const auto& c : cases) EXPECT_EQ(NextRunCard::countdown(in, at(c.now)), c.text) << c.now;
    in.nextRunCancelled = true;
    EXPECT_EQ(NextRunCard::countdown(in, at("2025-03-04T10:00:00Z")), "cancelled");
}

TEST(QueueRowTexts, labelsPathsAndHelp) {
    EXPECT_EQ(QueueRow::ruleLabel(Rule::appNoWindows), "Idle app");
    EXPECT_EQ(QueueRow::ruleLabel(Rule::appUnused), "Idle app");
    EXPECT_EQ(QueueRow::ruleLabel(Rule::devServer), "Dev server");
    EXPECT_EQ(QueueRow::ruleLabel(Rule::cpuHog), "CPU");
    EXPECT_EQ(QueueRow::actionLabel(ActionKind::closeBrowserWindow), "Close browser window");
    EXPECT_EQ(QueueRow::actionLabel(ActionKind::cleanDisk), "Clean");
    EXPECT_EQ(QueueRow::actionLabel(ActionKind::quitApp), "Quit");

    const QueueRow::BundleLookup lookup = [](const std::string& id) -> std::optional<std::string> {
        if (id == "org.example.Browser") return "/usr/share/applications/browser.desktop";
        return std::nullopt;
    };
    auto withPath = [](Action a, std::optional<std::string> p) {
        a.path = std::move(p);
        return a;
    };
    const std::string bundled = "/Applications/Tool.app/Contents/Helpers/Inner.app/Contents/MacOS/inner";
    struct Case {
        const char* name;
        Action action;
        std::optional<std::string> icon, shown;
    };
    const Case cases[] = {
        {"a tab shows its browser and no path line", withPath(tabAction(1, std::nullopt), "/x/y"),
         "/usr/share/applications/browser.desktop", std::nullopt},
        {"a browser window the first tab's browser", tabAction(2, 2), "/usr/share/applications/browser.desktop",
         std::nullopt},
        {"an empty browser window falls to its path", withPath(tabAction(3, 0), "/opt/b/browser"), "/opt/b/browser",
         std::nullopt},
        {"disk work has no icon", withPath(diskAction(1), "/tmp/x"), std::nullopt, std::nullopt},
        {"a stop shows the executable unchanged",
         withPath(act(Rule::background, ActionKind::stopProcess, 4), bundled), bundled, bundled},
        {"a quit shows the outermost bundle", withPath(act(Rule::appUnused, ActionKind::quitApp, 5), bundled), bundled,
         "/Applications/Tool.app"},
        {"a window close without a bundle shows the path",
         withPath(act(Rule::window, ActionKind::closeWindow, 6), "/usr/bin/gedit"), "/usr/bin/gedit", "/usr/bin/gedit"},
        {"an empty path shows no line", withPath(act(Rule::window, ActionKind::closeWindow, 7), ""), "", std::nullopt},
        {"no path", act(Rule::session, ActionKind::stopProcess, 8), std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(QueueRow::iconPath(c.action, lookup), c.icon) << c.name;
        EXPECT_EQ(QueueRow::shownPath(c.action), c.shown) << c.name;
    }

    using KE = ManualPlanner::KeepEntry;
    EXPECT_EQ(QueueRow::keepHelp(KE{KeepKind::process, "/usr/bin/node"}), "Keeps every program that runs /usr/bin/node");
    EXPECT_EQ(QueueRow::keepHelp(KE{KeepKind::process, "node"}), "Keeps node");
    EXPECT_EQ(QueueRow::keepHelp(KE{KeepKind::app, "/Applications/X.app"}), "Keeps /Applications/X.app");
    EXPECT_EQ(QueueRow::keepHelp(KE{KeepKind::site, "example.com"}), "Keeps example.com");

    EXPECT_EQ(QueueRow::memoryText(act(Rule::window, ActionKind::closeWindow, 1)), "—");
    EXPECT_EQ(QueueRow::memoryText(act(Rule::window, ActionKind::closeWindow, 1, 1 << 20)), "1 MB");
    EXPECT_TRUE(QueueRow::showsCpu(act(Rule::appUnused, ActionKind::quitApp, 1)));
    EXPECT_TRUE(QueueRow::showsCpu(act(Rule::background, ActionKind::stopProcess, 1)));
    EXPECT_FALSE(QueueRow::showsCpu(act(Rule::window, ActionKind::closeWindow, 1)));
    EXPECT_FALSE(QueueRow::showsCpu(tabAction(1, std::nullopt)));
    EXPECT_FALSE(QueueRow::showsCpu(diskAction(1)));

    const auto a = act(Rule::window, ActionKind::closeWindow, 9);
    EXPECT_EQ(QueueRow::skipToast(a), "Skipping t9 at the next run");
    EXPECT_EQ(QueueRow::unskipToast(a), "t9 is back in the next run");
    EXPECT_EQ(QueueRow::keptToast("/usr/bin/node"), "Always keeping /usr/bin/node");
}

// An app is kept under its desktop-file id, but texts name it as the user knows it.
TEST(QueueRowTexts, keptEntriesAreNamedByTheAppsName) {
    Snapshot s;
    s.apps = {RunningApp{.pid = 4, .bundleID = "debian-xterm", .name = "XTerm", .policy = AppPolicy::regular}};
    struct Case {
        ManualPlanner::KeepEntry entry;
        const Snapshot* snapshot;
        std::string name;
    };
    const Case cases[] = {
        {{KeepKind::app, "debian-xterm"}, &s, "XTerm"},
        {{KeepKind::app, "debian-xterm"}, nullptr, "debian-xterm"}, // nothing names it
        {{KeepKind::app, "org.example.Gone"}, &s, "org.example.Gone"},
        {{KeepKind::process, "/usr/bin/node"}, &s, "/usr/bin/node"},
    };
    for (const auto& c : cases) EXPECT_EQ(QueueRow::keptName(c.entry, c.snapshot), c.name) << c.entry.value;
    EXPECT_EQ(AllowCandidates::appName("debian-xterm", nullptr,
                                       {InstalledApp{.bundleID = "debian-xterm", .name = "XTerm", .path = "/x"}}),
              "XTerm");
}

TEST(ReopenPlan, launchesOnlyAbsoluteProgramsAndDesktopEntries) {
    TempDir dir;
    const auto root = dir.path.string();
    auto write = [&](const std::string& name, const std::string& text, bool exec) {
        const auto p = root + "/" + name;
        std::ofstream(p) << text;
        ::chmod(p.c_str(), exec ? 0755 : 0644);
        return p;
    };
    const auto tool = write("tool", "#!/bin/sh\n", true);
    const auto plain = write("notes.txt", "text", false);
    ::mkdir((root + "/bin").c_str(), 0755);
    const auto onPath = write("bin/viewer", "#!/bin/sh\n", true);
    const auto byName = write("viewer.desktop", "[Desktop Entry]\nType=Application\nExec=viewer %U\n", false);
    const auto byPath = write("tool.desktop", "[Desktop Entry]\nType=Application\nExec=" + tool + " --new\n", false);
    const auto missing = write("gone.desktop", "[Desktop Entry]\nType=Application\nExec=no-such-program\n", false);
    const auto option = write("opt.desktop", "[Desktop Entry]\nType=Application\nExec=-rf\n", false);
    const auto noEntry = write("bad.desktop", "just text\n", false);
    const std::string path = "relative/bin:" + root + "/bin";

    struct Case {
        const char* name;
        std::string hint;
        std::optional<Reopen::Launch> launch;
    };
    const Case cases[] = {
        {"an absolute executable", tool, Reopen::Launch{tool, {}}},
        {"a desktop entry's program found on the path", byName, Reopen::Launch{onPath, {}}},
        {"a desktop entry's absolute program, without its arguments", byPath, Reopen::Launch{tool, {}}},
        {"a desktop entry whose program is nowhere", missing, std::nullopt},
        {"a desktop entry whose program looks like an option", option, std::nullopt},
        {"a file that is no entry", noEntry, std::nullopt},
        {"not executable", plain, std::nullopt},
        {"a folder", root, std::nullopt},
        {"missing", root + "/nothing", std::nullopt},
        {"relative", "tool", std::nullopt},
        {"relative with a folder", "bin/viewer", std::nullopt},
        {"an option", "-e", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(Reopen::plan(c.hint, path), c.launch) << c.name;
    EXPECT_EQ(Reopen::failedToast("Mail"), "Couldn't reopen Mail");
}

TEST(HealthTilesTiles, browserTabsTileSaysWhereToConnectABrowser) {
    const auto calendar = Calendar::zone("UTC");
    struct Case {
        std::vector<std::string> unlinked;
        std::vector<Action> plan;
        std::string note;
    };
    const Case cases[] = {
        {{}, {}, "none idle"},
        {{"chromium"}, {}, "Connect Chromium in Settings"},
        {{"chromium", "firefox-esr"}, {}, "Connect 2 browsers in Settings"},
        {{"org.example.browser"}, {}, "Connect org.example.browser in Settings"},
        {{"chromium"}, {tabAction(1, 2)}, "2 close at the next run"}, // what happens next comes first
    };
    for (const auto& c : cases) {
        Snapshot s;
        s.automationDenied = c.unlinked;
        const std::set<std::string> skipped;
        HealthTiles::Inputs in{.snapshot = &s, .plan = &c.plan, .skipped = &skipped, .learning = false,
                               .now = at("2025-03-04T10:00:00Z"), .calendar = &calendar, .cores = 4};
        EXPECT_EQ(HealthTiles::tiles(in)[5], (StatTile{"Browser tabs", "0 open", c.note})) << c.note;
    }
}
