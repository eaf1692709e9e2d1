#include <gtest/gtest.h>

#include <string>

#include "DesktopEntries.hpp"

using namespace sweeply;

// A running browser is named by its desktop-entry id even where a launcher script stands in the
// entry's Exec= line, or web-app entries start the same program; its name is the table's, as every pane
// and log shows it, whatever the entry's Name= says.
TEST(AppIdentityBrowsers, realBinaryBehindALauncherIsTheBrowser) {
    const AppIdentity id({{"chrome-abc-Default", "Mail", "/opt/google/chrome/google-chrome"},
                          {"chromium", "Chromium Web Browser", "/usr/bin/chromium"},
                          {"google-chrome", "Google Chrome", "/usr/bin/google-chrome-stable"},
                          {"other", "Other", "/usr/lib/other/other-launcher"}},
                         {}, "/home/ann");
    struct Case {
        std::string exe;
        std::optional<std::string> bundleID, name;
    };
    const Case cases[] = {
        {"/usr/lib/chromium/chromium", "chromium", "Chromium"},                   // Debian's launcher script
        {"/opt/google/chrome/chrome", "google-chrome", "Google Chrome"},           // not the web-app entry
        {"/usr/lib/firefox-esr/firefox-esr", "firefox-esr", "Firefox ESR"},       // no entry: the table's name
        {"/usr/lib/other/other", std::nullopt, "other"},
    };
    for (const auto& c : cases) {
        const auto h = id.describe(5, c.exe, "other");
        EXPECT_EQ(h.bundleID, c.bundleID) << c.exe;
        EXPECT_EQ(h.localizedName, c.name) << c.exe;
    }
}
