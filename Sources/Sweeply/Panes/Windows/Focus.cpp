#include "Panes/Windows/Focus.hpp"

#include <unistd.h>

#include <algorithm>

#include "Model/ProcOrigin.hpp"
#include "SpacesReader.hpp"
#include "WindowServer.hpp"

namespace sweeply {

Focus::Focus(WindowServer& server) : server_(server), self_(::getpid()) {}

void Focus::takeAlong(std::uint32_t desktop) {
    constexpr std::uint32_t everyDesktop = 0xFFFFFFFF;
    if (desktop == everyDesktop) return;
    for (const auto& w : server_.windows()) {
        if (w.pid != self_ || w.layer != 0) continue;
        const auto d = server_.desktops({w.number});
        if (!d) return;
        const auto on = std::find_if(d->of.begin(), d->of.end(), [&](const auto& e) { return e.first == w.number; });
        if (on != d->of.end() && (on->second == desktop || on->second == everyDesktop)) continue;
        server_.moveToDesktop(w.number, desktop);
    }
}

bool Focus::window(std::uint32_t id, std::int32_t pid) {
    // A window closed since the list was drawn is left alone.
    if (!present(id)) return false;
    if (pid != self_)
        if (const auto d = server_.desktops({id}); d && d->current)
            for (const auto& [window, desktop] : d->of)
                if (window == id && std::int64_t(desktop) != *d->current) takeAlong(desktop);
    const bool front = server_.canActivate() && server_.activate(id);
    // In every case, so a minimised window comes back even when the manager already activated it.
    server_.raise(id);
    if (front) return true;
    return app(pid);
}

bool Focus::present(std::uint32_t id) {
    if (!server_.trusted()) return true;
    const auto list = server_.windows();
    return std::any_of(list.begin(), list.end(), [&](const ServerWindow& w) { return w.number == id; });
}

bool Focus::app(std::int32_t pid) {
    if (pid <= 0 || !server_.canActivate()) return false;
    for (const auto& w : server_.windows()) // front to back
        if (w.pid == pid && w.layer == 0) return server_.activate(w.number);
    return false;
}

bool Focus::canSwitch() { return server_.canActivate(); }

bool Focus::space(std::int64_t spaceID) {
    const auto desktop = SpacesReader::desktopOf(spaceID);
    if (!desktop) return false;
    takeAlong(*desktop);
    return server_.switchDesktop(*desktop);
}

ProcLink ProcLink::of(const Proc& proc, const Snapshot& snapshot) {
    const auto regular = [&](std::int32_t pid) -> const RunningApp* {
        for (const auto& a : snapshot.apps)
            if (a.policy == AppPolicy::regular && a.pid == pid) return &a;
        return nullptr;
    };
    if (const auto* a = regular(proc.pid)) return app(a->pid, a->name);
    if (!proc.listenPorts.empty()) return toPort(proc.listenPorts.front());
    if (proc.tty) {
        if (const auto host = ProcOrigin::hostApp(proc, snapshot))
            if (const auto* a = regular(*host)) return app(a->pid, a->name);
    }
    return none();
}

} // namespace sweeply
