#include "Network/PortRows.hpp"

#include <QDir>
#include <QString>

#include <algorithm>

#include "Model/SessionProcesses.hpp"
#include "Model/Guards.hpp"
#include "Model/ProcOrigin.hpp"
#include "Network/ProjectRoot.hpp"

namespace sweeply {

namespace {

// Accounts of the system rather than of a person: root, the daemons' accounts below the first user id
// that account tools hand out, and nobody.
bool systemAccount(std::uint32_t uid) {
    return uid < 1000 || uid == 65534;
}

template <class K, class V> std::optional<V> lookup(const std::map<K, V>& m, const K& k) {
    const auto it = m.find(k);
    if (it == m.end()) return std::nullopt;
    return it->second;
}

// Where the executable lives tells nothing on Linux (the user's own python3 is in /usr/bin): a listener
// known only from the socket tables is the system's when its owner is a system account.
void appendListenerRows(std::vector<PortRow>& out, const NetProc& l,
                        const std::map<std::int32_t, std::string>& paths,
                        const std::map<std::uint16_t, std::string>& docker) {
    const std::string path = lookup(paths, l.pid).value_or("");
    const bool system = l.uid && systemAccount(*l.uid);
    const auto connections = std::count_if(l.conns.begin(), l.conns.end(),
                                           [](const NetConn& c) { return c.state == "Established"; });
    // A port is exposed as soon as one of its listening sockets is bound beyond loopback.
    std::map<std::uint16_t, bool> exposed;
    for (const auto& c : l.conns) {
        if (c.proto != NetConn::Proto::tcp || c.state != "Listen" || !c.local.port) continue;
        auto& e = exposed[*c.local.port];
        e = e || !c.local.isLoopback();
    }
    for (const auto& [port, open] : exposed)
        out.push_back(PortRow{.port = port,
                              .pid = l.pid,
                              .name = l.name,
                              .path = path,
                              .project = lookup(docker, port),
                              .exposed = open,
                              .connections = connections,
                              .kind = system ? PortRow::Kind::system : PortRow::Kind::other});
}

bool trimmable(QChar c) {
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

QString trimmedQuery(std::string_view query) {
    const QString q = QString::fromUtf8(query.data(), static_cast<qsizetype>(query.size()));
    qsizetype b = 0, e = q.size();
    while (b < e && trimmable(q[b])) ++b;
    while (e > b && trimmable(q[e - 1])) --e;
    return q.mid(b, e - b);
}

} // namespace

std::size_t PortRow::hash() const {
    return hashFields(port, pid, name, path, folder, project, exposed, connections, idle, kind, stopsAt);
}

std::string PortRow::id() const {
    return std::to_string(pid) + ":" + std::to_string(port);
}

std::string PortRow::status(const std::function<std::string(Date)>& time) const {
    if (stopsAt) return "Stops at " + time(*stopsAt);
    switch (kind) {
    case Kind::dev:
        return "In use";
    case Kind::kept:
        return "Kept \u00B7 allowlist";
    case Kind::app:
        return "App";
    case Kind::system:
        return "System";
    case Kind::other:
        return "Other user";
    }
    return "";
}

bool matches(PortFilter filter, const PortRow& row) {
    switch (filter) {
    case PortFilter::all:
        return true;
    case PortFilter::dev:
        return row.kind == PortRow::Kind::dev;
    case PortFilter::idle:
        return row.kind == PortRow::Kind::dev && row.stopsAt.has_value();
    case PortFilter::network:
        return row.exposed;
    }
    return false;
}

std::string PortRows::homeFolder() {
    return QDir::homePath().toStdString();
}

PortRow::Kind PortRows::kind(const Proc& proc, const Snapshot& snapshot, const Allowlist& allowlist,
                             const std::set<std::int32_t>& appPIDs) {
    const auto reason = Guards::block(proc, snapshot, allowlist, false);
    if (!reason) return appPIDs.contains(proc.pid) ? PortRow::Kind::app : PortRow::Kind::dev;
    if (*reason == "allowlisted") return PortRow::Kind::kept;
    if (*reason == "other user" && !systemAccount(proc.uid) && !Guards::systemService(proc))
        return PortRow::Kind::other;
    if (*reason == "system" || *reason == "protected" || *reason == "other user" || *reason == "unknown path" ||
        SessionProcesses::isReason(*reason))
        return PortRow::Kind::system;
    return PortRow::Kind::app;
}

std::vector<PortRow>
PortRows::rows(const Snapshot& snapshot, const Activity& activity, const Allowlist& allowlist,
               const std::vector<Action>& plan, const std::set<std::string>& skipped, Date nextRunAt,
               const std::vector<NetProc>& listeners, const std::map<std::int32_t, std::string>& paths,
               const std::map<std::string, std::string>& projects,
               const std::map<std::uint16_t, std::string>& docker, const std::string& home,
               const std::optional<std::vector<Proc>>& current) {
    std::set<std::int32_t> stopping;
    for (const auto& a : plan)
        if (a.rule == Rule::devServer && !skipped.contains(a.id())) stopping.insert(a.pid);
    std::set<std::int32_t> appPIDs;
    for (const auto& a : snapshot.apps) appPIDs.insert(a.pid);

    // Who listens where: as read at the last refresh when that worked, else as the sample saw it. A
    // process the sample knows keeps what only the sample reads (its app identity).
    std::vector<Proc> fresh;
    if (current) {
        std::map<std::int32_t, const Proc*> sampled;
        for (const auto& p : snapshot.procs) sampled.try_emplace(p.pid, &p);
        for (auto p : *current) {
            if (const auto it = sampled.find(p.pid); it != sampled.end() && it->second->started == p.started)
                p.bundleID = it->second->bundleID;
            fresh.push_back(std::move(p));
        }
    }
    const auto& holders = current ? fresh : snapshot.procs;
    std::vector<PortRow> out;
    for (const auto& p : holders) {
        if (p.listenPorts.empty()) continue;
        const auto k = kind(p, snapshot, allowlist, appPIDs);
        std::optional<double> idle;
        if (p.established <= 0)
            if (const auto seen = lookup(activity.connSeen, p.pid))
                idle = std::max(0.0, secondsBetween(*seen, snapshot.at));
        const auto folder = ProcOrigin::of(p, snapshot, home).folder;
        std::optional<std::string> projectName;
        if (const auto key = projectKey(p)) projectName = lookup(projects, *key);
        const auto stopsAt = stopping.contains(p.pid) ? std::optional<Date>(nextRunAt) : std::nullopt;

        for (const auto port : p.listenPorts) {
            const bool exposed = p.exposedPorts && std::find(p.exposedPorts->begin(), p.exposedPorts->end(),
                                                             port) != p.exposedPorts->end();
            out.push_back(PortRow{.port = port,
                                  .pid = p.pid,
                                  .name = p.name,
                                  .path = p.path,
                                  .folder = folder,
                                  .project = lookup(docker, port) ? lookup(docker, port) : projectName,
                                  .exposed = exposed,
                                  .connections = p.established,
                                  .idle = idle,
                                  .kind = k,
                                  .stopsAt = stopsAt});
        }
    }

    std::set<std::int32_t> own;
    for (const auto& p : holders)
        if (current || p.uid == snapshot.me) own.insert(p.pid);
    for (const auto& l : listeners)
        if (!own.contains(l.pid) && !(current && l.uid == snapshot.me))
            appendListenerRows(out, l, paths, docker);

    std::stable_sort(out.begin(), out.end(), [](const PortRow& a, const PortRow& b) {
        if (a.port != b.port) return a.port < b.port;
        return a.pid < b.pid;
    });
    return out;
}

std::optional<std::string> PortRows::projectKey(const Proc& proc) {
    if (proc.cwd && *proc.cwd != "/") return *proc.cwd;
    if (!proc.path.empty()) return ProjectRoot::deletingLastComponent(proc.path);
    return std::nullopt;
}

std::vector<PortRow> PortRows::search(const std::vector<PortRow>& rows, std::string_view query) {
    const QString q = trimmedQuery(query);
    if (q.isEmpty()) return rows;
    std::vector<PortRow> out;
    for (const auto& r : rows) {
        const std::string text = std::to_string(r.port) + " " + r.name + " " + r.project.value_or("") + " " +
                                 r.folder.value_or("");
        if (QString::fromStdString(text).contains(q, Qt::CaseInsensitive)) out.push_back(r);
    }
    return out;
}

} // namespace sweeply
