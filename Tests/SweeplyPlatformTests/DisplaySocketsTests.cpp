#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "Base/Dates.hpp"
#include "DisplaySockets.hpp"
#include "Shared/TempDir.hpp"

using namespace sweeply;

namespace {

// The header and one line per socket as the kernel prints them: flags 00010000 mark a listening socket.
const char* netUnix =
    "Num       RefCount Protocol Flags    Type St Inode Path\n"
    "0000000000000000: 00000002 00000000 00010000 0001 01 501 @/tmp/.X11-unix/X5\n"
    "0000000000000000: 00000002 00000000 00010000 0001 01 540 /tmp/.X11-unix/X7\n"
    "0000000000000000: 00000003 00000000 00000000 0001 03 503 @/tmp/.X11-unix/X5\n"
    "0000000000000000: 00000002 00000000 00010000 0001 01 510 /run/user/501/wayland-0\n"
    "0000000000000000: 00000002 00000000 00010000 0001 01 511 /run/user/501/wayland-1.lock\n"
    "0000000000000000: 00000002 00000000 00010000 0001 01 512 /run/user/777/wayland-0\n"
    "0000000000000000: 00000002 00000000 00010000 0001 01 520 /tmp/.X11-unix/Xfoo\n"
    "0000000000000000: 00000002 00000000 00010000 0001 01 530 /run/user/501/bus\n"
    "0000000000000000: 00000002 00000000 00010000 0001 01 550\n"
    "garbage line\n";

} // namespace

TEST(DisplaySockets, listeningDisplaySocketsOnly) {
    struct Case {
        std::string runtimeDir;
        std::set<std::uint64_t> inodes;
    };
    const Case cases[] = {
        {"/run/user/501", {501, 510, 540}}, // an accepted connection (503) carries the path too
        {"", {501, 540}},                   // no runtime folder: no Wayland socket is the session's
    };
    for (const auto& c : cases) EXPECT_EQ(displaySocketInodes(netUnix, c.runtimeDir), c.inodes) << c.runtimeDir;
}

TEST(DisplaySockets, processesHoldingThemFromAProcTree) {
    TempDir root;
    namespace fs = std::filesystem;
    fs::create_directories(root.path / "net");
    std::ofstream(root / "net/unix") << netUnix;
    const std::pair<int, std::vector<std::string>> fds[] = {
        {10, {"/dev/null", "socket:[501]"}}, // the X server, abstract socket
        {11, {"socket:[540]"}},              // an X server with a path only
        {12, {"socket:[503]"}},              // holds an accepted connection, listens on nothing
        {13, {"pipe:[3]", "socket:[510]"}},  // the Wayland compositor
        {14, {"socket:[530]"}},              // the bus
        {15, {}},                            // no descriptors readable
    };
    for (const auto& [pid, targets] : fds) {
        const auto dir = root.path / std::to_string(pid) / "fd";
        fs::create_directories(dir);
        for (std::size_t i = 0; i < targets.size(); ++i) fs::create_symlink(targets[i], dir / std::to_string(i));
    }
    EXPECT_EQ(displayListeners(root.path.string(), "/run/user/501"), (std::set<std::int32_t>{10, 11, 13}));
    fs::remove(root.path / "net/unix");
    EXPECT_TRUE(displayListeners(root.path.string(), "/run/user/501").empty());
}

// Kept between samples: a process's descriptors are read when it is new (pid and start time), or when a
// display socket came (a listener's also when one went); processes outside the sample are never read.
TEST(DisplaySockets, listenersKeptWhileTheirProcessesRun) {
    TempDir root;
    namespace fs = std::filesystem;
    fs::create_directories(root.path / "net");
    std::ofstream(root / "net/unix") << netUnix;
    const auto holds = [&](int pid, std::vector<std::string> targets) {
        const auto dir = root.path / std::to_string(pid) / "fd";
        fs::remove_all(dir);
        fs::create_directories(dir);
        for (std::size_t i = 0; i < targets.size(); ++i) fs::create_symlink(targets[i], dir / std::to_string(i));
    };
    holds(10, {"socket:[501]"});
    holds(12, {"socket:[503]"});
    holds(14, {"socket:[540]"}); // a display server outside the sample
    const auto at = [](double s) { return std::optional(dateFromSeconds(s)); };
    std::vector<Proc> procs{{.pid = 10, .started = at(100)}, {.pid = 12, .started = at(200)}, {.pid = 13}};
    DisplayListeners listeners(root.path.string(), "");
    EXPECT_EQ(listeners.among(procs), (std::set<std::int32_t>{10}));

    // What the descriptors said stands for the same processes...
    holds(10, {});
    holds(12, {"socket:[540]"});
    holds(13, {"socket:[501]"}); // ...but one without a start time is read again
    EXPECT_EQ(listeners.among(procs), (std::set<std::int32_t>{10, 13}));

    // A pid now naming another process is read again.
    procs[0].started = at(300);
    EXPECT_EQ(listeners.among(procs), (std::set<std::int32_t>{13}));

    // A new display socket: every process is read again.
    std::ofstream(root / "net/unix", std::ios::app)
        << "0000000000000000: 00000002 00000000 00010000 0001 01 560 /tmp/.X11-unix/X9\n";
    EXPECT_EQ(listeners.among(procs), (std::set<std::int32_t>{12, 13}));

    // A display socket went: only the processes that listened are read again.
    const std::string gone = "0000000000000000: 00000002 00000000 00010000 0001 01 540 /tmp/.X11-unix/X7\n";
    std::string fewer = netUnix;
    fewer.erase(fewer.find(gone), gone.size());
    std::ofstream(root / "net/unix") << fewer;
    holds(10, {"socket:[501]"});
    EXPECT_EQ(listeners.among(procs), (std::set<std::int32_t>{13}));

    fs::remove(root.path / "net/unix");
    EXPECT_TRUE(listeners.among(procs).empty());
}
