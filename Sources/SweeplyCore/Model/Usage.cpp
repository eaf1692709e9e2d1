#include "Model/Usage.hpp"

#include <cstdio>
#include <unordered_map>
#include <unordered_set>

#include "Model/ProcGroups.hpp"

namespace sweeply {

std::vector<AppGroup> Usage::appGroups(const Snapshot& s) {
    std::unordered_set<std::int32_t> appPids;
    for (const auto& a : s.apps) appPids.insert(a.pid);

    const auto groups = ProcGroups::fold(s.procs, s.apps);
    std::vector<AppGroup> out;
    std::unordered_map<std::int32_t, std::size_t> entryOf;
    for (const auto& g : groups) {
        if (!appPids.contains(g.main.pid)) continue;
        entryOf.try_emplace(g.main.pid, out.size());
        out.push_back(AppGroup{.pid = g.main.pid, .pids = g.pids(), .memory = g.memory()});
    }
    for (const auto& g : groups) {
        if (appPids.contains(g.main.pid)) continue;
        if (g.main.path.find(".xpc/") == std::string::npos || !g.main.responsible) continue;
        const auto it = entryOf.find(*g.main.responsible);
        if (it == entryOf.end()) continue;
        auto& e = out[it->second];
        const auto pids = g.pids();
        e.pids.insert(e.pids.end(), pids.begin(), pids.end());
        e.memory += g.memory();
    }
    return out;
}

std::map<std::int32_t, AppUsage> Usage::apps(const Snapshot& s, const Activity& activity) {
    const Date minuteAgo = addSeconds(s.at, -60);
    std::map<std::int32_t, AppUsage> out;
    for (const auto& g : appGroups(s)) {
        std::vector<double> rates;
        for (const auto pid : g.pids) {
            const auto it = activity.cpu.find(pid);
            if (it == activity.cpu.end() || it->second.empty()) continue;
            const auto& xs = it->second;
            const CPUSample& newest = xs.back();
            const CPUSample* base = nullptr;
            for (auto i = xs.size(); i-- > 0;)
                if (xs[i].at <= minuteAgo) {
                    base = &xs[i];
                    break;
                }
            if (!base) continue;
            const double d = secondsBetween(base->at, newest.at);
            if (d <= 0) continue;
            rates.push_back((newest.cpu - base->cpu) * 60 / d); // CPU seconds per minute
        }
        std::optional<double> cpu;
        if (!rates.empty()) {
            double total = 0;
            for (const double r : rates) total += r;
            cpu = total / 60;
        }
        out[g.pid] = AppUsage{.cpu = cpu, .memory = g.memory};
    }
    return out;
}

AppUsage Usage::sum(const std::vector<AppUsage>& usages) {
    AppUsage out;
    for (const auto& u : usages) {
        if (u.cpu) out.cpu = out.cpu.value_or(0) + *u.cpu;
        out.memory += u.memory;
    }
    return out;
}

std::string Usage::cpuText(std::optional<double> cpu) {
    if (!cpu) return "\u2014";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.0f%%", *cpu * 100);
    return buf;
}

} // namespace sweeply
