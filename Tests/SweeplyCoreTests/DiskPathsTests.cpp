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

// Names are bytes; notes and rows are UTF-8 lines. Each name keeps a form that tells it apart.
TEST(DiskPaths, printableEscapesWhatIsNotOneLineOfUtf8) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"/h/plain name.txt", "/h/plain name.txt"},
        {"/h/caf\u00e9/\u65e5\u672c/\U0001F600", "/h/caf\u00e9/\u65e5\u672c/\U0001F600"},
        {"/h/a\nb\tc\rd", "/h/a\\nb\\tc\\x0Dd"},
        {"/h/\xff\xfe", "/h/\\xFF\\xFE"},
        {"/h/caf\xe9.iso", "/h/caf\\xE9.iso"},           // Latin-1, not UTF-8
        {"/h/\xc0\xaf", "/h/\\xC0\\xAF"},              // an overlong "/"
        {"/h/\xed\xa0\x80", "/h/\\xED\\xA0\\x80"},   // a surrogate
        {"/h/\xe6\x97", "/h/\\xE6\\x97"},               // cut short at the end
        {std::string("/h/a\0b", 6), "/h/a\\x00b"},
        {"/h/\x7f", "/h/\\x7F"},
    };
    for (const auto& c : cases) EXPECT_EQ(DiskPaths::printable(c.in), c.out) << c.out;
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
