#include "Engine/AskedApps.hpp"

namespace sweeply {

void AskedApps::asking(std::int32_t pid, const std::set<std::uint32_t>& windows) {
    auto [it, fresh] = apps_.try_emplace(pid);
    // An app asked again keeps the windows it had before the first question: one still open is ours.
    if (fresh) it->second.before = windows;
    it->second.answeredAt.reset();
}

void AskedApps::answered(std::int32_t pid, const std::set<std::string>& failed, Date at) {
    const auto it = apps_.find(pid);
    if (it == apps_.end()) return;
    auto& e = it->second;
    e.failed.insert(failed.begin(), failed.end());
    if (e.failed.empty()) {
        apps_.erase(it);
        return;
    }
    e.answeredAt = at;
    // Where the focus went with the answer: the app itself (the window manager handed it back) is still
    // the answer's doing.
    e.away = lastFocus_ != pid;
}

bool AskedApps::ours(std::int32_t pid, std::optional<std::uint32_t> window, Date at) {
    lastFocus_ = pid;
    for (auto& [other, e] : apps_)
        if (other != pid && e.answeredAt) e.away = true;
    const auto it = apps_.find(pid);
    if (it == apps_.end()) return false;
    auto& e = it->second;
    if (!e.answeredAt || secondsBetween(*e.answeredAt, at) <= settle) {
        if (window && !e.before.contains(*window)) e.prompts.insert(*window);
        return true;
    }
    if ((window && e.prompts.contains(*window)) || !e.away) return true;
    apps_.erase(it);
    return false;
}

std::set<std::string> AskedApps::failedKeys() const {
    std::set<std::string> out;
    for (const auto& [pid, e] : apps_) out.insert(e.failed.begin(), e.failed.end());
    return out;
}

void AskedApps::keepOnly(const std::set<std::int32_t>& running) {
    std::erase_if(apps_, [&](const auto& e) { return !running.contains(e.first); });
}

} // namespace sweeply
