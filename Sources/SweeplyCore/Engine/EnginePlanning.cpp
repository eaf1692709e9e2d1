#include <algorithm>
#include <unordered_set>

#include "Base/Json.hpp"
#include "Disk/DiskPlanner.hpp"
#include "Engine/Engine.hpp"
#include "Engine/Planner.hpp"

namespace sweeply {

std::vector<Action> Engine::rawPlan(const Snapshot& snapshot, const Config& config) const {
    auto actions = Planner::plan(snapshot, *activity_, config);
    keepShellsOfOpenTerminals(actions, snapshot);
    const bool weekly = Schedule::weeklyDue(snapshot.at, schedule_.lastWeeklyRun, calendar_);
    auto disk = DiskPlanner::plan(diskScan_, config, weekly);
    actions.insert(actions.end(), std::make_move_iterator(disk.begin()), std::make_move_iterator(disk.end()));
    return actions;
}

bool Engine::weeklyPlanned(Date at) const {
    return diskScan_ && Schedule::weeklyDue(at, schedule_.lastWeeklyRun, calendar_);
}

std::vector<Action> Engine::withQueue(std::vector<Action> actions, const Snapshot& snapshot) {
    if (queued_.empty()) {
        assign(queuedIDs_, {}, "queuedIDs");
        return actions;
    }
    const std::vector<Pick> picks(queued_.begin(), queued_.end());
    auto picked = ManualPlanner::actions(picks, snapshot, config_, diskScan_, false);
    std::set<std::string> ids;
    for (const auto& a : picked.actions) ids.insert(a.id());
    assign(queuedIDs_, ids, "queuedIDs");
    std::unordered_set<std::string> planned;
    for (const auto& a : actions) planned.insert(a.id());
    for (auto& a : picked.actions)
        if (!planned.contains(a.id())) actions.push_back(std::move(a));
    return actions;
}

void Engine::replan(const Snapshot& snapshot) {
    planIncludesWeekly_ = weeklyPlanned(snapshot.at);
    auto actions = rawPlan(snapshot, config_);
    std::erase_if(actions, [&](const Action& a) { return memory_.blocks(a); });
    assign(plan_, withQueue(std::move(actions), snapshot), "plan");
}

std::vector<Action> Engine::untouched(const std::vector<Action>& actions) const {
    std::vector<Action> out;
    for (const auto& a : actions) {
        const bool windowFree = !a.windowID || !focus_.windows.contains(*a.windowID);
        const bool appFree = a.kind == ActionKind::stopProcess || !focus_.apps.contains(a.pid);
        if (windowFree && appFree) out.push_back(a);
    }
    return out;
}

} // namespace sweeply
