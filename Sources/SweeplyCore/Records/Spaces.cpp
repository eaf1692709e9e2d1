#include "Records/Spaces.hpp"

#include "Base/Json.hpp"

namespace sweeply {
using namespace jsonio;

std::size_t SpaceInfo::hash() const {
    return hashFields(id, display, type, current, displayName, displayFrame);
}

void to_json(Json& j, const SpaceInfo& s) {
    j = Json::object();
    put(j, "id", s.id);
    put(j, "display", s.display);
    put(j, "type", s.type);
    put(j, "current", s.current);
    put(j, "displayName", s.displayName);
    put(j, "displayFrame", s.displayFrame);
}

void from_json(const Json& j, SpaceInfo& s) {
    s = SpaceInfo{
        .id = req<std::int64_t>(j, "id"),
        .display = req<std::string>(j, "display"),
        .type = req<std::int64_t>(j, "type"),
        .current = req<bool>(j, "current"),
        .displayName = opt<std::string>(j, "displayName"),
        .displayFrame = opt<ScreenFrame>(j, "displayFrame"),
    };
}

namespace Spaces {
namespace {

// Property-list integers only: a real number, a Boolean or text is no id.
std::optional<std::int64_t> integer(const Json& dict, const char* key) {
    if (!dict.is_object()) return std::nullopt;
    const auto it = dict.find(key);
    if (it == dict.end()) return std::nullopt;
    if (it->is_number_integer() && !it->is_number_unsigned()) return it->get<std::int64_t>();
    if (it->is_number_unsigned()) {
        const auto v = it->get<std::uint64_t>();
        if (std::in_range<std::int64_t>(v)) return static_cast<std::int64_t>(v);
    }
    return std::nullopt;
}

} // namespace

std::vector<SpaceInfo> parse(const Json& displays, const std::map<std::string, Screen>& screens) {
    std::vector<SpaceInfo> out;
    if (!displays.is_array()) return out;
    for (const auto& d : displays) {
        if (!d.is_object()) continue;
        std::string displayID = "Main";
        if (auto it = d.find("Display Identifier"); it != d.end() && it->is_string())
            displayID = it->get<std::string>();
        std::optional<std::int64_t> currentID;
        if (auto it = d.find("Current Space"); it != d.end() && it->is_object())
            currentID = integer(*it, "ManagedSpaceID");
        std::optional<std::string> name;
        std::optional<ScreenFrame> frame;
        if (auto s = screens.find(displayID); s != screens.end()) {
            name = s->second.name;
            frame = s->second.frame;
        }
        const auto spaces = d.find("Spaces");
        if (spaces == d.end() || !spaces->is_array()) continue;
        for (const auto& space : *spaces) {
            const auto id = integer(space, "ManagedSpaceID");
            if (!id) continue;
            out.push_back(SpaceInfo{*id, displayID, integer(space, "type").value_or(0),
                                    currentID && *currentID == *id, name, frame});
        }
    }
    return out;
}

} // namespace Spaces
} // namespace sweeply
