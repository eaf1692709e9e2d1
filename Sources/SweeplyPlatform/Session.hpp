#pragma once
// Which kind of desktop session the app runs in, and so where its windows are read.
#include <memory>
#include <optional>
#include <string>

#include "WindowCloser.hpp"
#include "WindowServer.hpp"

namespace sweeply {

enum class SessionKind {
    x11,          // EWMH through the X display
    sway,         // an i3-compatible IPC socket (Sway)
    kde,          // KDE Plasma on Wayland
    gnome,        // GNOME on Wayland
    otherWayland, // a Wayland compositor none of the above
};

struct SessionEnv {
    std::string sessionType;    // XDG_SESSION_TYPE
    std::string waylandDisplay; // WAYLAND_DISPLAY
    std::string currentDesktop; // XDG_CURRENT_DESKTOP, colon-separated
    std::string swaySock;       // SWAYSOCK
};

SessionEnv sessionEnvironment();
SessionKind sessionKind(const SessionEnv&);

// The window source for the session: X11 for X sessions, the compositor's own interface on Wayland.
// Where the compositor has none here, X programs (XWayland) are still listed, and `unseen()` says that
// the other windows are not.
std::unique_ptr<WindowServer> connectSession(const SessionEnv&);
std::unique_ptr<WindowCloser> connectSessionCloser(const SessionEnv&);

// An i3-compatible IPC socket's window source and closer (Sway).
std::unique_ptr<WindowServer> connectSway(const std::string& socket, const std::string& waylandDisplay = {});
std::unique_ptr<WindowCloser> connectSwayCloser(const std::string& socket);

// GNOME on Wayland through our Shell extension on the session bus (or the bus at `busAddress`); while the
// extension does not answer, X programs through XWayland (`xDisplay`, else $DISPLAY) and `unseen()` says why.
std::unique_ptr<WindowServer> connectGnome(const std::string& busAddress = {},
                                           std::optional<std::string> xDisplay = std::nullopt);
std::unique_ptr<WindowCloser> connectGnomeCloser(const std::string& busAddress = {},
                                                 std::optional<std::string> xDisplay = std::nullopt);

} // namespace sweeply
