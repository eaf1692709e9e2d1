#include <gtest/gtest.h>

#include <set>

#include "Base/Dates.hpp"
#include "Engine/Planner.hpp"
#include "Model/Config.hpp"
#include "Panes/Windows/BrowserTabsModel.hpp"

using namespace sweeply;
using namespace sweeply::BrowserTabsSection;

namespace {

const std::string chrome = "com.google.Chrome";

BrowserTab tab(std::int64_t window, const std::string& id, const std::string& url, const std::string& title = "") {
    return BrowserTab{.browser = chrome, .windowID = window, .tabID = id, .url = url, .title = title};
}

Action closeTab(const BrowserTab& t, const std::string& reason) {
    return Action{.rule = Rule::tab, .kind = ActionKind::closeTab, .pid = 200, .target = t.title, .reason = reason, .tab = t};
}

Action closeWindow(const std::vector<BrowserTab>& tabs, const std::string& reason) {
    return Action{.rule = Rule::tab,
                  .kind = ActionKind::closeBrowserWindow,
                  .pid = 200,
                  .target = "window",
                  .reason = reason,
                  .tab = tabs.front(),
                  .windowTabs = tabs};
}

Date t0() { return *parseIso("2025-03-04T09:00:00Z"); }

} // namespace

TEST(BrowserTabsSearch, matchesTitleOrAddressIgnoringCase) {
    struct Case {
        const char* title;
        const char* url;
        const char* query;
        bool match;
    };
    const Case cases[] = {
        {"Release Notes", "https://example.com/notes", "", true},
        {"Release Notes", "https://example.com/notes", "notes", true},
        {"Release Notes", "https://example.com/notes", "EXAMPLE", true}, // address only
        {"Café menu", "https://x/", "cafe", false},                        // accents count
        {"Café menu", "https://x/", "CAFÉ", true},
        {"Release Notes", "https://example.com/notes", "missing", false},
        {"", "https://example.com/", "example", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(matches(tab(1, "1", c.url, c.title), QString::fromUtf8(c.query)), c.match) << c.title << " / " << c.query;
}

TEST(BrowserTabsOrder, oldestViewedFirstNeverViewedLastTiesStable) {
    const auto a = tab(1, "1", "https://a/"), b = tab(1, "2", "https://b/"), c = tab(1, "3", "https://c/"),
               d = tab(1, "4", "https://d/"), e = tab(1, "5", "https://e/");
    const std::map<std::string, Date> viewed{{b.key(), t0()}, {d.key(), addSeconds(t0(), -60)}, {e.key(), t0()}};
    EXPECT_EQ(ordered({a, b, c, d, e}, viewed), (std::vector<BrowserTab>{d, b, e, a, c}));
}

TEST(BrowserTabsPlan, reasonsSkipsAndQueuedRuns) {
    const auto a = tab(1, "1", "https://a/"), b = tab(1, "2", "https://b/"), c = tab(2, "3", "https://c/");
    const auto window = closeWindow({a, b}, "window idle");
    const auto single = closeTab(a, "tab idle");
    const auto queued = closeTab(c, "tab idle");
    const auto skippedOne = closeTab(tab(3, "9", "https://z/"), "skipped");
    const Action other{.kind = ActionKind::closeWindow, .windowID = 5, .reason = "window"};
    const std::vector<Action> plan{window, other, single, queued, skippedOne};

    const auto actions = tabActions(plan, {skippedOne.id()});
    EXPECT_EQ(actions, (std::vector<Action>{window, single, queued})) << "other kinds and skipped actions drop out";
    const auto why = reasons(actions, {queued.id()});
    EXPECT_EQ(why.at(a.key()), "window idle") << "first action in plan order wins";
    EXPECT_EQ(why.at(b.key()), "window idle");
    EXPECT_EQ(why.at(c.key()), "You added this to the next run");
}

TEST(BrowserTabsLastViewed, shownDashOrTimeAgo) {
    Snapshot s;
    s.at = t0();
    Activity activity;
    auto front = tab(1, "1", "https://a/");
    front.active = front.front = true;
    const auto seen = tab(1, "2", "https://b/");
    activity.tabViewed = {{front.key(), addSeconds(t0(), -99999)}, {seen.key(), addSeconds(t0(), -7500)}};
    EXPECT_EQ(lastViewed(front, s, activity), "shown");
    EXPECT_EQ(lastViewed(seen, s, activity), "2h 05m ago");
    EXPECT_EQ(lastViewed(tab(1, "3", "https://c/"), s, activity), "—");
    EXPECT_EQ(lastViewed(seen, std::nullopt, activity), "—");
}

TEST(BrowserTabsNextRun, refusalThenPlanThenKeep) {
    const auto refused = tab(1, "1", "https://a/"), planned = tab(1, "2", "https://b/"), free = tab(1, "3", "https://c/");
    Derived d;
    d.refusals = {{refused, "allowlisted"}};
    d.plannedKeys = {planned.key(), refused.key()};
    d.reasons = {{planned.key(), "idle 3h"}};
    EXPECT_EQ(nextRun(refused, d), (NextRun{"allowlisted", Tone::keep, "allowlisted"}));
    EXPECT_EQ(nextRun(planned, d), (NextRun{"Close", Tone::close, "idle 3h"}));
    EXPECT_EQ(nextRun(free, d), (NextRun{"Keep", Tone::neutral, "The next run leaves this alone"}));
}

TEST(BrowserTabsPicks, followTheirTabByKeyAndDropTheRest) {
    auto a = tab(1, "1", "https://a/", "A"), b = tab(1, "2", "https://b/", "B"), c = tab(1, "3", "https://c/", "C");
    Picks<BrowserTab> picks;
    picks.picked = {a, b};
    picks.anchor = a;
    auto renamed = a;
    renamed.title = "A, renamed";
    renamed.index = 4;
    upkeep(picks, {renamed, c});
    EXPECT_EQ(picks.picked, (std::unordered_set<BrowserTab>{renamed})) << "b is gone, a follows its key";
    EXPECT_EQ(picks.anchor, renamed);
    upkeep(picks, {c});
    EXPECT_TRUE(picks.picked.empty());
    EXPECT_EQ(picks.anchor, std::nullopt);
}

TEST(BrowserTabsPicks, actOnPicksInListedOrder) {
    std::vector<BrowserTab> listed;
    for (int i = 0; i < 12; ++i) listed.push_back(tab(i, std::to_string(i), "https://t" + std::to_string(i) + "/"));
    const std::unordered_set<BrowserTab> picked(listed.begin(), listed.end());
    EXPECT_EQ(inOrder(picked, listed), listed);
    const std::unordered_set<BrowserTab> some{listed[7], listed[2], listed[9]};
    EXPECT_EQ(inOrder(some, listed), (std::vector<BrowserTab>{listed[2], listed[7], listed[9]}));
}

TEST(BrowserTabsBar, whatThePicksOffer) {
    const auto a = tab(1, "1", "https://a.example/"), b = tab(1, "2", "https://b.example/"),
               c = tab(2, "3", "https://c.example/"), f = tab(3, "4", "file:///home/me/x.html");
    const auto window = closeWindow({a, b}, "idle");
    const auto queued = closeTab(c, "idle");
    Derived d;
    d.tabActions = {window, queued};
    d.plannedKeys = {a.key(), b.key(), c.key()};
    const std::set<std::string> queuedIDs{queued.id()};
    Snapshot s;
    s.tabs = {a, b, c, f};

    auto plan = barPlan({b, c, f}, d, queuedIDs, s);
    EXPECT_EQ(plan.notPlanned, std::vector<BrowserTab>{f});
    EXPECT_EQ(plan.queued, std::vector<BrowserTab>{c});
    EXPECT_EQ(plan.skippable, std::vector<Action>{window}) << "one pick of a window skips the whole window action";
    EXPECT_TRUE(plan.keepable);

    EXPECT_FALSE(barPlan({f}, d, queuedIDs, s).keepable) << "a file address has no site";
    EXPECT_FALSE(barPlan({a}, d, queuedIDs, std::nullopt).keepable) << "no snapshot";
}

TEST(BrowserTabsUsage, oneLinePerRunningBrowser) {
    Snapshot s;
    s.apps = {RunningApp{.pid = 1, .bundleID = "firefox-esr", .name = "Firefox"},
              RunningApp{.pid = 2, .bundleID = chrome, .name = "Chrome"},
              RunningApp{.pid = 3, .bundleID = "com.google.Chrome.canary", .name = "Canary"}};
    s.tabs = {tab(1, "1", "https://a/"), tab(1, "2", "https://b/")};
    const std::map<std::int32_t, AppUsage> usage{{1, {std::nullopt, 300'000'000}}, {2, {0.12, 1'500'000'000}}};
    Config config;
    config.browsers = {chrome};
    std::vector<std::string> expected{chrome};
    expected.insert(expected.end(), Planner::browsers().begin(), Planner::browsers().end());
    EXPECT_EQ(usageBrowsers(config), expected);
    EXPECT_EQ(usageLines(s, usage, usageBrowsers(config)),
              (std::vector<std::string>{"Google Chrome: 12% CPU · 1.5 GB for 2 tabs", "Firefox ESR: 300 MB"}));
    EXPECT_TRUE(usageLines(s, {}, usageBrowsers(config)).empty());
}

TEST(BrowserTabsUnread, saysWhyARunningBrowserShowsNoTabs) {
    Snapshot s;
    s.apps = {RunningApp{.pid = 1, .bundleID = "firefox-esr", .name = "Firefox"},
              RunningApp{.pid = 2, .bundleID = chrome, .name = "Chrome"},
              RunningApp{.pid = 3, .bundleID = "chromium", .name = "Chromium"}};
    const std::string turnOn = "Turn on Sweeply's extension in about:addons.";
    struct Case {
        const char* name;
        std::vector<BrowserTab> tabs;
        std::vector<std::string> watched;
        BrowserLinkProbe link;
        std::vector<std::string> lines;
    };
    const auto off = [&](const std::string& id) {
        return id == "firefox-esr" ? BrowserLink{false, turnOn, true} : BrowserLink{true, ""};
    };
    const Case cases[] = {
        {"turned off in a running browser",
         {},
         {"firefox-esr"},
         off,
         {"No tabs from Firefox ESR: Sweeply's extension is turned off in it. " + turnOn}},
        {"not connected, with the step",
         {},
         {"chromium"},
         [](const std::string&) {
             return BrowserLink{false, "Quit Chromium and open it again."};
         },
         {"No tabs from Chromium: Sweeply's extension is not connected in it. Quit Chromium and open it "
          "again."}},
        {"not connected, no step known",
         {},
         {"chromium"},
         [](const std::string&) { return BrowserLink{}; },
         {"No tabs from Chromium: Sweeply's extension is not connected in it. Settings › Browsers shows how "
          "to "
          "connect it."}},
        {"connected but no window open", {}, {chrome}, off, {}},
        {"tabs are read",
         {tab(1, "1", "https://a/")},
         {chrome},
         [](const std::string&) { return BrowserLink{}; },
         {}},
        {"not running", {}, {"google-chrome-beta"}, [](const std::string&) { return BrowserLink{}; }, {}},
        {"not watched", {}, {}, off, {}},
        {"each browser once, in settings order",
         {},
         {"chromium", "firefox-esr", "chromium"},
         [&](const std::string& id) {
             return id == "chromium" ? BrowserLink{true, ""} : off(id);
         },
         {"No tabs from Firefox ESR: Sweeply's extension is turned off in it. " + turnOn}},
    };
    for (const auto& c : cases) {
        s.tabs = c.tabs;
        Config config;
        config.browsers = c.watched;
        EXPECT_EQ(unreadLines(s, config, c.link), c.lines) << c.name;
    }
}

TEST(BrowserTabsTexts, emptyStatesCountsAndNames) {
    Config none;
    none.browsers = {};
    EXPECT_EQ(emptyText(none), "No browser is watched. Turn one on in Settings › Browsers.");
    const auto unread = emptyText(Config{});
    EXPECT_EQ(unread.rfind("No tabs read. Sweeply never opens a browser that is not running.", 0), 0u);
    EXPECT_NE(unread.find("Settings › Browsers"), std::string::npos); // where a browser is connected
    for (const auto* macOS : {"Automation", "System Settings", "Privacy"})
        EXPECT_EQ(unread.find(macOS), std::string::npos) << macOS;
    // A refused answer is said for the watched browsers only, by their names.
    Config watched;
    watched.browsers = {"chromium", "firefox-esr", "brave-browser"};
    struct Refused {
        std::set<std::string> ids;
        std::string text;
    };
    const Refused refusals[] = {
        {{}, ""},
        {{"google-chrome"}, ""},
        {{"chromium"}, "The latest list of tabs from Chromium was too large to read, so its tabs are missing here."},
        {{"chromium", "firefox-esr", "brave-browser"},
         "The latest list of tabs from Chromium, Firefox ESR and Brave was too large to read, so their tabs are "
         "missing here."},
    };
    for (const auto& r : refusals)
        EXPECT_EQ(refusedText(watched, [&](const std::string& id) { return r.ids.contains(id); }), r.text) << r.text;
    EXPECT_EQ(refusedText(watched, {}), "");
    EXPECT_EQ(searchCount(0, 12), "0 of 12 tabs");
    EXPECT_EQ(searchCount(1, 1), "1 of 1 tab");
    const auto untitled = tab(1, "1", "https://a/");
    EXPECT_EQ(showFailedText(untitled), "Couldn't show https://a/: it's no longer open");
    EXPECT_EQ(pickName(Pick::tab(untitled)), "https://a/");
    EXPECT_EQ(pickName(Pick::window(3)), "a tab");
    EXPECT_EQ(displayName("org.mozilla.firefox"), "org.mozilla.firefox");
    EXPECT_EQ(displayName("chromium"), "Chromium");
    EXPECT_EQ(displayName("firefox-esr"), "Firefox ESR");
    EXPECT_EQ(displayName("com.google.Chrome"), "Google Chrome");
}
