#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "Base/AppLayout.hpp"
#include "Shared/TempDir.hpp"

using namespace sweeply;
namespace fs = std::filesystem;

// The companions sit beside a program in a build folder and in the tree's own folders when installed;
// only a real companions folder makes a program count as installed.
TEST(AppLayout, findsTheCompanionsFromTheProgramsRealPath) {
    TempDir dir;
    const std::string t = dir.path.string();
    fs::create_directories(dir.path / "prefix/bin");
    fs::create_directories(dir.path / "prefix/lib/sweeply");
    fs::create_directories(dir.path / "build/bin");
    fs::create_directories(dir.path / "filed/bin");
    fs::create_directories(dir.path / "filed/lib");
    std::ofstream(dir.path / "filed/lib/sweeply") << "not a folder";
    struct Case {
        const char* name;
        std::string program, companions, data;
        bool installed;
    };
    const Case cases[] = {
        {"installed", t + "/prefix/bin/sweeply", t + "/prefix/lib/sweeply", t + "/prefix/share/sweeply",
         true},
        {"a build folder", t + "/build/Sweeply", t + "/build", t + "/build", false},
        {"a bin folder with no tree round it", t + "/build/bin/Sweeply", t + "/build/bin", t + "/build/bin",
         false},
        {"a file where the companions folder would be", t + "/filed/bin/sweeply", t + "/filed/bin",
         t + "/filed/bin", false},
        {"a relative path", "bin/sweeply", "", "", false},
        {"unknown", "", "", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto p = AppLayout::of(c.program);
        EXPECT_EQ(p.program, c.companions.empty() ? "" : c.program);
        EXPECT_EQ(p.companions, c.companions);
        EXPECT_EQ(p.data, c.data);
        EXPECT_EQ(p.installed, c.installed);
    }
}

// The running test program is in its build folder, so its companions are beside it.
TEST(AppLayout, readsTheRunningProgramFromTheKernel) {
    const auto self = fs::read_symlink("/proc/self/exe");
    EXPECT_EQ(AppLayout::self().program, self.string());
    EXPECT_EQ(AppLayout::self().companions, self.parent_path().string());
    EXPECT_EQ(AppLayout::companion("sweeply-proxy"), (self.parent_path() / "sweeply-proxy").string());
}
