#include "Model/SpaceRows.hpp"

#include <QString>
#include <algorithm>

namespace sweeply::Spaces {

namespace {
constexpr const char* dot = " \xC2\xB7 "; // " · "
} // namespace

const std::set<std::string>& makers() {
    static const std::set<std::string> words{"dell",   "lg",     "asus",     "samsung",   "benq",
                                             "hp",     "acer",   "aoc",      "viewsonic", "philips",
                                             "msi",    "lenovo", "gigabyte", "eizo",      "sony",
                                             "huawei", "xiaomi", "sceptre",  "planar"};
    return words;
}

std::string shortName(const std::string& name) {
    if (name.starts_with("Built-in")) return "Built-in";
    const auto start = name.find_first_not_of(' ');
    if (start != std::string::npos) {
        const auto space = name.find(' ', start);
        if (space != std::string::npos) {
            const std::string first = name.substr(start, space - start);
            const std::string rest = name.substr(space + 1);
            if (!rest.empty() && makers().contains(QString::fromStdString(first).toLower().toStdString()))
                return rest;
        }
    }
    return name;
}

std::vector<SpaceDisplay> displays(const std::vector<SpaceInfo>& spaces) {
    std::vector<const SpaceInfo*> firsts;
    for (const auto& s : spaces)
        if (std::none_of(firsts.begin(), firsts.end(), [&](auto* f) { return f->display == s.display; }))
            firsts.push_back(&s);

    std::vector<const SpaceInfo*> framed, unframed;
    for (auto* f : firsts) (f->displayFrame ? framed : unframed).push_back(f);
    // y grows upwards: the largest top edge is the topmost display.
    std::stable_sort(framed.begin(), framed.end(),
                     [](auto* a, auto* b) { return a->displayFrame->maxY() > b->displayFrame->maxY(); });
    std::vector<std::vector<const SpaceInfo*>> visualRows;
    for (auto* d : framed) {
        bool joins = false;
        if (!visualRows.empty()) {
            const auto& a = *visualRows.back().front()->displayFrame;
            const auto& b = *d->displayFrame;
            const double overlap = std::min(a.maxY(), b.maxY()) - std::max(a.minY(), b.minY());
            joins = overlap >= std::min(a.height, b.height) / 2;
        }
        if (joins)
            visualRows.back().push_back(d);
        else
            visualRows.push_back({d});
    }
    std::vector<const SpaceInfo*> order;
    for (auto& row : visualRows) {
        std::stable_sort(row.begin(), row.end(),
                         [](auto* a, auto* b) { return a->displayFrame->x < b->displayFrame->x; });
        order.insert(order.end(), row.begin(), row.end());
    }
    order.insert(order.end(), unframed.begin(), unframed.end());

    std::vector<SpaceDisplay> out;
    for (std::size_t i = 0; i < order.size(); ++i) {
        const std::string name = order[i]->displayName.value_or("Display " + std::to_string(i + 1));
        out.push_back({order[i]->display, name, shortName(name)});
    }
    return out;
}

std::vector<SpaceRow> rows(const std::vector<SpaceInfo>& spaces, const WindowSpaces& windowSpaces,
                           const std::vector<WindowInfo>& windows) {
    std::map<std::string, std::int64_t> desktopCount;
    std::vector<SpaceRow> made;
    for (const auto& s : spaces) {
        SpaceRow row{.id = s.id, .current = s.current, .display = s.display};
        bool allShared = true;
        for (const auto& w : windows) {
            const auto on = windowSpaces.find(w.id);
            if (on == windowSpaces.end() ||
                std::find(on->second.begin(), on->second.end(), s.id) == on->second.end())
                continue;
            row.windowIDs.push_back(w.id);
            if (std::find(row.apps.begin(), row.apps.end(), w.app) == row.apps.end())
                row.apps.push_back(w.app);
            allShared = allShared && on->second.size() >= 2;
        }
        row.windows = static_cast<std::int64_t>(row.windowIDs.size());
        if (s.type != 0) {
            row.label =
                row.apps.empty() ? "Full screen" : "Full screen" + std::string(dot) + row.apps.front();
            row.empty = false;
        } else {
            row.label = "Workspace " + std::to_string(++desktopCount[s.display]);
            row.empty = allShared;
        }
        made.push_back(std::move(row));
    }
    const auto order = displays(spaces);
    std::vector<SpaceRow> out;
    for (const auto& d : order)
        for (const auto& r : made)
            if (r.display == d.id) out.push_back(r);
    return out;
}

std::map<std::uint32_t, WindowSpaceLabel> windowLabels(const std::vector<SpaceRow>& rows,
                                                       const std::vector<SpaceDisplay>& displays,
                                                       const WindowSpaces& windowSpaces) {
    std::map<std::string, const SpaceDisplay*> byID;
    for (const auto& d : displays) byID.try_emplace(d.id, &d);
    std::map<std::int64_t, WindowSpaceLabel> labels;
    for (const auto& r : rows) {
        WindowSpaceLabel l{r.label, r.label};
        const auto d = byID.find(r.display);
        if (displays.size() >= 2 && d != byID.end()) {
            l.shortLabel = r.label + dot + d->second->shortName;
            l.full = r.label + dot + d->second->name;
        }
        labels.try_emplace(r.id, std::move(l));
    }
    std::map<std::uint32_t, WindowSpaceLabel> out;
    for (const auto& [window, ids] : windowSpaces) {
        if (ids.size() >= 2)
            out.emplace(window, WindowSpaceLabel{"All workspaces", "All workspaces"});
        else if (ids.size() == 1)
            if (auto l = labels.find(ids.front()); l != labels.end()) out.emplace(window, l->second);
    }
    return out;
}

std::vector<std::uint32_t> ownWindows(const SpaceRow& row, const WindowSpaces& windowSpaces) {
    std::vector<std::uint32_t> out;
    for (auto w : row.windowIDs)
        if (auto on = windowSpaces.find(w);
            on != windowSpaces.end() && on->second == std::vector<std::int64_t>{row.id})
            out.push_back(w);
    return out;
}

SpaceAction action(const SpaceRow& row, const WindowSpaces& windowSpaces,
                   const std::map<std::uint32_t, Date>& focused) {
    if (row.current) return SpaceAction::shown();
    const auto own = ownWindows(row, windowSpaces);
    if (own.empty()) return SpaceAction::missionControl();
    const auto when = [&](std::uint32_t w) {
        const auto f = focused.find(w);
        return f != focused.end() ? f->second : Date::min();
    };
    std::uint32_t best = own.front();
    for (auto w : own)
        if (when(w) > when(best)) best = w;
    return SpaceAction::goTo(best);
}

} // namespace sweeply::Spaces
