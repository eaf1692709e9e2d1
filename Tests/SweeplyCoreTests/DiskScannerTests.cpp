#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>

#include "Disk/DiskPlanner.hpp"
#include "Model/Config.hpp"
#include "SweeplyCoreTests/DiskHome.hpp"

using namespace sweeply;
using namespace sweeply::testing;
namespace fs = std::filesystem;

namespace {

using DiskFiles = DiskHome;
using DiskSimpleRules = DiskHome;
using DiskWholeScan = DiskHome;

// A freedesktop trash record for an entry of the trash's files folder, trashed at `when` (local time).
void trashInfo(const std::string& home, const std::string& name, Date when) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
    const auto local = QDateTime::fromMSecsSinceEpoch(ms).toString(Qt::ISODate).toStdString();
    fs::create_directories(home + "/.local/share/Trash/info");
    std::ofstream(home + "/.local/share/Trash/info/" + name + ".trashinfo")
        << "[Trash Info]\nPath=/somewhere/" << name << "\nDeletionDate=" << local << "\n";
}

} // namespace

TEST_F(DiskFiles, sizeIsAllocatedBytesAndNeverFollowsLinks) {
    const auto outside = folder("outside");
    file("outside/big", 4 << 20);
    file("tree/a", 100000);
    file("tree/sub/deeper/b", 100000);
    link("tree/to-big", outside + "/big");
    link("tree/to-outside", outside);
    // A sparse file: large apparent size, almost nothing allocated.
    const auto sparse = at("tree/sparse");
    const int fd = ::open(sparse.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 1LL << 30), 0);
    ::close(fd);

    EXPECT_GE(DiskScanner::size(at("tree/a")), 100000);
    EXPECT_LT(DiskScanner::size(sparse), 1 << 20);
    const auto tree = DiskScanner::size(at("tree"));
    EXPECT_GE(tree, 200000);
    EXPECT_LT(tree, 1 << 20); // neither the linked 4 MB file nor the linked folder counts
    EXPECT_EQ(DiskScanner::size(at("tree/to-outside")), 0);
    EXPECT_EQ(DiskScanner::size(at("missing")), 0);
}

// What du reports for a tree, in bytes; -1 when it cannot be run.
long long duBytes(const std::string& path) {
    const std::string cmd = "/usr/bin/du -s -B1 '" + path + "'";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return -1;
    long long du = -1;
    if (std::fscanf(p, "%lld", &du) != 1) du = -1;
    ::pclose(p);
    return du;
}

// du measures what a cleanup frees: a file with several names counts once. du also counts the folder's
// own blocks, which size() leaves to the caller.
TEST_F(DiskFiles, hardLinkedFilesCountOnceLikeDu) {
    if (::access("/usr/bin/du", X_OK) != 0) GTEST_SKIP() << "no du";
    file("tree/one", 1 << 20);
    file("tree/small", 70000);
    folder("tree/sub/deeper");
    fs::create_hard_link(at("tree/one"), at("tree/sub/two"));
    fs::create_hard_link(at("tree/one"), at("tree/sub/deeper/three"));
    fs::create_hard_link(at("tree/small"), at("tree/sub/small-too"));

    const long long du = duBytes(at("tree"));
    ASSERT_GE(du, 0);
    struct stat top {};
    ASSERT_EQ(::lstat(at("tree").c_str(), &top), 0);
    EXPECT_EQ(DiskScanner::size(at("tree")) + top.st_blocks * 512, du);
    EXPECT_LT(DiskScanner::size(at("tree")), 2 << 20);
    // Each name alone still measures the whole file.
    EXPECT_EQ(DiskScanner::size(at("tree/sub/two")), DiskScanner::size(at("tree/one")));
    EXPECT_GE(DiskScanner::size(at("tree/sub")), 1 << 20);
}

// Wide enough that the walk hands folders to helper threads; links shared between folders that
// different threads read must still count once.
TEST_F(DiskFiles, wideTreesMatchDuWhenWalkedByHelpers) {
    if (::access("/usr/bin/du", X_OK) != 0) GTEST_SKIP() << "no du";
    for (int f = 0; f < 64; ++f) {
        const auto dir = "wide/d" + std::to_string(f);
        file(dir + "/a", 5000 + 100 * f);
        file(dir + "/deep/b", 9000);
        fs::create_symlink("/", at(dir + "/deep/root"));
    }
    for (int f = 0; f < 64; ++f)
        fs::create_hard_link(at("wide/d" + std::to_string(f) + "/a"),
                             at("wide/d" + std::to_string((f + 1) % 64) + "/deep/link"));
    const long long du = duBytes(at("wide"));
    ASSERT_GE(du, 0);
    struct stat top {};
    ASSERT_EQ(::lstat(at("wide").c_str(), &top), 0);
    for (int run = 0; run < 5; ++run) EXPECT_EQ(DiskScanner::size(at("wide")) + top.st_blocks * 512, du);
}

TEST_F(DiskFiles, entriesAreSortedByByteOrderAndLinksAreNoFolders) {
    folder("dir/b");
    file("dir/B");
    file("dir/.hidden");
    folder("elsewhere");
    link("dir/a-link", at("elsewhere"));
    EXPECT_EQ(DiskScanner::entries(at("dir")),
              (std::vector<std::string>{at("dir/.hidden"), at("dir/B"), at("dir/a-link"), at("dir/b")}));
    EXPECT_TRUE(DiskScanner::isDir(at("dir/b")));
    EXPECT_FALSE(DiskScanner::isDir(at("dir/a-link")));
    EXPECT_TRUE(DiskScanner::isLink(at("dir/a-link")));
    EXPECT_TRUE(DiskScanner::entries(at("missing")).empty());
    EXPECT_TRUE(DiskScanner::entries(at("dir/B")).empty());
}

TEST_F(DiskFiles, newestInsideLooksAtEveryDepthButNotThroughLinks) {
    file("outside/fresh", 1, 0);
    file("d/old", 1, 50);
    file("d/x/y/z/deep", 1, 20);
    link("d/link", at("outside"), 60);
    for (const auto* f : {"d/x/y/z", "d/x/y", "d/x", "d"}) age(f, 60);
    EXPECT_EQ(DiskScanner::newestInside(at("d"), ago(0)), ago(20));
    EXPECT_EQ(DiskScanner::modified(at("d")), ago(60));
    EXPECT_EQ(DiskScanner::newestInside(at("missing"), ago(0)), std::nullopt);
    folder("empty");
    EXPECT_EQ(DiskScanner::newestInside(at("empty"), ago(0)), std::nullopt);
}

TEST_F(DiskFiles, addedDateIsTheItemsOwnAndAbsentWhenMissing) {
    link("dangling", at("nowhere"));
    file("f");
    for (const auto* p : {"dangling", "f"}) {
        const auto when = DiskScanner::addedDate(at(p));
        ASSERT_TRUE(when.has_value()) << p;
        EXPECT_LT(std::abs(secondsBetween(*when, currentDate())), 60) << p;
    }
    EXPECT_EQ(DiskScanner::addedDate(at("nowhere")), std::nullopt);
}

TEST_F(DiskFiles, unreadableFoldersCountNothing) {
    file("tree/open/a", 100000);
    file("tree/closed/b", 1 << 20);
    if (!lock("tree/closed")) GTEST_SKIP() << "root reads folders whatever their mode";
    EXPECT_LT(DiskScanner::size(at("tree")), 1 << 20);
    EXPECT_TRUE(DiskScanner::entries(at("tree/closed")).empty());
}

TEST_F(DiskSimpleRules, cachesTakeContentsOfIdleFoldersOnly) {
    const auto caches = at(".cache");
    file(".cache/org.example.Running/x", 10);
    file(".cache/running-program/x", 10);
    file(".cache/Fresh/x", 10);
    file(".cache/Open/held", 10);
    file(".cache/Homebrew/bottle", 10);
    file(".cache/pip/wheel", 10);
    file(".cache/pnpm/metadata", 10);
    file(".cache/loose-file", 10);
    file(".cache/Old/a", 5000);
    file(".cache/Old/b/c", 5000);
    file(".cache/Kept/a", 10);
    file("outside/secret", 1 << 20);
    link(".cache/Old/to-secret", at("outside/secret"));
    link(".cache/LinkedAway", at("outside"));
    for (const auto* f :
         {"org.example.Running", "running-program", "Open", "Homebrew", "pip", "pnpm", "Old", "Kept"})
        age(".cache/" + std::string(f), 2);
    age(".cache/Fresh", 30.0 / (24 * 60));
    bundles = {"org.example.Running"};
    names = {"running-program"};
    open = {caches + "/Open/held"};

    tools = {{"brew", "/usr/local/bin/brew"}, {"pip", "/usr/bin/pip"}, {"pnpm", "/usr/bin/pnpm"}};
    auto scan = DiskScanner::caches(env({"~/.cache/Kept"}));
    // The folder stays; each of its children is an item. The link is an item of 0 bytes: removing it
    // removes the link, never what it points to.
    EXPECT_EQ(paths(scan.items),
              (std::vector<std::string>{caches + "/Old/a", caches + "/Old/b", caches + "/Old/to-secret"}));
    for (const auto& i : scan.items) EXPECT_EQ(i.root, caches);
    EXPECT_EQ(scan.items[2].bytes, 0);
    EXPECT_EQ(scan.bytes, sum(scan.items));
    EXPECT_LT(scan.bytes, 1 << 20);
    EXPECT_EQ(scan.note, std::nullopt);

    tools.clear(); // without brew, pip and pnpm their caches are ordinary cache folders
    scan = DiskScanner::caches(env());
    const auto found = paths(scan.items);
    for (const auto* p : {"/Homebrew/bottle", "/pip/wheel", "/pnpm/metadata", "/Kept/a"})
        EXPECT_NE(std::find(found.begin(), found.end(), caches + p), found.end()) << p;

    // The cache folder follows XDG_CACHE_HOME.
    file("elsewhere/cache/App/x", 10);
    age("elsewhere/cache/App", 2);
    auto moved = env();
    moved.cacheHome = at("elsewhere/cache");
    EXPECT_EQ(paths(DiskScanner::caches(moved).items), std::vector<std::string>{at("elsewhere/cache/App/x")});
}

TEST_F(DiskSimpleRules, logsOfTheStateFolderAndTheDesktopSessionOlderThanAWeek) {
    struct Case {
        const char* rel;
        double days;
        bool taken;
    };
    const Case cases[] = {
        {".local/state/app/old.log", 8, true},
        {".local/state/app/old.log.1", 8, true},
        {".local/state/app/old.log.gz", 30, true},
        {".local/state/nvim/log", 30, false}, // a file named log is no log folder
        {".local/state/tool/logs/run-1.txt", 30, true},
        {".local/state/deep/a/b/log/x", 30, true},
        {".local/state/wireplumber/restore-stream", 30, false}, // state, not a log
        {".local/state/app/catalog", 30, false},
        {".local/state/app/exactly-a-week.log", 7, false},
        {".local/state/app/new.log", 1, false},
        {".local/state/kept/old.log", 30, false},
        {".local/share/xorg/Xorg.0.log", 9, true},
        {".local/share/xorg/Xorg.0.log.old", 20, true},
        {".local/share/xorg/notes.txt", 20, false},
        {".xsession-errors.old", 10, true},
        {".xsession-errors", 10, false}, // the running session writes to it
        {"Library/Logs/old.log", 30, false},
    };
    for (const auto& c : cases) file(c.rel, 3000, c.days);
    file("outside/old.log", 1 << 20, 30);
    link(".local/state/app/linked.log", at("outside/old.log"), 30);
    link(".local/state/linked-folder", at("outside"), 30);
    const auto scan = DiskScanner::logs(env({"~/.local/state/kept"}));
    std::vector<std::string> want;
    for (const auto& c : cases)
        if (c.taken) want.push_back(at(c.rel));
    auto got = paths(scan.items);
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
    EXPECT_EQ(scan.bytes, sum(scan.items));
    EXPECT_GE(scan.bytes, 3000 * std::int64_t(want.size()));
    for (const auto& i : scan.items)
        EXPECT_TRUE(i.root == at(".local/state") || i.root == at(".local/share/xorg") || i.root == home) << i.path;

    // A state folder that is itself a link is not read.
    fs::remove_all(at(".local/state"));
    link(".local/state", at("outside"));
    for (const auto& i : DiskScanner::logs(env()).items) EXPECT_FALSE(i.path.starts_with(at(".local/state")));
}

TEST(DiskLogNames, logsAndTheirRotations) {
    for (const auto* name : {"a.log", "Xorg.0.log", "a.log.1", "a.log.gz", "a.log.old"})
        EXPECT_TRUE(DiskScanner::logName(name)) << name;
    for (const auto* name : {".log", "log", "a.logger", "catalog", "a.txt", "blog.md"})
        EXPECT_FALSE(DiskScanner::logName(name)) << name;
}

// A home laid out as another platform keeps it: the rules find nothing there and nothing is planned.
TEST_F(DiskSimpleRules, foldersOfAnotherPlatformGiveNothingToPlan) {
    file("Library/Caches/com.example.App/x", 5000, 30);
    file("Library/Caches/pip/wheel", 5000, 30);
    file("Library/Caches/Homebrew/bottle", 5000, 30);
    file("Library/pnpm/store/v3/x", 5000, 30);
    file("Library/Logs/old.log", 5000, 30);
    file("Library/Logs/DiagnosticReports/crash.ips", 5000, 30);
    file("Library/Developer/Xcode/DerivedData/Old-abc/Build/x", 5000, 30);
    file("Library/Developer/Xcode/iOS DeviceSupport/15.0/x", 5000, 30);
    file("Library/Developer/Xcode/iOS DeviceSupport/16.0/x", 5000, 20);
    file("Library/Developer/Xcode/iOS DeviceSupport/17.0/x", 5000, 10);
    for (const auto* f : {"Library/Caches/com.example.App", "Library/Developer/Xcode/DerivedData/Old-abc",
                          "Library/Developer/Xcode/iOS DeviceSupport/15.0",
                          "Library/Developer/Xcode/iOS DeviceSupport/16.0",
                          "Library/Developer/Xcode/iOS DeviceSupport/17.0"})
        age(f, 30);
    tools = {{"xcrun", "/usr/bin/xcrun"}};
    const auto scan = DiskScanner::scan(env());
    for (const auto& [rule, found] : scan.rules) {
        EXPECT_TRUE(found.items.empty()) << toRaw(rule);
        EXPECT_TRUE(found.commands.empty()) << toRaw(rule);
    }
    // The rules of the build tool and the simulators say nothing either: they are not shown here.
    EXPECT_EQ(scan.rules.at(DiskRule::derivedData), DiskRuleScan::make({}));
    EXPECT_EQ(scan.rules.at(DiskRule::simulators), DiskRuleScan::make({}));
    auto config = Config::fresh(now);
    config.projectRoots = {home};
    EXPECT_TRUE(DiskPlanner::plan(scan, config, true).empty());
}

// Each rule against a home laid out the Linux way, with the tools that clean their own caches.
TEST_F(DiskSimpleRules, eachRuleOnLinuxFolders) {
    file(".cache/app/data", 4000, 30);
    age(".cache/app", 2);
    file(".cache/pip/http/x", 3000, 30);
    file(".local/state/app/old.log", 2000, 30);
    file(".npm/_cacache/index", 8000);
    file(".local/share/pnpm/store/v3/x", 8000);
    file(".bun/install/cache/x", 8000);
    file(".cache/Homebrew/bottle", 8000);
    file(".cargo/registry/cache/index/crate-1.0.crate", 4000);
    file("Downloads/old.zip", 3000, 40);
    added[at("Downloads/old.zip")] = ago(40);
    tools = {{"npm", "/t/npm"},   {"pnpm", "/t/pnpm"}, {"bun", "/t/bun"},
             {"pip3", "/t/pip3"}, {"brew", "/t/brew"}, {"xcrun", "/t/xcrun"}};
    const auto scan = DiskScanner::scan(env());
    struct Case {
        DiskRule rule;
        std::vector<std::string> items;
        std::vector<std::vector<std::string>> commands;
    };
    const Case cases[] = {
        {DiskRule::caches, {at(".cache/app/data")}, {}},
        {DiskRule::logs, {at(".local/state/app/old.log")}, {}},
        {DiskRule::packageCaches,
         {at(".cargo/registry/cache/index")},
         {{"/t/npm", "cache", "clean", "--force"},
          {"/t/pnpm", "store", "prune"},
          {"/t/bun", "pm", "cache", "rm"},
          {"/t/pip3", "cache", "purge"},
          {"/t/brew", "cleanup", "-s"}}},
        {DiskRule::downloads, {at("Downloads/old.zip")}, {}},
        {DiskRule::derivedData, {}, {}},
        {DiskRule::simulators, {}, {}},
    };
    for (const auto& c : cases) {
        const auto& found = scan.rules.at(c.rule);
        EXPECT_EQ(paths(found.items), c.items) << toRaw(c.rule);
        EXPECT_EQ(found.commands, c.commands) << toRaw(c.rule);
        EXPECT_EQ(found.note, std::nullopt) << toRaw(c.rule);
    }
    // What the package tools' commands will empty counts, each cache at its Linux place.
    std::int64_t expected = DiskScanner::size(at(".cargo/registry/cache/index"));
    for (const auto* f :
         {".npm/_cacache", ".local/share/pnpm/store", ".bun/install/cache", ".cache/pip", ".cache/Homebrew"})
        expected += DiskScanner::size(at(f));
    EXPECT_EQ(scan.rules.at(DiskRule::packageCaches).bytes, expected);
    EXPECT_GE(expected, 5 * 8000);
}

TEST_F(DiskSimpleRules, commandFoldersAreWhereTheCommandsWork) {
    auto e = env();
    e.cacheHome = at("c");
    e.dataHome = at("d");
    struct Case {
        std::vector<std::string> command;
        std::optional<std::string> folder;
    };
    const Case cases[] = {
        {{"/usr/bin/pip3", "cache", "purge"}, at("c/pip")},
        {{"/home/u/.local/bin/pip", "cache", "purge"}, at("c/pip")},
        {{"/x/npm", "cache", "clean", "--force"}, at(".npm/_cacache")},
        {{"/x/pnpm", "store", "prune"}, at("d/pnpm/store")},
        {{"/x/bun", "pm", "cache", "rm"}, at(".bun/install/cache")},
        {{"/x/brew", "cleanup", "-s"}, at("c/Homebrew")},
        {{"/x/rustup", "toolchain", "uninstall", "nightly-x86_64-unknown-linux-gnu"},
         at(".rustup/toolchains/nightly-x86_64-unknown-linux-gnu")},
        {{"/x/rustup", "toolchain", "uninstall", "../../etc"}, std::nullopt},
        {{"/x/docker", "image", "prune", "-f"}, std::nullopt},
        {{"/x/pip", "install", "x"}, std::nullopt},
        {{"/x/npm", "cache", "purge"}, std::nullopt}, // another tool's arguments
        {{}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DiskScanner::commandFolder(c.command, e), c.folder)
            << (c.command.empty() ? "" : c.command[0]);
}

TEST_F(DiskSimpleRules, packageCachesRunTheToolsAndTakeCargoEntries) {
    const std::vector<std::string> caches = {".npm/_cacache/index", ".local/share/pnpm/store/v3/x",
                                             ".bun/install/cache/x", ".cache/pip/http/x", ".cache/Homebrew/x"};
    struct Case {
        std::map<std::string, std::string> tools;
        std::vector<std::string> kept;
        bool cargo;
        std::vector<std::vector<std::string>> commands;
        std::optional<std::string> note;
        std::vector<std::string> emptied = {}; // cache folders left empty or removed
    };
    const Case cases[] = {
        {{{"npm", "/n/npm"}, {"pnpm", "/n/pnpm"}},
         {},
         false,
         {{"/n/npm", "cache", "clean", "--force"}, {"/n/pnpm", "store", "prune"}},
         std::nullopt},
        {{{"pip", "/b/pip"}, {"brew", "/b/brew"}, {"bun", "/b/bun"}},
         {},
         false,
         {{"/b/bun", "pm", "cache", "rm"}, {"/b/pip", "cache", "purge"}, {"/b/brew", "cleanup", "-s"}},
         std::nullopt},
        {{{"pip3", "/b/pip3"}, {"pip", "/b/pip"}}, {}, false, {{"/b/pip3", "cache", "purge"}}, std::nullopt},
        // Its cache is on the allowlist: the tool was found, there is just nothing to clean.
        {{{"npm", "/n/npm"}}, {"~/.npm"}, false, {}, std::nullopt},
        {{}, {}, false, {}, "no package tool found"},
        // Tools found with their caches empty are not "no package tool".
        {{{"npm", "/n/npm"}, {"pip", "/b/pip"}}, {}, false, {}, std::nullopt, {".npm/_cacache", ".cache/pip/http"}},
        {{}, {}, true, {}, std::nullopt},
        // A tool with nothing in its cache is not run at all.
        {{{"npm", "/n/npm"}, {"pip3", "/b/pip3"}, {"brew", "/b/brew"}},
         {},
         false,
         {{"/b/brew", "cleanup", "-s"}},
         std::nullopt,
         {".npm/_cacache", ".cache/pip/http"}},
    };
    for (const auto& c : cases) {
        fs::remove_all(at(".cargo"));
        for (const auto& f : caches) file(f, 8000);
        if (c.cargo) file(".cargo/registry/cache/crate-1.0.crate", 4000);
        for (const auto& f : c.emptied) fs::remove_all(at(f));
        if (!c.emptied.empty()) fs::create_directories(at(".cache/pip")); // there, but empty
        tools = c.tools;
        const auto e = env(c.kept);
        const auto scan = DiskScanner::packageCaches(e);
        EXPECT_EQ(scan.commands, c.commands);
        EXPECT_EQ(scan.note, c.note);
        EXPECT_EQ(scan.items.size(), c.cargo ? 1u : 0u);
        std::int64_t expected = 0;
        for (const auto& command : c.commands) expected += DiskScanner::size(*DiskScanner::commandFolder(command, e));
        if (c.cargo) {
            EXPECT_EQ(scan.items[0].root, at(".cargo/registry/cache"));
            expected += scan.items[0].bytes;
        }
        EXPECT_EQ(scan.bytes, expected);
    }
}

TEST_F(DiskSimpleRules, dockerIsACommandOrANoteAndSimulatorsNothing) {
    struct Case {
        std::set<std::string> bundles, names;
        std::map<std::string, std::string> tools;
        std::vector<std::vector<std::string>> docker;
        std::optional<std::string> dockerNote;
        std::vector<std::vector<std::string>> simulators;
        std::optional<std::string> simulatorsNote;
    };
    const Case cases[] = {
        {{"com.docker.docker"},
         {},
         {{"docker", "/d/docker"}, {"xcrun", "/x/xcrun"}},
         {{"/d/docker", "image", "prune", "-f"}},
         std::nullopt,
         {}, // simulators never run here, whatever tool is found
         std::nullopt},
        {{},
         {"com.docker.backend"},
         {{"docker", "/d/docker"}},
         {{"/d/docker", "image", "prune", "-f"}},
         std::nullopt,
         {},
         std::nullopt},
        // The engine's daemon, as a system service or rootless under the user.
        {{}, {"dockerd"}, {{"docker", "/d/docker"}}, {{"/d/docker", "image", "prune", "-f"}}, std::nullopt, {},
         std::nullopt},
        {{"com.docker.docker"}, {}, {}, {}, "Docker is not running", {}, std::nullopt},
        {{}, {}, {{"docker", "/d/docker"}}, {}, "Docker is not running", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        bundles = c.bundles, names = c.names, tools = c.tools;
        const auto d = DiskScanner::docker(env());
        const auto s = DiskScanner::simulators(env());
        EXPECT_EQ(d.commands, c.docker);
        EXPECT_EQ(d.note, c.dockerNote);
        EXPECT_EQ(s.commands, c.simulators);
        EXPECT_EQ(s.note, c.simulatorsNote);
        EXPECT_TRUE(d.items.empty() && s.items.empty());
        EXPECT_EQ(d.bytes + s.bytes, 0);
    }
}

TEST_F(DiskSimpleRules, downloadsAddedLongAgoAndUntouchedSince) {
    const auto dl = at("Downloads");
    struct Entry {
        std::string name;
        double addedDays;
        bool taken;
    };
    file("Downloads/old.zip", 3000, 40);
    file("Downloads/touched.pdf", 10, 1);
    file("Downloads/recent.dmg", 10, 40);
    file("Downloads/.hidden", 10, 40);
    file("Downloads/clone/.git/HEAD", 10, 40);
    file("Downloads/folder-old/a/b", 2000, 40);
    file("Downloads/folder-fresh/a", 10, 1);
    file("Downloads/kept.iso", 10, 40);
    file("outside/huge", 1 << 20, 40);
    link("Downloads/link-out", at("outside"), 40);
    for (const auto* f : {"clone", "folder-old/a", "folder-old", "folder-fresh"})
        age("Downloads/" + std::string(f), 40);
    const Entry entries[] = {
        {"old.zip", 40, true},       {"touched.pdf", 40, false}, {"recent.dmg", 29, false},
        {".hidden", 40, false},      {"clone", 40, false},       {"folder-old", 40, true},
        {"folder-fresh", 40, false}, {"kept.iso", 40, false},    {"link-out", 40, true},
    };
    for (const auto& e : entries) added[dl + "/" + e.name] = ago(e.addedDays);
    const auto items = DiskScanner::addedLongAgo(dl, env({"~/Downloads/kept.iso"}), true);
    std::vector<std::string> want;
    for (const auto& e : entries)
        if (e.taken) want.push_back(dl + "/" + e.name);
    std::sort(want.begin(), want.end());
    EXPECT_EQ(paths(items), want);
    // The link goes as a link: what it points to is neither listed nor counted.
    EXPECT_LT(sum(items), 1 << 20);
    for (const auto& i : items) EXPECT_EQ(i.root, dl);
}

TEST_F(DiskSimpleRules, trashGoesByTheDateItWasTrashed) {
    const auto bin = at(".local/share/Trash/files");
    file(".local/share/Trash/files/long-ago.txt", 3000, 0); // made now, trashed 31 days ago
    file(".local/share/Trash/files/yesterday.txt", 10, 400);
    file(".local/share/Trash/files/no-record.txt", 10, 400);
    file(".local/share/Trash/files/old-folder/inside", 2000, 400);
    trashInfo(home, "long-ago.txt", ago(31));
    trashInfo(home, "yesterday.txt", ago(1));
    trashInfo(home, "old-folder", ago(60));
    auto result = DiskScanner::trash(env());
    EXPECT_TRUE(result.readable);
    EXPECT_EQ(paths(result.scan.items),
              (std::vector<std::string>{bin + "/long-ago.txt", bin + "/old-folder"}));
    EXPECT_EQ(result.scan.bytes, sum(result.scan.items));
    EXPECT_EQ(result.scan.note, std::nullopt);

    fs::remove_all(at(".local"));
    result = DiskScanner::trash(env());
    EXPECT_TRUE(result.readable);
    EXPECT_TRUE(result.scan.items.empty());
    EXPECT_EQ(result.scan.note, std::nullopt);
}

TEST_F(DiskWholeScan, hasEveryRuleAndTheAccessFlags) {
    file(".cache/App/x", 10);
    age(".cache/App", 2);
    auto scan = DiskScanner::scan(env());
    EXPECT_EQ(scan.at, now);
    EXPECT_EQ(scan.home, home);
    for (const auto rule : allCases<DiskRule>()) EXPECT_TRUE(scan.rules.contains(rule)) << toRaw(rule);
    EXPECT_TRUE(scan.downloadsAccess);
    EXPECT_TRUE(scan.fullDiskAccess);
    EXPECT_EQ(scan.rules[DiskRule::downloads].note, std::nullopt);
    EXPECT_EQ(scan.rules[DiskRule::caches].items.size(), 1u);
    EXPECT_TRUE(scan.suggestions.empty());

    // Folders that exist and cannot be listed (here: files in their place, which even root cannot list).
    file("Downloads");
    file(".local/share/Trash/files");
    scan = DiskScanner::scan(env());
    EXPECT_FALSE(scan.downloadsAccess);
    EXPECT_EQ(scan.rules[DiskRule::downloads],
              DiskRuleScan::make({}, {}, std::nullopt, "needs access to Downloads"));
    EXPECT_FALSE(scan.fullDiskAccess);
    EXPECT_EQ(scan.rules[DiskRule::trash].note, "needs Trash access");
    EXPECT_EQ(scan.rules[DiskRule::caches].items.size(), 1u); // the other rules are scanned as usual
}

TEST_F(DiskWholeScan, unreadableDownloadsAndTrashFolders) {
    folder("Downloads");
    folder(".local/share/Trash/files");
    if (!lock("Downloads") || !lock(".local/share/Trash/files"))
        GTEST_SKIP() << "root reads folders whatever their mode";
    const auto scan = DiskScanner::scan(env());
    EXPECT_FALSE(scan.downloadsAccess);
    EXPECT_EQ(scan.rules.at(DiskRule::downloads).note, "needs access to Downloads");
    EXPECT_FALSE(scan.fullDiskAccess);
    EXPECT_EQ(scan.rules.at(DiskRule::trash).note, "needs Trash access");
}

TEST(DiskEnvironment, keptIsStoredExpandedAndNormalizedAndAddedDefaultsToTheFileSystem) {
    const DiskEnvironment env("/Users/ann", currentDate(), {}, {}, {}, {}, {"~/Keep/", " /A/../B "}, {}, {},
                              {}, {});
    EXPECT_EQ(env.kept(), (std::vector<std::string>{"/users/ann/keep", "/b"}));
    ASSERT_TRUE(env.added);
    EXPECT_EQ(env.added("/nonexistent/sweeply/path"), std::nullopt);
}

TEST_F(DiskWholeScan, anEnvironmentWithoutClosuresStillScans) {
    file("Downloads/old", 10, 40);
    const DiskEnvironment bare(home, now, {home}, {}, {}, {}, {}, {}, {}, {}, {});
    const auto scan = DiskScanner::scan(bare);
    EXPECT_EQ(scan.rules.size(), 10u);
    EXPECT_EQ(scan.rules.at(DiskRule::docker).note, "Docker is not running");
}

namespace {

// Gives the file `bytes` of allocated blocks without writing them, as a finished download leaves it;
// false where the file system cannot.
bool allocate(const std::string& path, std::int64_t bytes) {
    fs::create_directories(fs::path(path).parent_path());
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool ok = ::posix_fallocate(fd, 0, bytes) == 0;
    ::close(fd);
    return ok;
}

void usedAt(const std::string& path, Date accessed, Date modified) {
    const auto spec = [](Date d) {
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(d.time_since_epoch()).count();
        return timespec{static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000};
    };
    const timespec times[2] = {spec(accessed), spec(modified)};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

} // namespace

using DiskLargeFiles = DiskHome;

// The live environment walks home itself: a big file and a long-unused one are listed with the
// sizes du gives them, while a sparse file of the same apparent size occupies almost nothing and is
// not, since sizes are what a file holds on disk.
TEST_F(DiskLargeFiles, aRealHomeListsBigAndStaleFilesWithDuSizes) {
    if (::access("/usr/bin/du", X_OK) != 0) GTEST_SKIP() << "no du";
    constexpr std::int64_t mb = 1000000;
    const auto big = at("big-video.mkv"), stale = at("Videos/old-backup.tar"), recent = at("Videos/recent.tar");
    if (!allocate(big, 1200 * mb)) GTEST_SKIP() << "this file system cannot allocate without writing";
    ASSERT_TRUE(allocate(stale, 600 * mb));
    ASSERT_TRUE(allocate(recent, 600 * mb));
    usedAt(stale, ago(200), ago(200));
    usedAt(recent, ago(10), ago(300));
    const auto sparse = at("sparse.img");
    const int fd = ::open(sparse.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 1200 * mb), 0);
    ::close(fd);

    const auto env = DiskEnvironment::live(home, now, {}, {}, {}, {}, {}, {});
    const auto listed = DiskScanner::suggestions(env);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].path, big);
    EXPECT_EQ(listed[0].bytes, duBytes(big));
    EXPECT_EQ(listed[1].path, stale);
    EXPECT_EQ(listed[1].bytes, duBytes(stale));
    EXPECT_GE(listed[1].bytes, 600 * mb);
    ASSERT_TRUE(listed[1].lastUsed);
    EXPECT_LT(std::abs(secondsBetween(*listed[1].lastUsed, ago(200))), 2);
    EXPECT_LT(duBytes(sparse), mb);
}

TEST_F(DiskLargeFiles, theWalkEntersHiddenFoldersAndPassesOverSkippedFoldersLinksAndSmallFiles) {
    file("docs/report.pdf", 5000);
    file("docs/deep/a/b/c/archive.zip", 5000);
    file(".hidden-folder/big.bin", 5000); // where disk images and tool data live
    file(".hidden-file.bin", 5000);
    file("data/Sweeply/runs.jsonl", 5000);
    file("small.txt", 100);
    file("outside-home/big.bin", 5000);
    link("to-big", at("outside-home/big.bin"));
    link("to-folder", at("outside-home"));
    fs::remove_all(at("outside-home"));
    file("elsewhere/big.bin", 5000);
    link("linked-folder", at("elsewhere"));
    usedAt(at("docs/report.pdf"), ago(200), ago(1)); // written yesterday: used yesterday

    auto found = DiskScanner::largeFiles(home, 8000, {at("data/Sweeply")});
    std::vector<std::string> got;
    for (const auto& s : found) got.push_back(s.path);
    EXPECT_EQ(got, (std::vector<std::string>{at(".hidden-file.bin"), at(".hidden-folder/big.bin"),
                                             at("docs/deep/a/b/c/archive.zip"), at("docs/report.pdf"),
                                             at("elsewhere/big.bin")}));
    for (const auto& s : found) {
        EXPECT_GE(s.bytes, 8000) << s.path;
        ASSERT_TRUE(s.lastUsed) << s.path;
    }
    EXPECT_LT(std::abs(secondsBetween(*found[3].lastUsed, ago(1))), 2);
    EXPECT_TRUE(DiskScanner::largeFiles(at("missing"), 0, {}).empty());
}

// Virtual-machine images and other big files under hidden folders are listed; what a cleanup rule or
// the Trash already holds is left to them.
TEST_F(DiskLargeFiles, hiddenFoldersAreWalkedExceptTheOnesRulesOwn) {
    struct Case {
        const char* path;
        bool listed;
    };
    const Case cases[] = {
        {".local/share/gnome-boxes/images/win.qcow2", true},
        {".local/share/libvirt/images/vm.img", true},
        {".vagrant.d/boxes/base/box.img", true},
        {".hidden-stuff/blob", true},
        {".cache/app/blob", false},
        {".local/share/Trash/files/blob", false},
        {".local/share/Trash/expunged/blob", false},
        {".npm/_cacache/content/blob", false},
        {".cargo/registry/cache/crate/blob", false},
        {".rustup/toolchains/nightly/lib/blob", false},
        {".nvm/versions/node/v18.0.0/bin/node", false},
    };
    for (const auto& c : cases) file(c.path, 5000);
    const DiskEnvironment env(home, currentDate(), {}, {}, {}, {}, {}, {}, {}, {}, {});
    std::set<std::string> got;
    for (const auto& s : DiskScanner::largeFiles(home, 4096, DiskScanner::ownedFolders(env)))
        got.insert(s.path);
    for (const auto& c : cases) EXPECT_EQ(got.contains(at(c.path)), c.listed) << c.path;
}
