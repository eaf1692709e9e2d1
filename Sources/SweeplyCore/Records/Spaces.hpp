#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Base/Hash.hpp"
#include "Base/JsonFwd.hpp"
#include "Records/Process.hpp"

namespace sweeply {

struct SpaceInfo {
    std::int64_t id = 0;
    std::string display;   // display identifier, or "Main"
    std::int64_t type = 0; // 0 desktop, anything else full screen
    bool current = false;
    std::optional<std::string> displayName;
    std::optional<ScreenFrame> displayFrame; // y grows up

    bool operator==(const SpaceInfo&) const = default;
    std::size_t hash() const;
};

void to_json(Json&, const SpaceInfo&);
void from_json(const Json&, SpaceInfo&);

namespace Spaces {

struct Screen {
    std::string name;
    ScreenFrame frame;
};

// Turns the window server's display dictionaries (a JSON list of objects standing in for the
// property lists) into Space records, in the server's order. Never fails: what it cannot read
// it leaves out.
std::vector<SpaceInfo> parse(const Json& displays, const std::map<std::string, Screen>& screens);

} // namespace Spaces
} // namespace sweeply
