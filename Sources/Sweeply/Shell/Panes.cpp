#include "Shell/Panes.hpp"

#include <algorithm>
#include <unordered_set>

#include "Disk/DiskScan.hpp"
#include "Kit/Toast.hpp"
#include "Model/Format.hpp"
#include "Panes/Counts.hpp"
#include "Records/Actions.hpp"
#include "Records/Snapshot.hpp"
#include "Shell/PermissionCard.hpp"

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
                                     const std::vector<std::string>& browsers, ProcFilter processesTab) {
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
        return std::to_string(Counts::processes(*snapshot, plan, skipped, processesTab));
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

std::string permissionLineText(const std::optional<std::vector<PermissionCard>>& missing) {
    if (!missing) return "Checking permissions";
    if (missing->empty()) return "All set up";
    const auto extensions =
        static_cast<std::size_t>(std::count_if(missing->begin(), missing->end(), [](const PermissionCard& c) {
            return c.kind == PermissionCard::Kind::automation;
        }));
    const std::size_t permissions = missing->size() - extensions;
    if (extensions == 0)
        return permissions == 1 ? "1 permission missing"
                                : std::to_string(permissions) + " permissions missing";
    if (permissions == 0)
        return extensions == 1 ? "1 extension not connected"
                               : std::to_string(extensions) + " extensions not connected";
    return std::to_string(missing->size()) + " things to set up";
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
