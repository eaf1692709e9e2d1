#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "Base/RuntimeFolder.hpp"
#include "Shared/TempDir.hpp"

using namespace sweeply;
namespace fs = std::filesystem;

TEST(RuntimeFolder, aFolderNotPrivatelyOursIsNamedWithWhy) {
    TempDir t;
    const auto folder = t.path / "sweeply";
    const uid_t me = ::geteuid();
    struct Case {
        const char* name;
        std::function<void()> plant;
        uid_t owner;
        const char* why; // absent: no problem
    };
    const Case cases[] = {
        {"missing: made on use", [] {}, me, nullptr},
        {"ours, closed", [&] { fs::create_directory(folder), ::chmod(folder.c_str(), 0700); }, me, nullptr},
        {"another user's", [&] { fs::create_directory(folder), ::chmod(folder.c_str(), 0700); }, me + 1,
         "was made by another user"},
        {"open to others", [&] { fs::create_directory(folder), ::chmod(folder.c_str(), 0755); }, me,
         "is open to other users"},
        {"a file", [&] { std::ofstream(folder) << "x"; }, me, "is not a folder"},
        {"a link to a folder of ours", [&] { fs::create_symlink(t.path, folder); }, me, "is not a folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder);
        c.plant();
        const auto problem = RuntimeFolder::problem(folder, c.owner);
        if (!c.why) {
            EXPECT_EQ(problem, std::nullopt);
            continue;
        }
        ASSERT_TRUE(problem);
        EXPECT_NE(problem->find(folder.string() + ": it " + c.why), std::string::npos) << *problem;
    }
}
