#pragma once
// What the Ports tab adds to the engine's snapshot: listeners the app cannot see through its own
// processes, their executables, project names and container labels. Gathered off the main thread.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Network/NetStat.hpp"
#include "Records/Process.hpp"

namespace sweeply {

struct PortsExtras {
    std::vector<NetProc> listeners; // processes with a socket in state "Listen", all their sockets
    std::map<std::int32_t, std::string> paths;
    std::map<std::string, std::string> projects;
    std::map<std::uint16_t, std::string> docker;
    bool failed = false; // the socket source could not be read this time
    // The listening processes as read in this gathering, own and others' (what could be read of them);
    // absent when the sockets could not be read. Fresher than the engine's sample.
    std::optional<std::vector<Proc>> current;

    bool operator==(const PortsExtras&) const = default;
};

// The outside world of a gathering; tests replace each piece.
struct ExtrasSources {
    std::function<std::optional<std::vector<NetProc>>()> sockets;
    std::function<std::optional<std::string>(std::int32_t)> exePath;
    // The processes of these pids as they are now, with their ports; those that cannot be read are left out.
    std::function<std::vector<Proc>(const std::vector<std::int32_t>&)> procs;
    std::function<bool(const std::string&)> exists;
    std::function<std::optional<std::string>()> dockerOutput; // absent: no Docker or it failed
    std::string home;
    std::uint32_t me = 0;

    static ExtrasSources live();
};

// Blocking; call from a worker thread.
PortsExtras gatherExtras(const std::vector<Proc>& procs, const ExtrasSources&);

} // namespace sweeply
