#pragma once
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Base/Dates.hpp"
#include "Base/JsonFwd.hpp"
#include "Model/RunLog.hpp"
#include "Records/Actions.hpp"
#include "Records/Snapshot.hpp"

namespace sweeply {

inline constexpr const char* historyFile = "history.json";

// What the engine remembers of earlier actions across runs and restarts: familiar items, items
// that keep failing, stopped processes that came straight back, and when each disk rule last cleaned.
struct Memory {
    std::set<std::string> known;                       // identities of actions that finished "done"
    std::map<std::string, std::int64_t> failures;      // item key -> runs in a row failed or needing the user
    std::map<std::string, std::string> failureTargets; // item key -> target at its latest failure
    std::map<std::string, Date> kills;                 // executable path -> stopped at (kept 300 s)
    std::set<std::string> respawning;                  // paths that came back by themselves
    std::map<std::string, Date> cleaned;               // disk rule raw value -> last cleaned
    // Executable path -> the parent the stopped process had, while its kill is watched. Stored only when
    // not empty, so files stay as builds without it wrote them.
    std::map<std::string, std::int32_t> killParents;

    // kind:path-or-target:last segment (window id, pid, tab key, browser window, disk rule).
    static std::string itemKey(const Action&);
    // kind:path-or-target: the item regardless of pids and window ids.
    static std::string identity(const Action&);

    // Turns a kill into a respawn when a process with the same path started after it under something
    // that restarts processes: pid 1, a subreaper (the user's service manager), or the parent the stopped
    // process had. Under any other parent it was started anew, by the user or another program.
    void observe(const Snapshot&);
    // Learns from the results of one finished run, in order. `seen`, the sample the run was planned from,
    // tells the parents of the processes it stopped.
    void record(const std::vector<ActionResult>& results, Date at, const Snapshot* seen = nullptr);
    // Drops the failure counts of items not in `keys`.
    void forget(const std::set<std::string>& keys);
    // True for an item that failed three or more runs in a row, or a respawning process to stop.
    bool blocks(const Action&) const;

    bool operator==(const Memory&) const = default;
};

void to_json(Json&, const Memory&);
void from_json(const Json&, Memory&); // every key may be missing; a mistyped one fails the document

} // namespace sweeply
