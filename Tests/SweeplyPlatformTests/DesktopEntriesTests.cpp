#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "DesktopEntries.hpp"

using namespace sweeply;
namespace fs = std::filesystem;

TEST(DesktopEntryParse, nameAndProgramOfTheMainGroup) {
    struct Case {
        std::string text;
        std::optional<DesktopEntry> entry;
    };
    const Case cases[] = {
        {"[Desktop Entry]\nName=Files\nExec=nautilus --new-window %U\n",
         DesktopEntry{"x", "Files", "nautilus"}},
        {"# c\n[Desktop Entry]\nName = Spaced \nExec=\"/opt/My App/run\" %f\n",
         DesktopEntry{"x", "Spaced", "/opt/My App/run"}},
        {"[Desktop Entry]\nExec=env GDK_BACKEND=x11 LANG=C /opt/tool/tool\n",
         DesktopEntry{"x", {}, "/opt/tool/tool"}},
        // Keys of other groups (actions) and localized names do not count.
        {"[Desktop Action New]\nName=New\nExec=other\n[Desktop Entry]\nName[de]=Dateien\nName=Files\n",
         DesktopEntry{"x", "Files", {}}},
        {"[Desktop Entry]\nIcon=org.files\nIcon=second\nExec=files\n",
         DesktopEntry{"x", {}, "files", "org.files"}},
        {"[Desktop Entry]\nIcon=/opt/files/icon.png\n", DesktopEntry{"x", {}, {}, "/opt/files/icon.png"}},
        {"Name=Loose\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parseDesktopEntry(c.text, "x"), c.entry) << c.text;
}

// What runs an entry is an app, windows or not, only when the entry is one the user launches.
TEST(DesktopEntryParse, launchableAppsOnly) {
    struct Case {
        const char* keys;
        bool launchable;
    };
    const Case cases[] = {
        {"Type=Application\n", true},
        {"Type=Application\nNoDisplay=false\nTerminal=false\n", true},
        {"Type=Application\nNoDisplay=true\n", false}, // a handler or helper kept out of menus
        {"Type=Application\nHidden=true\n", false},    // deleted by the user
        {"Type=Application\nTerminal=true\n", false},  // runs inside a terminal
        {"Type=Link\nURL=https://example.org\n", false},
        {"", false}, // no type
    };
    for (const auto& c : cases) {
        const auto e = parseDesktopEntry(std::string("[Desktop Entry]\nName=A\nExec=a\n") + c.keys, "a");
        ASSERT_TRUE(e) << c.keys;
        EXPECT_EQ(e->launchable, c.launchable) << c.keys;
    }
    // Keys of another group do not count.
    EXPECT_FALSE(parseDesktopEntry("[Desktop Action X]\nType=Application\n[Desktop Entry]\nExec=a\n", "a")->launchable);
}

TEST(AppIdentityMatch, byProgramOrByItsApplicationFolder) {
    auto tmpl = (fs::temp_directory_path() / "sweeply-XXXXXX").string();
    const fs::path root = mkdtemp(tmpl.data());
    auto exe = [&](const fs::path& p) {
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "#!/bin/sh\n";
        fs::permissions(p, fs::perms::owner_all);
        return fs::canonical(p).string();
    };
    const auto browser = exe(root / "opt" / "browser" / "browser");
    const auto helper = exe(root / "opt" / "browser" / "browser-helper");
    const auto viewer = exe(root / "bin" / "viewer");
    const auto other = exe(root / "bin" / "other");
    const std::string home = (root / "home").string();
    AppIdentity id({{"org.browser", "Browser", browser},
                    {"viewer", "Viewer", "viewer"},
                    {"viewer-again", "Second", "viewer"},
                    {"broken", "Broken", "relative/path"}},
                   {(root / "nothing").string(), (root / "bin").string()}, home);

    EXPECT_EQ(id.entryFor(browser)->id, "org.browser");
    EXPECT_EQ(id.entryFor(helper)->id, "org.browser"); // shares the browser's own folder
    EXPECT_EQ(id.entryFor(viewer)->id, "viewer");      // found through the search path; first entry wins
    EXPECT_EQ(id.entryFor(other), nullptr);            // a shared bin folder says nothing

    struct Case {
        std::string exe;
        std::optional<std::string> folder;
    };
    const Case cases[] = {
        {"/opt/browser/browser", "/opt/browser"}, {"/usr/lib/firefox/firefox", "/usr/lib/firefox"},
        {"/usr/bin/vim", std::nullopt},           {"/usr/libexec/helper", std::nullopt},
        {"/usr/lib/tool", std::nullopt},          {"/opt/tool", std::nullopt}, // a top-level folder
        {home + "/script", std::nullopt},         {"tool", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(id.appFolder(c.exe), c.folder) << c.exe;

    EXPECT_EQ(id.describe(10, helper, "browser-helper"),
              (AppHandle{.pid = 10,
                         .bundleID = "org.browser",
                         .localizedName = "Browser",
                         .bundlePath = fs::path(browser).parent_path().string()}));
    EXPECT_EQ(id.describe(11, other, "other"), (AppHandle{.pid = 11, .localizedName = "other"}));
    EXPECT_EQ(id.describe(12, other, ""), (AppHandle{.pid = 12}));

    // Only a launchable entry makes its program an app without a window.
    AppIdentity launch({{.id = "org.browser", .exec = browser, .launchable = true},
                        {.id = "viewer", .exec = "viewer", .launchable = false}},
                       {(root / "bin").string()}, home);
    EXPECT_EQ(launch.appEntry(browser)->id, "org.browser");
    EXPECT_EQ(launch.appEntry(helper), nullptr); // named after the app, but not the app's own program
    EXPECT_EQ(launch.appEntry(viewer), nullptr);
    EXPECT_EQ(launch.appEntry(other), nullptr);
    fs::remove_all(root);
}

// A process is an app by the program its entry runs: Exec= or TryExec=, a launcher script followed to the
// program it hands over to, or a known browser's binary; a program that only shares the folder is not one.
TEST(AppIdentityMatch, appsByTheirOwnProgram) {
    auto tmpl = (fs::temp_directory_path() / "sweeply-XXXXXX").string();
    const fs::path root = mkdtemp(tmpl.data());
    auto file = [&](const fs::path& p, const std::string& text) {
        fs::create_directories(p.parent_path());
        std::ofstream(p) << text;
        fs::permissions(p, fs::perms::owner_all);
        return fs::canonical(p).string();
    };
    const auto binary = "\x7f" "ELF binary";
    const auto real = file(root / "lib" / "viewer" / "viewer", binary);
    const auto crash = file(root / "lib" / "viewer" / "crashhelper", binary);
    const auto launcher =
        file(root / "bin" / "viewer", "#!/bin/sh\nAPPNAME=viewer\nLIBDIR=\"" + (root / "lib").string() +
                                          "/$APPNAME\"\nif [ -n \"$X\" ]; then\n  exec /nowhere/x\nfi\n" +
                                          "exec ${LIBDIR}/$APPNAME --flag \"$@\"\n");
    const auto tried = file(root / "opt" / "tool" / "tool-bin", binary);
    const auto toolRun = file(root / "opt" / "tool" / "run", "#!/bin/sh\n\"$0\"-bin \"$@\"\n");
    AppIdentity ids({{.id = "viewer", .exec = launcher, .launchable = true},
                     {.id = "tool", .exec = toolRun, .launchable = true, .tryExec = tried},
                     {.id = "firefox-esr", .exec = "/nowhere/firefox-esr", .launchable = true}},
                    {}, (root / "home").string());
    struct Case {
        std::string exe;
        const char* entry;
    };
    const Case cases[] = {
        {real, "viewer"},                              // behind the launcher script
        {crash, nullptr},                              // beside it in the same folder
        {launcher, "viewer"},                          // the script itself
        {tried, "tool"},                               // TryExec=
        {toolRun, "tool"},                             // a script with no plain exec line is its own program
        {"/usr/lib/firefox-esr/firefox-esr", "firefox-esr"}, // a known browser's binary
        {"/usr/lib/firefox-esr/crashhelper", nullptr},
    };
    for (const auto& c : cases) {
        const auto* e = ids.appEntry(c.exe);
        EXPECT_EQ(e ? std::optional<std::string>(e->id) : std::nullopt,
                  c.entry ? std::optional<std::string>(c.entry) : std::nullopt)
            << c.exe;
    }
    EXPECT_EQ(parseDesktopEntry("[Desktop Entry]\nExec=a %u\nTryExec=/opt/a/a-bin\n", "a")->tryExec, "/opt/a/a-bin");
    fs::remove_all(root);
}
