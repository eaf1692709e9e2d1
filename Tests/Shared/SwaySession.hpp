#pragma once
// A headless Sway session with XWayland for the tests that need a real Wayland compositor. It runs in
// private mount and network namespaces (its own /tmp and loopback), so the X display number that XWayland
// picks never collides with another session's; inside, Sway runs as an ordinary user, which it insists on.
// Its runtime folder lies outside /tmp, where the test reaches the IPC and Wayland sockets.
#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Shared/Spawn.hpp"

namespace sweeply::testing {

class SwaySession {
  public:
    static bool available() {
        for (const char* tool : {"/usr/bin/sway", "/usr/bin/unshare", "/usr/bin/Xwayland"})
            if (::access(tool, X_OK) != 0) return false;
        return !ipTool().empty();
    }

    // `configExtra` is appended to the config (a bar block for a tray, say).
    explicit SwaySession(const std::string& configExtra = {}) {
        if (!available()) return;
        char tmpl[] = "/var/tmp/sweeply-sway-XXXXXX";
        if (!::mkdtemp(tmpl)) return;
        runtime_ = tmpl;
        {
            std::ofstream config(runtime_ + "/config");
            config << "xwayland enable\noutput HEADLESS-1 resolution 1280x800\n" << configExtra;
        }
        const std::string ip = ipTool();
        // A fixed script; the paths reach it as arguments.
        std::vector<std::string> argv = {
            "/usr/bin/unshare", "-U", "-r", "-m", "-n", "--propagation", "private", "/bin/sh", "-c",
            "mount -t tmpfs tmpfs /tmp && \"$1\" link set lo up && shift && "
            "exec /usr/bin/unshare -U --map-user=1000 --map-group=1000 \"$@\"",
            "sh", ip, "/usr/bin/sway", "-c", runtime_ + "/config"};
        std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + runtime_, "WLR_BACKENDS=headless",
                                        "WLR_LIBINPUT_NO_DEVICES=1", "WLR_RENDERER=pixman",
                                        "PATH=/usr/local/bin:/usr/bin:/bin", "HOME=" + runtime_};
        auto a = cStrings(argv);
        auto e = cStrings(env);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, (runtime_ + "/log").c_str(), O_WRONLY | O_CREAT, 0600);
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        if (::posix_spawn(&pid_, a[0], &fa, nullptr, a.data(), e.data()) != 0) pid_ = 0;
        posix_spawn_file_actions_destroy(&fa);
        if (pid_ <= 0) return;
        for (int i = 0; i < 1000 && !ipc_; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            for (const auto& entry : std::filesystem::directory_iterator(runtime_)) {
                const auto name = entry.path().filename().string();
                if (name.starts_with("sway-ipc.") && name.ends_with(".sock")) ipc_ = entry.path().string();
            }
        }
        if (std::filesystem::exists(runtime_ + "/wayland-1")) wayland_ = runtime_ + "/wayland-1";
    }
    ~SwaySession() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        if (!runtime_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(runtime_, ec);
        }
    }
    SwaySession(const SwaySession&) = delete;
    SwaySession& operator=(const SwaySession&) = delete;

    // The IPC socket; absent when Sway did not come up.
    const std::optional<std::string>& ipc() const { return ipc_; }
    // The Wayland socket as a full path, which clients accept in WAYLAND_DISPLAY.
    const std::string& wayland() const { return wayland_; }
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
    std::string runtime_, wayland_;
    std::optional<std::string> ipc_;
};

} // namespace sweeply::testing
