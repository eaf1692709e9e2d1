#include "Engine/Planner.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Browser/KnownBrowsers.hpp"
#include "Model/Format.hpp"
#include "Model/Guards.hpp"

namespace sweeply::Planner {

const std::set<std::string>& browsers() {
    static const std::set<std::string> ids = [] {
        std::set<std::string> out;
        for (const auto& b : knownBrowsers()) out.emplace(b.id);
        for (const auto id : storedBrowserIDs()) out.emplace(id);
        return out;
    }();
    return ids;
}

namespace {

constexpr const char* dot = " \xC2\xB7 "; // " · "
constexpr int maxWalk = 64;               // steps up the process tree

// The planning call's working tables; the first entry for a key wins.
struct Tables {
    const Snapshot& s;
    const Activity& activity;
    const Config& config;
    const Date now;
    std::unordered_map<std::int32_t, const Proc*> procs;
    std::map<std::int32_t, const RunningApp*> regular; // ordered by pid
    std::unordered_map<std::int32_t, const RunningApp*> accessory;
    std::unordered_map<std::string, const RunningApp*> browserApps;
    std::unordered_set<std::int32_t> handled;
    std::unordered_set<std::string> closedWindows;
    std::unordered_set<std::string> closedTabs;
    std::unordered_set<std::int32_t> terminalAncestors;
    // Terminal emulators showing a terminal in which a server is still answering requests.
    std::unordered_set<std::int32_t> servingEmulators;
    std::unordered_map<std::int32_t, std::vector<const Proc*>> children; // by parent pid
    // The running apps' own install folders, each followed by "/", with the app's process.
    std::vector<std::pair<std::string, const Proc*>> appFolders;
    std::unordered_map<std::int32_t, std::optional<double>> treeCpuSeen; // descendants' figures, by pid
    std::vector<Action> plan;

    Tables(const Snapshot& snap, const Activity& a, const Config& c)
        : s(snap), activity(a), config(c), now(snap.at) {
        for (const auto& p : s.procs) procs.try_emplace(p.pid, &p);
        for (const auto& app : s.apps) {
            if (app.policy == AppPolicy::regular) regular.try_emplace(app.pid, &app);
            if (app.policy == AppPolicy::accessory) accessory.try_emplace(app.pid, &app);
            if (app.bundleID && browsers().contains(*app.bundleID))
                browserApps.try_emplace(*app.bundleID, &app);
        }
        for (const auto& p : s.procs)
            if (p.pid != p.ppid) children[p.ppid].push_back(&p);
        for (const auto& [pid, app] : regular) {
            const Proc* p = proc(pid);
            if (p && app->bundlePath && ownFolder(*app->bundlePath))
                appFolders.emplace_back(*app->bundlePath + "/", p);
        }
        // Quitting such an emulator, or closing its windows, would end the server with its terminal.
        for (const auto& p : s.procs) {
            if (!p.tty || !serving(p)) continue;
            const Proc* up = proc(p.ppid);
            for (int i = 0; i < maxWalk && up && up->tty == p.tty; ++i) up = proc(up->ppid);
            if (up) servingEmulators.insert(up->pid);
        }
    }

    const Proc* proc(std::int32_t pid) const {
        const auto it = procs.find(pid);
        return it == procs.end() ? nullptr : it->second;
    }
    bool free(const Proc& p) const { return !Guards::block(p, s, config.allowlist, false); }
    bool freeAsOwner(const Proc& p) const { return !Guards::block(p, s, config.allowlist, true); }
    double since(Date d) const { return secondsBetween(d, now); }

    template <class Map, class Key> std::optional<Date> clock(const Map& m, const Key& k) const {
        const auto it = m.find(k);
        return it == m.end() ? std::nullopt : std::optional(it->second);
    }

    Action base(Rule rule, ActionKind kind, const Proc& p, std::string target, std::string reason,
                std::uint64_t memory) const {
        return Action{.rule = rule,
                      .kind = kind,
                      .pid = p.pid,
                      .target = std::move(target),
                      .reason = std::move(reason),
                      .memory = memory,
                      .path = p.path,
                      .started = p.started};
    }

    // A server whose connections were seen within the dev-server limit is still in use.
    bool serving(const Proc& p) const {
        const auto seen = clock(activity.connSeen, p.pid);
        return !p.listenPorts.empty() && seen && since(*seen) < config.limits.devServerIdle;
    }

    // A folder that holds one program's files, not the programs of many: bin, lib and the like, a
    // platform's library folder, a top-level folder or a home folder.
    static bool ownFolder(std::string_view folder) {
        static const std::set<std::string_view> shared = {"bin", "sbin", "games", "libexec", "lib",
                                                          "lib64", "lib32", "local", "share"};
        const auto slash = folder.rfind('/');
        if (slash == std::string_view::npos || slash == 0 || slash + 1 >= folder.size()) return false;
        const auto name = folder.substr(slash + 1);
        return !shared.contains(name) && name.find("-linux-") == std::string_view::npos &&
               folder.substr(0, slash) != "/home";
    }

    // A program of a running app's own folder, started in the app's session since the app started, is the
    // app's though it has lost its parent: a crash handler the app double-forked (into a session id of its
    // own). The session is told by the control group where one is known: the app's scope, or the login's.
    bool fromAppFolder(const Proc& p) const {
        return std::any_of(appFolders.begin(), appFolders.end(), [&](const auto& f) {
            const Proc& app = *f.second;
            return p.path.starts_with(f.first) && (!p.cgroup || !app.cgroup || *p.cgroup == *app.cgroup) &&
                   (!p.started || !app.started || *app.started <= *p.started);
        });
    }

    // Started by a running app, or the app's own through its folder, itself or through its parents.
    bool hasAppAncestor(const Proc& p) const {
        const Proc* current = &p;
        for (int i = 0; i < maxWalk; ++i) {
            if (regular.contains(current->ppid) || fromAppFolder(*current)) return true;
            current = proc(current->ppid);
            if (!current) return false;
        }
        return false;
    }

    // CPU seconds a process and everything below it used over the window: its own, that of the children it
    // waited for, and that of its live descendants, which count whole when they started within the window.
    // Absent when some part cannot be told.
    std::optional<double> treeCpu(const Proc& p, double window, bool root = true, int depth = 0) {
        if (!root)
            if (const auto known = treeCpuSeen.find(p.pid); known != treeCpuSeen.end()) return known->second;
        auto used = activity.cpuUsedWithChildren(p.pid, window, now);
        if (!used && !root && p.started && since(*p.started) < window) used = p.cpu + p.childCpu;
        if (used && depth < maxWalk)
            if (const auto below = children.find(p.pid); below != children.end())
                for (const Proc* c : below->second) {
                    const auto part = treeCpu(*c, window, false, depth + 1);
                    if (!part) {
                        used.reset();
                        break;
                    }
                    *used += *part;
                }
        // A descendant's figure counts a young process whole, which is no figure for the process itself.
        if (!root) treeCpuSeen.emplace(p.pid, used);
        return used;
    }

    std::optional<double> cpuUnderOneSecond(std::int32_t pid, double window) const {
        const auto used = activity.cpuUsed(pid, window, now);
        if (!used || *used >= 1.0) return std::nullopt;
        return used;
    }

    void apps();
    void windows();
    void browserWindows();
    void tabs();
    void sessions();
    void devServers();
    void background();
    void cpuHogs();
};

void Tables::apps() {
    // An app whose windows the session hides would look windowless and unused.
    if (s.windowsUnseen) return;
    const Limits& l = config.limits;
    for (const auto& [pid, app] : regular) {
        const Proc* p = proc(pid);
        if (!p || !free(*p) || servingEmulators.contains(pid)) continue;
        if (const auto d = clock(activity.appNoWindowsSince, pid); d && l.appNoWindows <= since(*d)) {
            plan.push_back(base(Rule::appNoWindows, ActionKind::quitApp, *p, app->name,
                                "no windows for " + Format::duration(since(*d)), p->rss));
            handled.insert(pid);
        } else if (const auto u = clock(activity.appActive, pid); u && l.appUnused <= since(*u)) {
            plan.push_back(base(Rule::appUnused, ActionKind::quitApp, *p, app->name,
                                "not used for " + Format::duration(since(*u)), p->rss));
            handled.insert(pid);
        }
    }
}

void Tables::windows() {
    if (s.windowsUnseen) return;
    for (const auto& w : s.windows) {
        if (!w.axSeen || s.focusedWindow == w.id || handled.contains(w.pid) || servingEmulators.contains(w.pid))
            continue;
        const Proc* p = proc(w.pid);
        const auto app = regular.find(w.pid);
        if (!p || app == regular.end()) continue;
        // Browser windows are closed with their tabs in mind, never by this rule.
        if (app->second->bundleID && browsers().contains(*app->second->bundleID)) continue;
        if (!freeAsOwner(*p)) continue;
        const auto focused = clock(activity.windowFocused, w.id);
        if (!focused || since(*focused) < config.limits.windowIdle) continue;
        const std::string target = w.title.empty() || w.title == w.app ? w.app : w.app + dot + w.title;
        Action a = base(Rule::window, ActionKind::closeWindow, *p, target,
                        "idle " + Format::duration(since(*focused)), 0);
        a.windowID = w.id;
        plan.push_back(std::move(a));
    }
}

void Tables::browserWindows() {
    const auto enabled = [&](const std::string& b) {
        return std::find(config.browsers.begin(), config.browsers.end(), b) != config.browsers.end();
    };
    std::map<std::string, std::vector<const BrowserTab*>> groups;
    for (const auto& t : s.tabs)
        if (enabled(t.browser)) groups[browserWindowKey(t.browser, t.windowID)].push_back(&t);
    for (const auto& [key, group] : groups) {
        const BrowserTab& first = *group.front();
        const auto app = browserApps.find(first.browser);
        if (app == browserApps.end() || handled.contains(app->second->pid)) continue;
        const Proc* p = proc(app->second->pid);
        if (!p || !freeAsOwner(*p)) continue;
        if (std::any_of(group.begin(), group.end(),
                        [&](auto* t) { return config.allowlist.has(*t) || !t->restorable(); }))
            continue;
        std::optional<Date> latest;
        bool undated = false;
        for (auto* t : group) {
            const auto viewed = clock(activity.tabViewed, t->key());
            if (!viewed) {
                undated = true;
                break;
            }
            if (!latest || *viewed > *latest) latest = viewed;
        }
        if (undated || since(*latest) < config.limits.tabIdle) continue;
        closedWindows.insert(key);
        const auto active = std::find_if(group.begin(), group.end(), [](auto* t) { return t->active; });
        const BrowserTab& chosen = **(active != group.end() ? active : group.begin());
        std::vector<BrowserTab> all;
        for (auto* t : group) all.push_back(*t);
        Action a = base(Rule::browserWindow, ActionKind::closeBrowserWindow, *p,
                        app->second->name + dot + (group.size() == 1 ? std::string("1 tab") : std::to_string(group.size()) + " tabs") + dot +
                            (chosen.title.empty() ? chosen.url : chosen.title),
                        "no tab viewed for " + Format::duration(since(*latest)), 0);
        a.tab = chosen;
        a.windowTabs = std::move(all);
        plan.push_back(std::move(a));
    }
}

void Tables::tabs() {
    for (const auto& t : s.tabs) {
        if (t.active) continue;
        if (std::find(config.browsers.begin(), config.browsers.end(), t.browser) == config.browsers.end())
            continue;
        if (config.allowlist.has(t) || !t.restorable()) continue;
        if (closedWindows.contains(browserWindowKey(t.browser, t.windowID))) continue;
        const auto app = browserApps.find(t.browser);
        if (app == browserApps.end() || handled.contains(app->second->pid)) continue;
        const Proc* p = proc(app->second->pid);
        if (!p || !freeAsOwner(*p)) continue;
        const auto key = t.key();
        const auto viewed = clock(activity.tabViewed, key);
        if (!viewed || since(*viewed) < config.limits.tabIdle) continue;
        if (!closedTabs.insert(key).second) continue;
        Action a = base(Rule::tab, ActionKind::closeTab, *p,
                        app->second->name + dot + (t.title.empty() ? t.url : t.title),
                        "not viewed for " + Format::duration(since(*viewed)), 0);
        a.tab = t;
        plan.push_back(std::move(a));
    }
}

void Tables::sessions() {
    std::map<std::string, std::vector<const Proc*>> terminals;
    for (const auto& p : s.procs)
        if (p.tty) terminals[*p.tty].push_back(&p);
    // Per terminal emulator: the terminals it shows, and the stops planned among them.
    std::map<std::int32_t, std::set<std::string>> shown;
    std::map<std::int32_t, std::vector<std::size_t>> stopping;
    for (const auto& [tty, group] : terminals) {
        std::vector<const Proc*> own;
        std::unordered_set<std::int32_t> S;
        std::unordered_map<std::int32_t, const Proc*> inGroup;
        for (auto* p : group) {
            inGroup.try_emplace(p->pid, p);
            if (p->uid == s.me) {
                own.push_back(p);
                S.insert(p->pid);
            }
        }
        if (own.empty()) continue;
        // Another user's process started from one of ours (sudo, su …) keeps the session.
        const auto descendsFromOwn = [&](const Proc* other) {
            std::int32_t pid = other->ppid;
            for (int i = 0; i < maxWalk; ++i) {
                if (S.contains(pid)) return true;
                const auto it = inGroup.find(pid);
                if (it == inGroup.end()) return false;
                pid = it->second->ppid;
            }
            return false;
        };
        if (std::any_of(group.begin(), group.end(),
                        [&](auto* p) { return p->uid != s.me && descendsFromOwn(p); }))
            continue;
        std::vector<const Proc*> byPid = own;
        std::stable_sort(byPid.begin(), byPid.end(), [](auto* a, auto* b) { return a->pid < b->pid; });
        const auto leader =
            std::find_if(byPid.begin(), byPid.end(), [&](auto* p) { return !S.contains(p->ppid); });
        // The emulator showing the terminal: the leader's first ancestor that is not on it.
        const Proc* emulator = leader == byPid.end() ? nullptr : proc((*leader)->ppid);
        for (int i = 0; i < maxWalk && emulator && emulator->tty == tty; ++i) emulator = proc(emulator->ppid);
        if (emulator) shown[emulator->pid].insert(tty);

        const auto idle = s.ttyIdle.find(tty);
        if (idle == s.ttyIdle.end() || idle->second < config.limits.sessionIdle) continue;
        if (std::any_of(own.begin(), own.end(), [&](auto* p) {
                return !free(*p) || handled.contains(p->pid) || regular.contains(p->pid);
            }))
            continue;
        if (leader == byPid.end()) continue;
        // Stopping the shell closes the emulator's window, which the user chose to keep.
        if (emulator && Guards::kept(*emulator, s, config.allowlist)) continue;
        // A server still answering requests keeps its terminal; the dev-server rule judges it in time.
        if (std::any_of(own.begin(), own.end(), [&](auto* p) { return serving(*p); })) continue;
        double used = 0;
        bool unknown = false;
        std::uint64_t memory = 0;
        for (auto* p : own) {
            const auto cpu = activity.cpuUsed(p->pid, config.limits.sessionIdle, now);
            if (!cpu) {
                unknown = true;
                break;
            }
            used += *cpu;
            memory += p->rss;
        }
        if (unknown || used >= 1.0) continue;
        Action a = base(Rule::session, ActionKind::stopProcess, **leader, (*leader)->name + dot + tty,
                        "idle " + Format::duration(idle->second), memory);
        a.tty = tty;
        a.minIdle = config.limits.sessionIdle;
        if (emulator) stopping[emulator->pid].push_back(plan.size());
        plan.push_back(std::move(a));
        handled.insert(S.begin(), S.end());
    }
    // An emulator left with no terminal ends, and its windows close with the last stop.
    for (const auto& [pid, stops] : stopping) {
        if (stops.size() < shown[pid].size()) continue;
        std::vector<std::uint32_t> closing;
        for (const auto& w : s.windows)
            if (w.pid == pid && w.axSeen) closing.push_back(w.id);
        if (!closing.empty()) plan[stops.back()].closesWindows = std::move(closing);
    }
}

void Tables::devServers() {
    for (const auto& p : s.procs) {
        if (handled.contains(p.pid) || p.listenPorts.empty() || regular.contains(p.pid) || !free(p)) continue;
        const auto seen = clock(activity.connSeen, p.pid);
        if (!seen || since(*seen) < config.limits.devServerIdle) continue;
        if (!cpuUnderOneSecond(p.pid, config.limits.devServerIdle)) continue;
        std::string ports;
        for (auto port : p.listenPorts) ports += (ports.empty() ? "" : ", ") + std::to_string(port);
        plan.push_back(base(Rule::devServer, ActionKind::stopProcess, p, p.name + dot + "port " + ports,
                            "no requests for " + Format::duration(since(*seen)), p.rss));
        handled.insert(p.pid);
    }
}

void Tables::background() {
    for (const auto& p : s.procs) {
        if (!p.tty) continue;
        const Proc* current = proc(p.ppid);
        for (int i = 0; i < maxWalk && current; ++i) {
            if (!terminalAncestors.insert(current->pid).second) break;
            current = proc(current->ppid);
        }
    }
    const std::string reason = "no CPU for " + Format::duration(config.limits.backgroundIdle);
    for (const auto& p : s.procs) {
        if (handled.contains(p.pid) || p.tty || regular.contains(p.pid) || !free(p)) continue;
        if (hasAppAncestor(p) || terminalAncestors.contains(p.pid)) continue;
        // A server answering requests is in use, however little CPU each answer takes.
        if (serving(p)) continue;
        // A script's or a make's work is done by its children.
        const auto used = treeCpu(p, config.limits.backgroundIdle);
        if (!used || *used >= 1.0) continue;
        const auto app = accessory.find(p.pid);
        if (app != accessory.end())
            plan.push_back(base(Rule::background, ActionKind::quitApp, p, app->second->name, reason, p.rss));
        else
            plan.push_back(base(Rule::background, ActionKind::stopProcess, p, p.name, reason, p.rss));
        handled.insert(p.pid);
    }
}

void Tables::cpuHogs() {
    const Limits& l = config.limits;
    for (const auto& p : s.procs) {
        if (handled.contains(p.pid) || regular.contains(p.pid) || !free(p)) continue;
        const auto used = activity.cpuUsed(p.pid, l.cpuHogWindow, now);
        if (!used) continue;
        const double share = *used / l.cpuHogWindow;
        if (!(l.cpuHogShare <= share)) continue;
        if (p.tty) {
            // Someone working in that terminal wants the heavy process.
            const auto idle = s.ttyIdle.find(*p.tty);
            if (idle != s.ttyIdle.end() ? idle->second < l.sessionIdle : l.sessionIdle > 0) continue;
        }
        const auto percent = static_cast<long long>(std::round(share * 100));
        plan.push_back(base(Rule::cpuHog, ActionKind::stopProcess, p, p.name,
                            std::to_string(percent) + "% CPU for " + Format::duration(l.cpuHogWindow),
                            p.rss));
    }
}

} // namespace

std::vector<Action> plan(const Snapshot& s, const Activity& activity, const Config& config) {
    Tables t(s, activity, config);
    t.apps();
    t.windows();
    t.browserWindows();
    t.tabs();
    t.sessions();
    t.devServers();
    t.background();
    t.cpuHogs();
    return std::move(t.plan);
}

} // namespace sweeply::Planner
