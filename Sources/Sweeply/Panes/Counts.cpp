#include "Panes/Counts.hpp"

#include "Kit/Selection.hpp"
#include "Model/Format.hpp"
#include "Panes/Processes/ProcessesModel.hpp"
#include "Panes/Windows/WindowRow.hpp"

namespace sweeply::Counts {

std::vector<WindowInfo> listedWindows(const Snapshot& s, const std::vector<std::string>& browsers) {
    // A browser whose tabs cannot be read has its windows listed as windows.
    return WindowListSection::listed(s.windows, s.apps, WindowListSection::tabBrowsers(browsers, &s));
}

std::int64_t windows(const Snapshot& s, const std::vector<std::string>& browsers) {
    return std::int64_t(listedWindows(s, browsers).size());
}

std::int64_t plannedProcesses(const Snapshot& s, const std::vector<Action>& plan,
                              const std::set<std::string>& skipped) {
    return ProcessesView::tabCount(s, plan, skipped, ProcFilter::planned);
}

std::int64_t processes(const Snapshot& s, const std::vector<Action>& plan, const std::set<std::string>& skipped,
                       ProcFilter tab) {
    return ProcessesView::tabCount(s, plan, skipped, tab);
}

NextRun nextRun(const std::vector<Action>& plan, const std::set<std::string>& skipped) {
    NextRun n;
    for (const auto& a : plan) {
        if (skipped.contains(a.id())) continue;
        if (a.disk) {
            ++n.disk;
            n.diskBytes += a.disk->bytes;
            n.pickedFiles = n.pickedFiles || !a.disk->rule;
        } else {
            ++n.items;
            n.memory += a.memory;
        }
    }
    return n;
}

std::string nextRunLine(const NextRun& n, Measured measured) {
    const std::string dot = " \u00b7 ";
    if (!measured.sample) return "Measuring\u2026";
    const std::string items = plural(n.items, "item") + dot + "about " + Format::bytes(n.memory) + " memory";
    // Cleanups of files the user picked are planned without a scan; the rules wait for one.
    if (n.disk == 0 && !measured.disk)
        return n.items == 0 ? "Measuring disk\u2026" : items + dot + "measuring disk\u2026";
    if (n.disk == 0) return items;
    const std::string disk = plural(n.disk, n.pickedFiles ? "disk cleanup" : "disk rule") + dot +
                             Format::byteCount(n.diskBytes, Format::ByteCountStyle::file);
    return n.items == 0 ? disk : items + dot + disk;
}

} // namespace sweeply::Counts
