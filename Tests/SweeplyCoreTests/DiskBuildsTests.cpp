#include <gtest/gtest.h>

#include "SweeplyCoreTests/DiskHome.hpp"

using namespace sweeply;
using namespace sweeply::testing;
namespace fs = std::filesystem;

namespace {

class DiskBuilds : public DiskHome {
  protected:
    void SetUp() override {
        DiskHome::SetUp();
        roots = {at("code")};
    }
    // Runs the system's git in `rel` with a throw-away identity.
    void git(const std::string& rel, std::vector<std::string> args) {
        std::vector<std::string> command{"/usr/bin/git",
                                         "-c",
                                         "user.name=t",
                                         "-c",
                                         "user.email=t@example.com",
                                         "-c",
                                         "init.defaultBranch=main",
                                         "-C",
                                         at(rel)};
        command.insert(command.end(), args.begin(), args.end());
        const auto result = Shell::run(command, Environment{{"PATH", "/usr/bin:/bin"}, {"HOME", home}}, 30);
        ASSERT_TRUE(result && result->status == 0) << (result ? result->err : "git did not start");
    }
    // A Node project whose sources are `days` old, with node_modules and dist.
    void nodeProject(const std::string& rel, double days) {
        file(rel + "/package.json", 10, days);
        file(rel + "/src/index.js", 10, days);
        file(rel + "/node_modules/dep/index.js", 3000, 0); // dependencies do not make a project fresh
        file(rel + "/dist/app.js", 2000, 0);
    }
};

using DiskLibraries = DiskHome;

} // namespace

TEST_F(DiskBuilds, staleProjectOutsideGitGivesUpItsBuildFolders) {
    nodeProject("code/app", 31);
    file("code/app/.venv/lib/fresh.py", 10, 0); // a cache folder does not count either
    const auto scan = DiskScanner::builds(env());
    const auto app = at("code/app");
    ASSERT_EQ(paths(scan.items), (std::vector<std::string>{app + "/dist", app + "/node_modules"}));
    for (const auto& i : scan.items) {
        EXPECT_EQ(i.root, app);
        EXPECT_EQ(i.project, app);
        EXPECT_EQ(i.gitRepo, std::nullopt);
        EXPECT_GT(i.bytes, 0);
    }
    EXPECT_EQ(scan.bytes, sum(scan.items));
    EXPECT_TRUE(scan.commands.empty());
    EXPECT_EQ(scan.note, std::nullopt);
    EXPECT_TRUE(commands.empty()); // outside git nothing runs

    age("code/app/src/index.js", 1);
    EXPECT_TRUE(DiskScanner::builds(env()).items.empty());
}

TEST_F(DiskBuilds, gitKeepsTrackedFoldersAndNestedRepositories) {
    nodeProject("code/repo", 40);
    file("code/repo/.gitignore", 10, 40);
    std::ofstream(at("code/repo/.gitignore")) << "node_modules/\n";
    age("code/repo/.gitignore", 40);
    file("code/repo/build/.git", 10, 40); // a build folder holding a repository of its own
    nodeProject("code/repo/packages/web", 40);
    git("code/repo", {"init", "-q"});
    git("code/repo", {"add", "package.json", "src", "dist", ".gitignore"});
    git("code/repo", {"commit", "-q", "-m", "init"});
    nodeProject("code/plain", 40);

    realRun = true;
    tools = {{"git", "/usr/bin/git"}};
    auto scan = DiskScanner::builds(env());
    const auto repo = at("code/repo"), web = at("code/repo/packages/web"), plain = at("code/plain");
    const std::vector<DiskItem> want{
        {plain + "/dist", plain, DiskScanner::size(plain + "/dist"), std::nullopt, plain},
        {plain + "/node_modules", plain, DiskScanner::size(plain + "/node_modules"), std::nullopt, plain},
        // committed dist stays; ignored node_modules goes
        {repo + "/node_modules", repo, DiskScanner::size(repo + "/node_modules"), repo, repo},
        // the nested package is judged by the whole repository and is its project
        {web + "/dist", web, DiskScanner::size(web + "/dist"), web, repo},
        {web + "/node_modules", web, DiskScanner::size(web + "/node_modules"), web, repo},
    };
    EXPECT_EQ(scan.items, want);
    ASSERT_EQ(commands.size(), 4u); // once per candidate of the work tree that holds no repository
    for (const auto& c : commands) {
        ASSERT_EQ(c.size(), 8u);
        EXPECT_EQ(
            std::vector<std::string>(c.begin(), c.begin() + 6),
            (std::vector<std::string>{"/usr/bin/git", "-c", "core.fsmonitor=false", "-C", c[4], "ls-files"}));
        EXPECT_EQ(c[6], "--");
        EXPECT_TRUE(c[7].starts_with(":(icase)"));
    }

    // Without git, nothing inside a work tree goes; the plain project still does.
    tools.clear();
    scan = DiskScanner::builds(env());
    EXPECT_EQ(paths(scan.items), (std::vector<std::string>{plain + "/dist", plain + "/node_modules"}));
}

TEST_F(DiskBuilds, aMonorepoListedAsARootJudgesEachPackageByItself) {
    file("code/mono/package.json", 10, 40);
    nodeProject("code/mono/packages/fresh", 0);
    nodeProject("code/mono/packages/stale", 40);
    EXPECT_TRUE(DiskScanner::builds(env()).items.empty()); // the fresh package keeps the monorepo fresh

    roots = {at("code"), at("code/mono")};
    const auto stale = at("code/mono/packages/stale");
    const auto scan = DiskScanner::builds(env());
    EXPECT_EQ(paths(scan.items), (std::vector<std::string>{stale + "/dist", stale + "/node_modules"}));
    for (const auto& i : scan.items) EXPECT_EQ(i.project, stale);
}

TEST_F(DiskBuilds, candidatesFollowTheMarkers) {
    file("code/web/package.json", 10, 40);
    folder("code/web/Build");  // the name is compared lower-cased
    folder("code/web/target"); // not a Node build folder
    file("code/rust/Cargo.toml", 10, 40);
    folder("code/rust/dist"); // not a Cargo build folder
    folder("code/rust/target");
    file("code/cm/CMakeLists.txt", 10, 40);
    folder("code/cm/build");
    link("code/web/dist", at("outside")); // a link is no folder
    file("outside/big", 1 << 20);
    EXPECT_EQ(paths(DiskScanner::builds(env({"~/code/cm/build"})).items),
              (std::vector<std::string>{at("code/rust/target"), at("code/web/Build")}));
}

TEST_F(DiskBuilds, projectSearchStopsAtDepthFiveAndSkipsHiddenBundlesAndHeavyFolders) {
    file("code/package.json");
    file("code/a/b/c/d/e/Cargo.toml");   // five levels below the root
    file("code/a/b/c/d/e/f/Cargo.toml"); // six
    file("code/.hidden/Cargo.toml");
    file("code/Tool.app/Cargo.toml");
    file("code/node_modules/dep/package.json");
    file("code/Build/inner/CMakeLists.txt"); // the heavy test is exact, so Build is searched
    file("code/x/build/CMakeLists.txt");
    EXPECT_EQ(DiskScanner::projects(at("code"), 5),
              (std::vector<std::string>{at("code"), at("code/Build/inner"), at("code/a/b/c/d/e")}));
    EXPECT_EQ(DiskScanner::projects(at("code"), 0), (std::vector<std::string>{at("code")}));
}

TEST_F(DiskBuilds, inGitLooksUpToButNotAtTheRoot) {
    folder("w/.git");
    folder("w/a/b");
    file("sub/.git"); // a work tree of a submodule or worktree has a .git file
    folder("plain/a");
    EXPECT_TRUE(DiskScanner::inGit(at("w")));
    EXPECT_TRUE(DiskScanner::inGit(at("w/a/b")));
    EXPECT_TRUE(DiskScanner::inGit(at("sub")));
    EXPECT_FALSE(DiskScanner::inGit(at("plain/a")));
    EXPECT_FALSE(DiskScanner::inGit("/"));
}

TEST_F(DiskBuilds, removableBuildAsksGitOnlyInsideAWorkTree) {
    folder("p/dist");
    folder("p/own/.git");
    const std::optional<std::string> git = "/usr/bin/git";
    struct Case {
        const char* folder;
        bool inGit;
        std::optional<std::string> git;
        std::optional<ShellResult> answer;
        bool removable;
    };
    const Case cases[] = {
        {"p/own", false, git, ShellResult{}, false},                        // holds a repository
        {"p/dist", false, std::nullopt, std::nullopt, true},                // outside git nothing is asked
        {"p/dist", true, std::nullopt, ShellResult{}, false},               // no git: may be tracked
        {"p/dist", true, git, ShellResult{}, true},                         // nothing tracked
        {"p/dist", true, git, ShellResult{0, " ", "", false}, false},       // any output
        {"p/dist", true, git, ShellResult{128, "", "fatal", false}, false}, // git failed
        {"p/dist", true, git, std::nullopt, false},                         // git did not start
    };
    for (const auto& c : cases) {
        int calls = 0;
        const auto run = [&](const std::vector<std::string>&) {
            ++calls;
            return c.answer;
        };
        EXPECT_EQ(DiskScanner::removableBuild(at(c.folder), at("p"), c.inGit, c.git, run), c.removable)
            << c.folder;
        EXPECT_EQ(calls, c.inGit && c.git && std::string(c.folder) != "p/own" ? 1 : 0);
    }
}

TEST(DiskNvm, keepsTheNewestAndTheDefault) {
    const std::vector<std::string> three{"v18.19.0", "v16.20.2", "v20.11.1"};
    using Keep = std::optional<std::set<std::string>>;
    struct Case {
        std::vector<std::string> names;
        std::optional<std::string> alias;
        Keep keep;
    };
    const Case cases[] = {
        {three, "18\n", Keep{{"v20.11.1", "v18.19.0"}}},
        {three, "v16.20", Keep{{"v20.11.1", "v16.20.2"}}},
        {three, " stable ", Keep{{"v20.11.1"}}},
        {three, "node", Keep{{"v20.11.1"}}},
        {three, "lts/iron", std::nullopt},
        {three, "system", std::nullopt},
        {three, "", std::nullopt},
        {three, std::nullopt, std::nullopt},
        {three, "14", std::nullopt}, // not installed
        {three, "1", std::nullopt},  // 1 is no prefix of 16 by component
        {{}, "18", Keep{std::set<std::string>{}}},
        {{"v10.0.0", "v9.11.2"}, "node", Keep{{"v10.0.0"}}}, // numeric, not textual order
        {{"v18.10.0", "v18.2.0"}, "stable", Keep{{"v18.10.0"}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DiskScanner::nvmKeep(c.names, c.alias), c.keep) << c.alias.value_or("-");
}

TEST_F(DiskLibraries, oldNodeVersionsAndToolchains) {
    const auto nvm = at(".nvm/versions/node");
    for (const auto* v : {"v16.20.2", "v18.19.0", "v20.11.1"})
        file(".nvm/versions/node/" + std::string(v) + "/bin/node", 4000);
    file(".nvm/alias/default", 0);
    std::ofstream(at(".nvm/alias/default")) << "18\n";
    file("Library/Developer/Xcode/iOS DeviceSupport/17.0/Symbols/a", 3000);
    file("Library/Developer/Xcode/iOS DeviceSupport/17.1/Symbols/a", 3000);
    file("Library/Developer/Xcode/iOS DeviceSupport/16.4/Symbols/a", 3000);
    age("Library/Developer/Xcode/iOS DeviceSupport/16.4", 90);
    age("Library/Developer/Xcode/iOS DeviceSupport/17.0", 10);
    age("Library/Developer/Xcode/iOS DeviceSupport/17.1", 1);
    file(".rustup/toolchains/nightly-aarch64-apple-darwin/lib/x", 5000);

    tools = {{"rustup", "/r/rustup"}};
    outputs["list"] = ShellResult{0,
                                  "stable-aarch64-apple-darwin (default)\n"
                                  "nightly-aarch64-apple-darwin\n"
                                  "1.70-aarch64-apple-darwin (active, default)\n"
                                  "beta-aarch64-apple-darwin (override)\n"
                                  "../../../etc-x\n"
                                  "-rf-x\n"
                                  "\n"
                                  "installed\n",
                                  "", false};
    auto scan = DiskScanner::libraries(env());
    EXPECT_EQ(
        scan.items,
        (std::vector<DiskItem>{
            {nvm + "/v16.20.2", nvm, DiskScanner::size(nvm + "/v16.20.2"), std::nullopt, std::nullopt},
        })); // device support of another platform's phones is not looked at
    EXPECT_EQ(scan.commands, (std::vector<std::vector<std::string>>{
                                 {"/r/rustup", "toolchain", "uninstall", "nightly-aarch64-apple-darwin"}}));
    EXPECT_EQ(scan.bytes,
              sum(scan.items) + DiskScanner::size(at(".rustup/toolchains/nightly-aarch64-apple-darwin")));
    EXPECT_EQ(scan.note, std::nullopt);
    EXPECT_EQ(commands, (std::vector<std::vector<std::string>>{{"/r/rustup", "toolchain", "list"}}));

    // No default named, a failed run, or no rustup: no commands. The allowlist keeps a version folder.
    for (const auto& out :
         {ShellResult{0, "nightly-x\nstable-x\n", "", false}, ShellResult{1, "", "", false}}) {
        outputs["list"] = out;
        EXPECT_TRUE(DiskScanner::libraries(env()).commands.empty());
    }
    tools.clear();
    scan = DiskScanner::libraries(env({"~/.nvm/versions/node/v16.20.2"}));
    EXPECT_TRUE(scan.commands.empty());
    EXPECT_TRUE(scan.items.empty());
}

TEST_F(DiskLibraries, suggestionsAreLargeOrLongUnusedFilesOnly) {
    const std::int64_t gb = 1000000000, mb = 1000000;
    const auto h = home + "/";
    found = {
        {h + "Movies/film.mov", 2 * gb, std::nullopt},
        {h + "old.iso", 600 * mb, ago(200)},
        {h + "recent.iso", 600 * mb, ago(10)},
        {h + "never-opened.iso", 600 * mb, std::nullopt},
        {h + "Apps/Tool.APP/Contents/big", 2 * gb, std::nullopt},
        {h + "Pictures/P.photoslibrary/x", 2 * gb, std::nullopt},
        {h + "vm/Win.utm/disk", 2 * gb, std::nullopt},
        {h + ".local/share/Trash/files/big", 2 * gb, std::nullopt},
        {h + "ignored.bin", 2 * gb, std::nullopt},
        {h + "Keep/big.bin", 2 * gb, std::nullopt},
        {"/elsewhere/big.bin", 2 * gb, std::nullopt},
        {h + "bigger.bin", 3 * gb, std::nullopt},
        {h + "named.app", 3 * gb, std::nullopt}, // only folders count as bundles
    };
    ignored = {h + "ignored.bin"};
    auto got = DiskScanner::suggestions(env({"~/Keep"}));
    std::vector<std::string> order;
    for (const auto& s : got) order.push_back(s.path);
    EXPECT_EQ(order, (std::vector<std::string>{h + "bigger.bin", h + "named.app", h + "Movies/film.mov",
                                               h + "old.iso"}));

    found.clear();
    for (int i = 0; i < 120; ++i) found.push_back({h + "f" + std::to_string(i), gb + i, std::nullopt});
    got = DiskScanner::suggestions(env());
    ASSERT_EQ(got.size(), 50u);
    EXPECT_EQ(got.front().bytes, gb + 119);
    EXPECT_EQ(got.back().bytes, gb + 70);
}

TEST(DiskEnvironmentLive, aMissingHomeHasNoLargeFilesAndUnsafeToolNamesAreRefused) {
    const auto env = DiskEnvironment::live("/nonexistent-home", currentDate(), {}, {}, {}, {}, {}, {});
    EXPECT_TRUE(env.spotlight(0).empty());
    EXPECT_EQ(env.tool("../bin/sh"), std::nullopt);
    EXPECT_EQ(env.run({}), std::nullopt);
    struct Case {
        const char* name;
        bool safe;
    };
    const Case cases[] = {{"nightly-x86_64-unknown-linux-gnu", true},
                          {"a/b", false},
                          {"..x", false},
                          {"x..", false},
                          {"-rf", false},
                          {"", false},
                          {"1.70.0-x", true}};
    for (const auto& c : cases) EXPECT_EQ(DiskScanner::safeName(c.name), c.safe) << c.name;
}
