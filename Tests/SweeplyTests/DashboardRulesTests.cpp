#include <gtest/gtest.h>

#include "Disk/DiskScan.hpp"
#include "Kit/Toast.hpp"
#include "Model/Activity.hpp"
#include "Model/Config.hpp"
#include "Panes/Processes/ProcessesModel.hpp"
#include "Records/Actions.hpp"
#include "Records/Snapshot.hpp"
#include "Shell/Panes.hpp"
#include "Shell/PermissionCard.hpp"

using namespace sweeply;

namespace {
std::vector<Action> planOf(int n) {
    std::vector<Action> out;
    for (int i = 0; i < n; ++i) out.push_back(Action{.kind = ActionKind::stopProcess, .pid = 100 + i});
    return out;
}
Proc proc(std::int32_t pid, std::optional<std::string> tty, std::vector<std::uint16_t> ports) {
    Proc p;
    p.pid = pid;
    p.tty = std::move(tty);
    p.listenPorts = std::move(ports);
    return p;
}
} // namespace

TEST(PaneNames, titlesParseExactlyAndDigitsFollowOrder) {
    EXPECT_EQ(parsePane("Settings"), Pane::rules);
    EXPECT_EQ(parsePane("rules"), std::nullopt);
    EXPECT_EQ(parsePane("settings"), std::nullopt);
    std::string digits;
    for (const Pane p : allCases<Pane>()) digits += shortcutDigit(p);
    EXPECT_EQ(digits, "123456");
    EXPECT_EQ(parseSidebarMode("auto"), SidebarMode::automatic);
    EXPECT_EQ(parseSidebarMode("Expanded"), std::nullopt); // the dashboard then falls back to auto
    EXPECT_EQ(parseSidebarMode(""), std::nullopt);
}

TEST(SidebarFadeTiming, hidesAtOnceShowsAfterTheWidthStarts) {
    struct Case {
        bool hidden, reduce;
        FadeTiming want;
    };
    const Case cases[] = {
        {true, false, {0, 80}},
        {false, false, {100, 150}},
        {true, true, {0, 0}},
        {false, true, {0, 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(sidebarFade(c.hidden, c.reduce), c.want) << c.hidden << c.reduce;
}

TEST(DashboardLayoutRule, collapsesBelowThousandAndHoldsTheWiderPane) {
    struct Case {
        SidebarMode mode;
        double width;
        bool holding;
        DashboardLayout want;
    };
    const Case cases[] = {
        {SidebarMode::automatic, 1000, false, {false, 220, 780}}, // exactly at the limit: expanded
        {SidebarMode::automatic, 999.5, false, {true, 72, 927.5}},
        {SidebarMode::automatic, 900, false, {true, 72, 828}},
        {SidebarMode::expanded, 900, false, {false, 220, 680}},
        {SidebarMode::collapsed, 1400, false, {true, 72, 1328}},
        {SidebarMode::expanded, 1180, true, {false, 220, 1108}}, // expanding: the pane narrows later
        {SidebarMode::expanded, 100, false, {false, 220, 0}},    // never below zero
    };
    for (const auto& c : cases) EXPECT_EQ(dashboardLayout(c.mode, c.width, c.holding), c.want) << c.width;
}

TEST(PaneCounts, overviewCountsUnskippedAndOnlyItBadges) {
    const auto plan = planOf(5);
    struct Case {
        std::set<std::string> skipped;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {{}, "5"},
        {{plan[0].id(), plan[3].id()}, "3"},
        {{plan[0].id(), plan[1].id(), plan[2].id(), plan[3].id(), plan[4].id()}, std::nullopt},
        {{"not-an-action"}, "5"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(paneCount(Pane::overview, plan, c.skipped, nullptr, nullptr, {}), c.want);
        EXPECT_EQ(paneBadge(Pane::overview, plan, c.skipped), c.want);
    }
    for (const Pane p : {Pane::windows, Pane::processes, Pane::disk, Pane::network, Pane::rules})
        EXPECT_EQ(paneBadge(p, plan, {}), std::nullopt) << int(p);
}

TEST(PaneCounts, windowsAndProcessesNeedASnapshot) {
    Snapshot empty;
    EXPECT_EQ(paneCount(Pane::windows, {}, {}, nullptr, nullptr, {}), std::nullopt);
    EXPECT_EQ(paneCount(Pane::windows, {}, {}, &empty, nullptr, {}), "0");
    EXPECT_EQ(paneCount(Pane::processes, {}, {}, nullptr, nullptr, {}), std::nullopt);

    Snapshot s;
    s.windows.resize(2);
    s.tabs.resize(3);
    s.procs = {proc(1, "pts/1", {}), proc(2, "pts/2", {}), proc(3, std::nullopt, {5173}),
               proc(4, std::nullopt, {}), proc(5, std::nullopt, {8080})};
    EXPECT_EQ(paneCount(Pane::windows, {}, {}, &s, nullptr, {}), "2"); // tabs are counted under Browser tabs
    EXPECT_EQ(paneCount(Pane::processes, {}, {}, &s, nullptr, {}), "0");
    EXPECT_EQ(paneCount(Pane::network, {}, {}, &s, nullptr, {}), std::nullopt);
    EXPECT_EQ(paneCount(Pane::rules, {}, {}, &s, nullptr, {}), std::nullopt);
}

// The Processes item counts what the pane shows under the tab it opens on (Planned): the sample's
// processes that the next run stops or quits, skipped ones and window, tab and disk actions left out.
TEST(PaneCounts, processesCountIsThePlannedTabsCount) {
    Snapshot s;
    s.procs = {proc(1, "pts/1", {}), proc(2, std::nullopt, {}), proc(3, std::nullopt, {5173}),
               proc(4, std::nullopt, {}), proc(5, "pts/2", {})};
    const auto stop = [](std::int32_t pid) { return Action{.kind = ActionKind::stopProcess, .pid = pid}; };
    Action window{.kind = ActionKind::closeWindow, .pid = 4, .windowID = 7};
    Action tab{.kind = ActionKind::closeTab, .pid = 5, .tab = BrowserTab{.browser = "chromium", .tabID = "1"}};
    const std::vector<Action> plan = {stop(1), stop(2), stop(3), stop(9), window, tab,
                                      Action{.kind = ActionKind::quitApp, .pid = 2}};
    struct Case {
        std::set<std::string> skipped;
        std::string want;
    };
    const Case cases[] = {
        {{}, "3"},                           // 9 is not in the sample; 2 twice is one row
        {{plan[2].id()}, "2"},               // a skipped stop
        {{plan[0].id(), plan[1].id(), plan[2].id(), plan[6].id()}, "0"},
    };
    const Config config;
    const Activity activity;
    const std::optional<Snapshot> sample = s;
    for (const auto& c : cases) {
        EXPECT_EQ(paneCount(Pane::processes, plan, c.skipped, &s, nullptr, {}), c.want);
        const auto model = ProcessesModel::build(
            {.snapshot = sample, .plan = plan, .skipped = c.skipped, .config = config, .scan = std::nullopt,
             .activity = activity});
        ASSERT_TRUE(model.counts[std::size_t(ProcFilter::planned)]);
        EXPECT_EQ(std::to_string(*model.counts[std::size_t(ProcFilter::planned)]), c.want);
    }
}

TEST(PaneCounts, diskSumsRulesThatAreOn) {
    DiskScan scan;
    scan.rules[DiskRule::caches].bytes = 2'000'000'000;
    scan.rules[DiskRule::logs].bytes = 1'000'000'000;
    struct Case {
        std::vector<std::string> off;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {{}, "3 GB"},
        {{"logs"}, "2 GB"},
        {{"logs", "caches"}, std::nullopt},
        {{"unknown"}, "3 GB"},
    };
    for (const auto& c : cases) EXPECT_EQ(paneCount(Pane::disk, {}, {}, nullptr, &scan, c.off), c.want);
    EXPECT_EQ(paneCount(Pane::disk, {}, {}, nullptr, nullptr, {}), std::nullopt);
    DiskScan nothing;
    nothing.rules[DiskRule::trash].bytes = 0;
    EXPECT_EQ(paneCount(Pane::disk, {}, {}, nullptr, &nothing, {}), std::nullopt);
}

// An unconnected browser extension is not a permission the desktop grants: it is counted as what it is.
TEST(PermissionLineText, saysWhatIsMissing) {
    using Kind = PermissionCard::Kind;
    const PermissionCard windows{Kind::accessibility, {}}, trash{Kind::fullDiskAccess, {}};
    const PermissionCard firefox{Kind::automation, "firefox-esr"}, chromium{Kind::automation, "chromium"};
    struct Case {
        std::optional<std::vector<PermissionCard>> missing;
        std::string want;
    };
    const Case cases[] = {
        {std::nullopt, "Checking permissions"},
        {std::vector<PermissionCard>{}, "All set up"},
        {std::vector{windows}, "1 permission missing"},
        {std::vector{windows, trash}, "2 permissions missing"},
        {std::vector{firefox}, "1 extension not connected"},
        {std::vector{firefox, chromium}, "2 extensions not connected"},
        {std::vector{windows, firefox}, "2 things to set up"},
    };
    for (const auto& c : cases) EXPECT_EQ(permissionLineText(c.missing), c.want);
}

TEST(ToastLifetime, failedStaysLongerWorkingStays) {
    EXPECT_EQ(toastLifetimeMs(Toast::make("Closed 2 windows", false)), 4000);
    EXPECT_EQ(toastLifetimeMs(Toast::make("Could not close", true)), 8000);
    EXPECT_EQ(toastLifetimeMs(Toast::make("Closing…", false, true)), std::nullopt);
}
