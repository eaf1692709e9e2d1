#pragma once
#include <optional>
#include <string>

namespace sweeply {

// The IPv4 address of the interface that carries the default route; absent without one.
std::optional<std::string> primaryIPv4();

// The interface of the lowest-metric default route in /proc/net/route's text; absent without one.
std::optional<std::string> defaultRouteInterface(const std::string& routeTable);

} // namespace sweeply
