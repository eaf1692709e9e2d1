#pragma once
#include <functional>
#include <memory>
#include <string>

#include "Speed/NetworkManagerBus.hpp"

namespace sweeply {

// Whether the kernel has a default route, IPv4 or IPv6.
bool hasDefaultRoute();

// NetworkManager's view of the path when it answers; else online while there is a default route, never
// expensive. Blocking.
NetPath currentPath(const NetworkManagerBus&, const std::function<bool()>& routeOnline = hasDefaultRoute);

// Calls `changed` on the main thread whenever NetworkManager announces a change or the kernel tells of
// changed links, addresses or routes; every `pollMs` instead where the kernel's notices are refused. Main
// thread; the watch lasts as long as the result.
std::shared_ptr<void> watchNetPath(std::function<void()> changed, std::string busAddress = {},
                                   int pollMs = 30000, bool kernelNotices = true);

} // namespace sweeply
