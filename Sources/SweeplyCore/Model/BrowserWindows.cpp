#include "Model/BrowserWindows.hpp"

#include <algorithm>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>

namespace sweeply::BrowserWindows {

bool fits(std::string_view title, std::string_view name) {
    if (title.empty() || name.empty()) return false;
    if (title == name) return true;
    if (title.starts_with(name) && title.substr(name.size()).starts_with(" - ")) return true;
    static constexpr std::string_view ellipsis = "\xE2\x80\xA6";
    const auto at = name.find(ellipsis);
    if (at == std::string_view::npos) return false;
    const auto head = name.substr(0, at);
    const auto tail = name.substr(at + ellipsis.size());
    if (head.empty() || tail.empty() || !title.starts_with(head)) return false;
    const auto rest = title.substr(head.size());
    if (rest.ends_with(tail)) return true;
    return rest.find(std::string(tail) + " - ") != std::string_view::npos;
}

namespace {

// Bucket key: the browser and the rounded frame. Doubles compare -0 equal to 0.
using Place = std::tuple<std::string, double, double, double, double>;

Place placeOf(const std::string& browser, const ScreenFrame& f) {
    const auto r = f.rounded();
    return {browser, r.x, r.y, r.width, r.height};
}

} // namespace

std::map<std::uint32_t, BrowserWindow>
match(const std::vector<WindowInfo>& windows, const std::vector<RunningApp>& apps,
      const std::map<std::uint32_t, std::vector<std::int64_t>>& windowSpaces,
      const std::vector<BrowserWindow>& browserWindows, const std::vector<BrowserTab>& tabs) {
    // 1. Only browsers running once: with two copies no window can be told whose it is.
    std::unordered_map<std::string, int> bundleCount;
    for (const auto& a : apps)
        if (a.bundleID) ++bundleCount[*a.bundleID];
    std::unordered_map<std::int32_t, std::string> bundleOf;
    for (const auto& a : apps)
        if (a.bundleID && bundleCount[*a.bundleID] == 1) bundleOf.try_emplace(a.pid, *a.bundleID);

    // 2. URL list per browser window, by tab index.
    std::unordered_map<std::string, std::vector<const BrowserTab*>> tabsOf;
    for (const auto& t : tabs) tabsOf[browserWindowKey(t.browser, t.windowID)].push_back(&t);
    std::unordered_map<std::string, std::vector<std::string>> urlsOf;
    for (auto& [key, list] : tabsOf) {
        std::stable_sort(list.begin(), list.end(), [](auto* a, auto* b) { return a->index < b->index; });
        auto& urls = urlsOf[key];
        for (auto* t : list) urls.push_back(t->url);
    }

    // 3. and 4. Buckets of system and browser windows by place.
    std::map<Place, std::vector<const WindowInfo*>> system;
    for (const auto& w : windows) {
        if (!w.frame) continue;
        const auto bundle = bundleOf.find(w.pid);
        if (bundle == bundleOf.end()) continue;
        const auto spaces = windowSpaces.find(w.id);
        if (spaces == windowSpaces.end() || spaces->second.empty()) continue;
        system[placeOf(bundle->second, *w.frame)].push_back(&w);
    }
    std::map<Place, std::vector<const BrowserWindow*>> own;
    for (const auto& b : browserWindows) own[placeOf(b.browser, b.frame)].push_back(&b);

    std::vector<std::pair<std::uint32_t, const BrowserWindow*>> pairs;
    for (const auto& [place, B] : own) {
        const auto found = system.find(place);
        static const std::vector<const WindowInfo*> none;
        const auto& S = found == system.end() ? none : found->second;

        if (S.size() == 1 && B.size() == 1 && (S[0]->title.empty() || fits(S[0]->title, B[0]->name))) {
            pairs.emplace_back(S[0]->id, B[0]);
            continue;
        }
        std::vector<std::string> names;
        for (auto* b : B)
            if (std::find(names.begin(), names.end(), b->name) == names.end()) names.push_back(b->name);
        const auto isVoid = [&](const WindowInfo* s) {
            int n = 0;
            for (const auto& name : names) n += fits(s->title, name) ? 1 : 0;
            return n >= 2;
        };
        for (const auto& name : names) {
            std::vector<const BrowserWindow*> group;
            for (auto* b : B)
                if (b->name == name) group.push_back(b);
            std::vector<const WindowInfo*> candidates;
            for (auto* s : S)
                if (fits(s->title, name)) candidates.push_back(s);
            if (candidates.size() != group.size()) continue;
            if (std::any_of(candidates.begin(), candidates.end(), isVoid)) continue;
            if (candidates.size() >= 2) {
                // Interchangeable windows only: same tabs, same Spaces, same title.
                bool alike = true;
                const std::vector<std::string>* firstUrls = nullptr;
                for (auto* b : group) {
                    const auto u = urlsOf.find(browserWindowKey(b->browser, b->windowID));
                    if (u == urlsOf.end()) {
                        alike = false;
                        break;
                    }
                    if (!firstUrls)
                        firstUrls = &u->second;
                    else if (*firstUrls != u->second)
                        alike = false;
                }
                for (auto* c : candidates)
                    alike = alike && windowSpaces.at(c->id) == windowSpaces.at(candidates[0]->id) &&
                            c->title == candidates[0]->title;
                if (!alike) continue;
            }
            for (std::size_t i = 0; i < group.size(); ++i) pairs.emplace_back(candidates[i]->id, group[i]);
        }
    }

    // 6. A window number or browser window in two pairs drops every pair involved.
    std::map<std::uint32_t, int> screenUses;
    std::map<std::string, int> ownUses;
    for (const auto& [screen, b] : pairs) {
        ++screenUses[screen];
        ++ownUses[browserWindowKey(b->browser, b->windowID)];
    }
    std::map<std::uint32_t, BrowserWindow> out;
    for (const auto& [screen, b] : pairs)
        if (screenUses[screen] == 1 && ownUses[browserWindowKey(b->browser, b->windowID)] == 1)
            out.emplace(screen, *b);
    return out;
}

} // namespace sweeply::BrowserWindows
