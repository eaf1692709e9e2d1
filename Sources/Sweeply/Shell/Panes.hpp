#pragma once
// The six panes of the dashboard, how the sidebar shows, and the pure rules the dashboard and its
// sidebar draw from: counts, the rail badge, the permission line, widths and timings.
#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Base/RawEnum.hpp"
#include "Panes/Processes/ProcFilter.hpp"

namespace sweeply {

struct Action;
struct Snapshot;
struct DiskScan;
struct Toast;
struct PermissionCard;

// The raw value is the title shown; the case order is the sidebar's order and gives the digits.
enum class Pane { overview, windows, processes, disk, network, rules };
template <> struct EnumNames<Pane> {
    static constexpr std::array values{
        std::pair{Pane::overview, std::string_view("Overview")},
        std::pair{Pane::windows, std::string_view("Windows")},
        std::pair{Pane::processes, std::string_view("Processes")},
        std::pair{Pane::disk, std::string_view("Disk")},
        std::pair{Pane::network, std::string_view("Network")},
        std::pair{Pane::rules, std::string_view("Settings")},
    };
};
inline std::optional<Pane> parsePane(std::string_view raw) { return parseRaw<Pane>(raw); }
char shortcutDigit(Pane);

enum class SidebarMode { automatic, expanded, collapsed };
template <> struct EnumNames<SidebarMode> {
    static constexpr std::array values{
        std::pair{SidebarMode::automatic, std::string_view("auto")},
        std::pair{SidebarMode::expanded, std::string_view("expanded")},
        std::pair{SidebarMode::collapsed, std::string_view("collapsed")},
    };
};
inline std::optional<SidebarMode> parseSidebarMode(std::string_view raw) { return parseRaw<SidebarMode>(raw); }

// Texts of the sidebar fade out quickly and come back once the sidebar has started to widen.
struct FadeTiming {
    int delayMs = 0;
    int durationMs = 0;
    bool operator==(const FadeTiming&) const = default;
};
FadeTiming sidebarFade(bool hidden, bool reduceMotion);

// Widths of one layout pass for a content area `width` points wide.
struct DashboardLayout {
    bool collapsed = false;
    double sidebarWidth = 0;
    double contentWidth = 0;
    bool operator==(const DashboardLayout&) const = default;
};
DashboardLayout dashboardLayout(SidebarMode, double width, bool holding);
inline constexpr double expandedSidebar = 220;
inline constexpr double railSidebar = 72;
inline constexpr double autoCollapseBelow = 1000;

// The count beside a pane's item: the same figure as the tab the pane opens on shows (`browsers` are those
// whose windows the Windows tab leaves to Browser tabs; `processesTab` the Processes tab last used).
std::optional<std::string> paneCount(Pane, const std::vector<Action>& plan,
                                     const std::set<std::string>& skipped, const Snapshot* snapshot,
                                     const DiskScan* diskScan, const std::vector<std::string>& diskOff,
                                     const std::vector<std::string>& browsers = {},
                                     ProcFilter processesTab = ProcFilter::planned);
std::optional<std::string> paneBadge(Pane, const std::vector<Action>& plan, const std::set<std::string>& skipped);

// `missing` is absent until the permissions are first known. A browser extension to connect is not a
// permission, and is counted apart.
std::string permissionLineText(const std::optional<std::vector<PermissionCard>>& missing);

// How long a toast stays by itself; absent for a working toast, which stays until replaced.
std::optional<int> toastLifetimeMs(const Toast&);

// The key each pane's tab is remembered under, and its first tab.
std::string_view tabKey(Pane);

} // namespace sweeply
