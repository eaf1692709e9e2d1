#include <gtest/gtest.h>

#include "Disk/DiskScan.hpp"
#include "Kit/Toast.hpp"
#include "Records/Actions.hpp"
#include "Records/Snapshot.hpp"
#include "Shell/Panes.hpp"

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
               proc(4, std::nullopt, {}), proc(3, std::nullopt, {8080})}; // pid 3 twice counts once
    EXPECT_EQ(paneCount(Pane::windows, {}, {}, &s, nullptr, {}), "5");
    EXPECT_EQ(paneCount(Pane::processes, {}, {}, &s, nullptr, {}), "3");
    EXPECT_EQ(paneCount(Pane::network, {}, {}, &s, nullptr, {}), std::nullopt);
    EXPECT_EQ(paneCount(Pane::rules, {}, {}, &s, nullptr, {}), std::nullopt);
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

TEST(PermissionLineText, saysHowManyAreMissing) {
    struct Case {
        std::optional<std::vector<std::string>> missing;
        std::string want;
    };
    const Case cases[] = {
        {std::nullopt, "Checking permissions"},
        {std::vector<std::string>{}, "Nothing to allow"},
        {std::vector<std::string>{"Accessibility"}, "1 permission missing"},
        {std::vector<std::string>{"Accessibility", "Automation"}, "2 permissions missing"},
    };
    for (const auto& c : cases) EXPECT_EQ(permissionLineText(c.missing), c.want);
}

TEST(ToastLifetime, failedStaysLongerWorkingStays) {
    EXPECT_EQ(toastLifetimeMs(Toast::make("Closed 2 windows", false)), 4000);
    EXPECT_EQ(toastLifetimeMs(Toast::make("Could not close", true)), 8000);
    EXPECT_EQ(toastLifetimeMs(Toast::make("Closing…", false, true)), std::nullopt);
}
