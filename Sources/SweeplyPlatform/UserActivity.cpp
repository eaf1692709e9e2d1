#include "UserActivity.hpp"

namespace sweeply::UserActivity {

bool active(std::optional<double> idleSeconds, bool locked) {
    return !locked && (!idleSeconds || *idleSeconds < double(idleLimit.count()));
}

bool active(WindowServer& server) {
    // No lock-state source is read yet: unlocked.
    return active(server.idleSeconds(), false);
}

} // namespace sweeply::UserActivity
