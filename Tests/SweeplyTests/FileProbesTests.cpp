#include <gtest/gtest.h>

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
    EXPECT_EQ(got->back(),
              (InstalledApp{.bundleID = "mine",
                            .name = "Mine",
                            .path = (t.path / "data" / "applications" / "mine.desktop").string()}));
}
