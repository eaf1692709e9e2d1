#pragma once
#include <functional>
// The pure half of the Browser tabs list: what is listed, in which order, what the next run does with
// each tab, which picks survive a redraw and what the bulk bar offers. Recomputed once per engine
// change or query change.
#include <QString>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Browser/KnownBrowsers.hpp"
#include "Engine/ManualPlanner.hpp"
#include "Kit/Selection.hpp"
#include "Kit/Theme.hpp"
#include "Model/Activity.hpp"
#include "Model/Usage.hpp"
#include "Records/Actions.hpp"
#include "Records/Snapshot.hpp"

namespace sweeply {

class Engine;
struct Config;

namespace BrowserTabsSection {

std::string displayName(const std::string& browser);

// The plan's tab and browser-window closes that the next run will carry out, in plan order.
std::vector<Action> tabActions(const std::vector<Action>& plan, const std::set<std::string>& skipped);
std::vector<BrowserTab> tabsOf(const Action&);
// Per tab key: why the next run closes it; the first action in plan order wins.
std::unordered_map<std::string, std::string> reasons(const std::vector<Action>& actions,
                                                     const std::set<std::string>& queuedIDs);
// Title or address contains the query (case-insensitive); everything matches an empty query.
bool matches(const BrowserTab&, const QString& query);
// Oldest viewed first; never-viewed tabs last; ties keep the snapshot's order.
std::vector<BrowserTab> ordered(std::vector<BrowserTab> tabs, const std::map<std::string, Date>& tabViewed);

struct Derived {
    std::vector<Action> tabActions;
    std::unordered_set<std::string> plannedKeys;
    std::unordered_map<std::string, std::string> reasons;
    std::vector<BrowserTab> all;
    std::vector<BrowserTab> listed;
    std::unordered_map<BrowserTab, std::string> refusals;
    std::vector<BrowserTab> pickable;
};
Derived derive(const Engine&, const QString& query);

// The LAST VIEWED text: "shown" for the active tab of the front window, else "<duration> ago" or "—".
std::string lastViewed(const BrowserTab&, const std::optional<Snapshot>&, const Activity&);

struct NextRun {
    std::string text;
    Tone tone = Tone::neutral;
    std::string help;
    bool operator==(const NextRun&) const = default;
};
NextRun nextRun(const BrowserTab&, const Derived&);

// The text shown for a tab where a name is needed: its title, else its address.
std::string name(const BrowserTab&);
std::string pickName(const Pick&);
// The list's text when no tab is read, by whether any browser is watched.
std::string emptyText(const Config&);
// Above the list while the latest answer of a watched browser was refused as too large; empty when none was.
std::string refusedText(const Config&, const std::function<bool(const std::string& browser)>& refused);
// Why each watched browser that runs shows no tab, one line each, in settings order; empty when none.
std::vector<std::string> unreadLines(const Snapshot&, const Config&, const BrowserLinkProbe& link);
// "3 of 12 tabs" beside the search field.
std::string searchCount(std::size_t listed, std::size_t all);
// The line under "Close N tabs now?".
std::string closeDetail(std::int64_t tabs);
std::string showFailedText(const BrowserTab&);

// After the pickable rows changed: picks follow their tab by key; the rest are dropped.
void upkeep(Picks<BrowserTab>& picks, const std::vector<BrowserTab>& pickable);
// The picks in listed order, so acting on them never depends on a set's order.
std::vector<BrowserTab> inOrder(const std::unordered_set<BrowserTab>& picked, const std::vector<BrowserTab>& listed);

struct BarPlan {
    std::vector<BrowserTab> notPlanned;
    std::vector<BrowserTab> queued;
    std::vector<Action> skippable;
    bool keepable = false;
};
// `picked` in listed order.
BarPlan barPlan(const std::vector<BrowserTab>& picked, const Derived&, const std::set<std::string>& queuedIDs,
                const std::optional<Snapshot>&);

// One line per running browser: configured ones first, then the planner's browsers in id order.
std::vector<std::string> usageLines(const Snapshot&, const std::map<std::int32_t, AppUsage>& usage,
                                    const std::vector<std::string>& browsers);
std::vector<std::string> usageBrowsers(const Config&);

} // namespace BrowserTabsSection
} // namespace sweeply
