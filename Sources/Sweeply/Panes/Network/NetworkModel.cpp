#include "Panes/Network/NetworkModel.hpp"

#include <algorithm>
#include <chrono>
#include <limits>

#include "Engine/ManualPlanner.hpp"
#include "Kit/Selection.hpp"
#include "Model/Config.hpp"
#include "Model/Format.hpp"

namespace sweeply {

std::string_view toRaw(NetworkTab t) {
    switch (t) {
    case NetworkTab::overview: return "Overview";
    case NetworkTab::apps: return "Apps";
    case NetworkTab::ports: return "Ports";
    case NetworkTab::requests: return "Requests";
    }
    return "Overview";
}

NetworkTab networkTabFrom(std::string_view raw) {
    for (auto t : allNetworkTabs)
        if (toRaw(t) == raw) return t;
    return NetworkTab::overview;
}

bool linkChanged(const std::optional<NetLink>& old, const std::optional<NetLink>& now) {
    if (!old) return now.has_value();
    if (!now) return true;
    return old->bsd != now->bsd || old->router != now->router;
}

void RateChart::append(NetRate rate) {
    points_.push_back({++counter_, rate});
    if (points_.size() > capacity) points_.erase(points_.begin(), points_.end() - capacity);
}

void RateChart::add(const std::optional<CounterRead>& reading) {
    if (!reading) {
        append(NetRate::zero);
    } else if (prev_ && prev_->bsd == reading->bsd && reading->at > prev_->at) {
        const double dt = std::chrono::duration<double>(reading->at - prev_->at).count();
        // Unsigned 32-bit differences absorb one counter wrap between readings.
        const std::uint32_t in = reading->inBytes - prev_->inBytes;
        const std::uint32_t out = reading->outBytes - prev_->outBytes;
        append({double(in) / dt, double(out) / dt});
    }
    prev_ = reading;
}

std::vector<FactRow> connectionRows(const NetLink& link, const std::string& wifiValue, const std::string& publicValue) {
    std::vector<FactRow> rows;
    // A link known only by its name is named once, not as "eth0 (eth0)".
    std::string iface = link.kind == link.bsd ? link.bsd : link.kind + " (" + link.bsd + ")";
    if (link.linkMbps) iface += " · " + std::to_string(*link.linkMbps) + " Mbps link";
    rows.push_back({"Interface", iface, false});
    if (link.kind == "Wi-Fi") rows.push_back({"Wi-Fi name", wifiValue, false});
    std::string local;
    for (const auto& a : {link.ipv4, link.ipv6})
        if (a) local += (local.empty() ? "" : " · ") + *a;
    rows.push_back({"Local IP", local, true});
    rows.push_back({"Router", link.router.value_or("—"), true});
    std::string dns;
    for (const auto& d : link.dns) dns += (dns.empty() ? "" : ", ") + d;
    rows.push_back({"DNS", dns.empty() ? "—" : dns, true});
    rows.push_back({"VPN", link.vpn ? "On via " + link.bsd : "Off", false});
    rows.push_back({"Public IP", publicValue, true});
    return rows;
}

std::optional<int> wholeMbps(std::optional<double> rateMbps) {
    if (!rateMbps || !(*rateMbps > 0)) return std::nullopt;
    // Rates beyond an int are not a link's; they read as the largest.
    return *rateMbps >= double(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max() : int(*rateMbps);
}

std::string wifiNameText(const std::optional<std::string>& name) {
    return name && !name->empty() ? *name : "Not on Wi-Fi";
}

std::optional<std::pair<std::string, std::string>> parseTrace(std::string_view body) {
    std::map<std::string, std::string, std::less<>> keys;
    std::size_t i = 0;
    while (i <= body.size()) {
        auto e = body.find('\n', i);
        if (e == std::string_view::npos) e = body.size();
        const auto line = body.substr(i, e - i);
        i = e + 1;
        const auto eq = line.find('=');
        if (eq == std::string_view::npos || eq == 0 || eq + 1 == line.size()) continue;
        keys[std::string(line.substr(0, eq))] = std::string(line.substr(eq + 1));
    }
    const auto ip = keys.find("ip");
    if (ip == keys.end()) return std::nullopt;
    const auto loc = keys.find("loc");
    return std::pair{ip->second, loc == keys.end() ? std::string() : loc->second};
}

std::string publicIPText(const std::string& ip, const std::string& country) {
    return country.empty() ? ip : ip + " · " + country;
}

std::string membersLine(const std::vector<std::string>& members) {
    std::vector<std::string> seen;
    for (const auto& m : members)
        if (std::find(seen.begin(), seen.end(), m) == seen.end()) seen.push_back(m);
    if (seen.size() >= 3) return seen[0] + ", " + seen[1] + ", " + std::to_string(seen.size() - 2) + " more";
    std::string out;
    for (const auto& m : seen) out += (out.empty() ? "" : ", ") + m;
    return out;
}

std::string remoteText(const TrafficConn& c, const std::map<std::string, std::string>& names) {
    if (!c.conn.remote) return {};
    NetEndpoint ep = *c.conn.remote;
    if (const auto it = names.find(ep.host); it != names.end() && !it->second.empty()) ep.host = it->second;
    auto text = ep.text();
    if (c.direction == NetDirection::inbound)
        text += " → :" + (c.conn.local.port ? std::to_string(*c.conn.local.port) : std::string("*"));
    return text;
}

std::string noConnectionsText(NetDirection d) {
    return d == NetDirection::inbound ? "No connections from other devices." : "No open connections.";
}

namespace {
// Traffic is counted like files (multiples of 1000), as the rates beside it and every other byte
// count of data on disk or on the wire.
std::string trafficBytes(std::uint64_t count) {
    constexpr auto most = std::uint64_t(std::numeric_limits<std::int64_t>::max());
    return Format::byteCount(std::int64_t(std::min(count, most)), Format::ByteCountStyle::file);
}
} // namespace

std::string totalsCaption(const AppTraffic& a) {
    return "↓ " + trafficBytes(a.totalIn) + " ↑ " + trafficBytes(a.totalOut) + " since started";
}

std::string connTotalText(const TrafficConn& c) {
    return trafficBytes(c.conn.bytesIn);
}

std::set<std::string> AppsState::apply(const std::optional<std::vector<NetProc>>& procs, Date now,
                                       const std::optional<Snapshot>& snapshot,
                                       const std::function<bool(std::int32_t)>& isMine) {
    if (!procs) {
        failed = true;
        return {};
    }
    failed = false;
    const double dt = prev ? std::chrono::duration<double>(now - prev->second).count() : 0;
    apps = NetStat::apps(prev ? std::optional(prev->first) : std::nullopt, *procs, dt, snapshot, isMine);
    prev = std::pair{*procs, now};
    if (!picked || !pickedEntry()) picked = apps.empty() ? std::nullopt : std::optional(apps.front().id);
    std::set<std::string> hosts;
    for (const auto& a : apps)
        for (const auto& c : a.conns)
            if (c.conn.remote) hosts.insert(c.conn.remote->host);
    return hosts;
}

const AppTraffic* AppsState::pickedEntry() const {
    if (!picked) return nullptr;
    for (const auto& a : apps)
        if (a.id == *picked) return &a; // a repeated id keeps the first entry
    return nullptr;
}

std::vector<TrafficConn> AppsState::shownConns() const {
    std::vector<TrafficConn> out;
    if (const auto* e = pickedEntry())
        for (const auto& c : e->conns)
            if (c.direction == direction) out.push_back(c);
    return out;
}

std::optional<std::string> AppsState::statusLine() const {
    if (failed) return "Can't read network activity right now.";
    if (!apps.empty()) return std::nullopt;
    // A good sample with no socket open says so; only before the first one is the list still coming.
    return prev ? "No app has an open connection." : "Reading network activity…";
    return std::nullopt;
}

PortsView::PortsView(std::vector<PortRow> all, PortFilter filter, std::string_view query) : rows(std::move(all)) {
    std::vector<PortRow> filtered;
    for (const auto& r : rows) {
        if (matches(filter, r)) filtered.push_back(r);
        if (matches(PortFilter::idle, r)) idlePids.insert(r.pid);
        byID.emplace(r.id(), r);
    }
    shown = PortRows::search(filtered, query);
    for (const auto& r : shown)
        if (r.kind == PortRow::Kind::dev) stoppable.push_back(r.id());
}

int PortsView::count(PortFilter f) const {
    return int(std::count_if(rows.begin(), rows.end(), [&](const PortRow& r) { return matches(f, r); }));
}

std::string PortsView::emptyText() const {
    if (rows.empty()) return "Nothing is listening.";
    return "No ports match. Clear the filter to see all " + std::to_string(rows.size()) + ".";
}

std::vector<StatTileText> portTiles(const PortsView& v, double devServerIdle, const std::string& stopAt) {
    std::set<std::int32_t> pids, devPids;
    int exposed = 0;
    // Another account's sockets whose process cannot be read have no pid: they are counted as ports, never
    // as one process.
    std::int64_t unseen = 0;
    for (const auto& r : v.rows) {
        if (r.pid > 0)
            pids.insert(r.pid);
        else
            ++unseen;
        if (r.kind == PortRow::Kind::dev) devPids.insert(r.pid);
        exposed += r.exposed ? 1 : 0;
    }
    std::string held =
        "ports held by " + std::to_string(pids.size()) + " " + (pids.size() == 1 ? "process" : "processes");
    if (unseen > 0) held += " \u00b7 " + plural(unseen, "port") + " of other accounts";
    return {
        {"Listening", std::to_string(v.rows.size()), held},
        {"Dev servers", std::to_string(devPids.size()), "started from a terminal or dev tool"},
        {"Idle " + Limits::label(devServerIdle) + "+", std::to_string(v.idlePids.size()),
         v.idlePids.empty() ? "nothing to stop" : "stop at " + stopAt},
        {"Open to your network", std::to_string(exposed), "reachable from other devices"},
    };
}

std::string idleButtonText(const PortsView& v) {
    if (v.idlePids.empty()) return "No idle servers";
    return "Stop " + plural(std::int64_t(v.idlePids.size()), "idle server") + " now";
}

std::string headerLine(double devServerIdle) {
    return "Everything listening on this computer. Dev servers idle for " + Limits::label(devServerIdle) +
           " stop at the next sweep.";
}

std::string confirmTitle(std::size_t pids) { return "Stop " + plural(std::int64_t(pids), "server") + " now?"; }

std::string idleCell(const PortRow& r) {
    if (r.idle) return Format::duration(*r.idle);
    return r.connections < 1 ? "–" : "in use";
}

std::string processSubline(const PortRow& r) {
    std::string out;
    for (const auto& part : {r.project, r.folder})
        if (part) out += (out.empty() ? "" : " · ") + *part;
    return out;
}

std::set<std::string> cutDown(const std::set<std::string>& picked, const std::vector<std::string>& stoppable) {
    std::set<std::string> out;
    for (const auto& id : picked)
        if (std::find(stoppable.begin(), stoppable.end(), id) != stoppable.end()) out.insert(id);
    return out;
}

std::vector<std::int32_t> pidsOf(const std::set<std::string>& picked, const std::map<std::string, PortRow>& byID) {
    std::set<std::int32_t> pids;
    for (const auto& id : picked)
        if (const auto it = byID.find(id); it != byID.end()) pids.insert(it->second.pid);
    return {pids.begin(), pids.end()};
}

std::string serverName(const Pick& pick, const std::optional<Snapshot>& snapshot) {
    const auto* p = std::get_if<Pick::Process>(&pick.value);
    if (!p || !snapshot) return "a server";
    for (const auto& proc : snapshot->procs)
        if (proc.pid == p->pid) return proc.name;
    return "a server";
}

} // namespace sweeply
