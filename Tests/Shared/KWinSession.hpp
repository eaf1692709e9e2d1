#pragma once
// A headless KWin (Plasma's compositor) with XWayland (see IsolatedSession), on a session bus of its own that
// the test shares. KWin runs as the test's own uid, so the bus accepts it from inside the namespaces.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Shared/IsolatedSession.hpp"
#include "Shared/Spawn.hpp"

namespace sweeply::testing {

class KWinSession {
  public:
    static bool available() {
        for (const char* tool : {"/usr/bin/kwin_wayland", "/usr/bin/Xwayland", "/usr/bin/dbus-daemon"})
            if (::access(tool, X_OK) != 0) return false;
        return IsolatedSession::available();
    }

    KWinSession() {
        if (!available() || session_.runtime().empty()) return;
        const auto& runtime = session_.runtime();
        bus_ = "unix:path=" + runtime + "/bus";
        daemon_ = spawnWithEnv({"/usr/bin/dbus-daemon", "--session", "--nofork", "--address=" + bus_}, {});
        if (daemon_ <= 0 || !waitFor([&] { return std::filesystem::exists(runtime + "/bus"); })) return;
        // The packaged binary carries a file capability, which a container's bounding set may refuse at exec;
        // a plain copy has none.
        std::error_code ec;
        std::filesystem::copy_file("/usr/bin/kwin_wayland", runtime + "/kwin_wayland", ec);
        if (ec) return;
        if (!session_.start({runtime + "/kwin_wayland", "--virtual", "--xwayland", "--socket", "wayland-sweeply",
                             "--width", "1280", "--height", "800"},
                            {"XDG_RUNTIME_DIR=" + runtime, "HOME=" + runtime, "QT_QPA_PLATFORM=offscreen",
                             "DBUS_SESSION_BUS_ADDRESS=" + bus_, "PATH=/usr/local/bin:/usr/bin:/bin"},
                            ::getuid(), true))
            return;
        // Up once its Wayland socket and XWayland's are there.
        waitFor([&] {
            for (const auto& entry : std::filesystem::directory_iterator(runtime + "/x11", ec))
                if (entry.path().filename().string().starts_with("X")) xSocket_ = entry.path().string();
            return xSocket_ && std::filesystem::exists(runtime + "/wayland-sweeply");
        });
        if (xSocket_) wayland_ = runtime + "/wayland-sweeply";
    }
    ~KWinSession() {
        for (const pid_t p : started_) {
            ::kill(p, SIGTERM);
            ::waitpid(p, nullptr, 0);
        }
        if (daemon_ > 0) {
            ::kill(daemon_, SIGTERM);
            ::waitpid(daemon_, nullptr, 0);
        }
    }

    bool up() const { return !wayland_.empty(); }
    const std::string& bus() const { return bus_; }
    // The Wayland socket as a full path, which clients accept in WAYLAND_DISPLAY.
    const std::string& wayland() const { return wayland_; }
    // XWayland's socket, reachable from outside the session.
    const std::optional<std::string>& xSocket() const { return xSocket_; }
    const std::string& runtime() const { return session_.runtime(); }
    std::string log() const { return session_.log(); }

    // A native Wayland program; 0 when it could not start.
    pid_t startWayland(std::vector<std::string> argv, std::vector<std::string> env = {}) {
        env.insert(env.end(), {"WAYLAND_DISPLAY=" + wayland_, "XDG_RUNTIME_DIR=" + runtime(),
                               "DBUS_SESSION_BUS_ADDRESS=" + bus_, "NO_AT_BRIDGE=1"});
        return track(spawnWithEnv(std::move(argv), env));
    }
    // An X program, in a mount namespace of its own whose /tmp/.X11-unix holds XWayland's socket, and a
    // network namespace of its own: X clients try the abstract socket of the display's number first, and
    // outside the session that is any other X server of that number (another test's Xvfb).
    pid_t startX(std::vector<std::string> argv) {
        const auto socket = std::filesystem::path(*xSocket_);
        std::vector<std::string> all = {
            "/usr/bin/unshare", "-U", "-r", "-m", "-n", "--propagation", "private", "/bin/sh", "-c",
            "mount -t tmpfs tmpfs /tmp && mkdir /tmp/.X11-unix && mount --bind \"$1\" /tmp/.X11-unix && shift && "
            "exec \"$@\"",
            "sh", socket.parent_path().string(), "/usr/bin/env", "DISPLAY=:" + socket.filename().string().substr(1)};
        all.insert(all.end(), argv.begin(), argv.end());
        return track(spawnWithEnv(std::move(all), {}));
    }

    // Whether a program started here has ended; reaps it.
    bool ended(pid_t p) {
        if (::waitpid(p, nullptr, WNOHANG) != p) return false;
        started_.erase(std::remove(started_.begin(), started_.end(), p), started_.end());
        return true;
    }

    static bool waitFor(const std::function<bool()>& ready, int seconds = 60) {
        for (int i = 0; i < seconds * 100; ++i) {
            if (ready()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

  private:
    pid_t track(pid_t p) {
        if (p > 0) started_.push_back(p);
        return p;
    }

    IsolatedSession session_{"sweeply-kwin"};
    std::string bus_, wayland_;
    std::optional<std::string> xSocket_;
    pid_t daemon_ = 0;
    std::vector<pid_t> started_;
};

} // namespace sweeply::testing
