#include "Model/BrowserWindows.hpp"

#include <algorithm>
#include <iterator>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>

namespace sweeply::BrowserWindows {

bool fits(std::string_view title, std::string_view name) {
    // Chromium-family titles go on after " - ", Firefox's after " — " (an em dash).
    static constexpr std::string_view separators[] = {" - ", " \xE2\x80\x94 "};
    const auto separated = [](std::string_view after) {
        return std::any_of(std::begin(separators), std::end(separators),
                           [&](std::string_view sep) { return after.starts_with(sep); });
    };
    if (title.empty() || name.empty()) return false;
    if (title == name) return true;
    if (title.starts_with(name) && separated(title.substr(name.size()))) return true;
    static constexpr std::string_view ellipsis = "\xE2\x80\xA6";
    const auto at = name.find(ellipsis);
    if (at == std::string_view::npos) return false;
    const auto head = name.substr(0, at);
    const auto tail = name.substr(at + ellipsis.size());
    if (head.empty() || tail.empty() || !title.starts_with(head)) return false;
    const auto rest = title.substr(head.size());
    if (rest.ends_with(tail)) return true;
    for (auto found = rest.find(tail); found != std::string_view::npos; found = rest.find(tail, found + 1))
        if (separated(rest.substr(found + tail.size()))) return true;
    return false;
}

namespace {

// Bucket key: the browser and the rounded frame. Doubles compare -0 equal to 0.
using Place = std::tuple<std::string, double, double, double, double>;

Place placeOf(const std::string& browser, const ScreenFrame& f) {
    const auto r = f.rounded();
    return {browser, r.x, r.y, r.width, r.height};
}

// The browser reports its window's outer bounds, the window list the client area inside the window
// manager's frame: the edges differ by the decorations, most at the top (the title bar).
constexpr double sideSlack = 32, topSlack = 80;

bool withinDecorations(const Place& client, const Place& outer) {
    const auto& [cb, cx, cy, cw, ch] = client;
    const auto& [ob, ox, oy, ow, oh] = outer;
    if (cb != ob) return false;
    const double dl = cx - ox, dt = cy - oy, dr = (ox + ow) - (cx + cw), db = (oy + oh) - (cy + ch);
    return dl >= 0 && dl <= sideSlack && dr >= 0 && dr <= sideSlack && db >= 0 && db <= sideSlack && dt >= 0 &&
           dt <= topSlack;
}

// A system window's bucket: its own place when a browser window has exactly that place, else the one
// browser place whose decorations it fits inside; with two such places it keeps its own and stays unpaired.
Place bucketOf(const Place& place, const std::set<Place>& browserPlaces) {
    if (browserPlaces.contains(place)) return place;
    const Place* near = nullptr;
    for (const auto& b : browserPlaces) {
        if (!withinDecorations(place, b)) continue;
        if (near) return place;
        near = &b;
    }
    return near ? *near : place;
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
    std::map<Place, std::vector<const BrowserWindow*>> own;
    for (const auto& b : browserWindows) own[placeOf(b.browser, b.frame)].push_back(&b);
    std::set<Place> browserPlaces;
    for (const auto& [place, list] : own) browserPlaces.insert(place);
    std::map<Place, std::vector<const WindowInfo*>> system;
    for (const auto& w : windows) {
        if (!w.frame) continue;
        const auto bundle = bundleOf.find(w.pid);
        if (bundle == bundleOf.end()) continue;
        const auto spaces = windowSpaces.find(w.id);
        if (spaces == windowSpaces.end() || spaces->second.empty()) continue;
        system[bucketOf(placeOf(bundle->second, *w.frame), browserPlaces)].push_back(&w);
    }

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
