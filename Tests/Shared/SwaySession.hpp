#pragma once
// A headless Sway session with XWayland (see IsolatedSession); Sway insists on running as an ordinary user.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "Shared/IsolatedSession.hpp"

namespace sweeply::testing {

class SwaySession {
  public:
    static bool available() {
        for (const char* tool : {"/usr/bin/sway", "/usr/bin/Xwayland"})
            if (::access(tool, X_OK) != 0) return false;
        return IsolatedSession::available();
    }

    // `configExtra` is appended to the config (a bar block for a tray, say).
    explicit SwaySession(const std::string& configExtra = {}) {
        if (!available() || session_.runtime().empty()) return;
        const auto& runtime = session_.runtime();
        {
            std::ofstream config(runtime + "/config");
            config << "xwayland enable\noutput HEADLESS-1 resolution 1280x800\n" << configExtra;
        }
        if (!session_.start({"/usr/bin/sway", "-c", runtime + "/config"},
                            {"XDG_RUNTIME_DIR=" + runtime, "WLR_BACKENDS=headless", "WLR_LIBINPUT_NO_DEVICES=1",
                             "WLR_RENDERER=pixman", "PATH=/usr/local/bin:/usr/bin:/bin", "HOME=" + runtime}))
            return;
        for (int i = 0; i < 1000 && !ipc_; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            for (const auto& entry : std::filesystem::directory_iterator(runtime)) {
                const auto name = entry.path().filename().string();
                if (name.starts_with("sway-ipc.") && name.ends_with(".sock")) ipc_ = entry.path().string();
            }
        }
        if (std::filesystem::exists(runtime + "/wayland-1")) wayland_ = runtime + "/wayland-1";
    }

    // The IPC socket; absent when Sway did not come up.
    const std::optional<std::string>& ipc() const { return ipc_; }
    // The Wayland socket as a full path, which clients accept in WAYLAND_DISPLAY.
    const std::string& wayland() const { return wayland_; }
    const std::string& runtime() const { return session_.runtime(); }
    std::string log() const { return session_.log(); }

  private:
    IsolatedSession session_{"sweeply-sway"};
    std::string wayland_;
    std::optional<std::string> ipc_;
};

} // namespace sweeply::testing
