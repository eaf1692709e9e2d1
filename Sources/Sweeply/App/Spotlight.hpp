#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "Disk/DiskScan.hpp"

namespace sweeply::Spotlight {

// Large files of the home folder from the desktop search index. This system keeps no such index,
// so there are never any suggestions from it.
std::vector<Suggestion> files(std::int64_t over, const std::string& home);

} // namespace sweeply::Spotlight
