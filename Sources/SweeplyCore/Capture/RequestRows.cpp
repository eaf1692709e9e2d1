#include "Capture/RequestRows.hpp"

#include <QCollator>
#include <QString>
#include <algorithm>
#include <cmath>
#include <numeric>

#include "Model/Format.hpp"
#include "Model/ProcGroups.hpp"
#include "Records/Snapshot.hpp"

namespace sweeply {

namespace {

QString qstr(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// Names order by code points after canonical composition; UTF-8 bytes compare in code-point order.
std::string nameKey(const std::string& name) {
    return qstr(name).normalized(QString::NormalizationForm_C).toStdString();
}

std::string lowered(std::string_view text) {
    return qstr(text).toLower().toStdString();
}

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

bool keeps(const SidebarPick& pick, const std::set<SidebarPick>& pins, const std::string& app, const Flow& flow) {
    switch (pick.kind) {
    case SidebarPick::Kind::all:
        return true;
    case SidebarPick::Kind::app:
        return app == pick.name;
    case SidebarPick::Kind::host:
        return flow.host == pick.name;
    case SidebarPick::Kind::pinned:
        return !pins.empty() && (pins.contains(SidebarPick::app(app)) || pins.contains(SidebarPick::host(flow.host)));
    }
    return false;
}

RequestRow rowOf(const Flow& flow, std::string app) {
    RequestRow row;
    row.id = flow.id;
    const bool tunnel = flow.kind == Flow::Kind::tunnel;
    const bool failed = flow.error.has_value();
    if (flow.response) {
        row.code = flow.response->status;
        row.codeText = tunnel ? "🔒" : failed ? "Failed" : std::to_string(flow.response->status);
        row.time = std::round(double((flow.response->at - flow.started).count()) / 1000.0);
    } else if (tunnel) {
        row.code = 0;
        row.codeText = "🔒";
    } else {
        row.code = -1;
        row.codeText = failed ? "Failed" : "…";
    }
    row.locked = tunnel;
    row.failed = failed;
    row.method = flow.method;
    row.url = flow.url;
    row.host = flow.host;
    row.app = std::move(app);
    row.size = flow.size();
    return row;
}

std::vector<const Flow*> pointers(const std::vector<Flow>& flows) {
    std::vector<const Flow*> out;
    out.reserve(flows.size());
    for (const auto& f : flows) out.push_back(&f);
    return out;
}

// Larger counts first, then names in code-point order; stable.
void sortEntries(std::vector<SidebarCounts::Entry>& entries) {
    std::vector<std::pair<std::string, std::size_t>> keys;
    keys.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) keys.emplace_back(nameKey(entries[i].name), i);
    std::stable_sort(keys.begin(), keys.end(), [&entries](const auto& a, const auto& b) {
        const auto ca = entries[a.second].count, cb = entries[b.second].count;
        if (ca != cb) return ca > cb;
        return a.first < b.first;
    });
    std::vector<SidebarCounts::Entry> out;
    out.reserve(entries.size());
    for (const auto& k : keys) out.push_back(std::move(entries[k.second]));
    entries = std::move(out);
}

} // namespace

std::optional<std::string> SidebarPick::pinText() const {
    switch (kind) {
    case Kind::app:
        return "app:" + name;
    case Kind::host:
        return "host:" + name;
    default:
        return std::nullopt;
    }
}

std::optional<SidebarPick> SidebarPick::fromPinText(std::string_view text) {
    if (text.starts_with("app:")) return app(std::string(text.substr(4)));
    if (text.starts_with("host:")) return host(std::string(text.substr(5)));
    return std::nullopt;
}

std::vector<SidebarPick> pinOrder(const std::set<SidebarPick>& pins) {
    std::vector<std::pair<std::string, SidebarPick>> keyed;
    keyed.reserve(pins.size());
    for (const auto& p : pins) keyed.emplace_back(nameKey(p.name), p);
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<SidebarPick> out;
    out.reserve(keyed.size());
    for (auto& k : keyed) out.push_back(std::move(k.second));
    return out;
}

AppNames::AppNames(const Snapshot* snapshot, std::map<std::int32_t, std::string> pidNames)
    : cached(std::move(pidNames)) {
    if (!snapshot) return;
    std::unordered_map<std::int32_t, const RunningApp*> apps;
    for (const auto& a : snapshot->apps) apps.emplace(a.pid, &a);
    const auto pathIcon = [](const std::string& path) {
        return path.empty() ? std::nullopt : std::optional<std::string>(path);
    };
    for (const auto& group : ProcGroups::fold(snapshot->procs, snapshot->apps)) {
        App app;
        if (const auto it = apps.find(group.main.pid); it != apps.end()) {
            app.name = it->second->name;
            app.icon = it->second->bundlePath ? it->second->bundlePath : pathIcon(group.main.path);
        } else {
            app.name = group.main.name;
            app.icon = pathIcon(group.main.path);
        }
        const auto put = [&](const Proc& proc) {
            App& entry = byPID[proc.pid] = app;
            entry.started = proc.started;
        };
        put(group.main);
        for (const auto& helper : group.helpers) put(helper);
    }
}

const AppNames::App* AppNames::live(const Flow& flow) const {
    if (!flow.pid) return nullptr;
    const auto it = byPID.find(*flow.pid);
    if (it == byPID.end()) return nullptr;
    // A process that started after the flow took the pid over from the one that made it. The start is
    // read to the clock tick after boot, so it is never later than the process really started.
    if (it->second.started && *it->second.started > flow.started) return nullptr;
    return &it->second;
}

std::string AppNames::name(const Flow& flow) const {
    if (!flow.pid) return client(flow);
    if (const App* app = live(flow)) return app->name;
    if (flow.process && !flow.process->empty()) return *flow.process;
    if (const auto it = cached.find(*flow.pid); it != cached.end()) return it->second;
    return "pid " + std::to_string(*flow.pid);
}

std::string AppNames::client(const Flow& flow) {
    // Everything before the last ":" is the address; an IPv6 address keeps its empty groups.
    const auto colon = flow.client.rfind(':');
    const std::string host = colon == std::string::npos ? std::string() : flow.client.substr(0, colon);
    if (host.empty() || host == "127.0.0.1" || host == "::1") return "Unknown";
    return "Device " + host;
}

std::string RequestRow::haystack(const Flow& flow, std::string_view app) {
    std::string text = flow.url;
    text += '\n';
    text += flow.method;
    text += '\n';
    if (flow.response) text += std::to_string(flow.response->status);
    text += '\n';
    text += app;
    const auto headers = [&text](const std::vector<ProxyHeader>& list) {
        for (const auto& h : list) {
            text += '\n';
            text += h.name;
            text += ": ";
            text += h.value;
        }
    };
    if (flow.request) headers(flow.request->headers);
    if (flow.response) headers(flow.response->headers);
    // Unicode-aware, as the filter's query is lowered the same way.
    return lowered(text);
}

std::vector<RequestRow> RequestRow::rows(std::span<const Flow* const> flows, const AppNames& names,
                                         std::string_view filter, const SidebarPick& pick,
                                         const std::set<SidebarPick>& pins,
                                         const std::unordered_map<std::uint64_t, std::string>& search) {
    const std::string query = lowered(trimmed(filter));
    std::vector<RequestRow> out;
    out.reserve(flows.size());
    for (const Flow* flow : flows) {
        std::string app = names.name(*flow);
        if (!keeps(pick, pins, app, *flow)) continue;
        if (!query.empty()) {
            bool hit = false;
            if (const auto it = search.find(flow->id); it != search.end())
                hit = it->second.find(query) != std::string::npos;
            else
                hit = haystack(*flow, app).find(query) != std::string::npos;
            // The stored text may carry the name the process had when its events arrived.
            if (!hit) hit = lowered(app).find(query) != std::string::npos;
            if (!hit) continue;
        }
        out.push_back(rowOf(*flow, std::move(app)));
    }
    return out;
}

std::vector<RequestRow> RequestRow::rows(const std::vector<Flow>& flows, const AppNames& names,
                                         std::string_view filter, const SidebarPick& pick,
                                         const std::set<SidebarPick>& pins,
                                         const std::unordered_map<std::uint64_t, std::string>& search) {
    const auto refs = pointers(flows);
    return rows(refs, names, filter, pick, pins, search);
}

std::string RequestRow::timeText(double ms) {
    if (ms < 0 || !std::isfinite(ms)) return "—";
    return std::to_string(std::int64_t(std::trunc(std::min(ms, 9.0e18)))) + " ms";
}

std::string RequestRow::sizeText(std::int64_t bytes) {
    if (bytes < 1) return "—";
    return Format::byteCount(bytes, Format::ByteCountStyle::file);
}

void sortRows(std::vector<RequestRow>& rows, const std::vector<RowOrder>& order) {
    if (order.empty() || rows.size() < 2) return;
    // Apps are few: collate the distinct names once and compare their ranks.
    std::unordered_map<std::string, int> appRank;
    if (std::any_of(order.begin(), order.end(), [](const RowOrder& o) { return o.key == RowOrder::Key::app; })) {
        std::vector<std::string> apps;
        for (const auto& r : rows)
            if (appRank.emplace(r.app, 0).second) apps.push_back(r.app);
        QCollator collator;
        std::vector<QString> keys;
        keys.reserve(apps.size());
        for (const auto& a : apps) keys.push_back(qstr(a));
        std::vector<std::size_t> idx(apps.size());
        std::iota(idx.begin(), idx.end(), 0);
        std::stable_sort(idx.begin(), idx.end(),
                         [&](std::size_t a, std::size_t b) { return collator.compare(keys[a], keys[b]) < 0; });
        int rank = 0;
        for (std::size_t i = 0; i < idx.size(); ++i) {
            if (i > 0 && collator.compare(keys[idx[i - 1]], keys[idx[i]]) != 0) ++rank;
            appRank[apps[idx[i]]] = rank;
        }
    }
    std::vector<int> ranks;
    if (!appRank.empty()) {
        ranks.reserve(rows.size());
        for (const auto& r : rows) ranks.push_back(appRank[r.app]);
    }
    const auto compare = [&](std::uint32_t a, std::uint32_t b, const RowOrder& o) -> int {
        const auto& x = rows[a];
        const auto& y = rows[b];
        const auto three = [](const auto& l, const auto& r) { return l < r ? -1 : r < l ? 1 : 0; };
        switch (o.key) {
        case RowOrder::Key::id:
            return three(x.id, y.id);
        case RowOrder::Key::code:
            return three(x.code, y.code);
        case RowOrder::Key::method:
            return x.method.compare(y.method);
        case RowOrder::Key::url:
            return x.url.compare(y.url);
        case RowOrder::Key::app:
            return three(ranks[a], ranks[b]);
        case RowOrder::Key::time:
            return three(x.time, y.time);
        case RowOrder::Key::size:
            return three(x.size, y.size);
        }
        return 0;
    };
    std::vector<std::uint32_t> idx(rows.size());
    std::iota(idx.begin(), idx.end(), 0u);
    std::stable_sort(idx.begin(), idx.end(), [&](std::uint32_t a, std::uint32_t b) {
        for (const auto& o : order) {
            const int c = compare(a, b, o);
            if (c != 0) return o.descending ? c > 0 : c < 0;
        }
        return false;
    });
    std::vector<RequestRow> out;
    out.reserve(rows.size());
    for (const auto i : idx) out.push_back(std::move(rows[i]));
    rows = std::move(out);
}

SidebarCounts SidebarCounts::make(std::span<const Flow* const> flows, const AppNames& names,
                                  const std::set<SidebarPick>& pins) {
    SidebarCounts counts;
    std::unordered_map<std::string, std::size_t> apps, hosts;
    for (const Flow* flow : flows) {
        std::string app = names.name(*flow);
        if (!pins.empty() && (pins.contains(SidebarPick::app(app)) || pins.contains(SidebarPick::host(flow->host))))
            ++counts.pinned;
        if (const auto it = apps.find(app); it != apps.end()) {
            ++counts.apps[it->second].count;
        } else {
            std::optional<std::string> icon;
            if (const auto* known = names.live(*flow)) icon = known->icon;
            apps.emplace(app, counts.apps.size());
            counts.apps.push_back({std::move(app), 1, std::move(icon)});
        }
        if (!flow->host.empty()) {
            if (const auto it = hosts.find(flow->host); it != hosts.end()) {
                ++counts.hosts[it->second].count;
            } else {
                hosts.emplace(flow->host, counts.hosts.size());
                counts.hosts.push_back({flow->host, 1, std::nullopt});
            }
        }
    }
    sortEntries(counts.apps);
    sortEntries(counts.hosts);
    return counts;
}

SidebarCounts SidebarCounts::make(const std::vector<Flow>& flows, const AppNames& names,
                                  const std::set<SidebarPick>& pins) {
    const auto refs = pointers(flows);
    return make(refs, names, pins);
}

void RequestsMemo::recompute(const RowsKey& rowsKey, const CountsKey& countsKey, const FlowLog& log,
                             const std::map<std::int32_t, std::string>& pidNames,
                             const std::unordered_map<std::uint64_t, std::string>& searchText,
                             const Snapshot* snapshot) {
    const auto flows = log.ordered();
    names_ = AppNames(snapshot, pidNames);
    if (!rowsKey_ || !(*rowsKey_ == rowsKey)) {
        auto rows = RequestRow::rows(flows, names_, rowsKey.filter, rowsKey.pick, rowsKey.pins, searchText);
        sortRows(rows, rowsKey.sort);
        rows_ = std::make_shared<const std::vector<RequestRow>>(std::move(rows));
        rowsKey_ = rowsKey;
    }
    if (!countsKey_ || !(*countsKey_ == countsKey)) {
        counts_ = SidebarCounts::make(flows, names_, countsKey.pins);
        countsKey_ = countsKey;
    }
}

} // namespace sweeply
