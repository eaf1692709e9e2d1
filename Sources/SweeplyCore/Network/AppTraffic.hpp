#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Base/Hash.hpp"
#include "Network/NetStat.hpp"
#include "Records/Snapshot.hpp"

namespace sweeply {

// One live connection of a process with its rates since the previous sample.
struct TrafficConn {
    std::string id; // "812 TCP 192.168.1.5:631 17.57.146.20:443"
    std::int32_t pid = 0;
    NetConn conn;
    NetDirection direction = NetDirection::outbound;
    NetRate rate;

    bool operator==(const TrafficConn&) const = default;
    std::size_t hash() const;
};

// One row of the per-app traffic table.
struct AppTraffic {
    std::string id;   // "pid:<main pid>" or "system"
    std::string name; // "System" for the shared row
    std::optional<std::string> iconPath;
    std::vector<std::string> members; // sampler names of the processes added, repeats included
    NetRate rate;
    std::uint64_t totalIn = 0; // sums wrap modulo 2^64
    std::uint64_t totalOut = 0;
    std::vector<TrafficConn> conns;

    bool operator==(const AppTraffic&) const = default;
    std::size_t hash() const;
};

namespace NetStat {

// Which side opened a connection; none for a socket without remote end or one that listens.
// A TCP connection on one of the process's own listening ports is inbound.
std::optional<NetDirection> direction(const NetConn&, const std::set<std::uint16_t>& listening);

// Per-app rows from two samples `dt` seconds apart: processes grouped under their apps by the
// snapshot, else one row per process of the user (`isMine`), else the shared "system" row.
// Rows and their connections come busiest first.
std::vector<AppTraffic> apps(const std::optional<std::vector<NetProc>>& prev, const std::vector<NetProc>& now,
                             double dt, const std::optional<Snapshot>& snapshot,
                             const std::function<bool(std::int32_t)>& isMine);

} // namespace NetStat
} // namespace sweeply
