#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "InstalledApps.hpp"
#include "Kit/OpenFiles.hpp"
#include "Shell/PermissionGuide.hpp"

using namespace sweeply;
namespace fs = std::filesystem;

namespace {

struct TempDir {
    fs::path path;
    TempDir() {
        auto tmpl = (fs::temp_directory_path() / "sweeply-XXXXXX").string();
        path = mkdtemp(tmpl.data());
    }
    ~TempDir() {
        std::error_code ec;
        fs::permissions(path / "locked", fs::perms::owner_all, ec);
        fs::remove_all(path);
    }
};

void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

} // namespace

TEST(PermissionGuideReadable, missingOrListableFolders) {
    TempDir t;
    fs::create_directories(t.path / "empty");
    write(t.path / "file", "x");
    fs::create_directories(t.path / "locked");
    fs::permissions(t.path / "locked", fs::perms::none);
    struct Case {
        std::string path;
        bool readable;
    };
    std::vector<Case> cases = {
        {(t.path / "missing").string(), true},
        {(t.path / "file" / "below").string(), true}, // nothing can exist below a file
        {(t.path / "empty").string(), true},
        {(t.path / "file").string(), false}, // exists, but is no folder to list
    };
    if (geteuid() != 0) cases.push_back({(t.path / "locked").string(), false}); // root lists anything
    for (const auto& c : cases) EXPECT_EQ(PermissionGuide::readable(c.path), c.readable) << c.path;
}

TEST(OpenFilesUnder, listsEachOpenFileInsideTheFolderOnce) {
    auto procs = makeLinuxProcessTable(SWEEPLY_FIXTURES "/procfs");
    // a.db is open twice in one process and once in another.
    EXPECT_EQ(OpenFiles::under(*procs, "/home/u/.cache/app/"),
              (std::set<std::string>{"/home/u/.cache/app/a.db"}));
    // Without the final "/", a sibling folder that only begins alike would match too.
    EXPECT_EQ(OpenFiles::under(*procs, "/home/u/.cache/app"),
              (std::set<std::string>{"/home/u/.cache/app/a.db", "/home/u/.cache/application/b.db"}));
    EXPECT_TRUE(OpenFiles::under(*procs, "/nowhere/").empty());
    // Sockets and pipes are not files, whatever the prefix.
    EXPECT_EQ(OpenFiles::under(*procs, "").size(), 3u);
}

TEST(OpenFilesUnder, seesAFileThisProcessHoldsOpen) {
    TempDir t;
    write(t.path / "held.txt", "x");
    std::ifstream held(t.path / "held.txt");
    const auto dir = fs::canonical(t.path).string() + "/";
    auto found = OpenFiles::under(*makeLinuxProcessTable(), dir);
    EXPECT_TRUE(found.count(dir + "held.txt"));
}

TEST(InstalledAppsRead, entriesOfEachFolderInOrder) {
    TempDir t;
    const auto sys = t.path / "sys", user = t.path / "user";
    write(sys / "editor.desktop", "[Desktop Entry]\nType=Application\nName=Editor\nExec=editor %F\n");
    write(sys / "bare.desktop", "[Desktop Entry]\nExec=bare\n");
    write(sys / "junk.desktop", "not an entry\n");
    write(sys / "LOUD.DESKTOP", "[Desktop Entry]\nName=Loud\n");
    write(sys / "sub" / "deep.desktop", "[Desktop Entry]\nName=Deep\n");
    write(user / "editor.desktop", "[Desktop Entry]\nName=My Editor\n");
    const auto apps = InstalledApps::read({sys.string(), (t.path / "missing").string(), user.string()});
    const std::vector<InstalledApp> expected = {
        {.bundleID = "bare", .name = "bare", .path = (sys / "bare.desktop").string()},
        {.bundleID = "editor", .name = "Editor", .path = (sys / "editor.desktop").string()},
        {.name = "junk", .path = (sys / "junk.desktop").string()},
        {.bundleID = "editor", .name = "My Editor", .path = (user / "editor.desktop").string()},
    };
    EXPECT_EQ(apps, expected);
}

// Add apps lists one row per app, as the desktop's own menu would: the user's copy of an entry over the
// system's, and nothing the menu of this desktop hides.
TEST(InstalledAppsMenu, oneRowPerAppAsThisDesktopsMenuShowsIt) {
    TempDir t;
    const auto sys = t.path / "sys", local = t.path / "local", user = t.path / "user";
    const auto app = [](const std::string& name, const std::string& more = "") {
        return "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + more;
    };
    write(sys / "editor.desktop", app("Editor", "editor %F\n"));
    write(local / "editor.desktop", app("Local Editor", "editor %F\n")); // an earlier data folder wins
    write(user / "editor.desktop", app("My Editor", "editor %F\n"));     // the user's over both
    write(sys / "mail.desktop", app("Mail", "mail\n"));
    write(user / "mail.desktop", app("Mail", "mail\nHidden=true\n")); // the user deleted it
    write(sys / "xfce-access.desktop", app("Accessibility", "xfce-access\nOnlyShowIn=XFCE;\n"));
    write(sys / "gnome-access.desktop", app("Accessibility", "gnome-panel access\nOnlyShowIn=GNOME;\n"));
    write(sys / "at-access.desktop", app("Accessibility", "xfce-access\n")); // the same program again
    write(sys / "xfce-about.desktop", app("About Xfce", "xfce-about\nOnlyShowIn=XFCE;\n"));
    write(sys / "kde-about.desktop", app("About KDE", "kde-about\nNotShowIn=XFCE;GNOME;\n"));
    write(sys / "handler.desktop", app("Open Links", "editor --open %u\nNoDisplay=true\n"));
    write(sys / "junk.desktop", "not an entry\n");
    const std::vector<std::string> folders = {local.string(), sys.string(), user.string()};
    struct Case {
        const char* desktops;
        std::vector<std::pair<std::string, std::string>> rows; // id and name, in the order read
    };
    const Case cases[] = {
        {"XFCE", {{"editor", "My Editor"}, {"at-access", "Accessibility"}, {"xfce-about", "About Xfce"}}},
        {"ubuntu:GNOME",
         {{"editor", "My Editor"}, {"at-access", "Accessibility"}, {"gnome-access", "Accessibility"}}},
        {"", {{"editor", "My Editor"}, {"at-access", "Accessibility"}, {"kde-about", "About KDE"}}},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<std::string, std::string>> rows;
        for (const auto& a : InstalledApps::menu(folders, c.desktops)) rows.emplace_back(a.bundleID.value_or(""), a.name);
        EXPECT_EQ(rows, c.rows) << c.desktops;
    }
    const auto mine = InstalledApps::menu(folders, "XFCE").front();
    EXPECT_EQ(mine.path, (user / "editor.desktop").string());
    EXPECT_EQ(InstalledApps::menu({}, "XFCE"), std::vector<InstalledApp>{});
}

// The desktop entries this machine has: one Accessibility row in each desktop's menu, and no desktop's
// About entry in another's.
TEST(InstalledAppsMenu, installedEntriesPerDesktop) {
    const std::string apps = "/usr/share/applications";
    if (::access((apps + "/xfce4-about.desktop").c_str(), R_OK) != 0) GTEST_SKIP() << "no desktop entries of XFCE";
    for (const char* desktop : {"XFCE", "GNOME", "KDE"}) {
        const auto rows = InstalledApps::menu({apps}, desktop);
        const auto named = [&](const std::string& n) {
            return std::count_if(rows.begin(), rows.end(), [&](const InstalledApp& a) { return a.name == n; });
        };
        EXPECT_LE(named("Accessibility"), 1) << desktop;
        EXPECT_EQ(named("About Xfce"), std::string(desktop) == "XFCE" ? 1 : 0) << desktop;
        EXPECT_EQ(named("Create Launcher on the panel"), 0) << desktop;
    }
}

TEST(InstalledAppsScan, deliversOnTheQueue) {
    TempDir t;
    setenv("XDG_DATA_HOME", (t.path / "data").c_str(), 1);
    write(t.path / "data" / "applications" / "mine.desktop", "[Desktop Entry]\nName=Mine\n");
    ManualQueue q;
    std::optional<std::vector<InstalledApp>> got;
    InstalledApps::scan(t.path.string(), q, [&](std::vector<InstalledApp> a) { got = std::move(a); });
    for (int i = 0; i < 500 && q.pending() == 0; ++i) usleep(10000);
    EXPECT_EQ(q.drain(), 1u);
    unsetenv("XDG_DATA_HOME");
    ASSERT_TRUE(got);
    ASSERT_FALSE(got->empty());
    // The user's own folder is read first: its entries stand over the system's.
    EXPECT_EQ(got->front(),
              (InstalledApp{.bundleID = "mine",
                            .name = "Mine",
                            .path = (t.path / "data" / "applications" / "mine.desktop").string()}));
}
