#pragma once
// KDE Plasma on Wayland: the session's windows through a KWin script of ours, which the app loads over
// KWin's scripting interface and which reports to an object the app owns on the session bus.
#include <memory>
#include <optional>
#include <string>

#include "WindowCloser.hpp"
#include "WindowServer.hpp"

namespace sweeply {

struct KWinConnection {
    std::string busAddress;                // empty: the session bus
    std::optional<std::string> xDisplay;   // XWayland, for X programs KWin knows no process of; else $DISPLAY
    std::string waylandDisplay;            // for the idle time; empty: $WAYLAND_DISPLAY
    std::optional<std::string> scriptPath; // where the script is written; else the app's data folder
};

// Until the script reports, X programs through XWayland are listed and `unseen()` says why. The server and
// the closer of one bus share the script.
std::unique_ptr<WindowServer> connectKWin(const KWinConnection& = {});
std::unique_ptr<WindowCloser> connectKWinCloser(const KWinConnection& = {});

// Writes the script KWin loads at `path`, replacing the file whole (a link planted there, or at its folder,
// is replaced, not written through); the error, if any.
std::optional<std::string> writeKWinScript(const std::string& path);

} // namespace sweeply
