#include "Model/Memory.hpp"

#include <limits>
#include <string_view>
#include <unordered_map>

#include "Base/Json.hpp"

namespace sweeply {
using namespace jsonio;

namespace {

// A kill is watched for a respawn this long.
constexpr double killWindow = 300;
// More failures in a row than this and the item is no longer tried.
constexpr std::int64_t maxFailures = 2;

// A process that orphans are handed to and that restarts what it runs: the user's service manager, found
// by its own control group, or by name where the group is unknown (systemd is pid 1 only for the system).
bool subreaper(const Proc& p) {
    if (p.pid == 1) return false;
    if (p.cgroup) {
        const std::string_view g = *p.cgroup;
        const std::string own = "/user@" + std::to_string(p.uid) + ".service/init.scope";
        return g.size() >= own.size() && g.substr(g.size() - own.size()) == own;
    }
    return p.name == "systemd";
}

} // namespace

std::string Memory::identity(const Action& a) {
    return std::string(toRaw(a.kind)) + ":" + (a.path ? *a.path : a.target);
}

std::string Memory::itemKey(const Action& a) {
    std::string last;
    switch (a.kind) {
    case ActionKind::closeWindow:
        last = std::to_string(a.windowID.value_or(0));
        break;
    case ActionKind::quitApp:
    case ActionKind::stopProcess:
        last = std::to_string(a.pid);
        break;
    case ActionKind::closeTab:
        last = a.tab ? a.tab->key() : a.target;
        break;
    case ActionKind::closeBrowserWindow:
        last = a.tab ? browserWindowKey(a.tab->browser, a.tab->windowID) : a.target;
        break;
    case ActionKind::cleanDisk:
        last = a.disk && a.disk->rule ? std::string(toRaw(*a.disk->rule)) : "picked";
        break;
    }
    return identity(a) + ":" + last;
}

void Memory::observe(const Snapshot& s) {
    std::erase_if(killParents, [&](const auto& e) { return !kills.contains(e.first); });
    if (kills.empty()) return;
    std::unordered_map<std::int32_t, const Proc*> byPid;
    for (const auto& p : s.procs) byPid.emplace(p.pid, &p);
    const auto watched = kills;
    for (const auto& kill : watched) {
        const std::string& path = kill.first;
        const Date killedAt = kill.second;
        if (secondsBetween(killedAt, s.at) > killWindow) {
            kills.erase(path);
            killParents.erase(path);
            continue;
        }
        const auto before = killParents.find(path);
        // The stopped process's parent, if it is still the process that was its parent at the kill.
        const auto sameParent = [&](std::int32_t ppid) {
            if (before == killParents.end() || before->second != ppid) return false;
            const auto parent = byPid.find(ppid);
            return parent == byPid.end() || !parent->second->started || *parent->second->started <= killedAt;
        };
        const auto restarter = [&](std::int32_t ppid) {
            if (ppid == 1 || sameParent(ppid)) return true;
            const auto parent = byPid.find(ppid);
            return parent != byPid.end() && subreaper(*parent->second);
        };
        for (const auto& p : s.procs) {
            if (p.path == path && p.started && *p.started > killedAt && restarter(p.ppid)) {
                respawning.insert(path);
                kills.erase(path);
                killParents.erase(path);
                break;
            }
        }
    }
}

void Memory::record(const std::vector<ActionResult>& results, Date at, const Snapshot* seen) {
    std::set<std::string> doneKeys, failedKeys;
    for (const auto& r : results) {
        const auto& a = r.action;
        std::string key = itemKey(a);
        if (r.done()) {
            known.insert(identity(a));
            if (a.kind == ActionKind::cleanDisk) {
                const bool stoppedPartWay = r.note && r.note->starts_with("stopped");
                if (!stoppedPartWay && a.disk && a.disk->rule)
                    cleaned[std::string(toRaw(*a.disk->rule))] = at;
            } else if (a.kind == ActionKind::stopProcess && a.rule != Rule::session && a.path) {
                kills[*a.path] = at;
                killParents.erase(*a.path);
                if (seen)
                    for (const auto& p : seen->procs)
                        if (p.pid == a.pid && (!a.started || p.started == a.started)) {
                            killParents[*a.path] = p.ppid;
                            break;
                        }
            }
            doneKeys.insert(std::move(key));
        } else if (r.result.starts_with("needs you") || r.result.starts_with("failed")) {
            failureTargets[key] = a.target;
            failedKeys.insert(std::move(key));
        }
    }
    for (const auto& key : doneKeys) {
        if (failedKeys.contains(key)) continue;
        failures.erase(key);
        failureTargets.erase(key);
    }
    for (const auto& key : failedKeys) {
        auto& n = failures[key];
        if (n < std::numeric_limits<std::int64_t>::max()) ++n; // a count read from disk may be anything
    }
}

void Memory::forget(const std::set<std::string>& keys) {
    std::erase_if(failures, [&](const auto& e) { return !keys.contains(e.first); });
    std::erase_if(failureTargets, [&](const auto& e) { return !keys.contains(e.first); });
}

bool Memory::blocks(const Action& a) const {
    if (const auto it = failures.find(itemKey(a)); it != failures.end() && it->second > maxFailures)
        return true;
    return a.kind == ActionKind::stopProcess && a.path && respawning.contains(*a.path);
}

void to_json(Json& j, const Memory& m) {
    j = Json::object();
    put(j, "known", m.known);
    put(j, "failures", m.failures);
    put(j, "failureTargets", m.failureTargets);
    put(j, "kills", m.kills);
    put(j, "respawning", m.respawning);
    put(j, "cleaned", m.cleaned);
    if (!m.killParents.empty()) put(j, "killParents", m.killParents);
}

void from_json(const Json& j, Memory& m) {
    if (!j.is_object()) fail("expected an object");
    m = Memory{
        .known = opt<std::set<std::string>>(j, "known").value_or(std::set<std::string>{}),
        .failures = opt<std::map<std::string, std::int64_t>>(j, "failures")
                        .value_or(std::map<std::string, std::int64_t>{}),
        .failureTargets = opt<std::map<std::string, std::string>>(j, "failureTargets")
                              .value_or(std::map<std::string, std::string>{}),
        .kills = opt<std::map<std::string, Date>>(j, "kills").value_or(std::map<std::string, Date>{}),
        .respawning = opt<std::set<std::string>>(j, "respawning").value_or(std::set<std::string>{}),
        .cleaned = opt<std::map<std::string, Date>>(j, "cleaned").value_or(std::map<std::string, Date>{}),
        .killParents = opt<std::map<std::string, std::int32_t>>(j, "killParents")
                           .value_or(std::map<std::string, std::int32_t>{}),
    };
}

} // namespace sweeply
