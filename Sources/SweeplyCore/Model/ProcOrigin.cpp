#include "Model/ProcOrigin.hpp"

#include <set>
#include <unordered_map>
#include <vector>

namespace sweeply {

namespace {

// The first path component from the root side with the given ending, without it.
std::optional<std::string> firstComponentEnding(const std::string& path, std::string_view ending) {
    std::size_t start = 0;
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string_view piece(path.data() + start, end - start);
        if (!piece.empty() && piece.ends_with(ending))
            return std::string(piece.substr(0, piece.size() - ending.size()));
        start = end + 1;
    }
    return std::nullopt;
}

} // namespace

ProcOrigin ProcOrigin::of(const Proc& p, const Snapshot& s, const std::string& home) {
    ProcOrigin o;
    if (p.cwd) {
        o.folderPath = *p.cwd;
        if (*p.cwd == home)
            o.folder = "~";
        else if (p.cwd->starts_with(home + "/"))
            o.folder = "~" + p.cwd->substr(home.size());
        else
            o.folder = *p.cwd;
    }
    std::vector<std::int32_t> candidates;
    if (p.responsible && *p.responsible != 1 && *p.responsible != p.pid) candidates.push_back(*p.responsible);
    if (p.ppid >= 2) candidates.push_back(p.ppid);
    for (auto pid : candidates)
        if (auto n = name(pid, s)) {
            o.by = "started by " + *n;
            break;
        }
    return o;
}

std::optional<std::string> ProcOrigin::name(std::int32_t pid, const Snapshot& s) {
    for (const auto& a : s.apps)
        if (a.pid == pid) return a.name;
    for (const auto& p : s.procs)
        if (p.pid == pid) {
            if (auto app = firstComponentEnding(p.path, ".app")) return app;
            return p.name;
        }
    return std::nullopt;
}

std::optional<std::int32_t> ProcOrigin::hostApp(const Proc& p, const Snapshot& s) {
    std::set<std::int32_t> regular;
    for (const auto& a : s.apps)
        if (a.policy == AppPolicy::regular) regular.insert(a.pid);
    if (regular.contains(p.pid)) return p.pid;
    if (p.responsible && regular.contains(*p.responsible)) return *p.responsible;
    std::unordered_map<std::int32_t, const Proc*> byPid;
    for (const auto& q : s.procs) byPid.try_emplace(q.pid, &q);
    std::set<std::int32_t> visited{p.pid};
    for (std::int32_t current = p.ppid; current > 1;) {
        if (!visited.insert(current).second) return std::nullopt; // a cycle
        if (regular.contains(current)) return current;
        const auto q = byPid.find(current);
        if (q == byPid.end()) return std::nullopt;
        current = q->second->ppid;
    }
    return std::nullopt;
}

} // namespace sweeply
