#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sweeply {

// A top-level window as the window manager manages it.
struct ManagedWindow {
    std::uint32_t id = 0;
    std::optional<std::uint32_t> transientFor; // the window this one belongs to (a dialog of it)
    bool dialog = false;                       // typed as a dialog, or transient for another window
    bool modal = false;

    bool operator==(const ManagedWindow&) const = default;
};

struct WindowFocus {
    std::int32_t pid = 0;
    std::optional<std::uint32_t> window;

    bool operator==(const WindowFocus&) const = default;
};

// Asks the window manager to close windows, the way a click on a window's close button does, so that an
// app may still ask to save. Implementations may be used from several threads.
class WindowCloser {
  public:
    virtual ~WindowCloser() = default;
    // The managed windows of the process on every desktop, in the manager's order; absent when unreadable.
    virtual std::optional<std::vector<ManagedWindow>> windowsOf(std::int32_t pid) = 0;
    virtual std::optional<WindowFocus> focused() = 0;
    // Whether close requests can be made at all.
    virtual bool canClose() = 0;
    // False when the request could not be made, e.g. a window that takes no polite close request.
    virtual bool requestClose(std::uint32_t window) = 0;
    // Whether the window still exists and is shown; absent when the display cannot be asked.
    virtual std::optional<bool> shown(std::uint32_t window) = 0;
    // Asks for the focus to go to the window, as a pager would for the user; false when the request
    // could not be made. The request has no answer: focused() tells whether it was done.
    virtual bool activate(std::uint32_t /*window*/) { return false; }
};

// The X display named by `display` (else $DISPLAY). Never null: without a display nothing is found and
// nothing can be closed.
std::unique_ptr<WindowCloser> connectWindowCloser(std::optional<std::string> display = std::nullopt);

} // namespace sweeply
