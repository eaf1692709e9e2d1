#include "WindowList.hpp"

namespace sweeply {

WindowList::Titles WindowList::remembered(const Titles& seen, const Titles& now,
                                          const std::set<std::uint32_t>& alive) {
    Titles out;
    for (const auto& table : {&now, &seen})
        for (const auto& [number, title] : *table)
            if (alive.contains(number)) out.emplace(number, title); // emplace keeps this call's title
    return out;
}

std::vector<WindowInfo> WindowList::join(const std::vector<ServerWindow>& list,
                                         const std::vector<RunningApp>& apps,
                                         const std::set<std::uint32_t>& appSeen, const Titles& titles,
                                         Titles& seen) {
    std::map<std::int32_t, const RunningApp*> regular;
    for (const auto& app : apps)
        if (app.policy == AppPolicy::regular)
            regular.emplace(app.pid, &app); // the first app with a pid counts

    std::set<std::uint32_t> alive;
    for (const auto& w : list) alive.insert(w.number);
    seen = remembered(seen, titles, alive);

    std::vector<WindowInfo> out;
    for (const auto& w : list) {
        if (!w.layer || *w.layer != 0) continue;
        if (w.alpha && !(*w.alpha > 0)) continue;
        if (!w.pid) continue;
        const auto app = regular.find(*w.pid);
        if (app == regular.end()) continue;
        if (!w.bounds || w.bounds->width < 100 || w.bounds->height < 60) continue;
        std::string title;
        if (auto it = seen.find(w.number); it != seen.end())
            title = it->second;
        else if (w.name)
            title = *w.name;
        out.push_back(WindowInfo{w.number, *w.pid, app->second->name.empty() ? "?" : app->second->name, title,
                                 appSeen.contains(w.number), w.bounds});
    }
    return out;
}

std::vector<WindowInfo> WindowList::current(const std::vector<RunningApp>& apps) {
    std::set<std::int32_t> asked;
    std::set<std::uint32_t> appSeen;
    Titles titles;
    for (const auto& app : apps) {
        if (app.policy != AppPolicy::regular || !asked.insert(app.pid).second) continue;
        const auto windows = server_.appWindows(app.pid);
        if (!windows) continue;
        for (const auto& w : *windows) {
            if (w.number == 0) continue;
            appSeen.insert(w.number);
            if (w.title) titles[w.number] = *w.title;
        }
    }
    return join(server_.windows(), apps, appSeen, titles, seen_);
}

} // namespace sweeply
