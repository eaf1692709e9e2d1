#pragma once
// Runs the current test again in a desktop session of its own: this program, filtered to the test,
// under dbus-run-session with a scratch HOME and XDG folders, and optionally in a network namespace
// that has only loopback. The inner run sees SWEEPLY_DESKTOP_SESSION set and does the real work.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <net/if.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "Shared/Spawn.hpp"

namespace DesktopSession {

inline bool inside() {
    return std::getenv("SWEEPLY_DESKTOP_SESSION") != nullptr;
}

// Why the session cannot be had here; absent when it can.
inline std::optional<std::string> unavailable(bool isolateNetwork) {
    if (::access("/usr/bin/dbus-run-session", X_OK) != 0) return "dbus-run-session is not installed";
    if (!std::filesystem::exists("/usr/share/glib-2.0/schemas/org.gnome.system.proxy.gschema.xml"))
        return "gsettings-desktop-schemas is not installed";
    if (isolateNetwork && ::access("/usr/bin/unshare", X_OK) != 0) return "unshare is not installed";
    return std::nullopt;
}

// The inner run's exit status (-1 when it could not be started). Scratch folders go under root.
inline int run(const std::filesystem::path& root, bool isolateNetwork, const std::vector<std::string>& extraEnv = {}) {
    namespace fs = std::filesystem;
    for (const char* d : {"home", "config", "state", "data", "runtime"}) fs::create_directories(root / d);
    ::chmod((root / "runtime").c_str(), 0700);
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    std::vector<std::string> argv;
    if (isolateNetwork) {
        argv = {"/usr/bin/unshare", "--net", "--mount"};
        if (::geteuid() != 0) argv.insert(argv.begin() + 1, "--map-root-user");
    }
    for (const char* a : {"/usr/bin/dbus-run-session", "--", ""}) argv.emplace_back(a);
    argv.back() = self;
    argv.push_back(std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name());
    std::vector<std::string> env{"HOME=" + (root / "home").string(),
                                 "XDG_CONFIG_HOME=" + (root / "config").string(),
                                 "XDG_STATE_HOME=" + (root / "state").string(),
                                 "XDG_DATA_HOME=" + (root / "data").string(),
                                 "XDG_RUNTIME_DIR=" + (root / "runtime").string(),
                                 "SWEEPLY_DESKTOP_SESSION=1",
                                 "NO_AT_BRIDGE=1",
                                 "PATH=/usr/bin:/bin"};
    for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "QT_QPA_PLATFORM", "LANG"})
        if (const char* v = std::getenv(keep)) env.push_back(std::string(keep) + "=" + v);
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    auto args = cStrings(argv);
    auto envp = cStrings(env);
    pid_t pid = 0;
    if (::posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), envp.data()) != 0) return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Inside a network namespace of the session's own: loopback up, and hosts (lines of /etc/hosts) seen
// in place of the system's file. False when either could not be done.
inline bool prepareNetwork(const std::filesystem::path& scratch, const std::string& hosts) {
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    const bool up = s >= 0 && ::ioctl(s, SIOCGIFFLAGS, &ifr) == 0 &&
                    (ifr.ifr_flags |= IFF_UP, ::ioctl(s, SIOCSIFFLAGS, &ifr) == 0);
    if (s >= 0) ::close(s);
    if (!up) return false;
    if (hosts.empty()) return true;
    const auto file = scratch / "hosts";
    std::ofstream(file) << hosts;
    return ::mount(file.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) == 0;
}

} // namespace DesktopSession
