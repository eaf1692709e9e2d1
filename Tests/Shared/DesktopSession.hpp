#pragma once
// Runs the current test again in a desktop session of its own: this program, filtered to the test,
// under dbus-run-session with a scratch HOME and XDG folders, and optionally in a network namespace
// that has only loopback. The inner run sees SWEEPLY_DESKTOP_SESSION set and does the real work.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <net/if.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Shared/Namespaces.hpp"
#include "Shared/Spawn.hpp"
#include "Shared/TmpFolders.hpp"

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
    // Root makes the namespaces itself; an ordinary account needs a user namespace to.
    if (const auto why = sweeply::testing::namespacesRefused(::geteuid() != 0); isolateNetwork && why) return why;
    return std::nullopt;
}

// The ordinary account a session with a network of its own runs as when root starts it (absent when
// not root, or when SWEEPLY_TEST_USER is set empty): root makes the namespace, then becomes this user.
// A user namespace would not do for the helper, which trusts only files of root or of the user it
// serves: in one, root's files show as nobody's.
inline std::optional<std::pair<uid_t, gid_t>> sessionAccount() {
    if (::geteuid() != 0) return std::nullopt;
    const char* name = std::getenv("SWEEPLY_TEST_USER");
    if (name && !*name) return std::nullopt;
    const passwd* pw = ::getpwnam(name ? name : "sweeply-test");
    if (!pw) return std::nullopt;
    return std::pair{pw->pw_uid, pw->pw_gid};
}

// Loopback up, in the current network namespace.
inline bool loopbackUp() {
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    const bool up = s >= 0 && ::ioctl(s, SIOCGIFFLAGS, &ifr) == 0 &&
                    (ifr.ifr_flags |= IFF_UP, ::ioctl(s, SIOCSIFFLAGS, &ifr) == 0);
    if (s >= 0) ::close(s);
    return up;
}

// The dbus-run-session command line that runs this test again inside, with scratch folders under root.
struct Command {
    std::vector<std::string> argv, env;
};
inline Command sessionCommand(const std::filesystem::path& root, const std::vector<std::string>& extraEnv) {
    namespace fs = std::filesystem;
    for (const char* d : {"home", "config", "state", "data", "runtime"}) fs::create_directories(root / d);
    ::chmod((root / "runtime").c_str(), 0700);
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    Command c;
    c.argv = {"/usr/bin/dbus-run-session", "--", fs::read_symlink("/proc/self/exe").string(),
              std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name()};
    c.env = {"HOME=" + (root / "home").string(),
             "XDG_CONFIG_HOME=" + (root / "config").string(),
             "XDG_STATE_HOME=" + (root / "state").string(),
             "XDG_DATA_HOME=" + (root / "data").string(),
             "XDG_RUNTIME_DIR=" + (root / "runtime").string(),
             "SWEEPLY_DESKTOP_SESSION=1",
             "NO_AT_BRIDGE=1",
             "PATH=/usr/bin:/bin"};
    for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "QT_QPA_PLATFORM", "LANG"})
        if (const char* v = std::getenv(keep)) c.env.push_back(std::string(keep) + "=" + v);
    c.env.insert(c.env.end(), extraEnv.begin(), extraEnv.end());
    return c;
}

// Everything under root becomes the account's, so that the session can write it.
inline bool giveTo(const std::filesystem::path& root, uid_t uid, gid_t gid) {
    if (::chown(root.c_str(), uid, gid) != 0) return false;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root))
        if (::lchown(e.path().c_str(), uid, gid) != 0) return false;
    return true;
}

inline int exitStatus(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The inner run's exit status (-1 when it could not be started). Scratch folders go under root. With
// an isolated network, hosts (lines of /etc/hosts) is seen in place of the system's file when the
// session runs as sessionAccount(); otherwise the inner run calls prepareNetwork itself.
inline int run(const std::filesystem::path& root, bool isolateNetwork, const std::vector<std::string>& extraEnv = {},
               const std::string& hosts = {}) {
    auto [argv, env] = sessionCommand(root, extraEnv);
    const auto account = isolateNetwork ? sessionAccount() : std::nullopt;
    if (isolateNetwork && !account) {
        const std::vector<std::string> unshare = {"/usr/bin/unshare", "--net", "--mount"};
        argv.insert(argv.begin(), unshare.begin(), unshare.end());
        if (::geteuid() != 0) argv.insert(argv.begin() + 1, "--map-root-user");
    }
    pid_t pid = 0;
    if (account) {
        const auto [uid, gid] = *account;
        if (!giveTo(root, uid, gid)) return -1;
        const auto hostsFile = root / "hosts";
        if (!hosts.empty()) std::ofstream(hostsFile) << hosts;
        env.push_back("SWEEPLY_DESKTOP_NETWORK=ready");
        auto args = cStrings(argv);
        auto envp = cStrings(env);
        pid = ::fork();
        if (pid < 0) return -1;
        if (pid == 0) {
            // Only system calls from here to exec: the network and mounts of its own, then the account.
            if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) ::_exit(120);
            if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(121);
            if (!loopbackUp()) ::_exit(122);
            if (!hosts.empty() && ::mount(hostsFile.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) ::_exit(123);
            if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(124);
            ::execve(args[0], args.data(), envp.data());
            ::_exit(127);
        }
    } else {
        auto args = cStrings(argv);
        auto envp = cStrings(env);
        if (::posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), envp.data()) != 0) return -1;
    }
    return exitStatus(pid);
}

// Like run with an isolated network, and with a process tree of its own as well: new PID, mount and
// network namespaces, a /proc of its own, an empty /tmp and loopback only. The only processes the
// session can see or signal are those it started; dbus-run-session is its first process, and when it
// ends the kernel ends the rest. As root the session then runs as sessionAccount(); as another user a
// user namespace maps that user's own ids onto themselves, so every process keeps its real owner.
// Root must lie outside /tmp; what the test runs from below /tmp is bound back into the empty one.
inline int runAlone(const std::filesystem::path& root, const std::vector<std::string>& extraEnv = {}) {
    auto [argv, env] = sessionCommand(root, extraEnv);
    const auto account = sessionAccount();
    if (account && !giveTo(root, account->first, account->second)) return -1;
    env.push_back("SWEEPLY_DESKTOP_NETWORK=ready");
    // Written in the new user namespace: the user's own ids, each onto itself.
    const std::string uidMap = std::to_string(::getuid()) + " " + std::to_string(::getuid()) + " 1";
    const std::string gidMap = std::to_string(::getgid()) + " " + std::to_string(::getgid()) + " 1";
    const std::string deny = "deny";
    const bool asRoot = ::geteuid() == 0;
    // Bound aside before the empty /tmp covers it, then each folder in use bound back from there.
    const std::string aside = (root / "outer-tmp").string();
    std::filesystem::create_directories(aside);
    std::vector<std::pair<std::string, std::string>> keep; // (from the aside, to the same path as before)
    for (const auto& folder : sweeply::testing::tmpFoldersInUse())
        keep.emplace_back(aside + folder.substr(4), folder);
    auto args = cStrings(argv);
    auto envp = cStrings(env);
    const auto write = [](const char* path, const std::string& text) {
        const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
        const bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == ssize_t(text.size());
        if (fd >= 0) ::close(fd);
        return ok;
    };
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        // Only system calls from here to exec.
        if (::unshare(CLONE_NEWNS | CLONE_NEWNET | CLONE_NEWPID | (asRoot ? 0 : CLONE_NEWUSER)) != 0) ::_exit(120);
        if (!asRoot && (!write("/proc/self/uid_map", uidMap) || !write("/proc/self/setgroups", deny) ||
                        !write("/proc/self/gid_map", gidMap)))
            ::_exit(121);
        // The first process of the new PID namespace; this one waits for it.
        const pid_t first = ::fork();
        if (first < 0) ::_exit(122);
        if (first > 0) ::_exit(exitStatus(first));
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(123);
        if (::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) ::_exit(124);
        if (::mount("/tmp", aside.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) ::_exit(125);
        if (::mount("tmpfs", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0) ::_exit(125);
        for (const auto& [from, to] : keep)
            if ((::mkdir(to.c_str(), 0755) != 0 && errno != EEXIST) ||
                ::mount(from.c_str(), to.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
                ::_exit(125);
        if (::umount2(aside.c_str(), MNT_DETACH) != 0) ::_exit(125);
        if (!loopbackUp()) ::_exit(126);
        if (account && (::setgroups(0, nullptr) != 0 || ::setgid(account->second) != 0 || ::setuid(account->first) != 0))
            ::_exit(127);
        ::execve(args[0], args.data(), envp.data());
        ::_exit(128);
    }
    return exitStatus(pid);
}

// Inside a network namespace of the session's own: loopback up, and hosts (lines of /etc/hosts) seen
// in place of the system's file. False when either could not be done.
inline bool prepareNetwork(const std::filesystem::path& scratch, const std::string& hosts) {
    if (std::getenv("SWEEPLY_DESKTOP_NETWORK")) return true; // done by root before it became the account
    if (!loopbackUp()) return false;
    if (hosts.empty()) return true;
    const auto file = scratch / "hosts";
    std::ofstream(file) << hosts;
    return ::mount(file.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) == 0;
}

} // namespace DesktopSession
