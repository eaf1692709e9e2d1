#pragma once
// The figures more than one place shows (the sidebar, the Overview tiles, the panes' tabs), each made
// by one function so that every place counts the same set.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "Panes/Processes/ProcFilter.hpp"
#include "Records/Actions.hpp"
#include "Records/Snapshot.hpp"

namespace sweeply::Counts {

// Windows the Windows tab lists: the watched browsers' windows are under Browser tabs instead, unless
// their tabs cannot be read. The popover, the Overview, the sidebar and the tab all count these.
std::vector<WindowInfo> listedWindows(const Snapshot&, const std::vector<std::string>& browsers);
std::int64_t windows(const Snapshot&, const std::vector<std::string>& browsers);

// Processes the Processes pane's Planned tab lists.
std::int64_t plannedProcesses(const Snapshot&, const std::vector<Action>& plan,
                              const std::set<std::string>& skipped);
// Processes the Processes pane lists under `tab`.
std::int64_t processes(const Snapshot&, const std::vector<Action>& plan, const std::set<std::string>& skipped,
                       ProcFilter tab);

// What the next run acts on (the plan less the skipped actions), disk work apart from the rest: it frees
// disk space, not memory.
struct NextRun {
    std::int64_t items = 0;     // windows, tabs, apps and processes
    std::uint64_t memory = 0;   // theirs
    std::int64_t disk = 0;      // cleanups
    std::int64_t diskBytes = 0; // what they measured
    bool pickedFiles = false;   // a cleanup of files the user picked rather than a rule
    std::int64_t total() const { return items + disk; }
    bool operator==(const NextRun&) const = default;
};
NextRun nextRun(const std::vector<Action>& plan, const std::set<std::string>& skipped);
// What the plan has been made from since the start: its windows, apps and processes come with the first
// sample, its disk cleanups with this session's first disk scan. Until then its 0 is no figure.
struct Measured {
    bool sample = true;
    bool disk = true;
};
// "3 items · about 1.2 GB memory", "4 disk rules · 33.3 MB", or both joined; items alone without any.
// "Measuring…" in place of what is not measured yet.
std::string nextRunLine(const NextRun&, Measured = {});

} // namespace sweeply::Counts
