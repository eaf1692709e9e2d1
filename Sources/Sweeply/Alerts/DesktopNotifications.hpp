#pragma once
// The notification centre on the desktop's notification service (org.freedesktop.Notifications on
// the session bus).
#include <memory>
#include <string>

#include "Alerts/NotificationCenter.hpp"

namespace sweeply {

// Absent when there is no session bus.
std::shared_ptr<NotificationCenter> desktopNotifications();

// Title and body as a server that reads markup shows them verbatim.
std::string notificationText(const std::string& text);

} // namespace sweeply
