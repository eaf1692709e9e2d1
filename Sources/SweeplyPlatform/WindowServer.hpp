#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Records/Process.hpp"

namespace sweeply {

// One entry of the window server's list, as raw as the server gives it; the window list filters it.
struct ServerWindow {
    std::uint32_t number = 0;
    std::optional<std::int64_t> layer; // 0 for ordinary app windows
    std::optional<double> alpha;       // 0…1 when the window says
    std::optional<std::int32_t> pid;   // the owning process, when the window names it
    std::optional<ScreenFrame> bounds; // y grows down, from the top-left of the main screen
    std::optional<std::string> name;   // the server's name for the window
};

// A window an app itself exposes, with its title when it could be read.
struct AppWindow {
    std::uint32_t number = 0;
    std::optional<std::string> title;
};

struct FocusedWindow {
    std::int32_t pid = 0;
    std::optional<std::uint32_t> window;

    bool operator==(const FocusedWindow&) const = default;
};

// The focus and whether the user is at the machine, as a focus watch reports them.
struct FocusChange {
    std::optional<FocusedWindow> focus;
    bool active = true;

    bool operator==(const FocusChange&) const = default;
};

// A watch of the focus started by WindowServer::watchFocus; it ends when destroyed.
class FocusWatch {
  public:
    virtual ~FocusWatch() = default;
};

// The desktops of the main display.
struct Desktops {
    std::int64_t count = 0;
    std::optional<std::int64_t> current;                     // 0-based
    std::vector<std::pair<std::uint32_t, std::uint32_t>> of; // window number -> desktop, 0xFFFFFFFF for all
};

struct ServerScreen {
    std::string key;
    std::string name;
    ScreenFrame frame; // y grows up, from the bottom-left of the main screen
    bool main = false;
};

// Owners of the selections the desktop hands out on the display (window manager, tray, compositor,
// settings daemon, clipboard manager), and of the desktop's own windows.
struct DesktopSelections {
    std::vector<std::int32_t> owners;
    std::optional<std::int32_t> windowManager;
    std::vector<std::int32_t> panels; // own a panel, dock or bar, or the window the desktop is drawn in
};

// The window system behind the window list, the Spaces and the idle time. Without a display every read
// answers empty and `trusted()` is false. Implementations may be used from several threads.
class WindowServer {
  public:
    virtual ~WindowServer() = default;
    virtual bool trusted() = 0;
    // Front to back. Empty when the list cannot be read.
    virtual std::vector<ServerWindow> windows() = 0;
    // Absent when the app cannot be asked.
    virtual std::optional<std::vector<AppWindow>> appWindows(std::int32_t pid) = 0;
    virtual std::optional<FocusedWindow> focused() = 0;
    virtual std::optional<Desktops> desktops(const std::vector<std::uint32_t>& windows) = 0;
    virtual std::vector<ServerScreen> screens() = 0;
    // Seconds since the last keyboard or pointer input; absent where the server cannot tell.
    virtual std::optional<double> idleSeconds() = 0;
    // Empty where the server cannot tell.
    virtual DesktopSelections desktopSelections() { return {}; }
    // Follows the focus and the user's presence (input within `idleLimit`) by the server's own
    // announcements, calling `report` on a thread of its own: at once, at each change of either, and while a
    // window has the focus every `beat` (the screen-time clock counts in such steps) or, while the user is
    // away, every `awayBeat`. Null where the server announces neither: the caller reads them at intervals.
    virtual std::unique_ptr<FocusWatch> watchFocus(std::chrono::milliseconds /*beat*/,
                                                   std::chrono::milliseconds /*awayBeat*/,
                                                   std::chrono::milliseconds /*idleLimit*/,
                                                   std::function<void(const FocusChange&)> /*report*/) {
        return nullptr;
    }
    // Why the session's windows cannot all be read through this server (a Wayland session it does not cover,
    // or a source not connected yet), in a sentence for the user; absent when they can.
    virtual std::optional<std::string> unseen() { return std::nullopt; }

    // Bringing a window forward. Servers that cannot answer no.
    // Whether the window manager takes requests to make a window the active one.
    virtual bool canActivate() { return false; }
    // Switches to the window's desktop when it is on another one, then asks the manager to make it the
    // active window; true once the manager reports it active.
    virtual bool activate(std::uint32_t /*window*/) { return false; }
    // Restores the window when minimised and stacks it above the others; false when it is gone.
    virtual bool raise(std::uint32_t /*window*/) { return false; }
    // Asks the manager to show the 0-based desktop; true once it reports that desktop as the current one.
    virtual bool switchDesktop(std::uint32_t /*desktop*/) { return false; }
    // Asks the manager to put the window on the 0-based desktop; true once the window reports it.
    virtual bool moveToDesktop(std::uint32_t /*window*/, std::uint32_t /*desktop*/) { return false; }
};

// The X display named by `display` (else $DISPLAY). Never null: without a display it answers empty.
std::unique_ptr<WindowServer> connectX11(std::optional<std::string> display = std::nullopt);
// The process-wide window source of the user's session (see Session.hpp), opened on first use.
WindowServer& sharedWindowServer();

} // namespace sweeply
