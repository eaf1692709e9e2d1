// The pure halves of the Windows pane: names, list order, row texts, the bulk plan and messages, the
// Spaces tab's values and the pane's own lines.
#include <gtest/gtest.h>

#include "Panes/Windows/SpacesSection.hpp"
#include "Panes/Windows/WindowBulk.hpp"
#include "Panes/Windows/WindowRow.hpp"
#include "Panes/Windows/WindowsView.hpp"

using namespace sweeply;
using namespace std::chrono_literals;

namespace {

const Date t0 = Date{} + std::chrono::hours(24 * 365 * 50);

WindowInfo win(std::uint32_t id, std::int32_t pid, std::string app, std::string title = "", bool ax = true) {
    return WindowInfo{.id = id, .pid = pid, .app = std::move(app), .title = std::move(title), .axSeen = ax};
}
RunningApp app(std::int32_t pid, std::string name, std::optional<std::string> bundle = std::nullopt) {
    return RunningApp{.pid = pid, .bundleID = std::move(bundle), .name = std::move(name)};
}
BrowserTab tab(std::string browser, std::int64_t window, std::string url) {
    return BrowserTab{.browser = std::move(browser), .windowID = window, .url = std::move(url)};
}

} // namespace

TEST(WindowNames, nameAndLastFocus) {
    EXPECT_EQ(WindowListSection::name(win(1, 1, "Mail")), "Mail");
    EXPECT_EQ(WindowListSection::name(win(1, 1, "Mail", "Inbox")), "Mail, Inbox");
    // A title that reverses what follows it cannot pass a program off as a picture.
    EXPECT_EQ(WindowListSection::name(win(1, 1, "Mail", "invoice\u202Egnp.exe")), "Mail, invoice[RLO]gnp.exe");

    Snapshot s{.at = t0, .focusedWindow = 7};
    const std::map<std::uint32_t, Date> focused{{7, t0 - 3600s}, {8, t0 - 300s}};
    EXPECT_EQ(WindowListSection::lastFocused(win(7, 1, "A"), &s, focused), "now"); // focused beats an older time
    EXPECT_EQ(WindowListSection::lastFocused(win(8, 1, "A"), &s, focused), "5m ago");
    EXPECT_EQ(WindowListSection::lastFocused(win(9, 1, "A"), &s, focused), "—");
    EXPECT_EQ(WindowListSection::lastFocused(win(8, 1, "A"), nullptr, focused), "—");
    // A window whose clock runs from when Sweeply first saw it has not been focused at all since.
    const std::set<std::uint32_t> unfocused{7, 8};
    EXPECT_EQ(WindowListSection::lastFocused(win(8, 1, "A"), &s, focused, unfocused),
              "not focused since Sweeply started");
    EXPECT_EQ(WindowListSection::lastFocused(win(7, 1, "A"), &s, focused, unfocused), "now");
}

TEST(WindowListing, watchedBrowsersAreLeftOutAndNamedInTheNote) {
    const std::vector<RunningApp> apps{app(1, "Chromium", "chromium"), app(2, "Chrome", "com.google.Chrome"),
                                       app(3, "Notes", "com.apple.Notes"), app(4, "Canary", "com.google.Chrome.canary")};
    const std::vector<WindowInfo> windows{win(10, 1, "Chromium"), win(11, 3, "Notes"), win(12, 2, "Chrome")};
    const std::vector<std::string> watched{"com.google.Chrome", "chromium", "com.google.Chrome.canary"};
    const auto listed = WindowListSection::listed(windows, apps, watched);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].id, 11u);
    // Chrome first as configured; Canary runs without windows and is not named.
    EXPECT_EQ(WindowListSection::browserNote(windows, apps, watched), "Google Chrome and Chromium windows are under Browser tabs.");
    EXPECT_EQ(WindowListSection::browserNote(windows, apps, {"chromium"}), "Chromium windows are under Browser tabs.");
    EXPECT_EQ(WindowListSection::browserNote({win(11, 3, "Notes")}, apps, watched), std::nullopt);
    // Only watched browsers are left out.
    EXPECT_EQ(WindowListSection::listed(windows, apps, {}).size(), 3u);
}

// A browser whose tabs cannot be read (its extension off) lists no tabs, so its windows are listed as
// windows and the note does not send the user to Browser tabs for them.
TEST(WindowListing, aBrowserWhoseTabsCannotBeReadHasItsWindowsListed) {
    Snapshot s{.at = t0};
    s.apps = {app(1, "Chromium", "chromium"), app(2, "Firefox", "firefox-esr"), app(3, "Notes")};
    s.windows = {win(10, 1, "Chromium"), win(11, 2, "Firefox"), win(12, 3, "Notes")};
    Config config;
    config.browsers = {"chromium", "firefox-esr"};
    struct Case {
        const char* name;
        std::vector<std::string> denied;
        std::vector<std::uint32_t> listed;
        std::optional<std::string> note;
    };
    const Case cases[] = {
        {"both read", {}, {12}, "Chromium and Firefox ESR windows are under Browser tabs."},
        {"Chromium's extension off", {"chromium"}, {10, 12}, "Firefox ESR windows are under Browser tabs."},
        {"neither", {"chromium", "firefox-esr"}, {10, 11, 12}, std::nullopt},
    };
    for (const auto& c : cases) {
        s.automationDenied = c.denied;
        const auto browsers = WindowListSection::tabBrowsers(config.browsers, &s);
        std::vector<std::uint32_t> ids;
        for (const auto& w : WindowListSection::listed(s.windows, s.apps, browsers)) ids.push_back(w.id);
        EXPECT_EQ(ids, c.listed) << c.name;
        EXPECT_EQ(WindowListSection::browserNote(s.windows, s.apps, browsers), c.note) << c.name;
        EXPECT_EQ(WindowsPane::counts(&s, config, 0).windows, std::int64_t(c.listed.size())) << c.name;
    }
    EXPECT_EQ(WindowListSection::tabBrowsers(config.browsers, nullptr), config.browsers);
}

TEST(WindowListing, leastRecentlyFocusedFirstNeverFocusedLast) {
    const std::vector<WindowInfo> windows{win(1, 1, "A"), win(2, 1, "B"), win(3, 1, "C"), win(4, 1, "D")};
    const std::map<std::uint32_t, Date> focused{{2, t0 - 10s}, {4, t0 - 100s}};
    std::vector<std::uint32_t> ids;
    for (const auto& w : WindowListSection::sorted(windows, focused)) ids.push_back(w.id);
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{4, 2, 1, 3}));
}

TEST(WindowRowTexts, detailJoinsSpaceAndFocus) {
    EXPECT_EQ(WindowRow::detail(std::string("Workspace 2"), "now"), "Workspace 2 · focused now");
    EXPECT_EQ(WindowRow::detail(std::nullopt, "now"), "focused now");
    EXPECT_EQ(WindowRow::detail(std::string("Workspace 2"), "—"), "Workspace 2");
    EXPECT_EQ(WindowRow::detail(std::nullopt, "—"), "—");
    EXPECT_EQ(WindowRow::detail(std::string("Desktop 2"), WindowListSection::notFocused),
              "Desktop 2 · not focused since Sweeply started");
}

namespace {
struct RowCase {
    std::string what;
    WindowInfo window;
    bool trusted = true;
    std::optional<AppUsage> usage;
    std::optional<std::string> refusal;
    bool planned = false, queued = false;
    double today = 0;
    bool canSwitch = false;
};

WindowRowTexts rowTexts(const RowCase& c) {
    Snapshot s{.at = t0, .focusedWindow = 1};
    s.axTrusted = c.trusted;
    s.apps = {app(10, "Notes", "com.apple.Notes"), app(20, "Chromium", "chromium")};
    s.windows = {win(1, 10, "Notes", "a"), win(2, 10, "Notes", "b"), win(3, 10, "Notes", "c"), win(4, 20, "Chromium", "x"),
                 win(5, 30, "Lone", "y")};
    const std::map<std::uint32_t, Date> focused;
    const std::set<std::uint32_t> unfocused;
    Action action{.pid = c.window.pid, .windowID = c.window.id, .reason = "not focused for 3h"};
    const std::set<std::string> queued = c.queued ? std::set<std::string>{action.id()} : std::set<std::string>{};
    return WindowRow::texts({.window = c.window,
                             .snapshot = s,
                             .focused = focused,
                             .unfocused = unfocused,
                             .todaySeconds = c.today,
                             .queuedIDs = queued,
                             .space = WindowSpaceLabel{"Workspace 2", "Workspace 2 · Built-in Display"},
                             .usage = c.usage,
                             .refusal = c.refusal,
                             .planned = c.planned ? &action : nullptr,
                             .canSwitch = c.canSwitch});
}
} // namespace

TEST(WindowRowTexts, titleUsageTodayChipAndShow) {
    const AppUsage use{.cpu = 0.126, .memory = 1500000000};
    {
        const auto t = rowTexts({.what = "untrusted, empty title", .window = win(5, 30, "Lone", ""), .trusted = false});
        EXPECT_TRUE(t.appOnly);
        EXPECT_EQ(t.title, "—");
    }
    EXPECT_EQ(rowTexts({.window = win(5, 30, "Lone", "", true)}).title, "Untitled");
    EXPECT_EQ(rowTexts({.window = win(5, 30, "Lone", "invoice\u202Egnp.exe")}).title, "invoice[RLO]gnp.exe");
    EXPECT_EQ(rowTexts({.window = win(5, 30, "Lone", "", false)}).title,
              "No title until you visit its workspace");
    {
        const auto t = rowTexts({.window = win(1, 10, "Notes", "a"), .usage = use, .today = 60});
        EXPECT_FALSE(t.appOnly);
        EXPECT_EQ(t.detail, "Workspace 2 · focused now");
        EXPECT_EQ(t.detailHelp, "Workspace 2 · Built-in Display · focused now");
        EXPECT_EQ(t.cpu, "13%");
        EXPECT_EQ(t.cpuSpoken, "CPU 13%");
        EXPECT_EQ(t.cpuHelp, "Notes's CPU over the last minute, helpers included, for all 3 of its windows");
        EXPECT_EQ(t.memoryHelp, "Notes's memory, helpers included, for all 3 of its windows");
        EXPECT_EQ(t.today, "1m");
        EXPECT_EQ(t.todaySpoken, "Today 1m");
        EXPECT_EQ(t.chip, "Keep");
        EXPECT_EQ(t.tone, Tone::neutral);
        EXPECT_EQ(t.chipHelp, "The next run leaves this alone");
        EXPECT_EQ(t.showSpoken, "Show Notes, a");
        EXPECT_EQ(t.showHelp, "Bring this window to the front, switching workspace if needed");
    }
    {
        const auto t = rowTexts({.window = win(5, 30, "Lone", "y", false), .today = 59});
        EXPECT_EQ(t.cpu, "—");
        EXPECT_EQ(t.cpuSpoken, "CPU not known yet");
        EXPECT_EQ(t.memorySpoken, "Memory not known yet");
        EXPECT_EQ(t.cpuHelp, "Lone's CPU over the last minute, helpers included"); // one window: no suffix
        EXPECT_EQ(t.today, "—");
        EXPECT_EQ(t.todaySpoken, "Today under a minute");
        EXPECT_EQ(t.showHelp, "Bring Lone to the front");
    }
    EXPECT_EQ(rowTexts({.window = win(5, 30, "Lone", "y", false), .canSwitch = true}).showHelp,
              "Bring this window to the front, switching workspace if needed");
}

TEST(WindowRowTexts, browserRowsShowUsageOnceUnderBrowserTabs) {
    struct Case {
        std::optional<AppUsage> usage;
        std::string help;
    };
    const Case cases[] = {
        {std::nullopt, "Chromium counts CPU and memory for all its windows together. Browser tabs shows it once."},
        {AppUsage{.cpu = std::nullopt, .memory = 2048}, "Chromium counts CPU and memory for all its windows together: 2 KB. Browser tabs shows it once."},
        {AppUsage{.cpu = 0.5, .memory = 2048}, "Chromium counts CPU and memory for all its windows together: 50% CPU · 2 KB. Browser tabs shows it once."},
    };
    for (const auto& c : cases) {
        const auto t = rowTexts({.window = win(4, 20, "Chromium", "x"), .usage = c.usage});
        EXPECT_EQ(t.cpu, "—");
        EXPECT_EQ(t.memory, "—");
        EXPECT_EQ(t.cpuHelp, c.help);
        EXPECT_EQ(t.memoryHelp, c.help);
        EXPECT_EQ(t.cpuSpoken, "CPU: see Browser tabs");
        EXPECT_EQ(t.memorySpoken, "Memory: see Browser tabs");
    }
}

TEST(WindowRowTexts, nextRunChip) {
    struct Case {
        RowCase row;
        std::string chip, help;
        Tone tone;
        bool pickable;
    };
    const auto w = win(1, 10, "Notes", "a");
    const Case cases[] = {
        {{.window = w}, "Keep", "The next run leaves this alone", Tone::neutral, true},
        {{.window = w, .planned = true}, "Close", "not focused for 3h", Tone::close, true},
        {{.window = w, .planned = true, .queued = true}, "Close", "You added this to the next run", Tone::close, true},
        // A refusal wins over the plan and takes the pick box away.
        {{.window = w, .refusal = "allowlisted", .planned = true}, "allowlisted", "allowlisted", Tone::keep, false},
    };
    for (const auto& c : cases) {
        const auto t = rowTexts(c.row);
        EXPECT_EQ(t.chip, c.chip);
        EXPECT_EQ(t.chipHelp, c.help);
        EXPECT_EQ(t.tone, c.tone);
        EXPECT_EQ(t.pickable, c.pickable);
    }
}

TEST(WindowBulkPlan, keyedByWindowSkippedLeftOutLaterWins) {
    Snapshot s;
    s.browserWindowOf = {{30, BrowserWindow{.browser = "chromium", .windowID = 5}},
                         {20, BrowserWindow{.browser = "chromium", .windowID = 5}},
                         {40, BrowserWindow{.browser = "com.google.Chrome", .windowID = 9}}};
    const Action a{.pid = 1, .windowID = 7, .reason = "first"};
    const Action b{.pid = 1, .windowID = 7, .reason = "second", .minIdle = 1};
    const Action skipped{.pid = 2, .windowID = 8};
    Action browser{.rule = Rule::browserWindow, .kind = ActionKind::closeBrowserWindow, .pid = 3,
                   .tab = tab("chromium", 5, "https://a.example")};
    Action unmatched = browser;
    unmatched.tab = tab("chromium", 6, "https://b.example");
    Action other{.rule = Rule::appUnused, .kind = ActionKind::quitApp, .pid = 4};
    const auto planned = WindowBulk::planned({a, b, skipped, browser, unmatched, other}, {skipped.id()}, &s);
    ASSERT_EQ(planned.size(), 2u);
    EXPECT_EQ(planned.at(7).reason, "second");
    // Two system windows matched to one browser window: the lower number has it, whatever the map's order.
    EXPECT_EQ(planned.at(20).kind, ActionKind::closeBrowserWindow);
    EXPECT_FALSE(planned.contains(30));
    EXPECT_TRUE(WindowBulk::planned({browser}, {}, nullptr).empty());
}

TEST(WindowBulkTexts, confirmationMessages) {
    const std::string S = "A window or app that asks to save stays open and shows under Needs you.";
    Snapshot s;
    s.apps = {app(1, "Preview"), app(2, "Mail"), app(3, "Notes")};
    s.windows = {win(10, 1, "Preview"), win(11, 2, "Mail"), win(12, 4, "Gone")};
    s.browserWindowOf = {{20, BrowserWindow{.browser = "com.google.Chrome", .windowID = 1}},
                         {21, BrowserWindow{.browser = "com.google.Chrome", .windowID = 2}},
                         {22, BrowserWindow{.browser = "chromium", .windowID = 1}},
                         {23, BrowserWindow{.browser = "com.google.Chrome.canary", .windowID = 1}}};
    for (int i = 0; i < 4; ++i) s.tabs.push_back(tab("chromium", 1, "s" + std::to_string(i)));
    for (int i = 0; i < 11; ++i) s.tabs.push_back(tab("com.google.Chrome", 1 + i % 2, "c" + std::to_string(i)));
    s.tabs.push_back(tab("com.google.Chrome", 3, "elsewhere"));
    s.tabs.push_back(tab("com.google.Chrome.canary", 1, "k"));

    EXPECT_EQ(WindowBulk::closeMessage({10}, &s), S);
    EXPECT_EQ(WindowBulk::closeMessage({20}, nullptr), S);
    // Bundle-id order: Chromium, Google Chrome, Chrome Canary.
    EXPECT_EQ(WindowBulk::closeMessage({10, 20, 21, 22, 23}, &s),
              "Includes 1 Chromium window with 4 tabs.\nIncludes 2 Google Chrome windows with 11 tabs.\n"
              "Includes 1 Chrome Canary window with 1 tab.\n" + S);

    EXPECT_EQ(WindowBulk::quitMessage({3}, &s), "Quits Notes, with every window on every workspace.\n" + S);
    EXPECT_EQ(WindowBulk::quitMessage({1, 2, 3}, &s),
              "Quits Mail, Notes and Preview, with every window on every workspace.\n" + S);
    EXPECT_EQ(WindowBulk::quitMessage({9}, &s), S);
    EXPECT_EQ(WindowBulk::quitMessage({1}, nullptr), S);

    // A picked window gone from the snapshot adds no app.
    EXPECT_EQ(WindowBulk::apps({10, 11, 99}, &s), (std::set<std::int32_t>{1, 2}));
    EXPECT_EQ(WindowBulk::quitTitle(0), "Quit 0 apps now?");
    EXPECT_EQ(WindowBulk::closeTitle(1), "Close 1 window now?");
    EXPECT_EQ(WindowBulk::name(Pick::window(11), &s), "Mail");
    EXPECT_EQ(WindowBulk::name(Pick::window(99), &s), "a window");
    EXPECT_EQ(WindowBulk::name(Pick::app(2), &s), "Mail");
    EXPECT_EQ(WindowBulk::name(Pick::app(2), nullptr), "an app");
    EXPECT_EQ(WindowBulk::name(Pick::process(2), &s), "an item");
}

TEST(WindowBulkTexts, splitsPicksByHowTheyArePlanned) {
    const Action ruled{.pid = 1, .windowID = 1};
    const Action queued{.pid = 1, .windowID = 2, .reason = "picked"};
    const std::map<std::uint32_t, Action> planned{{1, ruled}, {2, queued}};
    const auto parts = WindowBulk::split({1, 2, 5, 3}, planned, {queued.id()});
    EXPECT_EQ(parts.notPlanned, (std::vector<std::uint32_t>{3, 5}));
    EXPECT_EQ(parts.queued, (std::vector<std::uint32_t>{2}));
    ASSERT_EQ(parts.ruled.size(), 1u);
    EXPECT_EQ(parts.ruled[0], ruled);
}

namespace {
// Two desktops on one display; window 1 on desktop 1, 2 on both, 3 (a browser) on desktop 2.
Snapshot spacesSnapshot() {
    Snapshot s{.at = t0};
    s.apps = {app(10, "Notes"), app(20, "Chromium", "chromium"), app(30, "Mail")};
    s.windows = {win(1, 10, "Notes", "a"), win(2, 30, "Mail"), win(3, 20, "Chromium", "x"), win(4, 10, "Notes", "b")};
    s.spaces = std::vector<SpaceInfo>{{.id = 1, .display = "Main", .current = true, .displayName = "Screen"},
                                      {.id = 2, .display = "Main", .displayName = "Screen"},
                                      {.id = 3, .display = "Main", .displayName = "Screen"}};
    s.windowSpaces = {{1, {1}}, {2, {1, 2, 3}}, {3, {2}}, {4, {1}}};
    s.browserWindowOf = {{3, BrowserWindow{.browser = "chromium", .windowID = 8}}};
    s.tabs = {tab("chromium", 8, "a"), tab("chromium", 8, "b"), tab("chromium", 9, "c")};
    return s;
}
const SpaceRow* rowOf(const std::vector<SpaceRow>& rows, std::int64_t id) {
    for (const auto& r : rows)
        if (r.id == id) return &r;
    return nullptr;
}
} // namespace

TEST(SpacesTab, detailTabsAndUsage) {
    EXPECT_EQ(SpacesSection::spaceDetail(3, AppUsage{.cpu = 0.12, .memory = 1'200'000'000}, 4), "3 windows · 12% CPU · 1.2 GB · 4 tabs");
    EXPECT_EQ(SpacesSection::spaceDetail(1, AppUsage{.memory = 2048}, 0), "1 window · 2 KB");
    EXPECT_EQ(SpacesSection::spaceDetail(std::nullopt, std::nullopt, 0), "");

    const auto s = spacesSnapshot();
    const auto rows = Spaces::rows(*s.spaces, s.windowSpaces, s.windows);
    const std::map<std::int32_t, AppUsage> usage{{10, {.cpu = 0.1, .memory = 100}}, {20, {.cpu = 0.5, .memory = 900}},
                                                 {30, {.memory = 50}}};
    // Only the tabs of browser windows on the Space count; the browser's usage is left out.
    EXPECT_EQ(SpacesSection::spaceTabs(*rowOf(rows, 2), s), 2);
    EXPECT_EQ(SpacesSection::spaceTabs(*rowOf(rows, 1), s), 0);
    EXPECT_EQ(SpacesSection::spaceUsage(*rowOf(rows, 2), s, usage), (AppUsage{.cpu = std::nullopt, .memory = 50}));
    EXPECT_EQ(SpacesSection::spaceUsage(*rowOf(rows, 1), s, usage), (AppUsage{.cpu = 0.1, .memory = 150}));
    const std::vector<SpaceRow> browserOnly{{.id = 9, .windows = 1, .windowIDs = {3}}};
    EXPECT_EQ(SpacesSection::spaceUsage(browserOnly[0], s, usage), std::nullopt);
    // The narrowest text of a Space holding only browser windows is its window count.
    EXPECT_EQ(SpacesSection::spaceLines(browserOnly[0], std::nullopt, 2),
              (std::vector<std::string>{"1 window · 2 tabs", "2 tabs", "1 window"}));
    EXPECT_EQ(
        SpacesSection::spaceHelp("Workspace 2", "2 windows · 2 tabs", 2),
        "Workspace 2 · 2 windows · 2 tabs. A browser's CPU and memory are shown once, under Browser tabs.");
    EXPECT_EQ(SpacesSection::spaceHelp("Workspace 1", "1 window", 0), "Workspace 1 · 1 window");
}

TEST(SpacesTab, namesAppsWindowsAndOrder) {
    const auto s = spacesSnapshot();
    const auto rows = Spaces::rows(*s.spaces, s.windowSpaces, s.windows);
    const auto one = Spaces::displays(*s.spaces);
    EXPECT_EQ(SpacesSection::name(*rowOf(rows, 1), one), "Workspace 1");
    std::vector<SpaceDisplay> two = one;
    two.push_back({.id = "other", .name = "Side", .shortName = "Side"});
    EXPECT_EQ(SpacesSection::name(*rowOf(rows, 1), two), "Workspace 1 on Screen");

    EXPECT_EQ(SpacesSection::appsText({"A", "B", "C", "D"}), "A, B, C, D");
    EXPECT_EQ(SpacesSection::appsText({"A", "B", "C", "D", "E"}), "A, B, C, D …");

    // Most recently focused first; never focused last in window-list order.
    const std::map<std::uint32_t, Date> focused{{4, t0 - 10s}, {1, t0 - 100s}};
    std::vector<std::uint32_t> ids;
    for (const auto& w : SpacesSection::windows(*rowOf(rows, 1), s, focused)) ids.push_back(w.id);
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{4, 1, 2}));

    const SpacesSection::Refusals refusals{{1, "allowlisted"}};
    // A window on two open Spaces is listed under both; refused windows are left out.
    EXPECT_EQ(SpacesSection::order(rows, {1, 3}, s, focused, refusals), (std::vector<std::uint32_t>{4, 2, 2}));
    EXPECT_EQ(SpacesSection::order(rows, {}, s, focused, refusals), std::vector<std::uint32_t>{});
    EXPECT_EQ(SpacesSection::pickable(rows, refusals), (std::vector<std::uint32_t>{2, 4, 2, 3, 2}));
    // The checkbox stands for the windows on this Space alone.
    EXPECT_EQ(SpacesSection::ownPickable(*rowOf(rows, 1), s, refusals), (std::vector<std::uint32_t>{4}));
    EXPECT_TRUE(SpacesSection::ownPickable(*rowOf(rows, 3), s, refusals).empty());
}

TEST(SpacesTab, actionCell) {
    const auto s = spacesSnapshot();
    const auto rows = Spaces::rows(*s.spaces, s.windowSpaces, s.windows);
    const std::map<std::uint32_t, Date> focused;
    EXPECT_EQ(SpacesSection::actionCell(*rowOf(rows, 1), "Workspace 1", s, focused, true).action.kind,
              SpaceAction::Kind::shown);
    const auto mc = SpacesSection::actionCell(*rowOf(rows, 3), "Workspace 3", s, focused, true);
    EXPECT_EQ(mc.action.kind, SpaceAction::Kind::missionControl);
    EXPECT_EQ(mc.title, "Go to"); // switched to directly
    EXPECT_EQ(mc.help, "Switch to Workspace 3");
    EXPECT_EQ(mc.spoken, "Go to Workspace 3");
    const auto go = SpacesSection::actionCell(*rowOf(rows, 2), "Workspace 2", s, focused, true);
    ASSERT_EQ(go.action, SpaceAction::goTo(3));
    ASSERT_TRUE(go.target);
    EXPECT_EQ(go.help, "Go to Workspace 2 by bringing Chromium to the front");
    EXPECT_EQ(go.spoken, "Go to Workspace 2");
    EXPECT_EQ(SpacesSection::actionCell(*rowOf(rows, 2), "Workspace 2", s, focused, false).help,
              "Bring Chromium to the front");
}

TEST(WindowsPaneTexts, storedTabHelpAndCounts) {
    EXPECT_EQ(WindowsPane::storedTab("Spaces"), WindowsTab::spaces);
    EXPECT_EQ(WindowsPane::storedTab("Closed tabs"), WindowsTab::closed);
    EXPECT_EQ(WindowsPane::storedTab("spaces"), WindowsTab::windows);
    EXPECT_EQ(WindowsPane::storedTab(""), WindowsTab::windows);
    // Shown as the desktop names them; stored as before, so a saved choice still opens the tab.
    EXPECT_EQ(WindowsPane::tabTitle(WindowsTab::spaces), "Workspaces");
    EXPECT_EQ(WindowsPane::tabTitle(WindowsTab::tabs), "Browser tabs");
    EXPECT_EQ(WindowsPane::storedTab("Workspaces"), WindowsTab::windows);

    EXPECT_EQ(WindowsPane::help(Limits{.windowIdle = 7200, .tabIdle = 5400}),
              "A window not focused for 2h 00m closes at the next run, and an inactive browser tab not viewed for 1h 30m "
              "closes too, as does a browser window none of whose tabs was viewed for 1h 30m; addresses are kept under "
              "Closed tabs for 30 days.");

    Config config;
    config.browsers = {"chromium"};
    EXPECT_EQ(WindowsPane::counts(nullptr, config, 3), (WindowsPane::Counts{.closed = 3}));
    auto s = spacesSnapshot();
    // Windows of the running watched browser are not counted.
    EXPECT_EQ(WindowsPane::counts(&s, config, 0), (WindowsPane::Counts{.windows = 3, .tabs = 3, .closed = 0, .spaces = 3}));
    s.spaces.reset();
    EXPECT_EQ(WindowsPane::counts(&s, config, 0).spaces, std::nullopt);
}
