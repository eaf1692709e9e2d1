#pragma once
// A desktop session for the tests that need a real Wayland compositor. It runs in private mount and network
// namespaces (its own /tmp and loopback), so the X display number that XWayland picks never collides with
// another session's; inside, the compositor runs as an ordinary user under a nested user namespace. Its
// runtime folder lies outside /tmp, where the test reaches the session's sockets.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Shared/Namespaces.hpp"
#include "Shared/Spawn.hpp"
#include "Shared/TmpFolders.hpp"

namespace sweeply::testing {

class IsolatedSession {
  public:
    static bool available() {
        return ::access("/usr/bin/unshare", X_OK) == 0 && !ipTool().empty() && !namespacesRefused();
    }

    explicit IsolatedSession(const std::string& prefix) {
        std::string tmpl = "/var/tmp/" + prefix + "-XXXXXX";
        if (::mkdtemp(tmpl.data())) runtime_ = tmpl;
    }
    ~IsolatedSession() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        if (!runtime_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(runtime_, ec);
        }
    }
    IsolatedSession(const IsolatedSession&) = delete;
    IsolatedSession& operator=(const IsolatedSession&) = delete;

    // Starts argv (a full path first) inside the namespaces as `uid`, with exactly `env`; its output goes
    // to log(). A session that shares a bus with the test runs as the test's own uid, which the bus then
    // sees on both sides. `xSockets`: the session's X sockets land in runtime()/x11, where the test
    // reaches them.
    bool start(std::vector<std::string> argv, std::vector<std::string> env, uid_t uid = 1000, bool xSockets = false) {
        if (runtime_.empty() || !available()) return false;
        std::filesystem::create_directory(runtime_ + "/outer-tmp");
        if (xSockets) {
            std::filesystem::create_directory(runtime_ + "/x11");
            std::filesystem::permissions(runtime_ + "/x11", std::filesystem::perms(01777)); // as /tmp/.X11-unix
        }
        // What the test's processes use below /tmp (the build, its working folder) is bound back into the
        // session's own /tmp: the compositor's children start there and must still find it.
        std::vector<std::string> script = {
            "/usr/bin/unshare", "-U", "-r", "-m", "-n", "--propagation", "private", "/bin/sh", "-c",
            "outer=\"$1\"; ip=\"$2\"; x11=\"$3\"; uid=\"$4\"; gid=\"$5\"; shift 5; "
            "mount --rbind /tmp \"$outer\" && mount -t tmpfs tmpfs /tmp || exit 1; "
            "while [ \"$1\" != -- ]; do mkdir -p \"$1\" && mount --rbind \"$outer${1#/tmp}\" \"$1\" || exit 1; shift; done; "
            "shift; umount -l \"$outer\"; "
            "if [ -n \"$x11\" ]; then mkdir /tmp/.X11-unix && mount --bind \"$x11\" /tmp/.X11-unix || exit 1; fi; "
            "\"$ip\" link set lo up && exec /usr/bin/unshare -U --map-user=\"$uid\" --map-group=\"$gid\" \"$@\"",
            "sh", runtime_ + "/outer-tmp", ipTool(), xSockets ? runtime_ + "/x11" : "", std::to_string(uid),
            std::to_string(uid == ::getuid() ? ::getgid() : uid)};
        for (const auto& keep : tmpFoldersInUse()) script.push_back(keep);
        script.push_back("--");
        script.insert(script.end(), argv.begin(), argv.end());
        auto a = cStrings(script);
        auto e = cStrings(env);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, (runtime_ + "/log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        if (::posix_spawn(&pid_, a[0], &fa, nullptr, a.data(), e.data()) != 0) pid_ = 0;
        posix_spawn_file_actions_destroy(&fa);
        return pid_ > 0;
    }

    const std::string& runtime() const { return runtime_; }
    std::string log() const {
        std::ifstream in(runtime_ + "/log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

  private:
    static std::string ipTool() {
        for (const char* ip : {"/usr/sbin/ip", "/bin/ip", "/sbin/ip"})
            if (::access(ip, X_OK) == 0) return ip;
        return {};
    }

    pid_t pid_ = 0;
    std::string runtime_;
};

} // namespace sweeply::testing
