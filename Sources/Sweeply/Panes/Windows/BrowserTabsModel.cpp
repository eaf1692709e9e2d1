#include "Panes/Windows/BrowserTabsModel.hpp"

#include "Browser/KnownBrowsers.hpp"

#include <algorithm>

#include "Engine/Engine.hpp"
#include "Engine/Planner.hpp"
#include "Kit/SearchField.hpp"
#include "Kit/ShownText.hpp"
#include "Model/Config.hpp"
#include "Model/Format.hpp"

namespace sweeply::BrowserTabsSection {

std::string displayName(const std::string& browser) {
    // A closed-tab log carried over from another system may name a browser that has no Linux build.
    if (isOtherSystemBrowser(browser)) return "Browser of another system";
    return browserDisplayName(browser);
}

std::vector<Action> tabActions(const std::vector<Action>& plan, const std::set<std::string>& skipped) {
    std::vector<Action> out;
    for (const auto& a : plan)
        if ((a.kind == ActionKind::closeTab || a.kind == ActionKind::closeBrowserWindow) && !skipped.contains(a.id()))
            out.push_back(a);
    return out;
}

std::vector<BrowserTab> tabsOf(const Action& a) {
    if (a.windowTabs) return *a.windowTabs;
    if (a.tab) return {*a.tab};
    return {};
}

std::unordered_map<std::string, std::string> reasons(const std::vector<Action>& actions,
                                                     const std::set<std::string>& queuedIDs) {
    std::unordered_map<std::string, std::string> out;
    for (const auto& a : actions) {
        const std::string why = queuedIDs.contains(a.id()) ? "You added this to the next run" : a.reason;
        for (const auto& t : tabsOf(a)) out.emplace(t.key(), why);
    }
    return out;
}

bool matches(const BrowserTab& tab, const QString& query) {
    if (query.isEmpty()) return true;
    return !SearchField::matches(QString::fromStdString(tab.title), query).isEmpty() ||
           !SearchField::matches(QString::fromStdString(tab.url), query).isEmpty();
}

std::vector<BrowserTab> ordered(std::vector<BrowserTab> tabs, const std::map<std::string, Date>& tabViewed) {
    const auto when = [&](const BrowserTab& t) {
        const auto it = tabViewed.find(t.key());
        return it == tabViewed.end() ? distantFuture() : it->second;
    };
    std::stable_sort(tabs.begin(), tabs.end(),
                     [&](const BrowserTab& a, const BrowserTab& b) { return when(a) < when(b); });
    return tabs;
}

Derived derive(const Engine& engine, const QString& query) {
    Derived d;
    const auto& snapshot = engine.snapshot();
    d.tabActions = tabActions(engine.plan(), engine.skipped());
    for (const auto& a : d.tabActions)
        for (const auto& t : tabsOf(a)) d.plannedKeys.insert(t.key());
    d.reasons = reasons(d.tabActions, engine.queuedIDs());
    if (snapshot) d.all = snapshot->tabs;
    std::vector<BrowserTab> found;
    for (const auto& t : d.all)
        if (matches(t, query)) found.push_back(t);
    d.listed = ordered(std::move(found), engine.activity().tabViewed);
    if (snapshot) {
        std::vector<std::pair<BrowserTab, Pick>> items;
        items.reserve(d.listed.size());
        for (const auto& t : d.listed) items.emplace_back(t, Pick::tab(t));
        d.refusals = ManualPlanner::refusals(items, *snapshot, engine.config(), engine.diskScan());
    }
    for (const auto& t : d.listed)
        if (!d.refusals.contains(t)) d.pickable.push_back(t);
    return d;
}

std::string lastViewed(const BrowserTab& tab, const std::optional<Snapshot>& snapshot, const Activity& activity) {
    if (tab.active && tab.front) return "shown";
    const auto it = activity.tabViewed.find(tab.key());
    if (it == activity.tabViewed.end() || !snapshot) return "—";
    return Format::duration(secondsBetween(it->second, snapshot->at)) + " ago";
}

NextRun nextRun(const BrowserTab& tab, const Derived& d) {
    if (auto it = d.refusals.find(tab); it != d.refusals.end()) return {it->second, Tone::keep, it->second};
    if (d.plannedKeys.contains(tab.key())) {
        const auto r = d.reasons.find(tab.key());
        return {"Close", Tone::close, r == d.reasons.end() ? std::string() : r->second};
    }
    return {"Keep", Tone::neutral, "The next run leaves this alone"};
}

std::string name(const BrowserTab& tab) { return shownText(tab.title.empty() ? tab.url : tab.title); }

std::string pickName(const Pick& pick) {
    if (const auto* t = std::get_if<Pick::Tab>(&pick.value)) return name(t->tab);
    return "a tab";
}

std::string emptyText(const Config& config) {
    if (config.browsers.empty()) return "No browser is watched. Turn one on in Settings › Browsers.";
    return "No tabs read. Sweeply never opens a browser that is not running. Reading tabs needs Sweeply's "
           "browser extension: Settings › Browsers shows whether each browser is connected and how to "
           "connect it.";
}

std::string closeDetail(std::int64_t tabs) {
    return tabs == 1 ? "Its address goes to Closed tabs for 30 days." : "Their addresses go to Closed tabs for 30 days.";
}

std::string refusedText(const Config& config, const std::function<bool(const std::string& browser)>& refused) {
    std::vector<std::string> names;
    for (const auto& id : config.browsers)
        if (refused && refused(id)) names.push_back(browserDisplayName(id));
    if (names.empty()) return {};
    std::string list = names.front();
    for (std::size_t i = 1; i < names.size(); ++i) list += (i + 1 == names.size() ? " and " : ", ") + names[i];
    return "The latest list of tabs from " + list + " was too large to read, so " +
           (names.size() == 1 ? "its tabs are" : "their tabs are") + " missing here.";
}

std::vector<std::string> unreadLines(const Snapshot& s, const Config& config, const BrowserLinkProbe& link) {
    std::vector<std::string> lines;
    std::set<std::string> seen;
    for (const auto& id : config.browsers) {
        if (!seen.insert(id).second || !link) continue;
        const bool running =
            std::any_of(s.apps.begin(), s.apps.end(), [&](const RunningApp& a) { return a.bundleID == id; });
        const bool tabs =
            std::any_of(s.tabs.begin(), s.tabs.end(), [&](const BrowserTab& t) { return t.browser == id; });
        if (!running || tabs) continue;
        const auto l = link(id);
        if (l.connected) continue;
        const std::string name = browserDisplayName(id);
        if (l.turnedOff)
            lines.push_back("No tabs from " + name + ": Sweeply's extension is turned off in it. " + l.step);
        else
            lines.push_back("No tabs from " + name + ": Sweeply's extension is not connected in it. " +
                            (l.step.empty() ? "Settings › Browsers shows how to connect it." : l.step));
    }
    return lines;
}

std::string searchCount(std::size_t listed, std::size_t all) {
    return std::to_string(listed) + " of " + plural(std::int64_t(all), "tab");
}

std::string showFailedText(const BrowserTab& tab) { return "Couldn't show " + name(tab) + ": it's no longer open"; }

void upkeep(Picks<BrowserTab>& picks, const std::vector<BrowserTab>& pickable) {
    std::unordered_set<std::string> keys;
    for (const auto& t : picks.picked) keys.insert(t.key());
    std::unordered_set<BrowserTab> kept;
    for (const auto& t : pickable)
        if (keys.contains(t.key())) kept.insert(t);
    picks.picked = std::move(kept);
    if (picks.anchor) {
        const auto key = picks.anchor->key();
        const auto it = std::find_if(pickable.begin(), pickable.end(), [&](const BrowserTab& t) { return t.key() == key; });
        picks.anchor = it == pickable.end() ? std::nullopt : std::optional(*it);
    }
}

std::vector<BrowserTab> inOrder(const std::unordered_set<BrowserTab>& picked, const std::vector<BrowserTab>& listed) {
    std::vector<BrowserTab> out;
    for (const auto& t : listed)
        if (picked.contains(t)) out.push_back(t);
    // Picks no longer listed (kept only until the next upkeep) follow in a fixed order.
    std::vector<BrowserTab> rest;
    for (const auto& t : picked)
        if (std::find(listed.begin(), listed.end(), t) == listed.end()) rest.push_back(t);
    std::sort(rest.begin(), rest.end(), [](const BrowserTab& a, const BrowserTab& b) { return a.key() < b.key(); });
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

BarPlan barPlan(const std::vector<BrowserTab>& picked, const Derived& d, const std::set<std::string>& queuedIDs,
                const std::optional<Snapshot>& snapshot) {
    BarPlan bar;
    std::unordered_set<std::string> pickedKeys, queuedKeys;
    for (const auto& t : picked) pickedKeys.insert(t.key());
    for (const auto& a : d.tabActions)
        if (queuedIDs.contains(a.id()))
            for (const auto& t : tabsOf(a)) queuedKeys.insert(t.key());
    for (const auto& t : picked) {
        if (!d.plannedKeys.contains(t.key())) bar.notPlanned.push_back(t);
        if (queuedKeys.contains(t.key())) bar.queued.push_back(t);
    }
    for (const auto& a : d.tabActions) {
        if (queuedIDs.contains(a.id())) continue;
        const auto tabs = tabsOf(a);
        if (std::any_of(tabs.begin(), tabs.end(), [&](const BrowserTab& t) { return pickedKeys.contains(t.key()); }))
            bar.skippable.push_back(a);
    }
    if (snapshot)
        bar.keepable = std::any_of(picked.begin(), picked.end(), [&](const BrowserTab& t) {
            return ManualPlanner::keepEntry(Pick::tab(t), *snapshot).has_value();
        });
    return bar;
}

std::vector<std::string> usageLines(const Snapshot& s, const std::map<std::int32_t, AppUsage>& usage,
                                    const std::vector<std::string>& browsers) {
    std::vector<std::string> lines;
    std::set<std::string> seen;
    for (const auto& id : browsers) {
        if (!seen.insert(id).second) continue;
        const auto app = std::find_if(s.apps.begin(), s.apps.end(),
                                      [&](const RunningApp& a) { return a.bundleID == id; });
        if (app == s.apps.end()) continue;
        const auto u = usage.find(app->pid);
        if (u == usage.end()) continue;
        std::string line = displayName(id) + ": ";
        if (u->second.cpu) line += Usage::cpuText(u->second.cpu) + " CPU · ";
        line += Format::bytes(u->second.memory);
        const auto tabs = std::count_if(s.tabs.begin(), s.tabs.end(), [&](const BrowserTab& t) { return t.browser == id; });
        if (tabs > 0) line += " for " + plural(tabs, "tab");
        lines.push_back(std::move(line));
    }
    return lines;
}

std::vector<std::string> usageBrowsers(const Config& config) {
    std::vector<std::string> out = config.browsers;
    const auto& planned = Planner::browsers(); // a std::set: already in ascending order
    out.insert(out.end(), planned.begin(), planned.end());
    return out;
}

} // namespace sweeply::BrowserTabsSection
