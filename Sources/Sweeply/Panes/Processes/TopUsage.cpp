#include "Panes/Processes/TopUsage.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <unordered_set>

#include "Kit/SerialQueue.hpp"
#include "Model/Config.hpp"
#include "Model/Format.hpp"
#include "Model/ProcGroups.hpp"
#include "Model/Usage.hpp"
#include "linux/FileText.hpp"
#include "linux/ProcFs.hpp"

namespace sweeply {

namespace {

long roundHalfAway(double x) { return std::lround(x); }

struct GroupUsage {
    std::optional<double> cpu;
    std::uint64_t memory = 0;
    bool resident = false;
};

// Processes not read now are gone, or not asked: they count for nothing.
std::optional<GroupUsage> usageOf(const TopUsage::Group& g, const UsageMeasure& now,
                                  const UsageMeasure* before, double gap) {
    GroupUsage u;
    bool any = false;
    double used = 0;
    for (std::size_t i = 0; i < g.pids.size(); ++i) {
        const auto pid = g.pids[i];
        const auto n = now.find(pid);
        if (n == now.end()) continue;
        any = true;
        if (const auto pss = i < g.pss.size() ? g.pss[i] : std::nullopt) {
            u.memory += *pss;
        } else {
            u.memory += n->second.memory;
            u.resident = true;
        }
        if (before) {
            const auto b = before->find(pid);
            const double base = b == before->end() ? n->second.cpu : b->second.cpu;
            used += std::max(0.0, n->second.cpu - base);
        }
    }
    if (!any) return std::nullopt;
    if (before) u.cpu = used / std::max(gap, 0.001);
    return u;
}

} // namespace

std::vector<TopUsage::Group> TopUsage::groups(const Snapshot& s) {
    std::unordered_map<std::int32_t, const RunningApp*> regular;
    for (const auto& a : s.apps)
        if (a.policy == AppPolicy::regular) regular.try_emplace(a.pid, &a);

    std::unordered_map<std::int32_t, const Proc*> procOf;
    for (const auto& p : s.procs) procOf.try_emplace(p.pid, &p);
    const auto sizes = [&procOf](const std::vector<std::int32_t>& pids) {
        std::vector<std::optional<std::uint64_t>> out;
        out.reserve(pids.size());
        for (const auto pid : pids) {
            const auto p = procOf.find(pid);
            out.push_back(p == procOf.end() ? std::nullopt : p->second->pss);
        }
        return out;
    };
    std::vector<Group> out;
    std::unordered_set<std::int32_t> claimed;
    for (const auto& g : Usage::appGroups(s)) {
        const auto app = regular.find(g.pid);
        if (app == regular.end()) continue;
        claimed.insert(g.pids.begin(), g.pids.end());
        const RunningApp& a = *app->second;
        const auto own = procOf.find(a.pid);
        const auto path = own == procOf.end() ? std::nullopt : std::optional(own->second->path);
        out.push_back(
            {{.id = a.bundleID.value_or(a.name), .name = a.name, .path = path, .pid = a.pid, .isApp = true},
             g.pids,
             sizes(g.pids)});
    }

    std::vector<Proc> mine;
    for (const auto& p : s.procs)
        if (p.uid == s.me) mine.push_back(p);
    for (const auto& g : ProcGroups::fold(std::move(mine), s.apps)) {
        if (claimed.contains(g.main.pid)) continue;
        auto pids = g.pids();
        auto pss = sizes(pids);
        out.push_back(
            {{.id = (g.main.path.empty() ? g.main.name : g.main.path) + "#" + std::to_string(g.main.pid),
              .name = g.main.name,
              .path = g.main.path,
              .pid = g.main.pid,
              .isApp = false},
             std::move(pids),
             std::move(pss)});
    }
    return out;
}

std::unordered_map<std::int32_t, double> TopUsage::rates(const UsageMeasure& before, const UsageMeasure& now,
                                                          double gap) {
    std::unordered_map<std::int32_t, double> out;
    for (const auto& [pid, n] : now)
        if (const auto b = before.find(pid); b != before.end())
            out.emplace(pid, std::max(0.0, n.cpu - b->second.cpu) / std::max(gap, 0.001));
    return out;
}

TopUsageReader::Source TopUsageReader::live() {
    const long ticks = ::sysconf(_SC_CLK_TCK);
    const long page = ::sysconf(_SC_PAGESIZE);
    return {.procRoot = "/proc",
            .uid = ::getuid(),
            .ticksPerSecond = ticks > 0 ? double(ticks) : 100.0,
            .pageSize = page > 0 ? std::uint64_t(page) : 4096};
}

std::shared_ptr<TopUsageReader> TopUsageReader::shared() {
    static const auto reader = std::make_shared<TopUsageReader>();
    return reader;
}

TopUsageReader::TopUsageReader(Source source)
    : source_(std::move(source)), queue_(std::make_unique<SerialQueue>()) {}

TopUsageReader::~TopUsageReader() = default;

UsageMeasure TopUsageReader::measure(const std::vector<std::int32_t>& pids) const {
    // The stat file alone carries both figures, and is the cheapest of a process's files to read.
    UsageMeasure out;
    for (const auto pid : pids) {
        const auto text = procfs::readText(source_.procRoot + "/" + std::to_string(pid) + "/stat");
        const auto stat = text ? procfs::parseStat(*text) : std::nullopt;
        if (!stat) continue;
        out.emplace(pid, ProcUsage{.cpu = double(stat->utime + stat->stime) / source_.ticksPerSecond,
                                   .memory = stat->rssPages > 0 ? std::uint64_t(stat->rssPages) * source_.pageSize : 0});
    }
    return out;
}

void TopUsageReader::read(std::vector<std::int32_t> pids, std::function<void(UsageMeasure)> done) {
    queue_->async([this, pids = std::move(pids), done = std::move(done)] { done(measure(pids)); });
}

UsageMeasure TopUsage::measured(const Snapshot& s) {
    UsageMeasure out;
    for (const auto& p : s.procs)
        if (p.uid == s.me) out.emplace(p.pid, ProcUsage{.cpu = p.cpu, .memory = p.rss});
    return out;
}

std::vector<std::int32_t> TopUsage::usersPids(const Snapshot& s) {
    std::vector<std::int32_t> out;
    for (const auto& p : s.procs)
        if (p.uid == s.me) out.push_back(p.pid);
    return out;
}

std::vector<std::int32_t> TopUsage::pidsOf(const Snapshot& s, const std::vector<TopUsageRow>& shown) {
    return pidsOf(groups(s), shown);
}

std::vector<std::int32_t> TopUsage::pidsOf(const std::vector<Group>& groups,
                                           const std::vector<TopUsageRow>& shown) {
    std::unordered_set<std::string> ids;
    for (const auto& r : shown) ids.insert(r.id);
    std::vector<std::int32_t> out;
    for (const auto& g : groups)
        if (ids.contains(g.row.id)) out.insert(out.end(), g.pids.begin(), g.pids.end());
    return out;
}

std::vector<TopUsageRow> TopUsage::rows(const Snapshot& s, const UsageMeasure& now, const UsageMeasure* before,
                                        double gap) {
    return rows(groups(s), now, before, gap);
}

std::vector<TopUsageRow> TopUsage::rows(const std::vector<Group>& groups, const UsageMeasure& now,
                                        const UsageMeasure* before, double gap) {
    std::vector<TopUsageRow> out;
    for (const auto& g : groups) {
        const auto u = usageOf(g, now, before, gap);
        if (!u) continue;
        auto& row = out.emplace_back(g.row);
        row.cpu = u->cpu;
        row.memory = u->memory;
        row.resident = u->resident;
    }
    return out;
}

namespace {

// The first `count` rows of a stable sort by `before`, without copying or sorting the rest: the card
// takes five of every process group of the user's, several times a refresh.
template <class Before>
std::vector<TopUsageRow> firstOf(const std::vector<TopUsageRow>& rows, std::size_t count, Before before) {
    std::vector<std::size_t> order(rows.size());
    std::iota(order.begin(), order.end(), std::size_t(0));
    const auto n = std::min(count, order.size());
    // Equal rows keep their order: the position breaks ties, as a stable sort keeps them.
    std::partial_sort(order.begin(), order.begin() + std::ptrdiff_t(n), order.end(),
                      [&](std::size_t a, std::size_t b) {
                          if (before(rows[a], rows[b])) return true;
                          if (before(rows[b], rows[a])) return false;
                          return a < b;
                      });
    std::vector<TopUsageRow> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) out.push_back(rows[order[i]]);
    return out;
}

} // namespace

std::vector<TopUsageRow> TopUsage::topCPU(const std::vector<TopUsageRow>& rows, std::size_t count) {
    return firstOf(rows, count, [](const TopUsageRow& a, const TopUsageRow& b) {
        return a.cpu.value_or(-1) > b.cpu.value_or(-1);
    });
}

std::vector<TopUsageRow> TopUsage::topCPU(const std::vector<TopUsageRow>& rows, std::size_t count,
                                          const std::vector<TopUsageRow>& shown) {
    const auto figure = [](const TopUsageRow& r) { return r.cpu ? roundHalfAway(*r.cpu * 100) : -1L; };
    const auto place = [&shown](const TopUsageRow& r) {
        const auto it = std::find_if(shown.begin(), shown.end(),
                                     [&r](const TopUsageRow& s) { return s.pid == r.pid && s.id == r.id; });
        return it - shown.begin(); // past every shown row when not among them
    };
    return firstOf(rows, count, [&](const TopUsageRow& a, const TopUsageRow& b) {
        if (const auto fa = figure(a), fb = figure(b); fa != fb) return fa > fb;
        if (const auto pa = place(a), pb = place(b); pa != pb) return pa < pb;
        return a.cpu.value_or(-1) > b.cpu.value_or(-1);
    });
}

std::vector<TopUsageRow> TopUsage::topMemory(const std::vector<TopUsageRow>& rows, std::size_t count) {
    return firstOf(rows, count,
                   [](const TopUsageRow& a, const TopUsageRow& b) { return a.memory > b.memory; });
}

std::string TopUsageCardText::pressureWord(std::optional<std::int64_t> pressure) {
    if (pressure && *pressure > 3) return "Critical";
    if (pressure && *pressure > 1) return "Warning";
    return "Normal";
}

std::string TopUsageCardText::columnTitle(Column c) {
    return c == Column::cpu ? "CPU \u00b7 % OF ONE CORE" : "MEMORY \u00b7 PSS";
}

std::string TopUsageCardText::columnHelp(Column c) {
    if (c == Column::cpu) return {};
    return "Proportional set size (PSS): the memory a process uses, with what it shares with other "
           "processes split among them, so nothing is counted twice. A figure marked * includes the "
           "resident size (RSS) of a process whose PSS cannot be read, which counts shared memory in full.";
}

std::optional<std::string> TopUsageCardText::chip(const TopUsageRow& row, Column column, double cores,
                                                  std::uint64_t memTotal) {
    if (!row.isApp) return std::nullopt;
    if (column == Column::memory) {
        if (memTotal == 0) return std::nullopt;
        const double share = double(row.memory) / double(memTotal);
        if (share < 0.25) return std::nullopt;
        return std::to_string(roundHalfAway(share * 100)) + "% of RAM";
    }
    if (!row.cpu || *row.cpu < cores) return std::nullopt;
    return "over " + UsageAlerts::coresLabel(cores);
}

std::string TopUsageCardText::valueText(const TopUsageRow& row, Column column) {
    if (column == Column::memory) return Format::bytes(row.memory) + (row.resident ? "*" : "");
    if (!row.cpu) return "\u2014";
    return std::to_string(roundHalfAway(*row.cpu * 100)) + "%";
}

std::string TopUsageCardText::label(const TopUsageRow& row, Column column, const std::optional<std::string>& chip) {
    std::string value;
    if (column == Column::memory)
        value = Format::bytes(row.memory) + (row.resident ? " memory, partly resident size" : " memory");
    else if (!row.cpu)
        value = "CPU not read yet";
    else
        value = std::to_string(roundHalfAway(*row.cpu * 100)) + " percent CPU";
    std::string out = row.name + ", " + value;
    if (chip) out += ", " + *chip;
    return out;
}

double TopUsageCardText::scale(const std::vector<TopUsageRow>& top, Column column, double cores) {
    if (column == Column::memory) {
        std::uint64_t most = 0;
        for (const auto& r : top) most = std::max(most, r.memory);
        return top.empty() ? 1.0 : double(most);
    }
    std::optional<double> most;
    for (const auto& r : top)
        if (r.cpu) most = std::max(most.value_or(*r.cpu), *r.cpu);
    const double m = most.value_or(1.0);
    return m > cores ? m : cores;
}

double TopUsageCardText::fraction(const TopUsageRow& row, Column column, double scale) {
    const double value = column == Column::memory ? double(row.memory) : row.cpu.value_or(0);
    return value / std::max(scale, 0.001);
}

bool TopUsageRefresh::prune(const Snapshot& s) {
    std::unordered_set<std::int32_t> alive;
    for (const auto& p : s.procs) alive.insert(p.pid);
    for (const auto& a : s.apps) alive.insert(a.pid);
    return std::erase_if(rows, [&](const TopUsageRow& r) { return !alive.contains(r.pid); }) > 0;
}

bool TopUsageRefresh::apply(const std::optional<Snapshot>& snapshot, UsageMeasure now, Clock::time_point at) {
    if (!snapshot) return apply(nullptr, std::move(now), at);
    const auto groups = TopUsage::groups(*snapshot);
    return apply(&groups, std::move(now), at);
}

bool TopUsageRefresh::apply(const std::vector<TopUsage::Group>* groups, UsageMeasure now,
                            Clock::time_point at) {
    bool rebuilt = false;
    if (groups) {
        const bool measured = std::any_of(rows.begin(), rows.end(), [](const TopUsageRow& r) { return r.cpu.has_value(); });
        if (!(pointerInside && !refreshOnce && measured)) {
            refreshOnce = false;
            const bool base = last && at - last->first <= baseAge;
            const double gap = base ? std::chrono::duration<double>(at - last->first).count() : 5.0;
            rows = TopUsage::rows(*groups, now, base ? &last->second : nullptr, gap);
            rebuilt = true;
        }
    }
    last.emplace(at, std::move(now));
    shown.reset();
    return rebuilt;
}

bool TopUsageRefresh::applyShown(const std::optional<Snapshot>& snapshot, UsageMeasure now, Clock::time_point at) {
    if (!snapshot) return applyShown(nullptr, std::move(now), at);
    const auto groups = TopUsage::groups(*snapshot);
    return applyShown(&groups, std::move(now), at);
}

bool TopUsageRefresh::applyShown(const std::vector<TopUsage::Group>* groups, UsageMeasure now,
                                 Clock::time_point at) {
    // The base is the last reading of these same processes, else the last full reading.
    const auto covers = [&now](const UsageMeasure& m) {
        return std::all_of(now.begin(), now.end(), [&m](const auto& e) { return m.contains(e.first); });
    };
    const std::pair<Clock::time_point, UsageMeasure>* base = nullptr;
    if (shown && covers(shown->second))
        base = &*shown;
    else if (last && at - last->first <= baseAge)
        base = &*last;
    bool changed = false;
    const bool measured = std::any_of(rows.begin(), rows.end(), [](const TopUsageRow& r) { return r.cpu.has_value(); });
    if (groups && base && !(pointerInside && !refreshOnce && measured)) {
        refreshOnce = false;
        const double gap = std::chrono::duration<double>(at - base->first).count();
        for (auto& fresh : TopUsage::rows(*groups, now, &base->second, gap)) {
            const auto row = std::find_if(rows.begin(), rows.end(), [&](const TopUsageRow& r) { return r.id == fresh.id; });
            if (row == rows.end() || *row == fresh) continue;
            *row = std::move(fresh);
            changed = true;
        }
    }
    shown.emplace(at, std::move(now));
    return changed;
}

} // namespace sweeply
