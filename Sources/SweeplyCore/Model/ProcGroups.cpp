#include "Model/ProcGroups.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace sweeply {

namespace {

bool isShell(std::string_view name) {
    static constexpr std::string_view shells[] = {"sh",  "bash", "dash", "zsh",  "fish",   "ksh",   "mksh",
                                                  "csh", "tcsh", "ash",  "yash", "elvish", "xonsh", "nu"};
    return std::find(std::begin(shells), std::end(shells), name) != std::end(shells);
}

// A shell a terminal started on its own pseudo-terminal: what runs in it is the user's, not the terminal's.
// A shell the app runs for itself shares the app's terminal, or has none.
bool terminalShell(const Proc& p, const Proc& parent) {
    const auto base = [](const std::string& path) {
        const auto slash = path.rfind('/');
        return slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
    };
    if (!p.tty || !p.tty->starts_with("pts/") || p.tty == parent.tty) return false;
    return isShell(p.name) || isShell(base(p.path));
}

} // namespace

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

std::uint64_t ProcGroup::memory() const {
    std::uint64_t total = main.pss.value_or(main.rss);
    for (const auto& h : helpers) total += h.pss.value_or(h.rss);
    return total;
}

std::size_t ProcGroup::hash() const {
    return hashFields(main, helpers);
}

namespace {

// The owner of each process, by index in `procs`; absent = a main.
std::vector<std::optional<std::int32_t>> owners(const std::vector<Proc>& procs,
                                                const std::vector<RunningApp>& apps) {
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

    const auto bundleOwner = [&](const Proc& p) -> std::optional<std::int32_t> {
        const Owner* best = nullptr;
        for (const auto& o : owners)
            if (p.path.starts_with(o.prefix) && (!best || o.prefix.size() > best->prefix.size())) best = &o;
        if (!best) return std::nullopt;
        return best->pid;
    };

    std::unordered_map<std::int32_t, const Proc*> byPid;
    for (const auto& p : procs) byPid.try_emplace(p.pid, &p);
    // Owner of each process and of the processes it leads to; absent = a main.
    std::unordered_map<std::int32_t, std::optional<std::int32_t>> known;
    const auto owner = [&](const Proc& start) -> std::optional<std::int32_t> {
        // Walk up the parents until a process whose owner is settled: an app's own process, one inside a
        // bundle, a terminal's shell, one already walked, or the edge of the list.
        std::vector<std::int32_t> chain;
        std::optional<std::int32_t> found;
        for (const Proc* p = &start; p;) {
            if (appPids.contains(p->pid)) {
                if (p != &start) found = p->pid; // a descendant of the app
                break;
            }
            if (const auto it = known.find(p->pid); it != known.end()) {
                found = it->second;
                break;
            }
            chain.push_back(p->pid);
            known.emplace(p->pid, std::nullopt); // a cycle in the parents ends here
            if (const auto b = bundleOwner(*p)) {
                found = b;
                break;
            }
            const auto parent = byPid.find(p->ppid);
            if (p->ppid == p->pid || parent == byPid.end() || terminalShell(*p, *parent->second)) break;
            p = parent->second;
        }
        for (const auto pid : chain) known[pid] = found;
        return found;
    };

    std::vector<std::optional<std::int32_t>> out;
    out.reserve(procs.size());
    for (const auto& p : procs) out.push_back(owner(p));
    return out;
}

// The groups, taking each process from `procs` once owners are settled: a copy, or a move when the
// caller gives the list away.
template <class Procs>
std::vector<ProcGroup> grouped(Procs&& procs, const std::vector<std::optional<std::int32_t>>& ownerOf) {
    const auto take = [](auto& p) -> Proc {
        if constexpr (std::is_rvalue_reference_v<Procs&&>)
            return std::move(p);
        else
            return p;
    };
    std::vector<std::size_t> mains;
    std::unordered_map<std::int32_t, std::vector<Proc>> helpersOf;
    for (std::size_t i = 0; i < procs.size(); ++i) {
        if (ownerOf[i])
            helpersOf[*ownerOf[i]].push_back(take(procs[i]));
        else
            mains.push_back(i);
    }

    std::vector<ProcGroup> groups;
    groups.reserve(mains.size());
    for (const auto i : mains) {
        ProcGroup g{.main = take(procs[i])};
        if (const auto it = helpersOf.find(g.main.pid); it != helpersOf.end()) {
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

} // namespace

std::vector<ProcGroup> ProcGroups::fold(const std::vector<Proc>& procs, const std::vector<RunningApp>& apps) {
    return grouped(procs, owners(procs, apps));
}

std::vector<ProcGroup> ProcGroups::fold(std::vector<Proc>&& procs, const std::vector<RunningApp>& apps) {
    const auto ownerOf = owners(procs, apps);
    return grouped(std::move(procs), ownerOf);
}

std::vector<bool> ProcGroups::withApps(const std::vector<Proc>& procs, const std::vector<RunningApp>& apps) {
    std::unordered_set<std::int32_t> appPids;
    for (const auto& a : apps) appPids.insert(a.pid);
    const auto ownerOf = owners(procs, apps);
    std::vector<bool> out(procs.size());
    for (std::size_t i = 0; i < procs.size(); ++i)
        out[i] = ownerOf[i].has_value() || appPids.contains(procs[i].pid);
    return out;
}

} // namespace sweeply
