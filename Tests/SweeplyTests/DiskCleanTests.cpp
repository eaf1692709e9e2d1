#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <thread>

#include "App/MacActions.hpp"
#include "Disk/DiskPaths.hpp"
#include "Disk/DiskScanner.hpp"
#include "FileRemoval.hpp"
#include "Model/RunLog.hpp"
#include "ProcessTable.hpp"

using namespace sweeply;
namespace fs = std::filesystem;

namespace {

class DiskClean : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/sweeply-clean-XXXXXX";
        ASSERT_TRUE(::mkdtemp(tmpl));
        base = fs::path(tmpl).string();
        home = base + "/home";
        outside = base + "/outside";
        fs::create_directories(home);
        fs::create_directories(outside);
        write(outside + "/keep.txt");
        env.home = home;
        env.now = [this] { return now; };
        env.runningBundleIDs = [this] { return running; };
        env.openFilesUnder = [this](const std::string& prefix) {
            std::set<std::string> out;
            for (const auto& f : open)
                if (f.starts_with(prefix)) out.insert(f);
            return out;
        };
        env.newestSource = [this](const std::string& dir, Date) -> std::optional<Date> {
            const auto it = sources.find(dir);
            if (it == sources.end()) return std::nullopt;
            return it->second;
        };
        env.inGit = [](const std::string&) { return false; };
        env.removableBuild = [this](const std::string& path, const std::string&, bool,
                                    const std::optional<std::string>&,
                                    const auto&) { return !tracked.contains(path); };
        env.findGit = [] { return std::optional<std::string>("/usr/bin/git"); };
        control.setReport([this](const DiskProgress& p) {
            std::lock_guard lock(reportsLock);
            reports.push_back(p);
            if (onReport) onReport(p);
        });
    }
    void TearDown() override { fs::remove_all(base); }

    static void write(const std::string& path, const std::string& text = "x") {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path) << text;
    }

    Outcome run(std::optional<DiskRule> rule, std::vector<DiskItem> items, bool trash = false,
                std::vector<std::vector<std::string>> commands = {}) {
        MacActions actions(control, {.clean = env});
        Action a{.rule = Rule::disk, .kind = ActionKind::cleanDisk};
        a.disk = DiskJob::make(rule, std::move(items), std::move(commands), 0, trash);
        return actions.cleanDisk(a);
    }

    // What the outcome tells, without the bytes it measured (tests of their own check those).
    static Outcome told(Outcome o) {
        o.bytes.reset();
        return o;
    }
    // Whether the report is the end of the picked file at `path`.
    static bool finishedFile(const DiskProgress& p, const std::string& path) {
        const auto* f = std::get_if<DiskProgress::Finished>(&p.event);
        return f && f->key == path && f->removed;
    }

    // Runs a package-caches job of one tool with XDG_CACHE_HOME set to `cacheHome` for its length.
    std::vector<ActionResult> runTool(const std::string& cacheHome, std::vector<std::string> command) {
        const char* saved = std::getenv("XDG_CACHE_HOME");
        const std::optional<std::string> was = saved ? std::optional<std::string>(saved) : std::nullopt;
        ::setenv("XDG_CACHE_HOME", cacheHome.c_str(), 1);
        MacActions actions(control, {.clean = env});
        Action a{.rule = Rule::disk, .kind = ActionKind::cleanDisk, .target = "Package caches"};
        a.disk = DiskJob::make(DiskRule::packageCaches, {}, {std::move(command)}, 0, false);
        auto results = Executor::run({a}, actions);
        if (was)
            ::setenv("XDG_CACHE_HOME", was->c_str(), 1);
        else
            ::unsetenv("XDG_CACHE_HOME");
        return results;
    }

    DiskItem item(const std::string& path, const std::string& root, std::int64_t bytes = 10) {
        return {.path = path, .root = root, .bytes = bytes};
    }

    std::string base, home, outside;
    Date now = currentDate();
    std::set<std::string> running, open, tracked;
    std::map<std::string, Date> sources;
    CleanEnvironment env;
    DiskRunControl control;
    std::mutex reportsLock;
    std::vector<DiskProgress> reports;
    std::function<void(const DiskProgress&)> onReport;
};

} // namespace

TEST_F(DiskClean, deletesOrMovesToTheTrash) {
    struct Case {
        std::optional<DiskRule> rule;
        bool trash;
        bool toTrash;
        std::string note;
    };
    const Case cases[] = {
        {DiskRule::caches, false, false, "1 of 1 removed"},
        {DiskRule::logs, true, true, "1 of 1 moved to the Trash"},
        {DiskRule::downloads, false, true, "1 of 1 moved to the Trash"},
        {std::nullopt, false, true, "1 of 1 moved to the Trash"},
    };
    int n = 0;
    for (const auto& c : cases) {
        const auto root = home + "/root" + std::to_string(n);
        const auto victim = root + "/it em" + std::to_string(n++);
        write(victim + "/inner/file");
        const auto out = run(c.rule, {item(victim, root)}, c.trash);
        EXPECT_EQ(told(out), (Outcome{"done", std::nullopt, c.note}));
        EXPECT_FALSE(fs::exists(victim));
        const auto trashed = home + "/.local/share/Trash/files/" + fs::path(victim).filename().string();
        EXPECT_EQ(fs::exists(trashed + "/inner/file"), c.toTrash);
        if (c.toTrash) {
            std::ifstream info(home + "/.local/share/Trash/info/" + fs::path(victim).filename().string() +
                               ".trashinfo");
            std::string header, path;
            std::getline(info, header);
            std::getline(info, path);
            EXPECT_EQ(header, "[Trash Info]");
            EXPECT_EQ(path, "Path=" + root + "/it%20em" + std::to_string(n - 1));
        }
    }
}

TEST_F(DiskClean, sameNameInTheTrashGetsANewName) {
    const auto root = home + "/Downloads";
    write(root + "/a.zip", "one");
    EXPECT_EQ(run(DiskRule::downloads, {item(root + "/a.zip", root)}).result, "done");
    write(root + "/a.zip", "two");
    EXPECT_EQ(run(DiskRule::downloads, {item(root + "/a.zip", root)}).result, "done");
    std::string one, two;
    std::ifstream(home + "/.local/share/Trash/files/a.zip") >> one;
    std::ifstream(home + "/.local/share/Trash/files/a.zip.2") >> two;
    EXPECT_EQ(one + two, "onetwo");
    EXPECT_TRUE(fs::exists(home + "/.local/share/Trash/info/a.zip.2.trashinfo"));
}

TEST_F(DiskClean, linksNeverLeadOutsideTheRoot) {
    const auto root = home + "/Caches";
    fs::create_directories(root);
    // A link inside the rule's folder to a folder outside: an item below it is outside the rule's folder.
    fs::create_directory_symlink(outside, root + "/escape");
    // A cached folder holding a link out: the folder goes, the link's target stays.
    write(root + "/pkg/data");
    fs::create_directory_symlink(outside, root + "/pkg/linked");
    // A link as the item itself: the link goes, not what it points to.
    fs::create_symlink(outside + "/keep.txt", root + "/file-link");
    const auto out = run(DiskRule::caches, {item(root + "/escape/keep.txt", root), item(root + "/pkg", root),
                                            item(root + "/file-link", root)});
    EXPECT_EQ(out.result, "done");
    EXPECT_EQ(out.note,
              "2 of 3 removed; 1 left alone (in use, used since the scan, outside the rule's folder, or "
              "tracked by git); first: ~/Caches/escape/keep.txt: outside the rule's folder");
    EXPECT_TRUE(fs::exists(outside + "/keep.txt"));
    EXPECT_FALSE(fs::exists(root + "/pkg"));
    EXPECT_FALSE(fs::is_symlink(root + "/file-link"));
}

TEST_F(DiskClean, folderSwappedForALinkAfterTheCheckIsNotFollowed) {
    const auto root = home + "/Caches";
    write(root + "/sub/keep.txt");
    ASSERT_TRUE(DiskPaths::inside(root + "/sub/keep.txt", root));
    // Between the check and the removal the folder becomes a link to a folder outside.
    fs::remove_all(root + "/sub");
    fs::create_directory_symlink(outside, root + "/sub");
    EXPECT_NE(FileRemoval::remove(root + "/sub/keep.txt", root), 0);
    EXPECT_NE(FileRemoval::trash(root + "/sub/keep.txt", root, home + "/.local/share/Trash", now), 0);
    EXPECT_TRUE(fs::exists(outside + "/keep.txt"));
    // A root that is itself reached through a link is still a root: its real folder is walked.
    fs::create_directory_symlink(root, home + "/alias");
    write(root + "/deep/er/file");
    EXPECT_EQ(FileRemoval::remove(home + "/alias/deep/er", home + "/alias"), 0);
    EXPECT_FALSE(fs::exists(root + "/deep/er"));
}

TEST_F(DiskClean, itemsLeftAloneAndTheirReasons) {
    const auto caches = home + "/Library/Caches";
    struct Case {
        const char* name;
        DiskRule rule;
        std::function<DiskItem()> make;
        std::string first; // the reason quoted in the note
    };
    const Case cases[] = {
        {"open file inside", DiskRule::caches,
         [&] {
             write(caches + "/a/f");
             open.insert(caches + "/a/f");
             return item(caches + "/a", caches);
         },
         "~/Library/Caches/a: in use"},
        {"open file in the same cache folder", DiskRule::caches,
         [&] {
             write(caches + "/app/x/f");
             write(caches + "/app/y");
             open.insert(caches + "/app/y");
             return item(caches + "/app/x", caches);
         },
         "~/Library/Caches/app/x: in use"},
        {"folder named after a running app", DiskRule::caches,
         [&] {
             write(caches + "/com.example.app/blob");
             running.insert("com.example.app");
             return item(caches + "/com.example.app/blob", caches);
         },
         "~/Library/Caches/com.example.app/blob: in use"},
        {"derived data touched this week", DiskRule::derivedData,
         [&] {
             write(home + "/DD/Proj-1/Build/f");
             return item(home + "/DD/Proj-1", home + "/DD");
         },
         "~/DD/Proj-1: used since the scan"},
        {"build of a project used within 30 days", DiskRule::builds,
         [&] {
             write(home + "/code/app/target/f");
             sources[home + "/code/app"] = addSeconds(now, -86400);
             auto i = item(home + "/code/app/target", home + "/code/app");
             i.project = home + "/code/app";
             return i;
         },
         "~/code/app/target: project used since the scan"},
        {"tracked by git", DiskRule::builds,
         [&] {
             write(home + "/code/lib/dist/f");
             tracked.insert(home + "/code/lib/dist");
             return item(home + "/code/lib/dist", home + "/code/lib");
         },
         "~/code/lib/dist: tracked by git or holds a repo"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto i = c.make();
        const auto out = run(c.rule, {i});
        EXPECT_EQ(told(out),
                  (Outcome{"skipped: nothing removed", std::nullopt,
                           "0 of 1 removed; 1 left alone (in use, used since the scan, outside the rule's "
                           "folder, or tracked by git); first: " +
                               c.first}));
        EXPECT_TRUE(fs::exists(i.path));
    }
}

TEST_F(DiskClean, notesOfGoneItemsAndCommands) {
    const auto root = home + "/Logs";
    write(root + "/b.log");
    const auto bin = [](const char* name) { return (fs::path("/usr/bin") / name).string(); };
    struct Case {
        const char* name;
        std::vector<DiskItem> items;
        std::vector<std::vector<std::string>> commands;
        Outcome out;
    };
    const std::string longText(400, 'z');
    const Case cases[] = {
        {"only gone items",
         {item(root + "/gone1", root), item(root + "/gone2", root)},
         {},
         Outcome::skipped("already clean")},
        {"empty job", {}, {}, Outcome::skipped("already clean")},
        {"gone and removed",
         {item(root + "/gone", root), item(root + "/b.log", root)},
         {},
         {"done", std::nullopt, "1 of 2 removed; 1 already gone"}},
        {"silent command", {}, {{bin("true")}, {}}, {"done", std::nullopt, "true: "}},
        {"failing command", {}, {{bin("false")}}, Outcome::failed("false: exit 1 ")},
        {"missing tool", {}, {{"/nonexistent/tool", "x"}}, Outcome::failed("tool: did not start")},
        {"long output is cut",
         {},
         {{bin("printf"), "a\\n\\n" + longText}},
         {"done", std::nullopt, "printf: \u2026" + longText.substr(100)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(told(run(DiskRule::logs, c.items, false, c.commands)), c.out);
    }
}

TEST_F(DiskClean, ruleAndPickedReports) {
    const auto root = home + "/Caches";
    write(root + "/a");
    const auto a = DiskScanner::size(root + "/a");
    EXPECT_EQ(run(DiskRule::caches, {item(root + "/a", root, 7), item(root + "/gone", root, 5)}).result,
              "done");
    EXPECT_EQ(reports, (std::vector<DiskProgress>{DiskProgress::started("caches"),
                                                  DiskProgress::finished("caches", true, a, false, false)}));
    reports.clear();
    write(home + "/big.iso");
    const auto big = DiskScanner::size(home + "/big.iso");
    EXPECT_EQ(run(std::nullopt, {item(home + "/big.iso", home, 9), item(home + "/none", home, 3)}).result,
              "done");
    EXPECT_EQ(reports, (std::vector<DiskProgress>{
                           DiskProgress::started(home + "/big.iso"),
                           DiskProgress::finished(home + "/big.iso", true, big, true, false),
                           DiskProgress::started(home + "/none"),
                           DiskProgress::finished(home + "/none", false, 0, true, false),
                       }));
}

TEST_F(DiskClean, stopBetweenItemsAndBeforeTheFirst) {
    const auto root = home + "/Caches";
    write(root + "/a");
    write(root + "/b");
    onReport = [this](const DiskProgress& p) {
        if (finishedFile(p, home + "/Caches/a")) control.stop();
    };
    const auto out = run(std::nullopt, {item(root + "/a", root, 1), item(root + "/b", root, 1)}, false,
                         {{"/usr/bin/true"}});
    EXPECT_EQ(told(out), (Outcome{"done", std::nullopt, "stopped; 1 of 2 moved to the Trash"}));
    EXPECT_TRUE(fs::exists(root + "/b"));

    // Stopped before it began: nothing touched, nothing reported.
    reports.clear();
    onReport = nullptr;
    const auto again = run(DiskRule::caches, {item(root + "/b", root)});
    EXPECT_EQ(again, Outcome::stopped());
    EXPECT_TRUE(reports.empty());
    EXPECT_TRUE(fs::exists(root + "/b"));

    // Stopped after a pause with nothing removed: a stopped result with its note.
    control.reset();
    write(root + "/c");
    onReport = [this](const DiskProgress& p) {
        if (p == DiskProgress::started("caches")) control.stop();
    };
    EXPECT_EQ(told(run(DiskRule::caches, {item(root + "/c", root)})),
              (Outcome{"skipped: stopped", std::nullopt, "stopped; 0 of 1 removed"}));
    EXPECT_EQ(reports.back(), DiskProgress::finished("caches", false, 0, false, true));
}

TEST_F(DiskClean, pauseHoldsBetweenItemsUntilResumed) {
    const auto root = home + "/Caches";
    write(root + "/a");
    write(root + "/b");
    std::atomic<bool> held = false;
    onReport = [&](const DiskProgress& p) {
        if (finishedFile(p, home + "/Caches/a")) control.pause();
        if (p == DiskProgress::holding(true)) held = true;
    };
    std::thread resumer([&] {
        while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_TRUE(fs::exists(root + "/b")); // nothing happens while held
        control.resume();
    });
    const auto out = run(std::nullopt, {item(root + "/a", root, 1), item(root + "/b", root, 1)});
    resumer.join();
    EXPECT_EQ(told(out), (Outcome{"done", std::nullopt, "2 of 2 moved to the Trash"}));
    const auto at = std::find(reports.begin(), reports.end(), DiskProgress::holding(true));
    ASSERT_NE(at, reports.end());
    EXPECT_EQ(*(at + 1), DiskProgress::holding(false));
    EXPECT_EQ(*(at + 2), DiskProgress::started(root + "/b"));
}

TEST(MacActionsTail, oneLineOfTheEnd) {
    struct Case {
        std::string in, out;
    };
    const std::string many(310, 'a');
    const Case cases[] = {
        {"", ""},
        {"one\n\ntwo\r\nthree\rfour", "one two three four"},
        {"a\u2028b\u2029c\u0085d\vX\fY", "a b c d X Y"},
        {"  \t padded \t \n", "padded"},
        {"\u00a0nbsp\u00a0", "nbsp"},
        {many, "\u2026" + many.substr(10)},
        {std::string(300, 'b'), std::string(300, 'b')},
        {std::string(299, 'c') + "\u00e9\u00e9", "\u2026" + std::string(298, 'c') + "\u00e9\u00e9"},
    };
    for (const auto& c : cases) EXPECT_EQ(MacActions::tail(c.in), c.out) << c.in;
}

TEST_F(DiskClean, liveEnvironmentSeesFilesHeldOpen) {
    env = liveCleanEnvironment(home, makeLinuxProcessTable(), [] { return std::set<std::string>{}; });
    const auto root = home + "/Caches";
    write(root + "/held/f");
    write(root + "/free/f");
    std::ifstream held(root + "/held/f");
    const auto out = run(DiskRule::caches, {item(root + "/held", root), item(root + "/free", root)});
    EXPECT_EQ(out.note,
              "1 of 2 removed; 1 left alone (in use, used since the scan, outside the rule's folder, or "
              "tracked by git); first: ~/Caches/held: in use");
    EXPECT_TRUE(fs::exists(root + "/held/f"));
    EXPECT_FALSE(fs::exists(root + "/free"));
}

// A command empties a cache folder the scan could only guess at: the run records what the folder lost.
TEST_F(DiskClean, aCommandRecordsTheBytesItsFolderLost) {
    const auto pip = home + "/.cache/pip";
    write(pip + "/http/a", std::string(200000, 'a'));
    write(pip + "/wheels/b", std::string(100000, 'b'));
    write(pip + "/selfcheck.json", "{}");
    // Stands in for pip: purges what pip's own purge removes, under the HOME it is given.
    const auto tool = base + "/bin/pip3";
    write(tool, "#!/bin/sh\n[ \"$1 $2\" = \"cache purge\" ] && rm -rf \"$HOME/.cache/pip/http\" \"$HOME/.cache/pip/wheels\"\n");
    fs::permissions(tool, fs::perms(0755));
    const auto before = DiskScanner::size(pip);
    const auto results = runTool(home + "/.cache", {tool, "cache", "purge"});

    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].result, "done");
    EXPECT_FALSE(fs::exists(pip + "/http"));
    const auto freed = before - DiskScanner::size(pip);
    EXPECT_GE(freed, 300000);
    ASSERT_TRUE(results[0].action.disk);
    EXPECT_EQ(results[0].action.disk->bytes, freed);
    EXPECT_EQ(reports.back(), DiskProgress::finished("packageCaches", true, freed, false, false));

    // A command whose effect has no folder keeps the planned figure.
    MacActions actions(control, {.clean = env});
    Action a{.rule = Rule::disk, .kind = ActionKind::cleanDisk, .target = "Docker"};
    a.disk = DiskJob::make(DiskRule::docker, {}, {{"/usr/bin/true", "image", "prune", "-f"}}, 1234, false);
    EXPECT_EQ(Executor::run({a}, actions)[0].action.disk->bytes, 1234);
}

// The run records the blocks that really went, not the scan's plan: an item left alone in use, one
// already gone and a planned figure far off the real size all count for what they are.
TEST_F(DiskClean, freedBytesAreTheBlocksRemoved) {
    const auto root = home + "/.cache";
    write(root + "/app/small", std::string(20000, 's'));
    write(root + "/app/more/big", std::string(300000, 'b'));
    write(root + "/busy/held", std::string(500000, 'h'));
    open.insert(root + "/busy/held");
    const auto before = DiskScanner::size(root);
    env.journal = base + "/journal.jsonl";
    const std::vector<DiskItem> items = {item(root + "/app/small", root, 7),
                                         item(root + "/app/more", root, 9),
                                         item(root + "/busy", root, 1'154'445'312),
                                         item(root + "/gone", root, 4096)};
    MacActions actions(control, {.clean = env});
    Action a{.rule = Rule::disk, .kind = ActionKind::cleanDisk, .target = "Caches"};
    a.disk = DiskJob::make(DiskRule::caches, items, {}, 1'154'445'328, false);
    const auto results = Executor::run({a}, actions);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].result, "done");
    const auto freed = before - DiskScanner::size(root);
    EXPECT_GE(freed, 320000);
    EXPECT_EQ(results[0].action.disk->bytes, freed);
    EXPECT_EQ(reports.back(), DiskProgress::finished("caches", true, freed, false, false));
    // Each removal was written down as it happened, for a run the app does not live to record.
    std::ifstream lines(env.journal);
    std::int64_t journalled = 0;
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        const auto j = nlohmann::json::parse(line);
        EXPECT_EQ(j.at("rule"), "caches");
        EXPECT_EQ(j.at("item"), true);
        journalled += j.at("bytes").get<std::int64_t>();
    }
    EXPECT_EQ(count, 2);
    EXPECT_EQ(journalled, freed);

    // Picked files report each file's real size too.
    reports.clear();
    write(home + "/film.mkv", std::string(64000, 'f'));
    const auto film = DiskScanner::size(home + "/film.mkv");
    run(std::nullopt, {item(home + "/film.mkv", home, 5)});
    EXPECT_EQ(reports.back(), DiskProgress::finished(home + "/film.mkv", true, film, true, false));
}

// With the cache folder moved elsewhere, the tool empties the folder the run measures, not ~/.cache.
TEST_F(DiskClean, aToolCleansTheFolderTheBaseDirectoryNames) {
    const auto moved = base + "/elsewhere/cache";
    write(moved + "/pip/http/a", std::string(200000, 'a'));
    write(home + "/.cache/pip/http/old", std::string(50000, 'o'));
    // Stands in for pip: purges its cache where the base-directory variable puts it.
    const auto tool = base + "/bin/pip3";
    write(tool, "#!/bin/sh\nrm -rf \"${XDG_CACHE_HOME:-$HOME/.cache}/pip/http\"\n");
    fs::permissions(tool, fs::perms(0755));
    const auto before = DiskScanner::size(moved + "/pip");
    const auto results = runTool(moved, {tool, "cache", "purge"});

    EXPECT_FALSE(fs::exists(moved + "/pip/http"));
    EXPECT_TRUE(fs::exists(home + "/.cache/pip/http/old"));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_GE(before, 200000);
    EXPECT_EQ(results[0].action.disk->bytes, before);
}

// Emptying old Trash removes each entry's info record with it; the records of entries left stay.
TEST_F(DiskClean, oldTrashTakesItsInfoRecordsAlong) {
    const auto trash = home + "/.local/share/Trash";
    const auto files = trash + "/files";
    for (const char* name : {"old.txt", "old dir", "busy"}) {
        write(files + "/" + name + (std::string(name) == "old dir" ? "/inner" : ""));
        write(trash + "/info/" + name + ".trashinfo", "[Trash Info]\n");
    }
    open.insert(files + "/busy");
    const auto out = run(DiskRule::trash, {item(files + "/old.txt", files), item(files + "/old dir", files),
                                           item(files + "/busy", files)});
    EXPECT_EQ(out.result, "done");
    EXPECT_FALSE(fs::exists(trash + "/info/old.txt.trashinfo"));
    EXPECT_FALSE(fs::exists(trash + "/info/old dir.trashinfo"));
    EXPECT_TRUE(fs::exists(trash + "/info/busy.trashinfo"));
    EXPECT_TRUE(fs::exists(files + "/busy"));
}
