#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Model/ToolLocator.hpp"

using namespace sweeply;
namespace fs = std::filesystem;

namespace {

// A fresh home folder per test.
class ToolLocatorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/sweeply-tools-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        home = pattern;
    }
    void TearDown() override { fs::remove_all(home); }

    std::string tool(const std::string& dir, const std::string& name, fs::perms perms = fs::perms(0755)) {
        fs::create_directories(dir);
        const std::string path = dir + "/" + name;
        std::ofstream(path) << "#!/bin/sh\n";
        fs::permissions(path, perms);
        return path;
    }
    void nodeVersions(const std::vector<std::string>& names) {
        for (const auto& n : names) fs::create_directories(home + "/.nvm/versions/node/" + n);
    }
    std::vector<std::string> fixed() const {
        return {home + "/.local/bin",
                home + "/.cargo/bin",
                home + "/.bun/bin",
                "/usr/local/bin",
                "/home/linuxbrew/.linuxbrew/bin",
                "/snap/bin",
                home + "/.docker/bin"};
    }
    std::string nodeBin(const std::string& name) const {
        return home + "/.nvm/versions/node/" + name + "/bin";
    }

    std::string home;
};

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::optional<std::string> noDeveloperDir() {
    return std::nullopt;
}

} // namespace

TEST_F(ToolLocatorTest, dirsKeepPathFirstThenFixedFoldersEachOnce) {
    struct Case {
        std::optional<std::string> path;
        std::vector<std::string> head; // before the fixed folders
    };
    const Case cases[] = {
        {"/usr/bin:/bin", {"/usr/bin", "/bin"}},
        {"::/usr/bin::/bin:", {"/usr/bin", "/bin"}}, // empty pieces dropped
        {std::nullopt, {}},
        {"", {}},
        {"/usr/bin:/usr/bin", {"/usr/bin"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ToolLocator::dirs(home, c.path), concat(c.head, fixed())) << c.path.value_or("-");

    // A fixed folder named by PATH keeps its place there and is not repeated.
    auto expected = concat({"/snap/bin", "/usr/bin"}, fixed());
    expected.erase(expected.begin() + 7);
    EXPECT_EQ(ToolLocator::dirs(home, "/snap/bin:/usr/bin"), expected);
}

TEST_F(ToolLocatorTest, dirsEndWithNewestNvmNode) {
    struct Case {
        std::vector<std::string> entries;
        std::string chosen;
    };
    const Case cases[] = {
        {{"v18.20.1", "v20.11.0", "v9.0.0"}, "v20.11.0"},
        {{"v20", "v20.0.1"}, "v20.0.1"},   // a proper prefix comes first
        {{"v20.x", "v20"}, "v20.x"},       // a piece that is no number counts as 0
        {{"v21.1.0", "21.1.0"}, "21.1.0"}, // equal versions: the first in name order stays
        {{".hidden"}, ".hidden"},          // a single entry is taken as it is
    };
    for (const auto& c : cases) {
        fs::remove_all(home + "/.nvm");
        nodeVersions(c.entries);
        const auto d = ToolLocator::dirs(home, "/bin");
        ASSERT_FALSE(d.empty());
        EXPECT_EQ(d.back(), nodeBin(c.chosen));
        EXPECT_EQ(d.size(), 9u);
    }
    fs::remove_all(home + "/.nvm");
    fs::create_directories(home + "/.nvm/versions/node");
    EXPECT_EQ(ToolLocator::dirs(home, "/bin").size(), 8u); // an empty folder adds nothing
}

// Made-up tool names, so that what this machine has installed in the fixed folders plays no part.
TEST_F(ToolLocatorTest, findTakesFirstExecutableFile) {
    const std::string nowhere = home + "/nowhere";
    nodeVersions({"v20.1.0"});
    const auto inCargo = tool(home + "/.cargo/bin", "sweeply-npm");
    tool(nodeBin("v20.1.0"), "sweeply-npm");
    EXPECT_EQ(ToolLocator::find("sweeply-npm", home, nowhere, noDeveloperDir), inCargo); // the earlier folder

    const auto onPath = tool(home + "/mine", "sweeply-npm");
    EXPECT_EQ(ToolLocator::find("sweeply-npm", home, home + "/mine", noDeveloperDir), onPath);

    tool(home + "/.bun/bin", "sweeply-bun", fs::perms(0644)); // not executable
    fs::create_directories(home + "/.local/bin/sweeply-bun"); // a folder, not a file
    const auto bun = tool(home + "/.docker/bin", "sweeply-bun");
    EXPECT_EQ(ToolLocator::find("sweeply-bun", home, std::nullopt, noDeveloperDir), bun);

    EXPECT_EQ(ToolLocator::find("sweeply-missing", home, nowhere, noDeveloperDir), std::nullopt);
    for (const char* name : {"", ".", "..", "../bin/sh", "/bin/sh"})
        EXPECT_EQ(ToolLocator::find(name, home, "/bin", noDeveloperDir), std::nullopt) << name;
}

// git, pip3 and python3 in /usr/bin are the real programs here; only xcrun could be a stub.
TEST_F(ToolLocatorTest, onlyXcrunInUsrBinNeedsADeveloperDir) {
    if (access("/usr/bin/git", X_OK) != 0) GTEST_SKIP() << "needs /usr/bin/git";
    int asked = 0;
    const auto developerDir = [&](std::optional<std::string> dir) {
        return [&asked, dir]() -> std::optional<std::string> {
            ++asked;
            return dir;
        };
    };
    struct Case {
        std::string name;
        std::optional<std::string> developer;
        bool laterCopy;
        std::optional<std::string> found; // "" for the later copy
    };
    const Case cases[] = {
        {"git", std::nullopt, false, "/usr/bin/git"},
        {"git", std::nullopt, true, "/usr/bin/git"}, // PATH comes first
        {"git", "/Library/Developer/CommandLineTools", false, "/usr/bin/git"},
        {"xcrun", "/Library/Developer/CommandLineTools", true, ""},
        {"xcrun", "/Library/Developer/CommandLineTools", false, std::nullopt},
    };
    for (const auto& c : cases) {
        fs::remove_all(home + "/.local");
        const auto later = c.laterCopy ? tool(home + "/.local/bin", c.name) : "";
        asked = 0;
        const auto found = ToolLocator::find(c.name, home, "/usr/bin", developerDir(c.developer));
        EXPECT_EQ(found, c.found && c.found->empty() ? std::optional(later) : c.found) << c.name;
        EXPECT_LE(asked, 1);
    }
    // Names that are not guarded never ask.
    for (const char* name : {"git", "sh"}) {
        asked = 0;
        EXPECT_NE(ToolLocator::find(name, home, "/usr/bin:/bin", developerDir(std::nullopt)), std::nullopt);
        EXPECT_EQ(asked, 0) << name;
    }
}

TEST(ToolLocatorEnvironment, exactlyPathHomeAndLang) {
    const std::string rest = ":/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin";
    struct Case {
        std::string tool, path;
    };
    const Case cases[] = {
        {"/home/linuxbrew/.linuxbrew/bin/npm", "/home/linuxbrew/.linuxbrew/bin" + rest},
        {"/usr/bin/pip3", "/usr/bin" + rest}, // repeated on purpose: its own folder first
        {"/home/u/.cargo/bin/cargo", "/home/u/.cargo/bin" + rest},
        {"npm", rest}, // no folder: an empty first entry
    };
    for (const auto& c : cases)
        EXPECT_EQ(ToolLocator::environment(c.tool, "/home/u", {}),
                  (Environment{{"PATH", c.path}, {"HOME", "/home/u"}, {"LANG", "en_US.UTF-8"}}));
}

// A tool cleans the folders the user's base-directory variables name, the ones the scan measured.
TEST(ToolLocatorEnvironment, carriesTheUsersBaseDirectories) {
    struct Var {
        const char* name;
        const char* value; // nullptr: unset
    };
    const Var vars[] = {
        {"XDG_CACHE_HOME", "/data/cache"}, {"XDG_CONFIG_HOME", "relative/config"}, {"XDG_DATA_HOME", ""},
        {"XDG_STATE_HOME", nullptr},       {"XDG_RUNTIME_DIR", "/run/user/1000"},  {"DOCKER_HOST", "unix:///s.sock"},
    };
    std::map<std::string, std::optional<std::string>> saved;
    for (const auto& v : vars) {
        const char* was = std::getenv(v.name);
        saved[v.name] = was ? std::optional<std::string>(was) : std::nullopt;
        if (v.value)
            ::setenv(v.name, v.value, 1);
        else
            ::unsetenv(v.name);
    }
    const auto env = ToolLocator::environment("/usr/bin/pip3", "/home/u");
    for (const auto& [name, value] : saved)
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    // Relative and empty base directories are ignored, as the tools ignore them.
    EXPECT_EQ(env, (Environment{{"PATH", "/usr/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin"},
                                {"HOME", "/home/u"},
                                {"LANG", "en_US.UTF-8"},
                                {"XDG_CACHE_HOME", "/data/cache"},
                                {"XDG_RUNTIME_DIR", "/run/user/1000"},
                                {"DOCKER_HOST", "unix:///s.sock"}}));
}

TEST(ToolLocatorDeveloperDir, absentWithoutItsQueryTool) {
    if (access("/usr/bin/xcode-select", F_OK) == 0) GTEST_SKIP() << "the query tool is installed here";
    EXPECT_EQ(ToolLocator::developerDir(), std::nullopt);
}
