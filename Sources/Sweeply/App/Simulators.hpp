#pragma once
// Puts the capture certificate into every booted phone simulator through the developer tools'
// simulator control. Those tools exist only on the other platform, so here the listing cannot start
// and no simulator accepts.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Model/Shell.hpp"

namespace sweeply::Simulators {

inline constexpr const char* tool = "/usr/bin/xcrun";
inline constexpr double toolTimeout = 15;

// The UDIDs of the booted devices in a JSON device listing, runtime after runtime; empty for
// anything that is not such a listing.
std::vector<std::string> booted(const std::string& listing);

using Run = std::function<std::optional<ShellResult>(const std::vector<std::string>&, double timeout)>;

// How many booted simulators accepted the PEM certificate at `caPath` as a trusted root. Blocks
// while the tools run: up to 15 s for the listing and 15 s per simulator.
int install(const std::string& caPath, const Run& run = {});

} // namespace sweeply::Simulators
