#include <gtest/gtest.h>

#include <unordered_set>

#include "Base/Json.hpp"
#include "Records/Actions.hpp"
#include "Records/Modes.hpp"
#include "Records/ProxyRules.hpp"
#include "Records/Snapshot.hpp"

using namespace sweeply;

namespace {

template <class T> T roundTrip(const T& v) {
    const auto text = encodeRecord(v);
    auto back = decodeJson<T>(text);
    EXPECT_TRUE(back.has_value()) << text;
    return back.value_or(T{});
}

template <class T> bool decodes(const std::string& text) {
    return decodeJson<T>(text).has_value();
}

Json toJson(const auto& v) {
    return jsonio::enc(v);
}

Proc fullProc() {
    return Proc{.pid = 42,
                .ppid = 1,
                .uid = 501,
                .name = "node",
                .path = "/usr/bin/node",
                .tty = "ttys003",
                .cpu = 12.5,
                .rss = 1ull << 33,
                .listenPorts = {3000, 9229},
                .established = 2,
                .bundleID = "com.example.App",
                .started = dateFromSeconds(1700000000),
                .cwd = "/home/u/p",
                .responsible = 40,
                .exposedPorts = std::vector<std::uint16_t>{3000}};
}

BrowserTab tab(std::optional<std::string> tabID = "42") {
    return BrowserTab{.browser = "com.google.Chrome",
                      .windowID = 7,
                      .tabID = tabID,
                      .index = 2,
                      .url = "https://example.com/a:b",
                      .title = "Example",
                      .active = true,
                      .front = false};
}

} // namespace

TEST(ScreenFrameRounding, roundsEdgesNotSizes) {
    struct Case {
        ScreenFrame in, out;
    };
    const Case cases[] = {
        {{10.4, 20.6, 100.2, 50.3}, {10, 21, 101, 50}}, // width follows the rounded right edge 111
        {{0.5, 0.5, 1, 1}, {1, 1, 1, 1}},
        {{-0.5, -1.5, 3, 2}, {-1, -2, 4, 3}}, // halves away from zero
        {{2.5, 3.5, 0, 0}, {3, 4, 0, 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(c.in.rounded(), c.out);
    const ScreenFrame negative{10, 0, -4, 2};
    EXPECT_LT(negative.maxX(), negative.minX());
    EXPECT_EQ(negative.rounded(), (ScreenFrame{10, 0, -4, 2}));
}

TEST(ProcessRecords, roundTripAndAbsentOptionalsLeftOut) {
    const Proc full = fullProc();
    EXPECT_EQ(roundTrip(full), full);

    Proc bare{.pid = 1, .ppid = 0, .uid = 0, .name = "launchd", .path = "", .cpu = 0.25};
    const Json j = toJson(bare);
    for (const char* key : {"tty", "bundleID", "started", "cwd", "responsible", "exposedPorts"})
        EXPECT_FALSE(j.contains(key)) << key;
    EXPECT_EQ(roundTrip(bare), bare);
    Json noCpu = j;
    noCpu.erase("cpu");
    EXPECT_FALSE(decodes<Proc>(noCpu.dump()));
    Json nullTty = j;
    nullTty["tty"] = nullptr;
    EXPECT_EQ(decodeJson<Proc>(nullTty.dump()), bare);
    Json badPort = j;
    badPort["listenPorts"] = Json::array({70000});
    EXPECT_FALSE(decodes<Proc>(badPort.dump()));
}

TEST(ProcessRecords, appPolicyRawValues) {
    EXPECT_EQ(parseAppPolicy("accessory"), AppPolicy::accessory);
    EXPECT_EQ(parseAppPolicy("prohibited"), std::nullopt);
    const RunningApp app{
        .pid = 5, .name = "Mail", .bundlePath = "/Applications/Mail.app", .policy = AppPolicy::background};
    EXPECT_EQ(roundTrip(app), app);
    Json j = toJson(app);
    EXPECT_EQ(j["policy"], "background");
    j["policy"] = "prohibited";
    EXPECT_FALSE(decodes<RunningApp>(j.dump()));
}

TEST(ProcessRecords, equalityAndHashCoverEveryField) {
    const WindowInfo a{
        .id = 9, .pid = 3, .app = "Notes", .title = "t", .axSeen = true, .frame = ScreenFrame{1, 2, 3, 4}};
    WindowInfo b = a;
    b.axSeen = false;
    EXPECT_NE(a, b);
    const std::unordered_set<WindowInfo> set{a, b};
    EXPECT_EQ(set.size(), 2u);
    EXPECT_EQ(roundTrip(a), a);
    EXPECT_EQ(roundTrip(b), b);

    Proc p = fullProc(), q = fullProc();
    q.cpu += 0.001;
    EXPECT_NE(p, q);
    EXPECT_EQ(std::hash<Proc>{}(p), std::hash<Proc>{}(fullProc()));

    const Health h{.pressure = 0, .memUsed = 1, .memTotal = 2, .cpu = 0, .diskFree = -1, .diskTotal = 0};
    EXPECT_EQ(roundTrip(h), h);
}

TEST(BrowserRecords, tabKeyUsesTabIdOrWindowId) {
    EXPECT_EQ(tab("42").key(), "com.google.Chrome:42:https://example.com/a:b");
    EXPECT_EQ(tab(std::nullopt).key(), "com.google.Chrome:7:https://example.com/a:b");
    BrowserTab other = tab();
    other.index = 9;
    other.title = "changed";
    other.active = false;
    other.front = true;
    other.profile = BrowserProfile{"Default", "Me"};
    EXPECT_EQ(other.key(), tab().key());
    EXPECT_NE(other, tab());
}

TEST(BrowserRecords, restorableAddresses) {
    struct Case {
        const char* url;
        bool restorable;
    };
    const Case cases[] = {
        {"https://example.com", true},
        {"HTTP://EXAMPLE.COM/x", true},
        {"hTtPs://a.b", true},
        {"file:///Users/me/a.html", true},
        {"about:blank", true},
        {"ABOUT:BLANK", true},
        {"about:newtab", true},
        {"chrome://newtab/", true},
        {"chrome://new-tab-page/", true},
        {"favorites://", true},
        {"chrome://settings/", false},
        {"about:config", false},
        {"data:text/html,hi", false},
        {"not a url", false},
        {"", false},
        {"javascript:alert(1)", false},
        {"chrome://newtab", false},
    };
    for (const auto& c : cases) {
        BrowserTab t = tab();
        t.url = c.url;
        EXPECT_EQ(t.restorable(), c.restorable) << c.url;
    }
}

TEST(BrowserRecords, jsonFormOfTabsWindowsProfiles) {
    const BrowserTab bare = tab(std::nullopt);
    const Json j = toJson(bare);
    EXPECT_FALSE(j.contains("tabID"));
    EXPECT_FALSE(j.contains("profile"));
    EXPECT_TRUE(j.contains("front"));
    EXPECT_EQ(roundTrip(bare), bare);

    Json noFront = j;
    noFront.erase("front");
    EXPECT_EQ(decodeJson<BrowserTab>(noFront.dump())->front, false);
    noFront["front"] = nullptr;
    EXPECT_EQ(decodeJson<BrowserTab>(noFront.dump())->front, false);
    Json noActive = j;
    noActive.erase("active");
    EXPECT_FALSE(decodes<BrowserTab>(noActive.dump()));

    BrowserTab withProfile = tab();
    withProfile.profile = BrowserProfile{"Profile 1", "Work"};
    EXPECT_EQ(roundTrip(withProfile), withProfile);

    const BrowserWindow w{"com.apple.Safari", 3, BrowserWindow::frameFromBounds(100, 50, 900, 650), "Start"};
    EXPECT_EQ(w.frame, (ScreenFrame{100, 50, 800, 600}));
    EXPECT_EQ(roundTrip(w), w);
    EXPECT_FALSE(decodes<BrowserWindow>(R"({"browser":"b","windowID":1,"name":"n"})"));
    EXPECT_FALSE(decodes<BrowserProfile>(R"({"directory":"Default"})"));
    EXPECT_EQ(browserWindowKey("com.google.Chrome", -5), "com.google.Chrome:-5");
}

TEST(SpaceRecords, parseDisplaysAndSpaces) {
    const std::map<std::string, Spaces::Screen> screens{
        {"Main", {"Built-in", {0, 0, 1512, 982}}},
        {"UUID-2", {"Studio", {1512, 0, 2560, 1440}}},
    };
    const Json displays = Json::parse(R"([
        {"Current Space": {"ManagedSpaceID": 4}, "Spaces": [
            {"ManagedSpaceID": 3, "type": 0}, {"ManagedSpaceID": 4}, {"type": 4}, {"ManagedSpaceID": 5, "type": 4}]},
        {"Display Identifier": "UUID-2", "Current Space": {"ManagedSpaceID": 9}, "Spaces": [{"ManagedSpaceID": 9}]},
        {"Display Identifier": "UUID-3", "Current Space": {}, "Spaces": [{"ManagedSpaceID": 11, "type": "x"}]},
        {"Display Identifier": 5, "Spaces": "nope"},
        "junk"
    ])");
    const auto spaces = Spaces::parse(displays, screens);
    ASSERT_EQ(spaces.size(), 5u);
    EXPECT_EQ(spaces[0], (SpaceInfo{3, "Main", 0, false, "Built-in", ScreenFrame{0, 0, 1512, 982}}));
    EXPECT_EQ(spaces[1], (SpaceInfo{4, "Main", 0, true, "Built-in", ScreenFrame{0, 0, 1512, 982}}));
    EXPECT_EQ(spaces[2].id, 5);
    EXPECT_EQ(spaces[2].type, 4);
    EXPECT_EQ(spaces[3], (SpaceInfo{9, "UUID-2", 0, true, "Studio", ScreenFrame{1512, 0, 2560, 1440}}));
    EXPECT_EQ(spaces[4], (SpaceInfo{11, "UUID-3", 0, false, std::nullopt, std::nullopt}));
    EXPECT_TRUE(Spaces::parse(Json::array(), screens).empty());
    EXPECT_TRUE(Spaces::parse(Json::object(), screens).empty());

    const Json j = toJson(spaces[4]);
    EXPECT_FALSE(j.contains("displayName"));
    EXPECT_FALSE(j.contains("displayFrame"));
    EXPECT_EQ(roundTrip(spaces[4]), spaces[4]);
    EXPECT_EQ(roundTrip(spaces[0]), spaces[0]);
}

TEST(SnapshotRecord, roundTripsEveryField) {
    Snapshot s{.at = dateFromSeconds(1700000100),
               .me = 501,
               .frontPID = 42,
               .focusedWindow = 77,
               .procs = {fullProc()},
               .apps = {RunningApp{.pid = 42, .name = "Code"}},
               .windows = {WindowInfo{.id = 77, .pid = 42, .app = "Code", .title = "main.cpp"}},
               .ttyIdle = {{"ttys003", 12.0}},
               .health = Health{.pressure = 1, .memTotal = 16},
               .boot = dateFromSeconds(1699990000),
               .axTrusted = true,
               .session = 88,
               .tabs = {tab()},
               .spaces = std::vector<SpaceInfo>{SpaceInfo{.id = 1, .display = "Main", .current = true}},
               .windowSpaces = {{77, {1, 2}}},
               .automationDenied = {"com.apple.Safari"},
               .browserWindowOf = {{77, BrowserWindow{"com.google.Chrome", 7, {0, 0, 10, 10}, "w"}}},
               .trashReadable = false};
    const auto text = encodeRecord(s);
    const auto back = decodeJson<Snapshot>(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(encodeRecord(*back), text);
    EXPECT_EQ(back->windowSpaces, s.windowSpaces);
    EXPECT_EQ(back->browserWindowOf, s.browserWindowOf);
    EXPECT_EQ(back->trashReadable, false);
    EXPECT_NE(text.find(R"("windowSpaces":[77,[1,2]])"), std::string::npos);
}

TEST(SnapshotRecord, absentOptionalsAndFailures) {
    const Snapshot bare{.at = dateFromSeconds(0), .boot = dateFromSeconds(0)};
    const Json j = toJson(bare);
    for (const char* key : {"frontPID", "focusedWindow", "spaces", "trashReadable"})
        EXPECT_FALSE(j.contains(key));
    EXPECT_EQ(j.size(), 14u);
    const auto back = decodeJson<Snapshot>(j.dump());
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->frontPID || back->focusedWindow || back->spaces || back->trashReadable);
    EXPECT_TRUE(back->procs.empty() && back->windowSpaces.empty());

    Json noTty = j;
    noTty.erase("ttyIdle");
    EXPECT_FALSE(decodes<Snapshot>(noTty.dump()));
    Json textSession = j;
    textSession["session"] = "88";
    EXPECT_FALSE(decodes<Snapshot>(textSession.dump()));
    Json oddMap = j;
    oddMap["windowSpaces"] = Json::array({77});
    EXPECT_FALSE(decodes<Snapshot>(oddMap.dump()));
    Json badProc = j;
    badProc["procs"] = Json::array({Json::object()});
    EXPECT_FALSE(decodes<Snapshot>(badProc.dump()));
}

TEST(ActionRecord, identifiers) {
    const auto disk = [](std::optional<DiskRule> r) { return DiskJob::make(r, {}, {}, 0, false); };
    struct Case {
        Action action;
        std::string id;
    };
    const Case cases[] = {
        {{.rule = Rule::window, .kind = ActionKind::closeWindow, .pid = 424, .windowID = 77},
         "window:424:77"},
        {{.rule = Rule::appUnused, .kind = ActionKind::quitApp, .pid = 311}, "appUnused:311:0"},
        {{.rule = Rule::tab, .kind = ActionKind::closeTab, .pid = 900, .tab = tab()},
         "tab:900:0:com.google.Chrome:42:https://example.com/a:b"},
        {{.rule = Rule::browserWindow,
          .kind = ActionKind::closeBrowserWindow,
          .pid = 900,
          .tab = tab(std::nullopt)},
         "browserWindow:900:0:com.google.Chrome:7:https://example.com/a:b"},
        {{.rule = Rule::disk, .kind = ActionKind::cleanDisk, .pid = 0, .disk = disk(DiskRule::downloads)},
         "disk:0:0:downloads"},
        {{.rule = Rule::disk, .kind = ActionKind::cleanDisk, .pid = 0, .disk = disk(std::nullopt)},
         "disk:0:0:picked"},
        {{.rule = Rule::disk,
          .kind = ActionKind::cleanDisk,
          .pid = 1,
          .windowID = 4294967295u,
          .tab = tab(),
          .disk = disk(DiskRule::logs)},
         "disk:1:4294967295:com.google.Chrome:42:https://example.com/a:b:logs"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.action.id(), c.id);

    Action a = cases[0].action, b = a;
    b.reason = "other";
    b.kind = ActionKind::quitApp;
    EXPECT_EQ(a.id(), b.id());
    EXPECT_NE(a, b);
}

TEST(ActionRecord, jsonForm) {
    const Action minimal{.rule = Rule::background,
                         .kind = ActionKind::stopProcess,
                         .pid = 5,
                         .target = "t",
                         .reason = "r",
                         .memory = 9};
    const Json j = toJson(minimal);
    std::vector<std::string> keys;
    for (const auto& [k, v] : j.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"kind", "memory", "pid", "reason", "rule", "target"}));
    EXPECT_EQ(roundTrip(minimal), minimal);

    Json badKind = j;
    badKind["kind"] = "explode";
    EXPECT_FALSE(decodes<Action>(badKind.dump()));
    Json noMemory = j;
    noMemory.erase("memory");
    EXPECT_FALSE(decodes<Action>(noMemory.dump()));

    const Action full{.rule = Rule::session,
                      .kind = ActionKind::stopProcess,
                      .pid = 7,
                      .windowID = 3,
                      .target = "zsh",
                      .reason = "idle",
                      .memory = 1,
                      .path = "/bin/zsh",
                      .started = dateFromSeconds(1700000000),
                      .tty = "ttys001",
                      .minIdle = 3600.5,
                      .tab = tab(),
                      .windowTabs = std::vector<BrowserTab>{tab(), tab(std::nullopt)},
                      .closeShown = true,
                      .quitNow = false,
                      .disk = DiskJob::make(DiskRule::builds, {DiskItem{"/p/build", "/p", 10, "/p", "p"}},
                                            {{"/usr/bin/git", "status"}}, 10, false)};
    EXPECT_EQ(roundTrip(full), full);
    Json badJob = toJson(full);
    badJob["disk"].erase("trash");
    EXPECT_FALSE(decodes<Action>(badJob.dump()));
    EXPECT_EQ(allCases<Rule>().front(), Rule::window);
    EXPECT_EQ(allCases<Rule>().back(), Rule::disk);
}

// The large fields an action rarely carries live on the heap; copies must still be values of their own.
TEST(ActionRecord, boxedFieldsCopyAndCompareAsValues) {
    Action a{.pid = 1, .tty = "pts/3", .disk = DiskJob::make(DiskRule::builds, {}, {}, 10, false)};
    Action b = a;
    EXPECT_EQ(b, a);
    EXPECT_EQ(b.hash(), a.hash());
    b.disk->bytes = 11;
    *b.tty = "pts/4";
    EXPECT_EQ(a.disk->bytes, 10);
    EXPECT_EQ(a.tty, "pts/3");
    EXPECT_NE(b, a);

    b = a; // assigning over a held value
    EXPECT_EQ(b, a);
    b.disk.reset();
    b.tty = std::nullopt;
    EXPECT_NE(b, a);
    EXPECT_EQ(b, (Action{.pid = 1}));
    EXPECT_EQ(b.hash(), (Action{.pid = 1}).hash());
    EXPECT_NE(b.hash(), a.hash());

    Action moved = std::move(a);
    EXPECT_EQ(moved.tty.value_or(""), "pts/3");
    const std::optional<std::string> plain = moved.tty;
    EXPECT_EQ(plain, "pts/3");
}

TEST(DiskRecords, jobConstructorAndJson) {
    const DiskItem item{"/a", "/", 5};
    struct Case {
        std::optional<DiskRule> rule;
        bool trash, expected;
    };
    const Case cases[] = {{DiskRule::caches, false, false},
                          {DiskRule::caches, true, true},
                          {DiskRule::downloads, false, true},
                          {std::nullopt, false, true}};
    for (const auto& c : cases) {
        const auto job = DiskJob::make(c.rule, {item, item}, {}, 77, c.trash);
        EXPECT_EQ(job.trash, c.expected);
        EXPECT_EQ(job.count, 2);
        EXPECT_EQ(job.bytes, 77);
        EXPECT_EQ(roundTrip(job), job);
    }
    const Json j = toJson(DiskJob::make(std::nullopt, {}, {}, 0, false));
    EXPECT_FALSE(j.contains("rule"));
    EXPECT_FALSE(
        decodes<DiskJob>(R"({"rule":"nope","items":[],"commands":[],"bytes":0,"count":0,"trash":true})"));
    EXPECT_FALSE(decodes<DiskItem>(R"({"path":"/a","bytes":1})"));
    EXPECT_FALSE(toJson(item).contains("gitRepo"));
    const auto order = allCases<DiskRule>();
    EXPECT_EQ(order.size(), 10u);
    EXPECT_EQ(toRaw(order[2]), "derivedData");
    EXPECT_EQ(toRaw(order[9]), "libraries");
}

TEST(DiskRecords, semver) {
    using V = std::vector<std::int64_t>;
    struct Case {
        const char* text;
        V parts;
    };
    const Case cases[] = {
        {"v18.17.0", {18, 17, 0}},
        {"vv20.1", {20, 1}},
        {"1..2.", {1, 2}},
        {"", {}},
        {"v.v.", {}},
        {"1.vv.2", {1, 2}},
        {"V1.2", {0, 2}},
        {"v1.x.3", {1, 0, 3}},
        {"+5.-3", {5, -3}},
        {"1.99999999999999999999", {1, 0}},
        {"1.2rc", {1, 0}},
        {"v", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(DiskScanner::semver(c.text), c.parts) << c.text;
}

TEST(ModeRecords, rawValues) {
    EXPECT_EQ(parseRunMode("held"), RunMode::held);
    EXPECT_EQ(parseRunMode("Held"), std::nullopt);
    EXPECT_EQ(toRaw(RunMode::cancelled), "cancelled");
    EXPECT_THROW(jsonio::dec<RunMode>(Json("skipped")), JsonDecodeError);
    const ProxyRules rules{{"*.example.com"}, {"bank.com"}};
    EXPECT_EQ(rules, (ProxyRules{{"*.example.com"}, {"bank.com"}}));
}
