#include <gtest/gtest.h>

#include <functional>

#include "Disk/DiskRules.hpp"
#include "Engine/ManualPlanner.hpp"
#include "Model/Config.hpp"

using namespace sweeply;
using namespace sweeply::ManualPlanner;

namespace {

const std::string chrome = "com.google.Chrome";
const std::string chromePath = "/Applications/Google Chrome.app/Contents/MacOS/Google Chrome";

BrowserTab tab(std::int64_t window, std::string id, std::string url, std::string title, bool active = false) {
    return BrowserTab{.browser = chrome,
                      .windowID = window,
                      .tabID = std::move(id),
                      .url = std::move(url),
                      .title = std::move(title),
                      .active = active};
}

// Chrome's window 7 holds tabs a (shown) and b, its window 8 the single untitled tab c.
const BrowserTab tabA = tab(7, "a", "https://news.example.com/", "News", true);
const BrowserTab tabB = tab(7, "b", "https://docs.example.org/x", "Docs");
const BrowserTab tabC = tab(8, "c", "https://example.net/page", "");

Snapshot machine() {
    Snapshot s;
    s.me = 501;
    s.axTrusted = true;
    s.procs = {
        {.pid = 100, .ppid = 1, .uid = 501, .name = "Google Chrome", .path = chromePath, .rss = 1000},
        {.pid = 200,
         .ppid = 1,
         .uid = 501,
         .name = "TextEdit",
         .path = "/Applications/TextEdit.app/Contents/MacOS/TextEdit",
         .rss = 2000,
         .started = dateFromSeconds(1700000000)},
        {.pid = 210,
         .ppid = 1,
         .uid = 501,
         .name = "tool",
         .path = "/opt/Tool.app/Contents/MacOS/tool",
         .rss = 3000},
        {.pid = 300,
         .ppid = 1,
         .uid = 501,
         .name = "node",
         .path = "/opt/node/bin/node",
         .rss = 4000,
         .listenPorts = {3000}},
        {.pid = 301, .ppid = 1, .uid = 501, .name = "worker", .path = "/opt/w/worker", .rss = 5000},
        {.pid = 400, .ppid = 1, .uid = 501, .name = "Sweeply", .path = "/opt/sweeply/Sweeply"},
        {.pid = 500, .ppid = 1, .uid = 0, .name = "root-daemon", .path = "/opt/d/daemon"},
        {.pid = 600, .ppid = 599, .uid = 501, .name = "zsh", .path = "/bin/zsh", .tty = "pts/1"},
        {.pid = 599, .ppid = 1, .uid = 501, .name = "login", .path = "/bin/login", .tty = "pts/1"},
        {.pid = 601, .ppid = 600, .uid = 501, .name = "vim", .path = "/usr/bin/vim", .tty = "pts/2"},
        {.pid = 602, .ppid = 1, .uid = 501, .name = "unnamed-path", .path = ""},
    };
    s.apps = {
        {.pid = 100, .bundleID = chrome, .name = "Google Chrome"},
        {.pid = 200, .bundleID = "com.apple.TextEdit", .name = "TextEdit"},
        {.pid = 210, .name = "Tool"},
        {.pid = 301, .bundleID = "com.example.agent", .name = "Agent", .policy = AppPolicy::accessory},
    };
    s.windows = {
        {.id = 1, .pid = 100, .app = "Google Chrome", .title = "News", .axSeen = true},
        {.id = 2, .pid = 100, .app = "Google Chrome", .title = "", .axSeen = true},
        {.id = 10, .pid = 200, .app = "TextEdit", .title = "Notes", .axSeen = true},
        {.id = 11, .pid = 200, .app = "TextEdit", .title = "", .axSeen = false},
        {.id = 12, .pid = 200, .app = "TextEdit", .title = "", .axSeen = true},
        {.id = 40, .pid = 400, .app = "Sweeply", .title = "Dashboard", .axSeen = true},
        {.id = 41, .pid = 999, .app = "Ghost", .axSeen = true},
    };
    s.browserWindowOf = {{1, BrowserWindow{.browser = chrome, .windowID = 7}},
                         {2, BrowserWindow{.browser = chrome, .windowID = 8}}};
    s.tabs = {tabA, tabB, tabC};
    return s;
}

Config settings() {
    auto config = Config::fresh(dateFromSeconds(1700000000));
    config.browsers = {chrome};
    return config;
}

DiskScan scanWith(DiskRule rule, std::vector<DiskItem> items) {
    DiskScan scan{.home = "/Users/ann"};
    scan.rules[rule] = DiskRuleScan::make(std::move(items));
    return scan;
}

using Change = std::function<void(Snapshot&, Config&)>;
const Change nothing = [](Snapshot&, Config&) {};

std::vector<std::string> ids(const std::vector<Action>& actions) {
    std::vector<std::string> out;
    for (const auto& a : actions) out.push_back(a.id());
    return out;
}

} // namespace

TEST(ManualPlanner, refusalsInTheirOrder) {
    const BrowserTab blank = tab(7, "z", "chrome://settings/", "Settings");
    const auto caches =
        scanWith(DiskRule::caches, {{"/Users/ann/Library/Caches/a", "/Users/ann/Library/Caches", 10}});
    struct Case {
        const char* name;
        Pick pick;
        Change change;
        std::optional<std::string> reason;
        std::optional<DiskScan> scan = std::nullopt;
    };
    const Case cases[] = {
        {"unknown window", Pick::window(99), nothing, "gone"},
        // Windows and processes come from one sample: a listed window's process is another user's.
        {"window whose process the sample left out", Pick::window(41), nothing, "other user"},
        {"no Accessibility", Pick::window(1), [](Snapshot& s, Config&) { s.axTrusted = false; },
         "no Accessibility"},
        {"no Accessibility, ordinary window", Pick::window(10),
         [](Snapshot& s, Config&) { s.axTrusted = false; }, "no Accessibility"},
        {"browser refused scripting", Pick::window(1),
         [](Snapshot& s, Config&) { s.automationDenied = {chrome}; }, "browser not connected"},
        {"browser window not matched", Pick::window(1),
         [](Snapshot& s, Config&) { s.browserWindowOf.erase(1); },
         "can't tell which window; visit its workspace"},
        {"tabs not read", Pick::window(1), [](Snapshot& s, Config&) { s.browserWindowOf[1].windowID = 70; },
         "its tabs can't be read"},
        {"an allowlisted tab is checked before restorability", Pick::window(1),
         [&](Snapshot& s, Config& c) {
             s.tabs.push_back(blank);
             c.allowlist.sites = {"example.org"};
         },
         "allowlisted tab"},
        {"a tab that cannot reopen", Pick::window(1), [&](Snapshot& s, Config&) { s.tabs.push_back(blank); },
         "a tab can't be restored"},
        {"browser window accepted", Pick::window(1), nothing, std::nullopt},
        {"browser not enabled: an ordinary window", Pick::window(1),
         [](Snapshot&, Config& c) { c.browsers.clear(); }, std::nullopt},
        {"browser not enabled and not listed by Accessibility", Pick::window(1),
         [](Snapshot& s, Config& c) {
             c.browsers.clear();
             s.windows[0].axSeen = false;
         },
         "helper window"},
        {"helper window", Pick::window(11), nothing, "helper window"},
        {"our own window", Pick::window(40), nothing, "Sweeply"},
        {"closing a window of the app in front is fine", Pick::window(10),
         [](Snapshot& s, Config&) { s.frontPID = 200; }, std::nullopt},
        {"window guards: allowlisted app", Pick::window(10),
         [](Snapshot&, Config& c) { c.allowlist.apps = {"TextEdit"}; }, "allowlisted"},
        {"tab accepted", Pick::tab(tabB), nothing, std::nullopt},
        {"tab no longer listed", Pick::tab(tab(7, "b", "https://docs.example.org/moved", "Docs")), nothing,
         "gone"},
        {"tab of a browser not running", Pick::tab(tabA),
         [](Snapshot& s, Config&) { s.apps.erase(s.apps.begin()); }, "gone"},
        {"tab whose browser process is gone", Pick::tab(tabA),
         [](Snapshot& s, Config&) { s.procs.erase(s.procs.begin()); }, "gone"},
        {"tab that cannot reopen", Pick::tab(blank), [&](Snapshot& s, Config&) { s.tabs.push_back(blank); },
         "cannot be restored"},
        {"tab on an allowlisted site", Pick::tab(tabA),
         [](Snapshot&, Config& c) { c.allowlist.sites = {"EXAMPLE.com"}; }, "allowlisted"},
        {"tab pick ignores Accessibility", Pick::tab(tabA), [](Snapshot& s, Config&) { s.axTrusted = false; },
         std::nullopt},
        {"unknown app", Pick::app(9999), nothing, "gone"},
        {"app in front", Pick::app(200), [](Snapshot& s, Config&) { s.frontPID = 200; }, "in use"},
        {"allowlisted app", Pick::app(200),
         [](Snapshot&, Config& c) { c.allowlist.apps = {"com.apple.TextEdit"}; }, "allowlisted"},
        {"process of another user", Pick::process(500), nothing, "other user"},
        {"our own process", Pick::process(400), nothing, "protected"},
        {"process accepted", Pick::process(300), nothing, std::nullopt},
        {"disk rule before any scan", Pick::diskRule(DiskRule::caches), nothing, "not measured yet"},
        {"disk rule the scan did not cover", Pick::diskRule(DiskRule::logs), nothing, "not measured yet",
         caches},
        {"disk rule with everything allowlisted", Pick::diskRule(DiskRule::caches),
         [](Snapshot&, Config& c) { c.allowlist.paths = {"~/Library/Caches"}; }, "nothing to clean", caches},
        {"disk rule accepted", Pick::diskRule(DiskRule::caches), nothing, std::nullopt, caches},
    };
    for (const auto& c : cases) {
        auto snapshot = machine();
        auto config = settings();
        c.change(snapshot, config);
        EXPECT_EQ(refusal(c.pick, snapshot, config, c.scan), c.reason) << c.name;
        const auto plan = actions({c.pick}, snapshot, config, c.scan, false);
        EXPECT_EQ(plan.actions.size(), c.reason ? 0u : 1u) << c.name;
        EXPECT_EQ(plan.refused.size(), c.reason ? 1u : 0u) << c.name;
    }
}

TEST(ManualPlanner, quitNowOverridesOnlyFrontAndAllowlist) {
    auto snapshot = machine();
    snapshot.frontPID = 200;
    auto config = settings();
    config.allowlist.apps = {"Tool"};
    const std::vector<Pick> picks{Pick::app(200), Pick::process(210), Pick::process(500), Pick::app(400)};

    const auto later = actions(picks, snapshot, config, std::nullopt, false);
    EXPECT_TRUE(later.actions.empty());
    EXPECT_EQ(later.refused, (std::vector<Refused>{{picks[0], "in use"},
                                                   {picks[1], "allowlisted"},
                                                   {picks[2], "other user"},
                                                   {picks[3], "protected"}}));

    const auto now = actions(picks, snapshot, config, std::nullopt, true);
    EXPECT_EQ(now.refused, (std::vector<Refused>{{picks[2], "other user"}, {picks[3], "protected"}}));
    ASSERT_EQ(now.actions.size(), 2u);
    for (const auto& a : now.actions) EXPECT_EQ(a.quitNow, true) << a.target;

    // An accepted quit without quitNow leaves the flag out rather than false.
    snapshot.frontPID.reset();
    const auto plain = actions({Pick::app(200)}, snapshot, config, std::nullopt, false);
    ASSERT_EQ(plain.actions.size(), 1u);
    EXPECT_EQ(plain.actions[0].quitNow, std::nullopt);
}

TEST(ManualPlanner, tabsFoldIntoWholeWindowsAndIdsRepeatOnce) {
    const std::string whole7 = "browserWindow:100:0:" + tabA.key();
    const std::string whole8 = "browserWindow:100:0:" + tabC.key();
    struct Case {
        const char* name;
        std::vector<Pick> picks;
        std::vector<std::string> ids;
    };
    const Case cases[] = {
        {"every tab of a window", {Pick::tab(tabB), Pick::tab(tabA)}, {whole7}},
        {"all but one tab", {Pick::tab(tabB)}, {"tab:100:0:" + tabB.key()}},
        {"window and all its tabs", {Pick::window(1), Pick::tab(tabA), Pick::tab(tabB)}, {whole7}},
        {"window and some of its tabs: the window pick does not complete the window",
         {Pick::window(1), Pick::tab(tabA)},
         {whole7, "tab:100:0:" + tabA.key()}},
        {"every tab of two windows", {Pick::tab(tabA), Pick::tab(tabC), Pick::tab(tabB)}, {whole7, whole8}},
        {"the same pick twice", {Pick::app(200), Pick::app(200)}, {"appUnused:200:0"}},
        {"a process pick of an app quits it like an app pick",
         {Pick::process(200), Pick::app(200)},
         {"appUnused:200:0"}},
        {"ordinary window", {Pick::window(10), Pick::window(12)}, {"window:200:10", "window:200:12"}},
    };
    for (const auto& c : cases) {
        const auto plan = actions(c.picks, machine(), settings(), std::nullopt, false);
        EXPECT_TRUE(plan.refused.empty()) << c.name;
        EXPECT_EQ(ids(plan.actions), c.ids) << c.name;
    }
}

TEST(ManualPlanner, actionFields) {
    const auto snapshot = machine();
    const auto scan =
        scanWith(DiskRule::caches, {{"/Users/ann/Library/Caches/a", "/Users/ann/Library/Caches", 10}});
    const std::vector<Pick> picks{Pick::tab(tabA),
                                  Pick::tab(tabB),
                                  Pick::window(2),
                                  Pick::window(10),
                                  Pick::process(300),
                                  Pick::process(301),
                                  Pick::process(200),
                                  Pick::diskRule(DiskRule::caches),
                                  Pick::tab(tab(7, "a", "https://news.example.com/moved", "News"))};
    const auto plan = actions(picks, snapshot, settings(), scan, false);
    // The last pick names a tab whose address has changed since, so it is gone.
    ASSERT_EQ(plan.refused.size(), 1u);
    EXPECT_EQ(plan.refused[0].reason, "gone");
    ASSERT_EQ(plan.actions.size(), 7u);
    const auto& p = snapshot.procs;

    EXPECT_EQ(plan.actions[0], (Action{.rule = Rule::browserWindow,
                                       .kind = ActionKind::closeBrowserWindow,
                                       .pid = 100,
                                       .target = "Google Chrome \u00b7 2 tabs \u00b7 News",
                                       .reason = "you picked it",
                                       .path = chromePath,
                                       .tab = tabA,
                                       .windowTabs = std::vector{tabA, tabB}}));
    // A single, untitled tab: no singular, and its address stands for the title.
    EXPECT_EQ(plan.actions[1].target, "Google Chrome \u00b7 1 tab \u00b7 https://example.net/page");
    EXPECT_EQ(plan.actions[1].windowTabs, std::vector{tabC});
    EXPECT_EQ(plan.actions[2], (Action{.rule = Rule::window,
                                       .kind = ActionKind::closeWindow,
                                       .pid = 200,
                                       .windowID = 10,
                                       .target = "TextEdit \u00b7 Notes",
                                       .reason = "you picked it",
                                       .path = p[1].path,
                                       .started = p[1].started}));
    EXPECT_EQ(plan.actions[3], (Action{.rule = Rule::devServer,
                                       .kind = ActionKind::stopProcess,
                                       .pid = 300,
                                       .target = "node",
                                       .reason = "you picked it",
                                       .memory = 4000,
                                       .path = "/opt/node/bin/node"}));
    // An accessory app's process is stopped, not quit.
    EXPECT_EQ(plan.actions[4].rule, Rule::background);
    EXPECT_EQ(plan.actions[4].kind, ActionKind::stopProcess);
    EXPECT_EQ(plan.actions[4].target, "worker");
    EXPECT_EQ(plan.actions[5], (Action{.rule = Rule::appUnused,
                                       .kind = ActionKind::quitApp,
                                       .pid = 200,
                                       .target = "TextEdit",
                                       .reason = "you picked it",
                                       .memory = 2000,
                                       .path = p[1].path,
                                       .started = p[1].started}));
    // Disk picks carry the disk planner's action unchanged.
    EXPECT_EQ(plan.actions[6].reason, "1 item \u00b7 10 bytes");
    EXPECT_EQ(plan.actions[6].target, title(DiskRule::caches));

    // A lone tab is closed even while shown.
    const auto single = actions({Pick::tab(tabA)}, snapshot, settings(), std::nullopt, false);
    ASSERT_EQ(single.actions.size(), 1u);
    EXPECT_EQ(single.actions[0], (Action{.rule = Rule::tab,
                                         .kind = ActionKind::closeTab,
                                         .pid = 100,
                                         .target = "Google Chrome \u00b7 News",
                                         .reason = "you picked it",
                                         .path = chromePath,
                                         .tab = tabA,
                                         .closeShown = true}));
}

TEST(ManualPlanner, wholeWindowShowsTheFirstTabWhenNoneIsActive) {
    auto snapshot = machine();
    for (auto& t : snapshot.tabs) t.active = false;
    const auto plan = actions({Pick::window(1)}, snapshot, settings(), std::nullopt, false);
    ASSERT_EQ(plan.actions.size(), 1u);
    EXPECT_EQ(plan.actions[0].tab->key(), tabA.key());
    EXPECT_EQ(plan.actions[0].target, "Google Chrome \u00b7 2 tabs \u00b7 News");
}

TEST(ManualPlanner, refusalsKeepTheFirstReasonPerKey) {
    const std::vector<std::pair<std::string, Pick>> rows{
        {"w", Pick::window(11)}, {"w", Pick::window(40)}, {"ok", Pick::window(10)}, {"gone", Pick::app(9)}};
    const auto out = refusals(rows, machine(), settings(), std::nullopt);
    EXPECT_EQ(out, (std::unordered_map<std::string, std::string>{{"w", "helper window"}, {"gone", "gone"}}));
}

TEST(ManualPlanner, keepEntries) {
    const BrowserTab blank = tab(7, "z", "about:blank", "");
    struct Case {
        const char* name;
        Pick pick;
        std::optional<KeepEntry> entry;
    };
    const Case cases[] = {
        {"tab on a web page", Pick::tab(tabB), KeepEntry{KeepKind::site, "docs.example.org"}},
        {"tab without host", Pick::tab(blank), std::nullopt},
        {"browser window", Pick::window(1), std::nullopt},
        {"unknown window", Pick::window(99), std::nullopt},
        {"window of an ordinary app", Pick::window(10), KeepEntry{KeepKind::app, "com.apple.TextEdit"}},
        {"app without bundle id", Pick::app(210), KeepEntry{KeepKind::app, "Tool"}},
        {"process of a regular app", Pick::process(200), KeepEntry{KeepKind::app, "com.apple.TextEdit"}},
        {"process of an accessory app", Pick::process(301), KeepEntry{KeepKind::process, "/opt/w/worker"}},
        {"background process", Pick::process(300), KeepEntry{KeepKind::process, "/opt/node/bin/node"}},
        {"app pick of a plain process", Pick::app(300), KeepEntry{KeepKind::process, "/opt/node/bin/node"}},
        {"process without a path", Pick::process(602), KeepEntry{KeepKind::process, "unnamed-path"}},
        {"shell whose parent shares its terminal", Pick::process(600),
         KeepEntry{KeepKind::process, "/bin/zsh"}},
        {"process whose parent is on another terminal", Pick::process(601), std::nullopt},
        {"gone process", Pick::process(9999), std::nullopt},
        {"disk rule", Pick::diskRule(DiskRule::caches), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(keepEntry(c.pick, machine()), c.entry) << c.name;

    // A window of a known browser has no app entry even when the user has not enabled that browser
    // and the window was not matched.
    auto snapshot = machine();
    snapshot.browserWindowOf.clear();
    snapshot.apps[0].bundleID = "com.apple.Safari";
    EXPECT_EQ(keepEntry(Pick::window(2), snapshot), std::nullopt);
    snapshot.apps[0].bundleID = "org.example.browser";
    EXPECT_EQ(keepEntry(Pick::window(2), snapshot), (KeepEntry{KeepKind::app, "org.example.browser"}));

    // A parent on the same terminal but of another user does not vouch for the process.
    snapshot = machine();
    snapshot.procs[8].uid = 0;
    EXPECT_EQ(keepEntry(Pick::process(600), snapshot), std::nullopt);
}

TEST(ManualPlanner, picksHashByCaseAndPayload) {
    std::unordered_set<Pick> set{Pick::app(1),
                                 Pick::process(1),
                                 Pick::app(1),
                                 Pick::window(1),
                                 Pick::tab(tabA),
                                 Pick::tab(tabA),
                                 Pick::diskRule(DiskRule::logs)};
    EXPECT_EQ(set.size(), 5u);
    EXPECT_NE(Pick::app(1), Pick::process(1));
    auto moved = tabA;
    moved.index = 9;
    EXPECT_NE(Pick::tab(tabA), Pick::tab(moved));
}

TEST(ManualPlanner, aProcessPickHoldsOnlyForTheProcessStartedWhenItWasPicked) {
    const auto s = machine();
    const auto config = settings();
    const auto started = dateFromSeconds(1700000000);
    const auto other = dateFromSeconds(1700000060);
    struct Case {
        const char* name;
        Pick pick;
        std::optional<std::string> refusal;
    };
    const Case cases[] = {
        {"same start", Pick::process(200, started), std::nullopt},
        {"no start noted", Pick::process(200), std::nullopt},
        {"pid taken over", Pick::process(200, other), "gone"},
        {"start unknown now", Pick::process(210, started), "gone"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(refusal(c.pick, s, config, std::nullopt), c.refusal) << c.name;
        const auto plan = actions({c.pick}, s, config, std::nullopt, false);
        EXPECT_EQ(plan.actions.size(), c.refusal ? 0u : 1u) << c.name;
        if (!c.refusal) {
            EXPECT_EQ(plan.actions[0].started, started) << c.name; // re-checked when signalled
        }
    }
}
