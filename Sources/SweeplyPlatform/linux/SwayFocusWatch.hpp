#pragma once
// The focus and the user's presence in an i3-compatible compositor, followed by its announcements instead of
// asked for.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "WindowServer.hpp"

namespace sweeply {

// As WindowServer::watchFocus: window and workspace events on an IPC connection of its own to `socket` give
// the focus, the idle notices of the Wayland compositor at `waylandDisplay` (empty for $WAYLAND_DISPLAY) the
// presence. Null when either does not answer.
std::unique_ptr<FocusWatch> watchSwayFocus(const std::string& socket, const std::string& waylandDisplay,
                                           std::chrono::milliseconds beat, std::chrono::milliseconds awayBeat,
                                           std::chrono::milliseconds idleLimit,
                                           std::function<void(const FocusChange&)> report);

} // namespace sweeply
