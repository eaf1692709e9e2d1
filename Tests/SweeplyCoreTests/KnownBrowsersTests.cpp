#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "Browser/KnownBrowsers.hpp"
#include "Engine/Planner.hpp"
#include "Model/Config.hpp"

using namespace sweeply;
namespace fs = std::filesystem;

TEST(KnownBrowsersTable, idsAndExecutables) {
    struct Case {
        std::string executable;
        const char* id; // nullptr: not a browser
    };
    const Case cases[] = {
        {"/usr/lib/chromium/chromium", "chromium"}, // the real binary behind Debian's launcher script
        {"/usr/bin/chromium", "chromium"},
        {"/usr/lib/chromium/chromium (deleted)", "chromium"}, // replaced by an upgrade while running
        {"/opt/google/chrome/chrome", "google-chrome"},
        {"/opt/google/chrome-beta/chrome", "google-chrome-beta"},
        {"/opt/brave.com/brave/brave", "brave-browser"},
        {"/opt/microsoft/msedge/msedge", "microsoft-edge"},
        {"/opt/vivaldi/vivaldi-bin", "vivaldi-stable"},
        {"/usr/lib/firefox/firefox", "firefox"},
        {"/usr/lib/firefox-esr/firefox-esr", "firefox-esr"},
        {"/usr/lib/chromium/chromium-helper", nullptr},
        {"/home/ann/bin/chromium", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.executable);
        const auto* b = browserForExecutable(c.executable);
        if (!c.id) {
            EXPECT_EQ(b, nullptr);
            continue;
        }
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->id, c.id);
        EXPECT_EQ(knownBrowser(c.id), b);
    }

    // Every id is unique, every binary names one browser, and the planner treats each as a browser.
    for (const auto& b : knownBrowsers()) {
        EXPECT_EQ(knownBrowser(b.id), &b);
        for (const auto bin : b.binaries) EXPECT_EQ(browserForExecutable(bin), &b) << bin;
        EXPECT_TRUE(Planner::browsers().contains(std::string(b.id))) << b.id;
    }
    EXPECT_EQ(knownBrowser("chromium")->family, BrowserFamily::chromium);
    EXPECT_EQ(knownBrowser("firefox-esr")->family, BrowserFamily::firefox);
}

TEST(KnownBrowsersTable, storedIdsStayReadable) {
    // Ids stored by settings from elsewhere are still browsers, and never break a lookup.
    for (const auto id : storedBrowserIDs()) {
        EXPECT_TRUE(Planner::browsers().contains(std::string(id)));
        EXPECT_EQ(knownBrowser(id), nullptr);
    }
    EXPECT_EQ(browserStandingFor("com.google.Chrome")->id, "google-chrome");
    EXPECT_EQ(browserStandingFor("com.google.Chrome.canary")->id, "google-chrome-canary");
    EXPECT_EQ(browserStandingFor("com.apple.Safari"), nullptr);
    EXPECT_EQ(browserStandingFor("chromium")->id, "chromium");
    EXPECT_EQ(browserDisplayName("chromium"), "Chromium");
    EXPECT_EQ(browserDisplayName("firefox-esr"), "Firefox ESR");
    EXPECT_EQ(browserDisplayName("com.google.Chrome"), "Google Chrome");
    EXPECT_EQ(browserDisplayName("org.example.Other"), "org.example.Other");

    // A stored list with foreign and unknown ids decodes as it stands, without an issue.
    const auto c = Config::decode(R"({"learningUntil":"2026-01-01T00:00:00Z",)"
                                  R"("browsers":["com.google.Chrome","com.apple.Safari","nope","chromium"]})");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->browsers, (std::vector<std::string>{"com.google.Chrome", "com.apple.Safari", "nope", "chromium"}));
    EXPECT_FALSE(c->decodeIssues);
}

TEST(KnownBrowsersTable, configFolders) {
    EXPECT_EQ(browserConfigFolder(*knownBrowser("chromium"), "/home/ann"), "/home/ann/.config/chromium");
    EXPECT_EQ(browserConfigFolder(*knownBrowser("brave-browser"), "/home/ann", "/x/conf"),
              "/x/conf/BraveSoftware/Brave-Browser");
    EXPECT_EQ(browserConfigFolder(*knownBrowser("vivaldi-stable"), "/home/ann"), "/home/ann/.config/vivaldi");
    // Firefox keeps its profiles under the home folder whatever $XDG_CONFIG_HOME says.
    EXPECT_EQ(browserConfigFolder(*knownBrowser("firefox-esr"), "/home/ann", "/x/conf"),
              "/home/ann/.mozilla/firefox");
}

TEST(KnownBrowsersInstalled, desktopEntryOrBinary) {
    const fs::path root = fs::temp_directory_path() / ("known-browsers-" + std::to_string(::getpid()));
    fs::remove_all(root);
    const auto touch = [&](const fs::path& p) {
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "x";
    };
    const BrowserInstallPlaces places{{(root / "share/applications").string(), (root / "home/applications").string()},
                                      root.string()};
    EXPECT_TRUE(installedBrowsers(places).empty()); // no folders at all: nothing, no error

    touch(root / "home/applications/firefox-esr.desktop");     // the user's own entry
    touch(root / "usr/lib/chromium/chromium");                 // a binary without an entry
    touch(root / "share/applications/brave-browser.desktop");  // a system entry
    touch(root / "share/applications/org.example.web.desktop"); // not a browser we know
    fs::create_directories(root / "opt/google/chrome/chrome");  // a folder is not a program
    touch(root / "usr/bin/firefox");                            // Firefox ESR's wrapper script, not Firefox
    EXPECT_EQ(installedBrowsers(places), (std::vector<std::string>{"chromium", "brave-browser", "firefox-esr"}));
    fs::remove_all(root);
}
