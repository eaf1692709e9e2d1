#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Base/Dates.hpp"
#include "Base/JsonFwd.hpp"
#include "Records/Browser.hpp"
#include "Records/Process.hpp"
#include "Records/Spaces.hpp"

namespace sweeply {

// One sample of the machine. Never compared or stored as a whole, so it has no equality.
struct Snapshot {
    Date at{};
    std::uint32_t me = 0;
    std::optional<std::int32_t> frontPID;
    std::optional<std::uint32_t> focusedWindow; // window-server number
    std::vector<Proc> procs;
    std::vector<RunningApp> apps;
    std::vector<WindowInfo> windows;
    std::map<std::string, double> ttyIdle;
    Health health;
    Date boot{};
    bool axTrusted = false;
    std::int32_t session = 0; // pid of the login session's process; a change means a new session
    std::vector<BrowserTab> tabs;
    std::optional<std::vector<SpaceInfo>> spaces;
    std::map<std::uint32_t, std::vector<std::int64_t>> windowSpaces;
    std::vector<std::string> automationDenied;
    std::map<std::uint32_t, BrowserWindow> browserWindowOf; // window-server number -> browser's window
    std::optional<bool> trashReadable;
    // The desktop session's own processes (display server, its services, its launchers) with the reason.
    std::map<std::int32_t, std::string> desktop;
    // Why the session's windows cannot all be read (a Wayland compositor without a source here); absent when
    // they can. While set, nothing is judged by windows or focus.
    std::optional<std::string> windowsUnseen;
};

void to_json(Json&, const Snapshot&);
void from_json(const Json&, Snapshot&);

} // namespace sweeply
