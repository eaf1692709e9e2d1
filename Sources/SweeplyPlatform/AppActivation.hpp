#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace sweeply {

// Asks the window manager to bring the newest-stacked window of the process to the front (EWMH
// _NET_ACTIVE_WINDOW). False when there is no display or the process has no managed window.
bool activateApp(std::int32_t pid, const std::optional<std::string>& display = std::nullopt);

} // namespace sweeply
