#include "UserActivity.hpp"

namespace sweeply::UserActivity {

bool active(std::optional<double> idleSeconds, bool locked) {
    return !locked && (!idleSeconds || *idleSeconds < 120);
}

bool active(WindowServer& server) {
    // No lock-state source is read yet: unlocked.
    return active(server.idleSeconds(), false);
}

} // namespace sweeply::UserActivity
