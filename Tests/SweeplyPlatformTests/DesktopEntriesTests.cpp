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
    fs::remove_all(root);
}
