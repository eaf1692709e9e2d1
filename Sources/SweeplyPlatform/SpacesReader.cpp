#include "SpacesReader.hpp"

#include <nlohmann/json.hpp>

namespace sweeply::SpacesReader {

namespace {
constexpr std::uint32_t allDesktops = 0xFFFFFFFF;
}

std::optional<std::uint32_t> desktopOf(std::int64_t spaceID) {
    if (spaceID < 1 || spaceID > std::int64_t(allDesktops)) return std::nullopt;
    return std::uint32_t(spaceID - 1);
}

Screens screens(WindowServer& server) {
    Screens out;
    for (const auto& s : server.screens()) {
        out.insert_or_assign(s.key, Spaces::Screen{s.name, s.frame});
        if (s.main) out.insert_or_assign("Main", Spaces::Screen{s.name, s.frame});
    }
    return out;
}

std::optional<Result> read(WindowServer& server, const std::vector<std::uint32_t>& windows,
                           const Screens& screens) {
    const auto desktops = server.desktops(windows);
    if (!desktops || desktops->count <= 0) return std::nullopt;

    // The same shape the Space parser reads for any display: one display, the main one.
    Json spaces = Json::array();
    for (std::int64_t d = 0; d < desktops->count; ++d)
        spaces.push_back({{"ManagedSpaceID", d + 1}, {"type", 0}});
    Json display = {{"Display Identifier", "Main"}, {"Spaces", spaces}};
    if (desktops->current) display["Current Space"] = {{"ManagedSpaceID", *desktops->current + 1}};
    Result result;
    result.spaces = Spaces::parse(Json::array({display}), screens);
    if (result.spaces.empty()) return std::nullopt;

    for (const auto& [number, desktop] : desktops->of) {
        std::vector<std::int64_t> ids;
        if (desktop == allDesktops)
            for (std::int64_t d = 0; d < desktops->count; ++d) ids.push_back(d + 1);
        else if (desktop < desktops->count)
            ids.push_back(std::int64_t(desktop) + 1);
        if (!ids.empty()) result.windowSpaces[number] = std::move(ids);
    }
    return result;
}

} // namespace sweeply::SpacesReader
