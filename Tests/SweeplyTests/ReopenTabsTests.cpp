#include <gtest/gtest.h>

#include "Panes/Windows/ReopenTabs.hpp"

using namespace sweeply;

namespace {

const std::string chrome = "com.google.Chrome";
const std::string canary = "com.google.Chrome.canary";
const std::string safari = "com.apple.Safari";
const std::string firefox = "firefox-esr";

struct Launch {
    std::string program;
    std::vector<std::string> args;
    bool operator==(const Launch&) const = default;
};

// Installed programs by browser id, a default browser, Chrome's known profiles, and every start it was asked for.
struct RecordingWorkspace {
    std::map<std::string, std::string> installed{
        {chrome, "/usr/bin/google-chrome"}, {safari, ""}, {firefox, "/usr/lib/firefox-esr/firefox-esr"}};
    std::optional<std::string> defaultBrowser = "/usr/bin/firefox";
    BrowserProfiles::Names known{{"Default", "Me"}, {"Profile 2", "Work"}};
    std::set<std::string> failing; // programs that cannot be started
    std::vector<Launch> launches;

    ReopenWorkspace workspace() {
        ReopenWorkspace ws;
        ws.application = [this](const std::string& b) -> std::optional<std::string> {
            auto it = installed.find(b);
            if (it == installed.end() || it->second.empty()) return std::nullopt;
            return it->second;
        };
        ws.defaultBrowser = [this] { return defaultBrowser; };
        ws.knownProfiles = [this](const std::string& b) {
            return BrowserTabsSection::profileBrowsers().contains(b) ? known : BrowserProfiles::Names{};
        };
        ws.launch = [this](const std::string& p, const std::vector<std::string>& a) {
            launches.push_back({p, a});
            return !failing.contains(p);
        };
        return ws;
    }
};

int serial = 0;
ClosedTab entry(const std::string& browser, const std::string& url, std::optional<std::string> group = std::nullopt,
                std::optional<BrowserProfile> profile = std::nullopt) {
    return ClosedTab{.id = "ID-" + std::to_string(++serial),
                     .browser = browser,
                     .url = url,
                     .title = "t",
                     .profile = std::move(profile),
                     .group = std::move(group)};
}

const BrowserProfile work{"Profile 2", "Work"};
const BrowserProfile gone{"Profile 9", "Old"};

} // namespace

TEST(ReopenWebURL, onlyParsedWebAddressesAreReopenable) {
    struct Case {
        const char* url;
        std::optional<const char*> absolute;
    };
    const Case cases[] = {
        {"https://example.com/a?b=1#c", "https://example.com/a?b=1#c"},
        {"HTTP://Example.com/x", "http://example.com/x"},
        {"https://example.com/a b", std::nullopt}, // a browser reports addresses encoded
        {"https://example.com/a%20b", "https://example.com/a%20b"},
        {"file:///home/me/page.html", "file:///home/me/page.html"},
        {"FILE:///home/me/a%20b.html", "file:///home/me/a%20b.html"},
        {"chrome://settings", std::nullopt},
        {"about:blank", std::nullopt},
        {"javascript:alert(1)", std::nullopt},
        {"--incognito", std::nullopt},
        {"--user-data-dir=/tmp/x https://example.com", std::nullopt},
        {"", std::nullopt},
        {"example.com", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto url = BrowserTabsSection::webURL(entry(chrome, c.url));
        ASSERT_EQ(url.has_value(), c.absolute.has_value()) << c.url;
        if (url) EXPECT_EQ(url->toString(QUrl::FullyEncoded).toStdString(), *c.absolute) << c.url;
    }
}

TEST(ReopenLaunchPlan, followsTheProfileAndWindowTable) {
    using Args = std::optional<std::vector<std::string>>;
    const BrowserProfiles::Names known{{"Profile 2", "Work"}};
    const std::vector<std::string> one{"https://a/"}, two{"https://a/", "https://b/"};
    struct Case {
        std::optional<BrowserProfile> profile;
        const BrowserProfiles::Names& known;
        bool newWindow;
        const std::vector<std::string>& urls;
        Args out;
    };
    const BrowserProfiles::Names none;
    const Case cases[] = {
        {work, known, false, two, std::vector<std::string>{"--profile-directory=Profile 2", "https://a/", "https://b/"}},
        {work, known, true, one, std::vector<std::string>{"--profile-directory=Profile 2", "https://a/"}},
        {work, known, true, two,
         std::vector<std::string>{"--profile-directory=Profile 2", "--new-window", "https://a/", "https://b/"}},
        {gone, known, false, two, std::nullopt},
        {gone, known, true, one, std::nullopt},
        {gone, known, true, two, std::vector<std::string>{"--new-window", "https://a/", "https://b/"}},
        {work, none, true, two, std::vector<std::string>{"--new-window", "https://a/", "https://b/"}},
        {std::nullopt, known, false, two, std::nullopt},
        {std::nullopt, known, true, one, std::nullopt},
        {std::nullopt, known, true, two, std::vector<std::string>{"--new-window", "https://a/", "https://b/"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BrowserTabsSection::launchPlan(c.urls, c.profile, c.known, c.newWindow), c.out)
            << (c.profile ? c.profile->directory : "no profile") << " newWindow " << c.newWindow << " urls "
            << c.urls.size();
}

TEST(ReopenHandOver, startsBrowsersWithExactArgumentVectors) {
    struct Case {
        const char* name;
        std::vector<ClosedTab> tabs;
        bool newWindow;
        int count;
        std::vector<Launch> launches;
    };
    const Case cases[] = {
        {"Chrome window with a known profile: one launch",
         {entry(chrome, "https://a/", "G", work), entry(chrome, "https://b/", "G", work)},
         true,
         2,
         {{"/usr/bin/google-chrome", {"--profile-directory=Profile 2", "--new-window", "https://a/", "https://b/"}}}},
        {"single Chrome tab with a known profile: no new window",
         {entry(chrome, "https://a/", std::nullopt, work)},
         false,
         1,
         {{"/usr/bin/google-chrome", {"--profile-directory=Profile 2", "https://a/"}}}},
        {"single Chrome tab whose profile Chrome no longer lists: the address alone",
         {entry(chrome, "https://a/", std::nullopt, gone)},
         false,
         1,
         {{"/usr/bin/google-chrome", {"https://a/"}}}},
        {"Chrome window without a known profile",
         {entry(chrome, "https://a/"), entry(chrome, "https://b/")},
         true,
         2,
         {{"/usr/bin/google-chrome", {"--new-window", "https://a/", "https://b/"}}}},
        {"Safari window: tab by tab through the default browser, never --new-window",
         {entry(safari, "https://a/"), entry(safari, "http://b/")},
         true,
         2,
         {{"/usr/bin/firefox", {"https://a/"}}, {"/usr/bin/firefox", {"http://b/"}}}},
        {"hostile and browser-page addresses never reach a program and are not counted",
         {entry(chrome, "--incognito", "G", work), entry(chrome, "javascript:alert(1)", "G", work),
          entry(chrome, "https://ok/", "G", work), entry(chrome, "file:///home/me/a.html", "G", work),
          entry(chrome, "chrome://flags", "G", work)},
         true,
         2,
         {{"/usr/bin/google-chrome",
           {"--profile-directory=Profile 2", "--new-window", "https://ok/", "file:///home/me/a.html"}}}},
        {"a local file never goes to the desktop's web handler",
         {entry(safari, "file:///home/me/a.html"), entry(safari, "https://a/")},
         true,
         1,
         {{"/usr/bin/firefox", {"https://a/"}}}},
        {"Firefox window: its addresses together, which Firefox opens in a new window",
         {entry(firefox, "https://a/", "F"), entry(firefox, "javascript:x", "F"), entry(firefox, "http://b/", "F")},
         true,
         2,
         {{"/usr/lib/firefox-esr/firefox-esr", {"https://a/", "http://b/"}}}},
        {"single Firefox tab: goes where Firefox puts it",
         {entry(firefox, "https://a/")},
         false,
         1,
         {{"/usr/lib/firefox-esr/firefox-esr", {"https://a/"}}}},
        {"nothing reopenable: nothing started", {entry(chrome, "--incognito"), entry(safari, "about:blank")}, true, 0, {}},
        {"Canary not installed: its web addresses go to the default browser",
         {entry(canary, "https://a/", "G", work), entry(canary, "https://b/", "G", work)},
         true,
         2,
         {{"/usr/bin/firefox", {"https://a/"}}, {"/usr/bin/firefox", {"https://b/"}}}},
    };
    for (const auto& c : cases) {
        RecordingWorkspace rec;
        EXPECT_EQ(BrowserTabsSection::handOver(c.tabs, c.newWindow, rec.workspace()), c.count) << c.name;
        EXPECT_EQ(rec.launches, c.launches) << c.name;
    }
}

TEST(ReopenHandOver, countsOnlyProgramsThatStarted) {
    RecordingWorkspace rec;
    rec.defaultBrowser.reset();
    EXPECT_EQ(BrowserTabsSection::handOver({entry(safari, "https://a/")}, false, rec.workspace()), 0)
        << "no browser installed and no default browser";
    EXPECT_TRUE(rec.launches.empty());

    RecordingWorkspace broken;
    broken.failing = {"/usr/bin/google-chrome"};
    const std::vector<ClosedTab> window{entry(chrome, "https://a/", "G", work), entry(chrome, "https://b/", "G", work)};
    EXPECT_EQ(BrowserTabsSection::handOver(window, true, broken.workspace()), 0);
    // The window launch failed, then each address was tried on its own; none of them is counted.
    EXPECT_EQ(broken.launches.size(), 3u);
}

TEST(ReopenBatches, groupsWindowsAtTheirFirstEntry) {
    const auto a = entry(chrome, "https://a/", "W"), b = entry(chrome, "https://b/"), c = entry(chrome, "https://c/", "W"),
               d = entry(chrome, "https://d/", "lonely");
    const auto out = ClosedTabsSection::batches({a, b, c, d});
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0], (std::vector<ClosedTab>{a, c}));
    EXPECT_EQ(out[1], std::vector<ClosedTab>{b});
    EXPECT_EQ(out[2], std::vector<ClosedTab>{d}) << "a group seen once is a tab of its own";
}

TEST(ReopenRestore, bulkOpensOldestFirstAndReportsShortfalls) {
    // Newest first, as the list holds them: two singles around a closed window of three.
    const auto s1 = entry(chrome, "https://s1/"), w3 = entry(chrome, "https://w3/", "W", work),
               w2 = entry(chrome, "https://w2/", "W", work), w1 = entry(chrome, "https://w1/", "W", work),
               s2 = entry(safari, "https://s2/");
    RecordingWorkspace rec;
    const auto r = ClosedTabsSection::restore({s1, w3, w2, w1, s2}, rec.workspace());
    EXPECT_EQ(r, (ClosedTabsSection::Report{"Restored 5 tabs", false}));
    const std::vector<Launch> expected{
        {"/usr/bin/firefox", {"https://s2/"}},
        {"/usr/bin/google-chrome", {"--profile-directory=Profile 2", "--new-window", "https://w1/", "https://w2/", "https://w3/"}},
        {"/usr/bin/google-chrome", {"https://s1/"}},
    };
    EXPECT_EQ(rec.launches, expected);

    RecordingWorkspace partial;
    partial.failing = {"/usr/bin/firefox"};
    EXPECT_EQ(ClosedTabsSection::restore({s1, w3, w2, w1, s2}, partial.workspace()),
              (ClosedTabsSection::Report{"Restored 4 of 5 tabs; no browser could open the rest", true}));
}

TEST(ReopenRestore, windowAndSingleTabTexts) {
    RecordingWorkspace rec;
    const auto ws = rec.workspace();
    EXPECT_EQ(ClosedTabsSection::restoreWindow({entry(chrome, "https://a/", "G"), entry(chrome, "chrome://x", "G")}, ws),
              (ClosedTabsSection::Report{"Restored 1 tab", false}));
    EXPECT_EQ(ClosedTabsSection::restoreWindow({entry(chrome, "https://a/", "G"), entry(chrome, "file:///x", "G")}, ws),
              (ClosedTabsSection::Report{"Restored 2 tabs", false}));
    EXPECT_EQ(ClosedTabsSection::restoreWindow({entry(chrome, "about:blank", "G")}, ws),
              (ClosedTabsSection::Report{"No browser could open these tabs", true}));
    EXPECT_EQ(ClosedTabsSection::restoreTab(entry(safari, "https://a/"), ws),
              (ClosedTabsSection::Report{"Restored 1 tab", false}));
    EXPECT_EQ(ClosedTabsSection::restoreTab(entry(safari, "--incognito"), ws),
              (ClosedTabsSection::Report{"No browser could open this tab", true}));
}

TEST(ReopenDesktop, defaultHandlerComesFromTheDefaultsGroupOnly) {
    const std::string list = "[Added Associations]\n"
                             "x-scheme-handler/https=evil.desktop;\n"
                             "# comment\n"
                             "[Default Applications]\n"
                             "text/html=chromium.desktop\n"
                             " x-scheme-handler/https = firefox-esr.desktop;chromium.desktop;junk\n";
    EXPECT_EQ(Reopen::defaultHandlers(list, "x-scheme-handler/https"),
              (std::vector<std::string>{"firefox-esr", "chromium"}));
    EXPECT_TRUE(Reopen::defaultHandlers("", "x-scheme-handler/https").empty());
}

TEST(ReopenDesktop, browserIdsStandForTheirLinuxPrograms) {
    EXPECT_EQ(Reopen::programIDs(chrome).front(), "google-chrome");
    EXPECT_TRUE(Reopen::programIDs(safari).empty());
    EXPECT_EQ(Reopen::programIDs("firefox"), std::vector<std::string>{"firefox"});
    EXPECT_EQ(Reopen::programIDs("chromium"), std::vector<std::string>{"chromium"});
    EXPECT_EQ(Reopen::profileFolder("chromium-browser"), "chromium");
    EXPECT_EQ(Reopen::profileFolder("chromium"), "chromium");
    EXPECT_EQ(Reopen::profileFolder("brave-browser"), "BraveSoftware/Brave-Browser");
    EXPECT_EQ(Reopen::profileFolder("vivaldi-stable"), "vivaldi");
    EXPECT_EQ(Reopen::profileFolder("firefox"), std::nullopt) << "only Chromium-family programs take a profile folder";
    EXPECT_EQ(Reopen::profileFolder("firefox-esr"), std::nullopt);
    EXPECT_TRUE(BrowserTabsSection::profileBrowsers().contains("chromium"));
    EXPECT_TRUE(BrowserTabsSection::profileBrowsers().contains("microsoft-edge"));
    EXPECT_FALSE(BrowserTabsSection::profileBrowsers().contains("firefox-esr"));
}

TEST(ReopenDesktop, onlyKnownBrowsersEntriesAreStarted) {
    // A closed-tabs record is a file the user's own programs can write: its browser field must not
    // pick any desktop entry there is.
    struct Case {
        std::string browser;
        std::vector<std::string> ids;
    };
    const Case cases[] = {
        {"firefox-esr", {"firefox-esr"}},
        {"brave-browser", {"brave-browser"}},
        {"debian-xterm", {}},
        {"org.gnome.Terminal", {}},
        {"../../../usr/share/applications/debian-xterm", {}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(Reopen::programIDs(c.browser), c.ids) << c.browser;
}

TEST(ReopenHandOver, linuxBrowsersByTheirEntryIds) {
    RecordingWorkspace rec;
    rec.installed = {{"chromium", "/usr/bin/chromium"}, {"firefox-esr", "/usr/bin/firefox-esr"}};
    const auto ws = rec.workspace();
    // Chromium takes its listed profile and the window in one start; the option-like entry never gets through.
    EXPECT_EQ(BrowserTabsSection::handOver({entry("chromium", "https://a/", "G", work),
                                            entry("chromium", "--user-data-dir=/tmp/x", "G", work),
                                            entry("chromium", "file:///srv/b.html", "G", work)},
                                           true, ws),
              2);
    // Firefox gets no Chromium switches: the window's addresses in one start, which it opens as a new window.
    EXPECT_EQ(BrowserTabsSection::handOver({entry("firefox-esr", "https://c/", "H", work),
                                            entry("firefox-esr", "http://127.0.0.1:8080/d", "H", work)},
                                           true, ws),
              2);
    EXPECT_EQ(rec.launches,
              (std::vector<Launch>{
                  {"/usr/bin/chromium", {"--profile-directory=Profile 2", "--new-window", "https://a/", "file:///srv/b.html"}},
                  {"/usr/bin/firefox-esr", {"https://c/", "http://127.0.0.1:8080/d"}}}));
}
