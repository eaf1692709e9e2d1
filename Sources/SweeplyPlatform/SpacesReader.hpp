#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Records/Spaces.hpp"
#include "WindowServer.hpp"

namespace sweeply::SpacesReader {

using Screens = std::map<std::string, Spaces::Screen>;
using WindowSpaces = std::map<std::uint32_t, std::vector<std::int64_t>>;

struct Result {
    std::vector<SpaceInfo> spaces;
    WindowSpaces windowSpaces;
};

// The 0-based desktop a Space id of `read` stands for; absent for ids that are no desktop.
std::optional<std::uint32_t> desktopOf(std::int64_t spaceID);

// Display key -> name and frame (y up); the main screen also under "Main".
Screens screens(WindowServer& server);
// The desktops as the main display's Spaces (a desktop's Space id is its number + 1) and the Spaces of each
// given window. Absent when the server has no desktops.
std::optional<Result> read(WindowServer& server, const std::vector<std::uint32_t>& windows,
                           const Screens& screens);

} // namespace sweeply::SpacesReader
