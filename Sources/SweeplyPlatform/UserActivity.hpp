#pragma once
#include <chrono>
#include <optional>

#include "WindowServer.hpp"

namespace sweeply::UserActivity {

// Input within this long means the user is at the machine.
inline constexpr std::chrono::seconds idleLimit{120};

// Whether the user is at the machine: input within the last 120 s and the screen not locked. An unknown
// idle time counts as active, an unknown lock state as unlocked.
bool active(std::optional<double> idleSeconds, bool locked);
bool active(WindowServer& server);

} // namespace sweeply::UserActivity
