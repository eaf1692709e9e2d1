#pragma once
// The processes that carry the user's desktop session, whatever their names: stopping one ends the
// session or leaves it broken, so no rule and no manual pick ever acts on them.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Records/Process.hpp"

namespace sweeply::SessionProcesses {

inline constexpr std::string_view servesDisplay = "serves the display";
inline constexpr std::string_view desktopService = "desktop service";
inline constexpr std::string_view sessionLauncher = "session launcher";
inline constexpr std::string_view startsWithDesktop = "starts with the desktop";

// What the display, the session bus and the socket table tell about the session's processes.
struct Facts {
    std::set<std::int32_t> displayListeners;         // listen on an X display or Wayland socket
    std::set<std::int32_t> selectionOwners;          // own a selection the desktop hands out
    std::optional<std::int32_t> windowManager;       // owner of the window manager's selection
    std::map<std::string, std::int32_t> busNames;    // well-known session-bus name -> owner
    std::optional<std::int32_t> busDaemon;
    std::int32_t self = 0;                           // this app's own process
    std::set<std::int32_t> panels;                   // draw a panel, dock or bar, or the desktop's own window
    std::set<std::int32_t> autostarted;              // run an autostart command line of the desktop's own
    // Let go by the process they work for (parent pid 1), found by a socket that process holds and their
    // command line names, as the workers KIO starts name their app's: worker -> that process.
    std::map<std::int32_t, std::int32_t> workers;
};

// X servers, by name for those whose sockets cannot be read.
bool displayServerName(std::string_view name);
// A service unit of the user's own service manager, whatever its slice; scopes (apps, login sessions)
// are programs the user started.
bool userServiceUnit(const Proc&);
// A well-known bus name that an ordinary app registers for itself (media controls, tray items, its own
// app id) rather than a service the desktop calls.
bool appOwnedBusName(std::string_view name);

// The session's own processes among `procs` of user `me`, with the reason for each. `apps` are the
// pids of regular apps (a window of their own, or an entry's program): the bus names they own are their
// own, not the desktop's, and an app the desktop started for the user (from a panel's menu) is the user's,
// as is whatever runs on a terminal. Anything else a desktop process started is the desktop's, also once
// its parent let it go: a helper double-forked by a desktop component keeps the session id of the desktop's
// window manager, panels and bus, where a user's job carries its terminal's session or one of its own.
std::map<std::int32_t, std::string> classify(const std::vector<Proc>& procs, const Facts&, std::uint32_t me,
                                             const std::set<std::int32_t>& apps);

bool isReason(std::string_view reason);

} // namespace sweeply::SessionProcesses
