#include "Panes/Windows/Focus.hpp"

#include <algorithm>

#include "Model/ProcOrigin.hpp"
#include "SpacesReader.hpp"
#include "WindowServer.hpp"

namespace sweeply {

bool Focus::window(std::uint32_t id, std::int32_t pid) {
    // A window closed since the list was drawn is left alone.
    if (!present(id)) return false;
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
    return desktop && server_.switchDesktop(*desktop);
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
