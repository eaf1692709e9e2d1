#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Network/DockerPorts.hpp"
#include "Network/PortRows.hpp"
#include "Network/ProjectRoot.hpp"

using namespace sweeply;
namespace fs = std::filesystem;

namespace {

// A fresh home folder with a few project trees in it.
class ProjectTree : public ::testing::Test {
  protected:
    void SetUp() override {
        home = fs::temp_directory_path() / ("sweeply-projects-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(home);
        fs::create_directories(home);
    }
    void TearDown() override { fs::remove_all(home); }

    void touch(const std::string& rel) {
        const auto p = home / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p).put('\n');
    }
    void mkdir(const std::string& rel) { fs::create_directories(home / rel); }

    std::optional<std::string> nameOf(const std::string& path) {
        return ProjectRoot::name(path, home.string(),
                                 [](const std::string& p) { return fs::exists(fs::path(p)); });
    }
    std::string at(const std::string& rel) { return (home / rel).string(); }

    fs::path home;
};

} // namespace

TEST_F(ProjectTree, nearestMarkedFolderInsideHome) {
    mkdir("code/shop/.git");
    touch("code/shop/web/package.json");
    mkdir("code/shop/web/node_modules/.bin");
    mkdir("code/plain/src");
    touch("Documents/site/package.json");
    touch("Documentsx/site/go.mod");
    touch("Library/Containers/app/Cargo.toml");
    touch("Library/ContainersX/app/Cargo.toml");
    touch("package.json"); // a marker in home itself never names a project

    struct Case {
        std::string path;
        std::optional<std::string> name;
    };
    const Case cases[] = {
        {at("code/shop/web/node_modules/.bin"), "web"},
        {at("code/shop/web"), "web"},
        {at("code/shop/api/src"), "shop"}, // walked up to the ".git"
        {at("code/shop"), "shop"},
        {at("code/plain/src"), std::nullopt},
        {at("Documents/site"), std::nullopt},
        {at("Documents"), std::nullopt},
        {at("Documentsx/site"), "site"},
        {at("Library/Containers/app"), std::nullopt},
        {at("Library/ContainersX/app"), "app"},
        {home.string(), std::nullopt},
        {"/opt/shop", std::nullopt},
        {at("node_modules/x"), std::nullopt}, // cut to home itself
    };
    for (const auto& c : cases) EXPECT_EQ(nameOf(c.path), c.name) << c.path;
}

TEST(ProjectRootName, asksMarkersInOrderAndStopsAtFirst) {
    std::vector<std::string> asked;
    const auto name = ProjectRoot::name("/Users/u/a/b", "/Users/u", [&](const std::string& p) {
        asked.push_back(p);
        return p == "/Users/u/a/go.mod" || p == "/Users/u/a/Gemfile";
    });
    EXPECT_EQ(name, "a");
    ASSERT_EQ(asked.size(), 15u);
    EXPECT_EQ(asked.front(), "/Users/u/a/b/.git");
    EXPECT_EQ(asked[9], "/Users/u/a/b/build.gradle");
    EXPECT_EQ(asked[10], "/Users/u/a/.git");
    EXPECT_EQ(asked.back(), "/Users/u/a/go.mod");

    // The private folders are tested before the node_modules cut.
    asked.clear();
    EXPECT_EQ(ProjectRoot::name("/Users/u/Downloads/x/node_modules/y", "/Users/u",
                                [&](const std::string& p) {
                                    asked.push_back(p);
                                    return true;
                                }),
              std::nullopt);
    EXPECT_TRUE(asked.empty());
}

TEST(ProjectKey, workingFolderElseExecutableFolder) {
    struct Case {
        std::optional<std::string> cwd;
        std::string path;
        std::optional<std::string> key;
    };
    const Case cases[] = {
        {"/Users/u/shop", "/usr/local/bin/node", "/Users/u/shop"},
        {"/", "/opt/homebrew/bin/redis-server", "/opt/homebrew/bin"},
        {std::nullopt, "/usr/local/bin/node", "/usr/local/bin"},
        {std::nullopt, "/node", "/"},
        {std::nullopt, "node", ""},
        {"/", "", std::nullopt},
        {std::nullopt, "", std::nullopt},
    };
    for (const auto& c : cases) {
        Proc p{.pid = 1, .path = c.path, .cwd = c.cwd};
        EXPECT_EQ(PortRows::projectKey(p), c.key) << c.path;
    }

    struct PathCase {
        const char* in;
        const char* parent;
        const char* last;
    };
    const PathCase paths[] = {
        {"/a/b/", "/a", "b"}, {"/", "/", "/"}, {"", "", ""}, {"a", "", "a"}, {"/a//b", "/a", "b"},
    };
    for (const auto& c : paths) {
        EXPECT_EQ(ProjectRoot::deletingLastComponent(c.in), c.parent) << c.in;
        EXPECT_EQ(ProjectRoot::lastComponent(c.in), c.last) << c.in;
    }
}

TEST(DockerPortsParse, hostPortToContainerLabel) {
    EXPECT_EQ(DockerPorts::args[2], "{{.Names}}\t{{.Label \"com.docker.compose.project\"}}\t{{.Ports}}");

    using Map = std::map<std::uint16_t, std::string>;
    struct Case {
        const char* what;
        std::string output;
        Map ports;
    };
    const Case cases[] = {
        {"compose project and both families",
         "web-1\tshop\t0.0.0.0:3000->3000/tcp, :::3000->3000/tcp\n",
         {{3000, "shop \u00B7 web-1"}}},
        {"no project", "db\t\t127.0.0.1:5432->5432/tcp\n", {{5432, "db"}}},
        {"two or four fields", "a\t0.0.0.0:1->1/tcp\nb\tp\t0.0.0.0:2->2/tcp\tx\n", {}},
        {"empty port field", "cache\t\t\n", {}},
        {"exposed only, range, no colon", "x\t\t6379/tcp, 0.0.0.0:8000-8001->8000-8001/tcp, ->80/tcp\n", {}},
        {"out of range, empty host port",
         "x\t\t0.0.0.0:70000->80/tcp,0.0.0.0:->81/tcp,[::]:8443->443/tcp\n",
         {{8443, "x"}}},
        {"later line wins", "a\t\t0.0.0.0:80->80/tcp\n\nb\tp\t0.0.0.0:80->8080/tcp\n", {{80, "p \u00B7 b"}}},
        {"empty", "", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(DockerPorts::parse(c.output), c.ports) << c.what;
}
