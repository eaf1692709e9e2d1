#pragma once
#include <string_view>

#include "Records/Disk.hpp"

namespace sweeply {

// The user-facing name and one-line description of a rule, and whether it runs only in the weekly run.
std::string_view title(DiskRule);
std::string_view detail(DiskRule);
bool weekly(DiskRule);
// Whether the rule has something to clean on this system. The others (a build tool's products and
// simulators of another platform) are never shown nor planned; their stored settings still load.
bool available(DiskRule);

} // namespace sweeply
