#pragma once
// The Spaces tab: the desktops as Spaces, display by display, with their windows, apps, tabs and usage,
// the way to each, and their windows picked for the window bulk actions.
#include <QWidget>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "Base/Dates.hpp"
#include "Kit/Selection.hpp"
#include "Model/SpaceRows.hpp"
#include "Model/Usage.hpp"
#include "Panes/Windows/WindowListFrame.hpp"
#include "Records/Snapshot.hpp"

namespace sweeply {

class WindowBulkBar;

namespace SpacesSection {

using Refusals = std::unordered_map<std::uint32_t, std::string>;

std::int64_t spaceTabs(const SpaceRow&, const Snapshot&);
std::optional<AppUsage> spaceUsage(const SpaceRow&, const Snapshot&, const std::map<std::int32_t, AppUsage>& usage);
// "3 windows · 12% CPU · 1.2 GB · 4 tabs"; empty with nothing given.
std::string spaceDetail(std::optional<std::int64_t> windows, const std::optional<AppUsage>&, std::int64_t tabs);
// The Space's windows, most recently focused first; never focused last in window-list order.
std::vector<WindowInfo> windows(const SpaceRow&, const Snapshot&, const std::map<std::uint32_t, Date>& focused);
// The label, with " on " and the display's name when there are two or more displays.
std::string name(const SpaceRow&, const std::vector<SpaceDisplay>&);
// The first four app names, then " …" when there are more.
std::string appsText(const std::vector<std::string>&);
// The SPACE cell's texts, widest first: the detail, the detail without the window count, the usage
// alone (or the window count).
std::vector<std::string> spaceLines(const SpaceRow&, const std::optional<AppUsage>&, std::int64_t tabs);
std::string spaceHelp(const std::string& name, const std::string& detail, std::int64_t tabs);
// The windows of the open rows in table order (a window once per open Space), refused ones left out.
std::vector<std::uint32_t> order(const std::vector<SpaceRow>&, const std::set<std::int64_t>& expanded,
                                 const Snapshot&, const std::map<std::uint32_t, Date>& focused, const Refusals&);
// Every window of every row, in row order, refused ones left out.
std::vector<std::uint32_t> pickable(const std::vector<SpaceRow>&, const Refusals&);
// The row's windows on this Space alone, refused ones left out: what its checkbox stands for.
std::vector<std::uint32_t> ownPickable(const SpaceRow&, const Snapshot&, const Refusals&);

struct ActionCell {
    SpaceAction action;
    std::string title, help, spoken;
    std::optional<WindowInfo> target; // goTo
    bool operator==(const ActionCell&) const = default;
};
ActionCell actionCell(const SpaceRow&, const std::string& name, const Snapshot&,
                      const std::map<std::uint32_t, Date>& focused, bool canSwitch);

inline constexpr const char* helpLine =
    "Go to brings one of a workspace's windows forward, or switches to a workspace without windows. Pick a "
    "workspace or its windows to close them. Sweeply never creates, moves or removes a workspace; remove an "
    "empty one in the desktop's own settings. CPU and memory are each app's total, helpers included; a "
    "browser's are shown once, under Browser tabs.";

} // namespace SpacesSection

class SpacesView : public QWidget {
  public:
    explicit SpacesView(WindowListDeps, QWidget* parent = nullptr);

    void rebuild();
    Picks<std::uint32_t>& picks() { return picks_; }
    const std::set<std::int64_t>& expanded() const { return expanded_; }
    void toggle(std::int64_t id);
    WindowBulkBar& bulk() { return frame_.bulk(); }

  private:
    WindowListDeps deps_;
    Picks<std::uint32_t> picks_;
    std::set<std::int64_t> expanded_;
    std::vector<std::uint32_t> order_;
    WindowListFrame frame_{this, deps_, picks_, [this] { rebuild(); }};
};

} // namespace sweeply
