#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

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
