#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Model/Shell.hpp"

using namespace sweeply;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

const std::string replacement = "\xEF\xBF\xBD";

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::optional<ShellResult> sh(const std::string& script, double timeout = 5) {
    return Shell::run({"/bin/sh", "-c", script}, std::nullopt, timeout);
}

int openFds() {
    int n = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir)) ++n;
        closedir(dir);
    }
    return n;
}

// Running, not a zombie.
bool alive(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return false;
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

bool goneWithin(const std::vector<pid_t>& pids, std::chrono::milliseconds bound) {
    const auto until = Clock::now() + bound;
    for (;;) {
        bool any = false;
        for (auto p : pids) any = any || alive(p);
        if (!any) return true;
        if (Clock::now() > until) return false;
        std::this_thread::sleep_for(10ms);
    }
}

// The lines of a tool's output that are process ids.
std::vector<pid_t> pidsIn(const std::string& text) {
    std::istringstream in(text);
    std::vector<pid_t> pids;
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos)
            pids.push_back(pid_t(std::stol(line)));
    return pids;
}

// A process tree of our own, started without Shell, in its own group so the test can end it.
struct Tree {
    pid_t pid = 0;
    explicit Tree(const std::string& script) {
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
        const char* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
        EXPECT_EQ(posix_spawn(&pid, "/bin/sh", nullptr, &attr, const_cast<char**>(argv), environ), 0);
        posix_spawnattr_destroy(&attr);
    }
    ~Tree() {
        kill(-pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
};

} // namespace

TEST(ShellRun, cannotStartGivesAbsentAndLeavesNoPipeOpen) {
    const int before = openFds();
    const std::vector<std::vector<std::string>> commands = {
        {},
        {"/nonexistent/tool"},
        {"/"},                // a directory
        {"/etc/hostname"},    // not executable
        {"sh", "-c", "true"}, // taken as a path, never searched for
        {std::string("/bin/echo\0x", 11)},
        {"/bin/echo", std::string("a\0b", 3)}, // a NUL would cut the argument short
    };
    for (const auto& c : commands)
        EXPECT_FALSE(Shell::run(c, std::nullopt, 5).has_value()) << ::testing::PrintToString(c);
    EXPECT_FALSE(Shell::run({"/bin/true"}, Environment{{"A=B", "c"}}, 5).has_value());
    EXPECT_FALSE(Shell::run({"/bin/true"}, Environment{{"", "c"}}, 5).has_value());
    EXPECT_EQ(openFds(), before);
}

TEST(ShellRun, statusAndBothStreams) {
    struct Case {
        std::vector<std::string> command;
        ShellResult expected;
    };
    const Case cases[] = {
        {{"/bin/echo", "hello world"}, {0, "hello world\n", "", false}},
        {{"/bin/sh", "-c", "echo out; echo oops >&2; exit 3"}, {3, "out\n", "oops\n", false}},
        {{"/bin/sh", "-c", "kill -USR1 $$"}, {SIGUSR1, "", "", false}}, // ended by a signal: its number
        {{"/bin/cat"}, {0, "", "", false}},                             // input is the null device
        {{"/usr/bin/printf", "\\377a\\303"}, {0, replacement + "a" + replacement, "", false}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Shell::run(c.command, std::nullopt, 5), c.expected) << c.command.back();
}

TEST(ShellRun, givenEnvironmentReplacesInheritedOne) {
    EXPECT_EQ(Shell::run({"/usr/bin/env"}, Environment{{"HOME", "/h"}}, 5)->out, "HOME=/h\n");
    EXPECT_EQ(Shell::run({"/usr/bin/env"}, Environment{}, 5)->out, "");
    setenv("SWEEPLY_SHELL_TEST", "inherited", 1);
    EXPECT_NE(Shell::run({"/usr/bin/env"}, std::nullopt, 5)->out.find("SWEEPLY_SHELL_TEST=inherited\n"),
              std::string::npos);
    unsetenv("SWEEPLY_SHELL_TEST");
}

TEST(ShellRun, keepsLastMillionBytesOfEachStream) {
    std::string numbers;
    for (int i = 1; i <= 500000; ++i) numbers += std::to_string(i) + "\n";
    ASSERT_GT(numbers.size(), 3000000u);
    // Both streams at once: a full pipe on either must not hold the tool up.
    const auto r = sh("/usr/bin/seq 1 500000 >&2 & /usr/bin/seq 1 500000; wait");
    ASSERT_TRUE(r);
    const std::string tail = numbers.substr(numbers.size() - 1000000);
    EXPECT_EQ(r->out.size(), tail.size());
    EXPECT_TRUE(r->out == tail);
    EXPECT_TRUE(r->err == tail);
}

TEST(ShellRun, timeOutEndsTheWholeTreeIncludingOtherGroups) {
    const auto start = Clock::now();
    // The second child leaves the tool's process group, so only the tree walk reaches it.
    const auto r = sh("/bin/sleep 30 & echo $!; /usr/bin/setsid /bin/sleep 30 & echo $!; /bin/sleep 30", 0.3);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->timedOut);
    EXPECT_EQ(r->status, -1);
    EXPECT_LT(secondsSince(start), 2.0); // SIGTERM sufficed
    const auto pids = pidsIn(r->out);
    ASSERT_EQ(pids.size(), 2u) << r->out;
    EXPECT_TRUE(goneWithin(pids, 1s));
}

TEST(ShellRun, toolIgnoringTermIsKilledTwoSecondsLater) {
    const auto start = Clock::now();
    const auto r = sh("trap '' TERM; echo $$; /bin/sleep 30", 0.2);
    ASSERT_TRUE(r);
    const double took = secondsSince(start);
    EXPECT_TRUE(r->timedOut);
    EXPECT_EQ(r->status, -1);
    EXPECT_GE(took, 2.1);
    EXPECT_LT(took, 4.0);
    EXPECT_TRUE(goneWithin(pidsIn(r->out), 1s));
}

TEST(ShellRun, zeroTimeOutTimesOutAToolStillRunning) {
    const auto start = Clock::now();
    const auto r = Shell::run({"/bin/sleep", "5"}, std::nullopt, 0);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->timedOut);
    EXPECT_LT(secondsSince(start), 1.5);
}

TEST(ShellRun, backgroundChildHoldingThePipeDelaysReturnByTwoSeconds) {
    const auto start = Clock::now();
    // The background writer outlives the tool and dies on its next write once the pipe is no longer read.
    const auto r = sh("(echo $(exec /bin/sh -c 'echo $PPID'); while :; do echo tick; /bin/sleep 0.1; done) & "
                      "echo done");
    ASSERT_TRUE(r);
    const double took = secondsSince(start);
    EXPECT_FALSE(r->timedOut);
    EXPECT_EQ(r->status, 0);
    EXPECT_GE(took, 1.9);
    EXPECT_LT(took, 3.0);
    EXPECT_NE(r->out.find("done\n"), std::string::npos);
    EXPECT_NE(r->out.find("tick\n"), std::string::npos);
    const auto writer = pidsIn(r->out);
    ASSERT_EQ(writer.size(), 1u) << r->out;
    EXPECT_TRUE(goneWithin(writer, 1s));
}

TEST(ShellSinkText, keepsTheLastMillionBytes) {
    ShellSink sink;
    sink.append("\xC3\xA9"); // "é", cut in half by the window below
    sink.append(std::string(999999, 'a'));
    EXPECT_EQ(sink.text(), replacement + std::string(999999, 'a'));

    ShellSink chunks;
    std::string all;
    for (int i = 0; i < 50; ++i) {
        const std::string piece(70000, char('a' + i % 26));
        chunks.append(piece);
        all += piece;
    }
    EXPECT_TRUE(chunks.text() == all.substr(all.size() - 1000000));
    EXPECT_EQ(ShellSink().text(), "");
}

TEST(ShellDescendants, depthFirstThroughTheTree) {
    {
        Tree lone("exec /bin/sleep 5");
        EXPECT_TRUE(Shell::descendants(lone.pid).empty());
    }
    Tree tree("/bin/sleep 5 & (/bin/sleep 5; :) & wait");
    std::vector<std::int32_t> found;
    const auto until = Clock::now() + 2s;
    while ((found = Shell::descendants(tree.pid)).size() < 3 && Clock::now() < until)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(found.size(), 3u);
    // A grandchild is found under its own parent, right after it (depth first).
    int grandchildren = 0;
    for (auto p : found) {
        std::ifstream in("/proc/" + std::to_string(p) + "/stat");
        std::string line;
        std::getline(in, line);
        std::istringstream rest(line.substr(line.rfind(')') + 2));
        char state;
        long long ppid;
        rest >> state >> ppid;
        grandchildren += ppid != tree.pid;
    }
    EXPECT_EQ(grandchildren, 1);
}
