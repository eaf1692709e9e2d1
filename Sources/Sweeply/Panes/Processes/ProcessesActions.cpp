#include "Panes/Processes/ProcessesActions.hpp"

#include <algorithm>

#include "Engine/Engine.hpp"
#include "Kit/Toast.hpp"
#include "Panes/Processes/ProcessesModel.hpp"

namespace sweeply {

ProcessesActions::ProcessesActions(std::shared_ptr<Engine> engine, std::shared_ptr<Toaster> toaster)
    : engine_(std::move(engine)), toaster_(std::move(toaster)) {}

void ProcessesActions::notify() {
    if (changed) changed();
}

std::optional<Date> ProcessesActions::startedOf(std::int32_t pid) const {
    const auto it = started_.find(pid);
    return it == started_.end() ? std::nullopt : it->second;
}

void ProcessesActions::toggle(std::int32_t pid, bool on, bool shift, const ProcessesModel& model) {
    picks.toggle(pid, on, shift, model.pickOrder);
    prune(model);
    notify();
}

void ProcessesActions::selectPlanned(const ProcessesModel& model) {
    picks.selectPlanned(model.plannedPicks);
    prune(model);
    notify();
}

void ProcessesActions::prune(const ProcessesModel& model) {
    const std::unordered_set<std::int32_t> order(model.pickOrder.begin(), model.pickOrder.end());
    std::erase_if(picks.picked, [&](std::int32_t pid) {
        if (!order.contains(pid)) return true;
        const auto now = model.started.find(pid);
        const auto seen = started_.find(pid);
        // A pid that a new process took over is not the row the user picked.
        return seen != started_.end() && now != model.started.end() && seen->second != now->second;
    });
    std::erase_if(started_, [&](const auto& kv) { return !picks.picked.contains(kv.first); });
    for (const auto pid : picks.picked) {
        const auto now = model.started.find(pid);
        if (now != model.started.end()) started_.try_emplace(pid, now->second);
    }
}

void ProcessesActions::filterChanged() {
    picks.picked.clear();
    started_.clear();
    expanded.clear();
    notify();
}

void ProcessesActions::toggleExpanded(std::int32_t pid) {
    if (!expanded.erase(pid)) expanded.insert(pid);
    notify();
}

std::vector<std::int32_t> ProcessesActions::pickedAscending() const {
    std::vector<std::int32_t> out(picks.picked.begin(), picks.picked.end());
    std::sort(out.begin(), out.end());
    return out;
}

std::optional<BulkBarState> ProcessesActions::bar(const std::vector<Action>& planned) {
    if (picks.picked.empty()) return std::nullopt;
    std::vector<Action> skippable;
    for (const auto& a : planned)
        if (picks.picked.contains(a.pid)) skippable.push_back(a);

    const auto& snapshot = engine_->snapshot();
    const bool keepable =
        snapshot && std::any_of(picks.picked.begin(), picks.picked.end(), [&](std::int32_t pid) {
            return ManualPlanner::keepEntry(Pick::process(pid), *snapshot).has_value();
        });

    BulkBarState state;
    state.count = std::int64_t(picks.picked.size());
    state.busy = engine_->running();
    state.actions.push_back({.title = "Stop now", .primary = true, .enabled = true, .run = [this] {
                                 confirmStop = true;
                                 notify();
                             }});
    state.actions.push_back({.title = "Always keep",
                             .primary = false,
                             .enabled = keepable,
                             .help = "Adds the programs to the Allowlist: Sweeply never stops them",
                             .run = [this] { alwaysKeep(); }});
    if (!skippable.empty())
        state.actions.push_back({.title = "Skip " + std::to_string(skippable.size()) + " at next run",
                                 .primary = false,
                                 .enabled = true,
                                 .help = "Only the next run leaves these alone; later runs judge them again",
                                 .run = [this, skippable] { skip(skippable); }});
    state.clear = [this] {
        picks.picked.clear();
        started_.clear();
        notify();
    };
    return state;
}

void ProcessesActions::stopNow() {
    confirmStop = false;
    std::vector<Pick> list;
    for (const auto pid : pickedAscending()) list.push_back(Pick::process(pid, startedOf(pid)));
    // The name is looked up when the run ends, in the sample current then.
    std::weak_ptr<Engine> weak = engine_;
    ActNowTexts texts{.doing = "Stopping",
                      .verb = "Stopped",
                      .noun = "process",
                      .nouns = "processes",
                      .tabs = false,
                      .name = [weak](const Pick& pick) -> std::string {
                          const auto* p = std::get_if<Pick::Process>(&pick.value);
                          const auto engine = weak.lock();
                          if (!p || !engine || !engine->snapshot()) return "a process";
                          for (const auto& proc : engine->snapshot()->procs)
                              if (proc.pid == p->pid) return proc.name;
                          return "a process";
                      }};
    if (actNow(*engine_, list, texts, toaster_)) {
        picks.picked.clear();
        started_.clear();
    }
    notify();
}

void ProcessesActions::keepPicked() {
    std::vector<Pick> list;
    for (const auto pid : pickedAscending()) list.push_back(Pick::process(pid));
    const int n = engine_->keep(list);
    toaster_->setCurrent(Toast::make(
        n == 0 ? "Already always kept" : "Always keeping " + plural(n, "program"), false));
    picks.picked.clear();
    started_.clear();
    confirmKeep.clear();
    notify();
}

void ProcessesActions::alwaysKeep() {
    const auto& snapshot = engine_->snapshot();
    if (!snapshot) return;
    auto shared = ProcessesView::sharedKeeps(picks.picked, *snapshot);
    if (shared.empty()) return keepPicked();
    confirmKeep = std::move(shared);
    notify();
}

void ProcessesActions::skip(std::vector<Action> skippable) {
    for (const auto& a : skippable) engine_->skip(a);
    toaster_->setCurrent(Toast::make("Skipping " + std::to_string(skippable.size()) + " at the next run", false));
    picks.picked.clear();
    started_.clear();
    notify();
}

} // namespace sweeply
