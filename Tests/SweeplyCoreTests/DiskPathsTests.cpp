#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "Disk/DiskPaths.hpp"

using namespace sweeply;
namespace fs = std::filesystem;

namespace {

// A fresh folder per test, removed afterwards.
class TempTree : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "sweeply-paths-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string at(const std::string& rel) const { return dir + "/" + rel; }
    void file(const std::string& rel) const { std::ofstream(at(rel)) << "x"; }

    std::string dir;
};

} // namespace

TEST(DiskPaths, expandTakesHomeOnlyForTildeAndTildeSlash) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"~", "/Users/ann"},
        {" ~/Projects\n", "/Users/ann/Projects"},
        {"~/", "/Users/ann/"},
        {"~bob/code", "~bob/code"},
        {"/opt/~/x", "/opt/~/x"},
        {"\t\u00a0/srv/code\u2028", "/srv/code"}, // Unicode white space and line separators trim too
        {"  ", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(DiskPaths::expand(c.in, "/Users/ann"), c.out) << c.in;
}

TEST(DiskPaths, normalizedIsLexicalAbsoluteAndLowerCase) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"/Users/Ann/./Code/../Keep/", "/users/ann/keep"},
        {"a/../../b", "/b"},
        {"", "/"},
        {" / ", "/"},
        {"//A//B//", "/a/b"},
        {"/..", "/"},
        {"~/X", "/~/x"},              // no expansion here
        {"/Ärger/ÉTÉ", "/ärger/été"}, // lower-casing is Unicode-aware
    };
    for (const auto& c : cases) EXPECT_EQ(DiskPaths::normalized(c.in), c.out) << c.in;
}

TEST(DiskPaths, keptEntriesExpandSkipEmptyAndKeepOrder) {
    const std::vector<std::string> paths{"~/Keep", "  ", "", "/A/../B/", "~", "~/Keep"};
    EXPECT_EQ(DiskPaths::keptEntries(paths, "/Users/ann"),
              (std::vector<std::string>{"/users/ann/keep", "/b", "/users/ann", "/users/ann/keep"}));
}

TEST(DiskPaths, keptMatchesEqualUnderAndContaining) {
    const auto keep = DiskPaths::keptEntries({"~/Keep"}, "/Users/ann");
    struct Case {
        const char* path;
        std::vector<std::string> entries;
        bool kept;
    };
    const Case cases[] = {
        {"/Users/Ann/keep/x", keep, true}, // lies under the entry
        {"/USERS/ann/Keep", keep, true},   // equal, ignoring case
        {"/Users/ann", keep, true},        // contains the entry
        {"/Users/ann/Keeper", keep, false},
        {"/Users/ann/Kee", keep, false},
        {"/Users/ann/Keep/../Other", keep, false},
        {"/anything", {"/"}, true},
        {"/", keep, true},
        {"/Users/ann/Keep", {}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(DiskPaths::kept(c.path, c.entries), c.kept) << c.path;
}

TEST_F(TempTree, existsDoesNotFollowTheLastLink) {
    file("f");
    fs::create_symlink(at("nowhere"), at("dangling"));
    EXPECT_TRUE(DiskPaths::exists(at("f")));
    EXPECT_TRUE(DiskPaths::exists(at("dangling")));
    EXPECT_FALSE(DiskPaths::exists(at("nowhere")));
    EXPECT_FALSE(DiskPaths::exists(""));
}

TEST_F(TempTree, insideResolvesTheParentNotTheItem) {
    fs::create_directories(at("root/sub"));
    fs::create_directories(at("outside"));
    fs::create_directories(at("rootx"));
    file("root/sub/file");
    file("outside/secret");
    file("rootx/f");
    fs::create_symlink(at("outside"), at("root/out"));              // a folder link leading out of root
    fs::create_symlink(at("outside/secret"), at("root/to-secret")); // an item link pointing elsewhere
    fs::create_symlink(at("root"), at("via"));                      // root reached through a link
    fs::create_symlink("/", at("slash"));                           // a root that resolves to "/"

    const auto root = at("root");
    struct Case {
        std::string path, root;
        bool inside;
    };
    const Case cases[] = {
        {at("root/sub/file"), root, true},
        {at("root/sub"), root, true},
        {at("root/to-secret"), root, true}, // the link itself is what goes
        {at("root/out"), root, true},
        {at("root/out/secret"), root, false},
        {at("root/../outside/secret"), root, false},
        {at("root/./sub"), root, false},
        {at("root//sub"), root, false},
        {at("root/sub/"), root, false},
        {at("root/sub/file"), root + "/", false},
        {at("root/sub/file"), at("root/../root"), false},
        {at("root/missing/x"), root, false},
        {at("root/sub/not-yet"), root, true}, // only the parent must exist
        {root, root, false},
        {at("rootx/f"), root, false}, // a sibling sharing the name as a prefix
        {at("via/sub/file"), root, true},
        {at("root/sub/file"), at("via"), true},
        {at("slash/etc"), at("slash"), false},
        {"/", root, false},
        {root + "/sub", "/", false},
        {"root/sub/file", root, false},
        {at("root/sub/file"), "relative/root", false},
        {at("root/sub/file") + std::string("\0/x", 3), root, false},
        {at("root/missing-root/x"), at("root/missing-root"), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DiskPaths::inside(c.path, c.root), c.inside) << c.path << " in " << c.root;
}
