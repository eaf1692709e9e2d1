#pragma once
// Bringing a window or an app of another process forward, and what a process row links to.
#include <cstdint>
#include <string>

#include "Records/Snapshot.hpp"

namespace sweeply {

class WindowServer;

// Main thread: the calls wait briefly for the window manager's answer. Moving to another desktop takes
// the windows of the process `self` (Sweeply's own by default) along, so the user is not left without them.
class Focus {
  public:
    explicit Focus(WindowServer& server);
    Focus(WindowServer& server, std::int32_t self) : server_(server), self_(self) {}

    // True when the manager made the window active (switching desktop when needed), or failing that when
    // its app could be brought forward; false when the window is gone or nothing worked. A minimised
    // window is restored either way.
    bool window(std::uint32_t id, std::int32_t pid);
    // Whether the window may still be open: listed by the server, or the list cannot be read. A failed show
    // of a window still open is the manager's refusal, not the window gone.
    bool present(std::uint32_t id);
    // Brings the app's front window forward; false when the app shows no window.
    bool app(std::int32_t pid);
    // Whether the manager takes activation requests, the way that also switches desktops.
    bool canSwitch();
    // Shows the desktop behind a Space of the Spaces reader, window or not; false when the manager did not.
    bool space(std::int64_t spaceID);

  private:
    // Puts our own windows on the desktop before the manager switches to it.
    void takeAlong(std::uint32_t desktop);

    WindowServer& server_;
    std::int32_t self_ = 0;
};

// The target of a process row's link.
struct ProcLink {
    enum class Kind { none, app, port };
    Kind kind = Kind::none;
    std::int32_t pid = 0; // app
    std::string name;     // app
    std::uint16_t port = 0;

    static ProcLink none() { return {}; }
    static ProcLink app(std::int32_t pid, std::string name) { return {Kind::app, pid, std::move(name), 0}; }
    static ProcLink toPort(std::uint16_t port) { return {Kind::port, 0, {}, port}; }

    // The regular app the process is, else its first listening port, else the regular app hosting its
    // terminal; first match wins.
    static ProcLink of(const Proc&, const Snapshot&);

    bool operator==(const ProcLink&) const = default;
};

} // namespace sweeply
