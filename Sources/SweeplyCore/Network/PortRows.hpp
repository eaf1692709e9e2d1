#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Base/Dates.hpp"
#include "Base/Hash.hpp"
#include "Base/RawEnum.hpp"
#include "Model/Activity.hpp"
#include "Model/Allowlist.hpp"
#include "Network/NetStat.hpp"
#include "Records/Actions.hpp"
#include "Records/Process.hpp"
#include "Records/Snapshot.hpp"

namespace sweeply {

// One listening TCP port of one process.
struct PortRow {
    enum class Kind { dev, kept, app, system, other };

    std::uint16_t port = 0;
    std::int32_t pid = 0;
    std::string name;
    std::string path;                   // empty when none is at hand
    std::optional<std::string> folder;  // home written as "~"; absent for rows of listeners
    std::optional<std::string> project; // container label of the port, else the folder's project
    bool exposed = false;               // bound to something other than loopback
    std::int64_t connections = 0;
    std::optional<double> idle; // seconds without an established connection
    Kind kind = Kind::dev;
    std::optional<Date> stopsAt; // when the next scheduled run stops the process

    std::string id() const; // "4312:5173"
    // "Stops at " + time(stopsAt) when a run will stop it, else the kind's own text.
    std::string status(const std::function<std::string(Date)>& time) const;

    bool operator==(const PortRow&) const = default;
    std::size_t hash() const;
};

template <> struct EnumNames<PortRow::Kind> {
    static constexpr std::array values{std::pair{PortRow::Kind::dev, std::string_view("dev")},
                                       std::pair{PortRow::Kind::kept, std::string_view("kept")},
                                       std::pair{PortRow::Kind::app, std::string_view("app")},
                                       std::pair{PortRow::Kind::system, std::string_view("system")},
                                       std::pair{PortRow::Kind::other, std::string_view("other")}};
};

// The Ports tab's filter; raw values are the picker's labels, in picker order.
enum class PortFilter { all, dev, idle, network };
template <> struct EnumNames<PortFilter> {
    static constexpr std::array values{std::pair{PortFilter::all, std::string_view("All")},
                                       std::pair{PortFilter::dev, std::string_view("Dev servers")},
                                       std::pair{PortFilter::idle, std::string_view("Idle")},
                                       std::pair{PortFilter::network, std::string_view("Open to network")}};
};
bool matches(PortFilter, const PortRow&);

namespace PortRows {

// The user's home folder as the platform reports it.
std::string homeFolder();

// The whole Ports table, sorted by port, then pid. Processes give rows classified by the action guard,
// with the time the next run stops them: the listening processes as read at the last refresh
// (`current`) when given, else the snapshot's. `listeners` (every process with a listening socket, own
// processes and those in `current` excepted) give rows classified by their owner alone: a system
// account's are the system's, anyone else's another user's. `paths` are listeners' executables by pid,
// `projects` project names by project key, `docker` container labels by host port; `home` is written
// "~" in folders.
std::vector<PortRow>
rows(const Snapshot& snapshot, const Activity& activity, const Allowlist& allowlist,
     const std::vector<Action>& plan, const std::set<std::string>& skipped, Date nextRunAt,
     const std::vector<NetProc>& listeners, const std::map<std::int32_t, std::string>& paths,
     const std::map<std::string, std::string>& projects, const std::map<std::uint16_t, std::string>& docker,
     const std::string& home = homeFolder(), const std::optional<std::vector<Proc>>& current = std::nullopt);

// The class of a process that holds a port. Another user's is `other`, unless a system account or
// service runs it.
PortRow::Kind kind(const Proc& proc, const Snapshot& snapshot, const Allowlist& allowlist,
                   const std::set<std::int32_t>& appPIDs);

// The folder that stands for a process's project: its working folder unless that is "/", else the
// folder of its executable; absent when neither is known.
std::optional<std::string> projectKey(const Proc&);

// Rows whose "port name project folder" text contains the query, ignoring case; a query of blanks
// keeps every row.
std::vector<PortRow> search(const std::vector<PortRow>& rows, std::string_view query);

} // namespace PortRows
} // namespace sweeply
