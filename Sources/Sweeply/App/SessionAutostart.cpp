#include "App/SessionAutostart.hpp"

#include <cstdlib>
#include <set>
#include <unordered_map>
#include <utility>

namespace sweeply {

namespace {
constexpr int maxWalk = 64; // steps up the process tree
}

std::string sessionDesktops(const SessionProcesses::Facts& f, const std::vector<Proc>& procs,
                            const ProcessTable& table, std::uint32_t user) {
    std::unordered_map<std::int32_t, const Proc*> byPid;
    for (const auto& p : procs) byPid.try_emplace(p.pid, &p);
    std::vector<std::int32_t> order;
    std::set<std::int32_t> seen;
    const auto add = [&](std::int32_t pid) {
        if (pid > 1 && pid != f.self && seen.insert(pid).second) order.push_back(pid);
    };
    for (const auto pid : f.panels) add(pid);
    if (f.windowManager) add(*f.windowManager);
    for (const auto pid : f.selectionOwners) add(pid);
    const auto direct = order;
    for (const auto start : direct) {
        auto it = byPid.find(start);
        for (int i = 0; i < maxWalk && it != byPid.end(); ++i) {
            add(it->second->ppid);
            it = byPid.find(it->second->ppid);
        }
    }
    for (const auto pid : order) {
        const auto it = byPid.find(pid);
        if (it == byPid.end() || it->second->uid != user) continue;
        if (auto name = table.environmentVariable(pid, "XDG_CURRENT_DESKTOP"); name && !name->empty())
            return std::move(*name);
    }
    return {};
}

SessionAutostart::SessionAutostart(std::string own, Load load)
    : own_(std::move(own)), load_(std::move(load)) {}

std::shared_ptr<SessionAutostart> SessionAutostart::forUser(const std::string& home) {
    const char* own = std::getenv("XDG_CURRENT_DESKTOP");
    return std::make_shared<SessionAutostart>(
        own ? own : "", [home](std::string_view desktops) { return DesktopAutostart::load(home, desktops); });
}

std::shared_ptr<const DesktopAutostart> SessionAutostart::get(const SessionProcesses::Facts& facts,
                                                              const std::vector<Proc>& procs,
                                                              const ProcessTable& table, std::uint32_t user) {
    std::lock_guard hold(lock_);
    if (entries_ && (!own_.empty() || !judged_->empty())) return entries_;
    auto desktops = own_.empty() ? sessionDesktops(facts, procs, table, user) : own_;
    if (!entries_ || desktops != *judged_) {
        entries_ = std::make_shared<const DesktopAutostart>(load_(desktops));
        judged_ = std::move(desktops);
    }
    return entries_;
}

std::optional<std::string> SessionAutostart::desktops() const {
    std::lock_guard hold(lock_);
    return judged_;
}

} // namespace sweeply
