#include "Model/ProcGroups.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace sweeply {

std::vector<std::int32_t> ProcGroup::pids() const {
    std::vector<std::int32_t> out;
    out.reserve(helpers.size() + 1);
    out.push_back(main.pid);
    for (const auto& h : helpers) out.push_back(h.pid);
    return out;
}

std::uint64_t ProcGroup::rss() const {
    std::uint64_t total = main.rss;
    for (const auto& h : helpers) total += h.rss;
    return total;
}

std::size_t ProcGroup::hash() const {
    return hashFields(main, helpers);
}

std::vector<ProcGroup> ProcGroups::fold(const std::vector<Proc>& procs, const std::vector<RunningApp>& apps) {
    std::unordered_set<std::int32_t> live, appPids;
    for (const auto& p : procs) live.insert(p.pid);
    for (const auto& a : apps) appPids.insert(a.pid);

    struct Owner {
        std::int32_t pid;
        std::string prefix; // bundle path + "/": keeps sibling bundles with longer names apart
    };
    std::vector<Owner> owners;
    for (const auto& a : apps)
        if (a.bundlePath && live.contains(a.pid)) owners.push_back({a.pid, *a.bundlePath + "/"});

    const auto owner = [&](const Proc& p) -> std::optional<std::int32_t> {
        if (appPids.contains(p.pid)) return std::nullopt;
        const Owner* best = nullptr;
        for (const auto& o : owners)
            if (p.path.starts_with(o.prefix) && (!best || o.prefix.size() > best->prefix.size())) best = &o;
        if (!best) return std::nullopt;
        return best->pid;
    };

    std::vector<const Proc*> mains;
    std::unordered_map<std::int32_t, std::vector<Proc>> helpersOf;
    for (const auto& p : procs) {
        if (const auto o = owner(p))
            helpersOf[*o].push_back(p);
        else
            mains.push_back(&p);
    }

    std::vector<ProcGroup> groups;
    groups.reserve(mains.size());
    for (const Proc* m : mains) {
        ProcGroup g{.main = *m};
        if (const auto it = helpersOf.find(m->pid); it != helpersOf.end()) {
            g.helpers = std::move(it->second);
            helpersOf.erase(it); // a pid that occurs twice gets its helpers once
            std::stable_sort(g.helpers.begin(), g.helpers.end(),
                             [](const Proc& a, const Proc& b) { return a.rss > b.rss; });
        }
        groups.push_back(std::move(g));
    }
    // Totals are computed once per group rather than on every comparison.
    std::vector<std::pair<std::uint64_t, std::size_t>> order;
    order.reserve(groups.size());
    for (std::size_t i = 0; i < groups.size(); ++i) order.emplace_back(groups[i].rss(), i);
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<ProcGroup> out;
    out.reserve(groups.size());
    for (const auto& [_, i] : order) out.push_back(std::move(groups[i]));
    return out;
}

} // namespace sweeply
