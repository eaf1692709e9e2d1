#include <gtest/gtest.h>

#include "Model/BrowserProfiles.hpp"
#include "Model/BrowserWindows.hpp"

using namespace sweeply;

namespace {

const std::string chrome = "com.google.Chrome";

WindowInfo sys(std::uint32_t id, std::string title, ScreenFrame f = {100, 50, 800, 600},
               std::int32_t pid = 10) {
    return WindowInfo{
        .id = id, .pid = pid, .app = "Chrome", .title = std::move(title), .axSeen = true, .frame = f};
}
BrowserWindow own(std::int64_t id, std::string name, ScreenFrame f = {100, 50, 800, 600}) {
    return BrowserWindow{chrome, id, f, std::move(name)};
}
BrowserTab tabIn(std::int64_t window, std::int64_t index, std::string url) {
    return BrowserTab{.browser = chrome, .windowID = window, .index = index, .url = std::move(url)};
}

struct Scene {
    std::vector<WindowInfo> windows;
    std::vector<RunningApp> apps{RunningApp{.pid = 10, .bundleID = chrome, .name = "Chrome"}};
    std::map<std::uint32_t, std::vector<std::int64_t>> spaces;
    std::vector<BrowserWindow> own;
    std::vector<BrowserTab> tabs;

    std::map<std::uint32_t, std::int64_t> run() const {
        std::map<std::uint32_t, std::int64_t> out;
        for (const auto& [k, v] : BrowserWindows::match(windows, apps, spaces, own, tabs))
            out[k] = v.windowID;
        return out;
    }
};

using Pairs = std::map<std::uint32_t, std::int64_t>;

} // namespace

TEST(BrowserWindowFits, titlesAgainstNames) {
    struct Case {
        const char* title;
        const char* name;
        bool fits;
    };
    const Case cases[] = {
        {"Report", "Report", true},
        {"report", "Report", false},
        {"Report - Work", "Report", true},
        {"Report-Work", "Report", false},
        {"Quarterly report for the board", "Quarterly\u2026board", true},
        {"Quarterly report for the board - Work", "Quarterly\u2026board", true},
        {"Quarterly report for the boards", "Quarterly\u2026board", false},
        {"Quarterly", "Quarterly\u2026", false},
        {"report", "\u2026report", false},
        {"", "Report", false},
        {"Report", "", false},
        {"Report \u2026 more", "Report \u2026 more", true},
        {"Report \u2014 Mozilla Firefox", "Report", true}, // Firefox's separator
        {"Report\u2014Mozilla Firefox", "Report", false},
        {"Quarterly report for the board \u2014 Mozilla Firefox", "Quarterly\u2026board", true},
        {"Quarterly report for the boards \u2014 Mozilla Firefox", "Quarterly\u2026board", false},
        {"Quarterly board game for the board - Chromium", "Quarterly\u2026board", true}, // a later match
    };
    for (const auto& c : cases)
        EXPECT_EQ(BrowserWindows::fits(c.title, c.name), c.fits) << c.title << " / " << c.name;
}

TEST(BrowserWindowMatch, oneToOneBuckets) {
    Scene s;
    s.windows = {sys(1, "Report - Work")};
    s.spaces = {{1, {1}}};
    s.own = {own(501, "Report")};
    EXPECT_EQ(s.run(), (Pairs{{1, 501}}));
    s.windows[0].title = "";
    EXPECT_EQ(s.run(), (Pairs{{1, 501}}));
    s.windows[0].title = "Other";
    EXPECT_EQ(s.run(), Pairs{});

    // Frames are compared rounded by their edges.
    s.windows = {sys(1, "Report", {99.6, 50.5, 800, 600})};
    s.own = {own(501, "Report", {100, 51, 800, 600})};
    EXPECT_EQ(s.run(), (Pairs{{1, 501}}));
    s.windows = {sys(1, "Report", {100.4, 50.4, 800.2, 600.0})};
    s.own = {own(501, "Report", {100, 50, 800, 600})};
    EXPECT_EQ(s.run(), Pairs{});
}

TEST(BrowserWindowMatch, clientAreaInsideTheReportedBounds) {
    // The browser reports outer bounds; the window list gives the client area inside the window
    // manager's frame (a title bar on top, thin borders elsewhere).
    const ScreenFrame outer{100, 50, 800, 640};
    const ScreenFrame client{102, 82, 796, 606};
    Scene s;
    s.spaces = {{1, {1}}, {2, {1}}};
    s.windows = {sys(1, "Report - Chromium", client)};
    s.own = {own(501, "Report", outer)};
    EXPECT_EQ(s.run(), (Pairs{{1, 501}}));

    struct Case {
        const char* what;
        ScreenFrame client;
    };
    const Case unpaired[] = {
        {"title bar too tall", {102, 140, 796, 548}},
        {"wider than the bounds", {98, 82, 804, 606}},
        {"far off", {400, 300, 300, 200}},
    };
    for (const auto& c : unpaired) {
        s.windows = {sys(1, "Report - Chromium", c.client)};
        EXPECT_EQ(s.run(), Pairs{}) << c.what;
    }

    // Inside two reported windows: no telling which, so neither pairs by nearness.
    s.windows = {sys(1, "Report - Chromium", client)};
    s.own = {own(501, "Report", outer), own(502, "Report", {101, 51, 799, 639})};
    EXPECT_EQ(s.run(), Pairs{});
    // An exact place wins over a near one.
    s.windows = {sys(1, "Report - Chromium", client), sys(2, "Report - Chromium", {101, 51, 799, 639})};
    s.own = {own(501, "Report", outer), own(502, "Report", {101, 51, 799, 639})};
    EXPECT_EQ(s.run(), (Pairs{{2, 502}}));
}

TEST(BrowserWindowMatch, missingDataOrDoubtLeavesWindowsUnpaired) {
    Scene base;
    base.windows = {sys(1, "Report")};
    base.spaces = {{1, {1}}};
    base.own = {own(501, "Report")};
    ASSERT_EQ(base.run().size(), 1u);

    Scene twoCopies = base;
    twoCopies.apps.push_back(RunningApp{.pid = 11, .bundleID = chrome, .name = "Chrome"});
    EXPECT_TRUE(twoCopies.run().empty());
    Scene noFrame = base;
    noFrame.windows[0].frame.reset();
    EXPECT_TRUE(noFrame.run().empty());
    Scene noSpaces = base;
    noSpaces.spaces.clear();
    EXPECT_TRUE(noSpaces.run().empty());
    Scene emptySpaces = base;
    emptySpaces.spaces[1] = {};
    EXPECT_TRUE(emptySpaces.run().empty());
    Scene reportedTwice = base;
    reportedTwice.own.push_back(own(501, "Report"));
    EXPECT_TRUE(reportedTwice.run().empty());
}

TEST(BrowserWindowMatch, interchangeableWindowsPairInOrder) {
    Scene s;
    s.windows = {sys(1, "Start"), sys(2, "Start")};
    s.spaces = {{1, {4}}, {2, {4}}};
    s.own = {own(501, "Start"), own(502, "Start")};
    s.tabs = {tabIn(501, 2, "b"), tabIn(501, 1, "a"), tabIn(502, 1, "a"), tabIn(502, 2, "b")};
    EXPECT_EQ(s.run(), (Pairs{{1, 501}, {2, 502}}));

    Scene differentTabs = s;
    differentTabs.tabs.back().url = "c";
    EXPECT_TRUE(differentTabs.run().empty());
    Scene noTabs = s;
    noTabs.tabs.resize(2);
    EXPECT_TRUE(noTabs.run().empty());
    Scene differentSpaces = s;
    differentSpaces.spaces[2] = {5};
    EXPECT_TRUE(differentSpaces.run().empty());
    Scene countsDiffer = s;
    countsDiffer.windows.pop_back();
    EXPECT_TRUE(countsDiffer.run().empty());
}

TEST(BrowserWindowMatch, voidTitlesAndClashes) {
    // "Mail - Inbox" fits both names, so it is void: neither name pairs, although counts match.
    Scene s;
    s.windows = {sys(1, "Mail - Inbox"), sys(2, "Docs")};
    s.spaces = {{1, {1}}, {2, {1}}};
    s.own = {own(501, "Mail"), own(502, "Mail - Inbox")};
    EXPECT_TRUE(s.run().empty());
    s.own = {own(501, "Mail"), own(502, "Docs")};
    EXPECT_EQ(s.run(), (Pairs{{1, 501}, {2, 502}}));

    // One window number reported twice with two frames: both pairs claim it and both go.
    Scene clash;
    clash.windows = {sys(1, "A", {0, 0, 10, 10}), sys(1, "B", {50, 50, 10, 10})};
    clash.spaces = {{1, {1}}};
    clash.own = {own(501, "A", {0, 0, 10, 10}), own(502, "B", {50, 50, 10, 10})};
    EXPECT_TRUE(clash.run().empty());
}

TEST(BrowserProfilesTest, suffixesAndProfiles) {
    EXPECT_EQ(BrowserProfiles::suffix("Inbox - Google Chrome - Work", chrome), "Work");
    EXPECT_EQ(BrowserProfiles::suffix("A - Google Chrome - B - Google Chrome - Work", chrome), "Work");
    EXPECT_EQ(BrowserProfiles::suffix("Inbox - Google Chrome - ", chrome), std::nullopt);
    EXPECT_EQ(BrowserProfiles::suffix("Inbox - Google Chrome - Work", "com.apple.Safari"), std::nullopt);
    EXPECT_EQ(BrowserProfiles::suffix("Inbox - Chromium - Work", "chromium"), "Work");
    EXPECT_EQ(BrowserProfiles::suffix("Inbox - Google Chrome - Work", "google-chrome"), "Work");
    EXPECT_EQ(BrowserProfiles::suffix("Inbox \u2014 Mozilla Firefox", "firefox-esr"), std::nullopt);

    using N = BrowserProfiles::Names;
    struct Case {
        std::string suffix;
        N names, given;
        std::optional<BrowserProfile> expected;
    };
    const Case cases[] = {
        {"Work", {{"A", "Work"}, {"B", "Home"}}, {}, BrowserProfile{"A", "Work"}},
        {"Work", {{"A", "Work"}, {"B", "Work"}}, {}, std::nullopt},
        {"Ann (Work)", {{"A", "Work"}}, {}, BrowserProfile{"A", "Work"}},
        {"Ann", {}, {{"A", "Ann"}}, BrowserProfile{"A", "Ann"}},
        {"Ann", {{"A", "Personal"}}, {{"A", "Ann"}}, BrowserProfile{"A", "Ann"}},
        {"Ann", {{"B", "Ann"}}, {{"A", "Ann"}}, std::nullopt},
        {"Ann", {{"A", "Ann"}}, {{"A", "Ann"}}, BrowserProfile{"A", "Ann"}},
        {"", {{"A", ""}}, {}, std::nullopt},
        {"Work", {{"A", "work"}}, {}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BrowserProfiles::profile(c.suffix, c.names, c.given), c.expected) << c.suffix;
}

TEST(BrowserProfilesTest, localStateParsing) {
    const std::string state = R"({"profile":{"info_cache":{
        "Default":{"name":"ann","gaia_given_name":"Ann","is_using_default_name":false},
        "Profile 1":{"name":"Work","gaia_given_name":"Ann"},
        "Profile 2":{"name":"Person 2","gaia_given_name":"","gaia_name":"Ann Lee","is_using_default_name":true},
        "Profile 3":{"name":"Solo"},
        "Profile 4":{"name":7},
        "Profile 5":[]
    }}})";
    EXPECT_EQ(
        BrowserProfiles::infoCache(state),
        (BrowserProfiles::Names{
            {"Default", "ann"}, {"Profile 1", "Work"}, {"Profile 2", "Person 2"}, {"Profile 3", "Solo"}}));
    EXPECT_EQ(BrowserProfiles::givenNames(state),
              (BrowserProfiles::Names{{"Default", "Ann"}, {"Profile 2", "Ann Lee"}}));
    for (const char* bad : {"not json", "[1,2]", R"({"other":1})", R"({"profile":{"info_cache":[]}})", ""}) {
        EXPECT_TRUE(BrowserProfiles::infoCache(bad).empty()) << bad;
        EXPECT_TRUE(BrowserProfiles::givenNames(bad).empty()) << bad;
    }
    EXPECT_TRUE(BrowserProfiles::infoCache(std::string(17 * 1024 * 1024, ' ') + state).empty());
}

TEST(BrowserProfilesTest, firefoxProfilesIni) {
    const std::string ini = "[Install4F96D1932A9F858E]\nDefault=abcd.default-esr\n\n"
                            "[Profile1]\r\nName=work\r\nIsRelative=1\r\nPath=wxyz.work\r\n\n"
                            "[Profile0]\nName=default-esr\nIsRelative=1\nPath=abcd.default-esr\nDefault=1\n\n"
                            "[Profile2]\nName=no path\n\n"
                            "[Profile3]\nPath=/elsewhere/nameless\n"
                            "[General]\nStartWithLastProfile=1\nName=not a profile\nPath=x\n";
    EXPECT_EQ(BrowserProfiles::firefoxProfiles(ini),
              (BrowserProfiles::Names{{"abcd.default-esr", "default-esr"}, {"wxyz.work", "work"}}));
    for (const char* bad : {"", "not ini", "Name=a\nPath=b\n", "[Profile0\nName=a\nPath=b"})
        EXPECT_TRUE(BrowserProfiles::firefoxProfiles(bad).empty()) << bad;
}

TEST(BrowserProfilesTest, taggedSetsOrClearsEachTabsProfile) {
    const std::map<std::uint32_t, BrowserWindow> matched{
        {1, own(501, "x")}, {2, own(502, "y")}, {3, own(503, "z")}};
    const std::vector<WindowInfo> windows{sys(1, "Inbox - Google Chrome - Work"),
                                          sys(1, "ignored - Google Chrome - Home"), sys(2, "No marker here"),
                                          sys(3, "Mail - Google Chrome - Nobody")};
    BrowserTab stale = tabIn(504, 1, "u");
    stale.profile = BrowserProfile{"Old", "Old"};
    const std::vector<BrowserTab> tabs{tabIn(501, 1, "a"), tabIn(502, 1, "b"), tabIn(503, 1, "c"), stale};

    const std::map<std::string, BrowserProfiles::Names> one{{chrome, {{"A", "Work"}}}};
    auto out = BrowserProfiles::tagged(tabs, windows, matched, one, {});
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0].profile, (BrowserProfile{"A", "Work"})); // the first title of window 1 decides
    EXPECT_EQ(out[1].profile, (BrowserProfile{"A", "Work"})); // no marker: the only profile
    EXPECT_EQ(out[2].profile, std::nullopt);                  // a suffix naming nobody: no fall-back
    EXPECT_EQ(out[3].profile, std::nullopt);                  // window not matched: cleared
    EXPECT_EQ(out[3].url, "u");

    const std::map<std::string, BrowserProfiles::Names> two{{chrome, {{"A", "Work"}, {"B", "Home"}}}};
    out = BrowserProfiles::tagged(tabs, windows, matched, two, {});
    EXPECT_EQ(out[1].profile, std::nullopt);

    // A browser without a marker never gets a profile.
    BrowserTab safariTab{.browser = "com.apple.Safari", .windowID = 9, .index = 1, .url = "s"};
    const std::map<std::uint32_t, BrowserWindow> safari{{1, BrowserWindow{"com.apple.Safari", 9, {}, "n"}}};
    const std::map<std::string, BrowserProfiles::Names> safariNames{{"com.apple.Safari", {{"A", "Only"}}}};
    EXPECT_EQ(BrowserProfiles::tagged({safariTab}, windows, safari, safariNames, {})[0].profile,
              std::nullopt);
}
