#include "Model/SessionProcesses.hpp"

#include <algorithm>
#include <unordered_map>

namespace sweeply::SessionProcesses {
namespace {

constexpr int maxWalk = 64; // steps up the process tree

bool startsWith(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

bool endsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

} // namespace

bool displayServerName(std::string_view name) {
    constexpr std::string_view names[] = {"Xvfb",  "Xvnc", "Xtigervnc", "Xephyr",
                                          "Xnest", "Xdummy", "Xorg",    "Xwayland"};
    return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

bool userServiceUnit(const Proc& p) {
    if (!p.cgroup) return false;
    const std::string_view g = *p.cgroup;
    const std::string manager = "/user@" + std::to_string(p.uid) + ".service/";
    const auto at = g.find(manager);
    if (at == std::string_view::npos) return false;
    const auto inside = g.substr(at + manager.size());
    // The innermost unit decides: a scope inside a service's slice is still something the user started.
    const auto last = inside.substr(inside.rfind('/') == std::string_view::npos ? 0 : inside.rfind('/') + 1);
    return endsWith(last, ".service");
}

// The tray's host: whoever owns it draws the panel or bar the tray items show in, whatever else it is.
bool trayWatcherName(std::string_view name) {
    return name == "org.kde.StatusNotifierWatcher" || name == "org.freedesktop.StatusNotifierWatcher";
}

bool appOwnedBusName(std::string_view name) {
    constexpr std::string_view families[] = {"org.mpris.MediaPlayer2.", "org.kde.StatusNotifierItem-",
                                             "org.freedesktop.StatusNotifierItem-"};
    if (startsWith(name, ":")) return true; // a unique name: every client has one
    return std::any_of(std::begin(families), std::end(families),
                       [&](std::string_view f) { return startsWith(name, f); });
}

std::map<std::int32_t, std::string> classify(const std::vector<Proc>& procs, const Facts& f, std::uint32_t me,
                                             const std::set<std::int32_t>& apps) {
    std::unordered_map<std::int32_t, const Proc*> byPid;
    for (const auto& p : procs) byPid.try_emplace(p.pid, &p);
    std::map<std::int32_t, std::string> out;
    // The first reason found stands: the display before services, services before launchers.
    const auto mark = [&](std::int32_t pid, std::string_view reason) {
        const auto it = byPid.find(pid);
        if (it == byPid.end() || it->second->uid != me) return;
        out.try_emplace(pid, reason);
    };

    for (const auto& p : procs)
        if (f.displayListeners.contains(p.pid) || displayServerName(p.name)) mark(p.pid, servesDisplay);

    for (const auto pid : f.selectionOwners) mark(pid, desktopService);
    for (const auto pid : f.panels) mark(pid, desktopService);
    for (const auto& [name, pid] : f.busNames)
        if (trayWatcherName(name) || (!appOwnedBusName(name) && !apps.contains(pid)))
            mark(pid, desktopService);
    if (f.busDaemon) mark(*f.busDaemon, desktopService);
    for (const auto& p : procs)
        if (userServiceUnit(p)) mark(p.pid, desktopService);
    for (const auto pid : f.autostarted) mark(pid, startsWithDesktop);

    // What a desktop component started and let go (a double fork leaves it with parent pid 1) has lost its
    // ancestry, but not its session: the one the desktop's window manager, panels and bus run in, which a
    // terminal's job (the terminal's session) or a setsid job (a session of its own) does not share. A
    // worker that left its session still names the socket of the process it works for.
    const auto letGo = [&](const Proc& p) {
        return p.pid > 1 && p.uid == me && p.ppid <= 1 && !p.tty && !apps.contains(p.pid) &&
               !out.contains(p.pid);
    };
    // Session 0 is one led from outside this pid namespace: unknown, so shared by unrelated processes.
    // Not every selection owner: a tray or clipboard manager may have been started from a terminal.
    std::set<std::int32_t> cores(f.panels.begin(), f.panels.end());
    if (f.windowManager) cores.insert(*f.windowManager);
    if (f.busDaemon) cores.insert(*f.busDaemon);
    std::set<std::int32_t> sessions;
    for (const auto pid : cores)
        if (const auto it = byPid.find(pid);
            it != byPid.end() && it->second->uid == me && it->second->session > 0)
            sessions.insert(*it->second->session);
    for (const auto& p : procs)
        if (letGo(p) && p.session && sessions.contains(*p.session)) mark(p.pid, desktopService);

    // What those started is theirs too (a panel's plugins, the agents a session manager starts), unless it
    // is an app the user opened through them or runs on a terminal (a shell, and what it runs, are the
    // user's). The launchers below are left out: what started this app started other things as well.
    std::set<std::int32_t> roots;
    for (const auto& [pid, reason] : out) roots.insert(pid);
    std::unordered_map<std::int32_t, bool> desktops; // pid -> descends from a root, as found so far
    const auto descends = [&](const Proc& p) {
        std::vector<std::int32_t> path;
        const Proc* at = &p;
        bool found = false;
        for (int i = 0; i < maxWalk; ++i) {
            if (const auto known = desktops.find(at->pid); known != desktops.end()) {
                found = known->second;
                break;
            }
            if (at->uid != me || at->tty || (apps.contains(at->pid) && !roots.contains(at->pid))) break;
            path.push_back(at->pid);
            // Init adopts every orphan: even when it is the user's (a container's, a namespace's first
            // process), what it adopted did not come from it.
            if (at->ppid > 1 && roots.contains(at->ppid)) {
                found = true;
                break;
            }
            const auto up = byPid.find(at->ppid);
            if (at->ppid <= 1 || up == byPid.end()) break;
            at = up->second;
        }
        for (const auto pid : path) desktops[pid] = found;
        return found;
    };

    // Whatever started this app, the window manager or the session bus launched the session: stopping
    // it takes the rest down (or leaves its daemons orphaned).
    std::vector<std::int32_t> starts{f.self};
    if (f.windowManager) starts.push_back(*f.windowManager);
    if (f.busDaemon) starts.push_back(*f.busDaemon);
    for (const auto start : starts) {
        const auto from = byPid.find(start);
        if (from == byPid.end()) continue;
        std::int32_t pid = from->second->ppid;
        for (int i = 0; i < maxWalk && pid > 1; ++i) {
            const auto it = byPid.find(pid);
            if (it == byPid.end() || it->second->uid != me) break;
            mark(pid, sessionLauncher);
            pid = it->second->ppid;
        }
    }
    // A launcher that daemonized into a session of its own (kdeinit) is known by the desktop's component it
    // started, which stopping it would take along; like the launchers above, not what else it started.
    std::vector<std::int32_t> parents;
    for (const auto& [pid, reason] : out)
        if (const auto it = byPid.find(pid); it != byPid.end() && reason == desktopService)
            parents.push_back(it->second->ppid);
    for (const auto parent : parents)
        if (const auto it = byPid.find(parent); it != byPid.end() && letGo(*it->second))
            mark(parent, sessionLauncher);
    for (const auto& p : procs)
        if (!roots.contains(p.pid) && descends(p)) mark(p.pid, desktopService);
    for (const auto& [worker, served] : f.workers)
        if (const auto it = byPid.find(worker);
            it != byPid.end() && letGo(*it->second) && out.contains(served))
            mark(worker, desktopService);
    return out;
}

bool isReason(std::string_view reason) {
    return reason == servesDisplay || reason == desktopService || reason == sessionLauncher ||
           reason == startsWithDesktop;
}

} // namespace sweeply::SessionProcesses
