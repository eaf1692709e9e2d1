#include "Shell/Panes.hpp"

#include <algorithm>
#include <unordered_set>

#include "Disk/DiskScan.hpp"
#include "Kit/Toast.hpp"
#include "Model/Format.hpp"
#include "Panes/Counts.hpp"
#include "Records/Actions.hpp"
#include "Records/Snapshot.hpp"

namespace sweeply {

char shortcutDigit(Pane p) {
    const auto cases = allCases<Pane>();
    const auto at = std::find(cases.begin(), cases.end(), p) - cases.begin();
    return char('1' + at);
}

FadeTiming sidebarFade(bool hidden, bool reduceMotion) {
    if (reduceMotion) return {};
    return hidden ? FadeTiming{0, 80} : FadeTiming{100, 150};
}

DashboardLayout dashboardLayout(SidebarMode mode, double width, bool holding) {
    const bool collapsed =
        mode == SidebarMode::collapsed || (mode == SidebarMode::automatic && width < autoCollapseBelow);
    const double side = collapsed ? railSidebar : expandedSidebar;
    // While a toggle settles the pane keeps the wider size so it is laid out once, not per frame.
    const double content = width - (collapsed || holding ? railSidebar : expandedSidebar);
    return {collapsed, side, std::max(0.0, content)};
}

std::optional<std::string> paneCount(Pane pane, const std::vector<Action>& plan,
                                     const std::set<std::string>& skipped, const Snapshot* snapshot,
                                     const DiskScan* diskScan, const std::vector<std::string>& diskOff,
                                     const std::vector<std::string>& browsers) {
    switch (pane) {
    case Pane::overview: {
        const auto n = Counts::nextRun(plan, skipped).total();
        if (n == 0) return std::nullopt;
        return std::to_string(n);
    }
    case Pane::windows:
        if (!snapshot) return std::nullopt;
        return std::to_string(Counts::windows(*snapshot, browsers));
    case Pane::processes:
        // The count of the tab the Processes pane opens on, so the number leads to rows that show it.
        if (!snapshot) return std::nullopt;
        return std::to_string(Counts::plannedProcesses(*snapshot, plan, skipped));
    case Pane::disk: {
        if (!diskScan) return std::nullopt;
        std::int64_t sum = 0;
        for (const auto& [rule, scan] : diskScan->rules)
            if (std::find(diskOff.begin(), diskOff.end(), toRaw(rule)) == diskOff.end() && scan.bytes > 0)
                sum += scan.bytes;
        if (sum < 1) return std::nullopt;
        return Format::byteCount(sum, Format::ByteCountStyle::file);
    }
    case Pane::network:
    case Pane::rules:
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::string> paneBadge(Pane pane, const std::vector<Action>& plan, const std::set<std::string>& skipped) {
    if (pane != Pane::overview) return std::nullopt;
    return paneCount(pane, plan, skipped, nullptr, nullptr, {});
}

std::string permissionLineText(const std::optional<std::vector<std::string>>& missing) {
    if (!missing) return "Checking permissions";
    // Nothing here is granted in a settings page: say there is nothing to do.
    if (missing->empty()) return "Nothing to allow";
    if (missing->size() == 1) return "1 permission missing";
    return std::to_string(missing->size()) + " permissions missing";
}

std::optional<int> toastLifetimeMs(const Toast& t) {
    if (t.working) return std::nullopt;
    return t.failed ? 8000 : 4000;
}

std::string_view tabKey(Pane p) {
    switch (p) {
    case Pane::overview:
        return "overviewTab";
    case Pane::windows:
        return "windowsTab";
    case Pane::processes:
        return "processesTab";
    case Pane::disk:
        return "diskTab";
    case Pane::network:
        return "networkTab";
    case Pane::rules:
        return "rulesTab";
    }
    return {};
}

} // namespace sweeply
