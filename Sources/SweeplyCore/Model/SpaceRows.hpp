#pragma once
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "Base/Dates.hpp"
#include "Base/Hash.hpp"
#include "Records/Process.hpp"
#include "Records/Spaces.hpp"

namespace sweeply {

struct SpaceDisplay {
    std::string id;
    std::string name;
    std::string shortName; // `short` is a keyword here
    bool operator==(const SpaceDisplay&) const = default;
    std::size_t hash() const { return hashFields(id, name, shortName); }
};

struct SpaceRow {
    std::int64_t id = 0;
    std::string label; // "Workspace N" or "Full screen[ · App]"
    bool current = false;
    std::int64_t windows = 0;
    std::vector<std::uint32_t> windowIDs;
    std::vector<std::string> apps;
    bool empty = false; // a desktop with no window of its own
    std::string display;
    bool operator==(const SpaceRow&) const = default;
    std::size_t hash() const {
        return hashFields(id, label, current, windows, windowIDs, apps, empty, display);
    }
};

struct WindowSpaceLabel {
    std::string shortLabel;
    std::string full;
    bool operator==(const WindowSpaceLabel&) const = default;
    std::size_t hash() const { return hashFields(shortLabel, full); }
};

// What the Go-to button of a Space does.
struct SpaceAction {
    enum class Kind { goTo, shown, missionControl };
    Kind kind = Kind::shown;
    std::uint32_t window = 0; // for goTo
    static SpaceAction goTo(std::uint32_t w) { return {Kind::goTo, w}; }
    static SpaceAction shown() { return {Kind::shown, 0}; }
    static SpaceAction missionControl() { return {Kind::missionControl, 0}; }
    bool operator==(const SpaceAction&) const = default;
};

namespace Spaces {

using WindowSpaces = std::map<std::uint32_t, std::vector<std::int64_t>>;

const std::set<std::string>& makers();
std::string shortName(const std::string& name);
std::vector<SpaceDisplay> displays(const std::vector<SpaceInfo>&);
std::vector<SpaceRow> rows(const std::vector<SpaceInfo>&, const WindowSpaces&,
                           const std::vector<WindowInfo>&);
std::map<std::uint32_t, WindowSpaceLabel> windowLabels(const std::vector<SpaceRow>&,
                                                       const std::vector<SpaceDisplay>&, const WindowSpaces&);
std::vector<std::uint32_t> ownWindows(const SpaceRow&, const WindowSpaces&);
SpaceAction action(const SpaceRow&, const WindowSpaces&, const std::map<std::uint32_t, Date>& focused);

} // namespace Spaces
} // namespace sweeply
