#pragma once
// The focus and the user's presence on an X display, followed by the server's events instead of asked for.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "WindowServer.hpp"

namespace sweeply {

// As WindowServer::watchFocus, on a connection of its own to `display`: _NET_ACTIVE_WINDOW changes on the
// root window give the focus, alarms on the SYNC extension's IDLETIME counter the presence. Null when the
// display does not answer or has no such counter.
std::unique_ptr<FocusWatch> watchX11Focus(const std::string& display, std::chrono::milliseconds beat,
                                          std::chrono::milliseconds awayBeat, std::chrono::milliseconds idleLimit,
                                          std::function<void(const FocusChange&)> report);

} // namespace sweeply
