#pragma once
// A private X server (Xvfb) with an EWMH window manager (openbox) on a free display number, for the
// tests that need real windows. Skipped where either program is missing. Without the window manager it
// is the bare server, for tests that bring their own clients or none.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

#include "Shared/Spawn.hpp"

namespace sweeply::testing {

class XDisplay {
  public:
    static bool available(bool windowManager = true) {
        return ::access("/usr/bin/Xvfb", X_OK) == 0 && (!windowManager || ::access("/usr/bin/openbox", X_OK) == 0);
    }

    // Starts both; `name()` is absent when the server did not come up.
    explicit XDisplay(const std::string& screen = "1280x800x24", bool windowManager = true) {
        if (!available(windowManager)) return;
        // Xvfb picks a free display number itself and writes it to the pipe, so parallel runs never collide.
        int fds[2];
        if (::pipe(fds) != 0) return;
        xvfb_ = spawnWithEnv({"/usr/bin/Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen,
                              "-nolisten", "tcp"},
                             {});
        ::close(fds[1]);
        // A loaded machine may take long to start it: the bound is the generous one of the other sessions.
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (char c = 0; c != '\n';) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0 || ::read(fds[0], &c, 1) != 1) break;
            if (c != '\n') number += c;
        }
        ::close(fds[0]);
        if (number.empty() || !xvfb_) {
            stop(xvfb_);
            return;
        }
        name_ = ":" + number;
        if (windowManager) openbox_ = spawnWithEnv({"/usr/bin/openbox", "--sm-disable"}, {"DISPLAY=" + *name_});
    }
    ~XDisplay() {
        stop(openbox_);
        stop(xvfb_);
    }
    XDisplay(const XDisplay&) = delete;
    XDisplay& operator=(const XDisplay&) = delete;

    const std::optional<std::string>& name() const { return name_; }

    // The server goes at once, as in a crash: its clients lose their display.
    void kill() {
        if (xvfb_ <= 0) return;
        ::kill(xvfb_, SIGKILL);
        ::waitpid(xvfb_, nullptr, 0);
        xvfb_ = 0;
    }

  private:
    static void stop(pid_t& pid) {
        if (pid <= 0) return;
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        pid = 0;
    }

    pid_t xvfb_ = 0, openbox_ = 0;
    std::optional<std::string> name_;
};

} // namespace sweeply::testing
