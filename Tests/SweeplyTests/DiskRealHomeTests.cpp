// A cleanup of a real home, end to end: the live scan, the planner and the live cleanup with the real pip,
// checked against du. Run it as an ordinary user: root's view of permissions hides faults.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <set>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <string>

#include "App/MacActions.hpp"
#include "Disk/DiskEnvironment.hpp"
#include "Disk/DiskPlanner.hpp"
#include "Disk/DiskScanner.hpp"
#include "Model/Config.hpp"
#include "Model/RunLog.hpp"
#include "Model/Shell.hpp"
#include "ProcessTable.hpp"

using namespace sweeply;
namespace fs = std::filesystem;

namespace {

// Sets environment variables for the test's length and puts the old values back.
class Variables {
  public:
    void set(const char* name, const std::string& value) {
        if (!saved_.contains(name)) {
            const char* was = std::getenv(name);
            saved_[name] = was ? std::optional<std::string>(was) : std::nullopt;
        }
        ::setenv(name, value.c_str(), 1);
    }
    ~Variables() {
        for (const auto& [name, value] : saved_)
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
    }

  private:
    std::map<std::string, std::optional<std::string>> saved_;
};

// A file of `bytes` allocated blocks, as a finished download leaves it.
void allocated(const std::string& path, std::int64_t bytes) {
    fs::create_directories(fs::path(path).parent_path());
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path;
    EXPECT_EQ(::posix_fallocate(fd, 0, bytes), 0) << path;
    ::close(fd);
}

void agedTwoHours(const std::string& path) {
    const timespec t{::time(nullptr) - 7200, 0};
    const timespec times[2] = {t, t};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

std::int64_t du(const std::string& path) {
    const auto r = Shell::run({"/usr/bin/du", "-s", "-B1", path}, std::nullopt, 60);
    if (!r || r->status != 0) return -1;
    return std::stoll(r->out);
}

int regularFilesUnder(const std::string& path) {
    int n = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file()) ++n;
    return n;
}

} // namespace

TEST(DiskRealHome, freedBytesMatchDuAndPipEmptiesTheMeasuredFolder) {
    if (::access("/usr/bin/pip3", X_OK) != 0) GTEST_SKIP() << "pip3 is installed by scripts/setup";
    char tmpl[] = "/tmp/sweeply-realhome-XXXXXX";
    ASSERT_TRUE(::mkdtemp(tmpl));
    const std::string base = tmpl, home = base + "/home", cache = base + "/elsewhere/cache";
    fs::create_directories(home);
    Variables vars;
    vars.set("XDG_CACHE_HOME", cache);
    vars.set("XDG_STATE_HOME", home + "/.local/state");
    vars.set("XDG_DATA_HOME", home + "/.local/share");
    vars.set("PATH", "/usr/bin:/bin"); // the system's pip, whatever the caller's PATH holds

    constexpr std::int64_t mb = 1 << 20;
    allocated(cache + "/app-one/blob", 4 * mb);
    allocated(cache + "/app-one/parts/a", 2 * mb);
    allocated(cache + "/app-one/parts/b", 1 * mb);
    allocated(cache + "/app-two/index", 3 * mb);
    allocated(cache + "/player/in-use/held", 8 * mb);
    allocated(cache + "/player/in-use/idle", 1 * mb);
    allocated(cache + "/pip/http/1/2/3/4/5/response", 2 * mb);
    allocated(cache + "/pip/wheels/ab/cd/ef/demo-1.0-py3-none-any.whl", 3 * mb);
    for (const char* folder : {"app-one", "app-two", "player", "pip"}) agedTwoHours(cache + "/" + folder);
    std::ifstream held(cache + "/player/in-use/held"); // a cache the player holds open while it plays
    ASSERT_TRUE(held.is_open());

    // The scan knows nothing of the open file: the cleanup's own check before each removal must catch it.
    const auto now = currentDate();
    const auto env = DiskEnvironment::live(home, now, {}, {}, {}, {}, {}, {});
    const auto scan = DiskScanner::scan(env);
    auto config = Config::fresh(now);
    const auto plan = DiskPlanner::plan(scan, config, false);
    std::map<DiskRule, const Action*> planned;
    for (const auto& a : plan) planned[*a.disk->rule] = &a;
    ASSERT_TRUE(planned.contains(DiskRule::caches));
    ASSERT_TRUE(planned.contains(DiskRule::packageCaches));
    EXPECT_EQ(planned[DiskRule::packageCaches]->disk->commands,
              (std::vector<std::vector<std::string>>{{"/usr/bin/pip3", "cache", "purge"}}));
    EXPECT_GE(planned[DiskRule::caches]->disk->bytes, 18 * mb) << "the held cache is planned";

    const auto cacheBefore = du(cache);
    const auto pipBefore = du(cache + "/pip");
    DiskRunControl control;
    MacActions machine(control, {.clean = liveCleanEnvironment(home, makeLinuxProcessTable(),
                                                               [] { return std::set<std::string>{}; })});
    const auto results = Executor::run(plan, machine);
    const auto cacheAfter = du(cache);
    const auto pipAfter = du(cache + "/pip");

    std::map<DiskRule, const ActionResult*> by;
    for (const auto& r : results) by[*r.action.disk->rule] = &r;
    ASSERT_TRUE(by.contains(DiskRule::caches) && by.contains(DiskRule::packageCaches));
    const auto& caches = *by[DiskRule::caches];
    const auto& pip = *by[DiskRule::packageCaches];
    EXPECT_EQ(caches.result, "done");
    EXPECT_NE(caches.note->find("1 left alone"), std::string::npos) << *caches.note;
    EXPECT_EQ(pip.result, "done") << pip.note.value_or("");
    EXPECT_TRUE(fs::exists(cache + "/player/in-use/held"));

    // pip emptied the folder the rule measured, and nothing at the default place.
    EXPECT_EQ(regularFilesUnder(cache + "/pip/http") + regularFilesUnder(cache + "/pip/wheels"), 0);
    EXPECT_FALSE(fs::exists(home + "/.cache/pip"));
    EXPECT_GE(pipBefore - pipAfter, 5 * mb);
    EXPECT_EQ(pip.action.disk->bytes, pipBefore - pipAfter);

    // What the run recorded is what du saw go, the removed folders' own blocks included.
    EXPECT_EQ(caches.action.disk->bytes + pip.action.disk->bytes, cacheBefore - cacheAfter);
    EXPECT_GE(caches.action.disk->bytes, 10 * mb);
    EXPECT_LT(caches.action.disk->bytes, 11 * mb) << "the held 8 MB stayed";

    held.close();
    fs::remove_all(base);
}
