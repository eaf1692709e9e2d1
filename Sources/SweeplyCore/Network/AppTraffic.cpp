#include "Network/AppTraffic.hpp"

#include <algorithm>
#include <map>

#include "Model/ProcGroups.hpp"

namespace sweeply {

namespace {

// A counter that went down (a restarted socket, a reused pid) counts as no growth.
double rate(std::uint64_t now, std::optional<std::uint64_t> before, double dt) {
    if (!before || !(dt > 0)) return 0;
    return now >= *before ? static_cast<double>(now - *before) / dt : 0;
}

} // namespace

std::size_t TrafficConn::hash() const {
    return hashFields(id, pid, conn, direction, rate);
}
std::size_t AppTraffic::hash() const {
    return hashFields(id, name, iconPath, members, rate, totalIn, totalOut, conns);
}

std::optional<NetDirection> NetStat::direction(const NetConn& c, const std::set<std::uint16_t>& listening) {
    if (!c.remote || c.state == "Listen") return std::nullopt;
    if (c.proto == NetConn::Proto::udp || !c.local.port) return NetDirection::outbound;
    return listening.contains(*c.local.port) ? NetDirection::inbound : NetDirection::outbound;
}

std::vector<AppTraffic> NetStat::apps(const std::optional<std::vector<NetProc>>& prev,
                                      const std::vector<NetProc>& now, double dt,
                                      const std::optional<Snapshot>& snapshot,
                                      const std::function<bool(std::int32_t)>& isMine) {
    std::vector<ProcGroup> groups;
    std::map<std::int32_t, const ProcGroup*> groupOf;
    std::map<std::int32_t, const RunningApp*> appOf;
    if (snapshot) {
        groups = ProcGroups::fold(snapshot->procs, snapshot->apps);
        for (const auto& g : groups)
            for (const auto pid : g.pids()) groupOf.insert_or_assign(pid, &g);
        for (const auto& a : snapshot->apps) appOf.emplace(a.pid, &a);
    }
    std::map<std::int32_t, const NetProc*> prevOf;
    if (prev)
        for (const auto& p : *prev) prevOf.emplace(p.pid, &p);

    std::map<std::string, AppTraffic> table;
    std::vector<std::string> order;

    for (const auto& p : now) {
        const auto qi = prevOf.find(p.pid);
        const NetProc* q = qi == prevOf.end() ? nullptr : qi->second;
        std::map<std::string, const NetConn*> prevConns;
        if (q)
            for (const auto& c : q->conns) prevConns.emplace(c.key(), &c);

        const auto listening = p.listening();
        std::vector<TrafficConn> rows;
        for (const auto& c : p.conns) {
            const auto dir = direction(c, listening);
            if (!dir) continue;
            const auto key = c.key();
            const auto pc = prevConns.find(key);
            const NetConn* before = pc == prevConns.end() ? nullptr : pc->second;
            rows.push_back(TrafficConn{
                .id = std::to_string(p.pid) + " " + key,
                .pid = p.pid,
                .conn = c,
                .direction = *dir,
                .rate = {rate(c.bytesIn, before ? std::optional(before->bytesIn) : std::nullopt, dt),
                         rate(c.bytesOut, before ? std::optional(before->bytesOut) : std::nullopt, dt)}});
        }
        if (p.bytesIn + p.bytesOut == 0 && rows.empty()) continue;

        std::string key, name;
        std::optional<std::string> icon;
        if (const auto g = groupOf.find(p.pid); g != groupOf.end()) {
            const Proc& main = g->second->main;
            key = "pid:" + std::to_string(main.pid);
            const auto a = appOf.find(main.pid);
            const RunningApp* app = a == appOf.end() ? nullptr : a->second;
            name = app ? app->name : main.name;
            icon = app && app->bundlePath ? *app->bundlePath : main.path;
        } else if (isMine(p.pid)) {
            key = "pid:" + std::to_string(p.pid);
            name = p.name;
        } else {
            key = "system";
            name = "System";
        }

        auto [it, created] = table.try_emplace(key);
        AppTraffic& entry = it->second;
        if (created) {
            entry.id = key;
            entry.name = name;
            entry.iconPath = icon;
            order.push_back(key);
        }
        entry.members.push_back(p.name);
        // Process rates come from the process lines, not from the sum of the connection rows.
        entry.rate.down += rate(p.bytesIn, q ? std::optional(q->bytesIn) : std::nullopt, dt);
        entry.rate.up += rate(p.bytesOut, q ? std::optional(q->bytesOut) : std::nullopt, dt);
        entry.totalIn += p.bytesIn;
        entry.totalOut += p.bytesOut;
        entry.conns.insert(entry.conns.end(), std::make_move_iterator(rows.begin()),
                           std::make_move_iterator(rows.end()));
    }

    std::vector<AppTraffic> out;
    out.reserve(order.size());
    for (const auto& key : order) {
        auto& entry = table.at(key);
        std::stable_sort(entry.conns.begin(), entry.conns.end(),
                         [](const TrafficConn& a, const TrafficConn& b) {
                             if (a.rate.total() != b.rate.total()) return a.rate.total() > b.rate.total();
                             return a.conn.bytesIn + a.conn.bytesOut > b.conn.bytesIn + b.conn.bytesOut;
                         });
        out.push_back(std::move(entry));
    }
    std::stable_sort(out.begin(), out.end(), [](const AppTraffic& a, const AppTraffic& b) {
        if (a.rate.total() != b.rate.total()) return a.rate.total() > b.rate.total();
        return a.totalIn + a.totalOut > b.totalIn + b.totalOut;
    });
    return out;
}

} // namespace sweeply
