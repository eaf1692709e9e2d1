#include <unordered_set>

#include "Base/Json.hpp"
#include "Engine/Engine.hpp"
#include "Engine/Planner.hpp"
#include "Model/Safety.hpp"

namespace sweeply {

namespace {
// What a run that did not act keeps of an action: no tabs and no item lists.
ActionResult notActed(const Action& action, const char* text) {
    Action a = action;
    if (a.disk) a.disk->items.clear();
    a.tab.reset();
    a.windowTabs.reset();
    return {std::move(a), text, std::nullopt, std::nullopt};
}

std::vector<ActionResult> notActed(const std::vector<Action>& actions, const char* text) {
    std::vector<ActionResult> out;
    out.reserve(actions.size());
    for (const auto& a : actions) out.push_back(notActed(a, text));
    return out;
}
} // namespace

void Engine::run(std::optional<Date> slot, Date at) {
    const RunMode mode = slot ? Schedule::mode(*slot, schedule_, config_.learningUntil)
                              : (at < config_.learningUntil ? RunMode::learning : RunMode::live);
    if (slot && schedule_.cancelledRunAt == slot) {
        auto schedule = schedule_;
        schedule.cancelledRunAt.reset();
        assign(schedule_, std::move(schedule), "schedule");
        saveSchedule();
    }
    if (mode == RunMode::paused) return;
    if (mode == RunMode::live && execute_ && currentRun_) return;

    std::vector<Action> queuedActs, scheduledActs;
    for (const auto& a : plan_) {
        const auto id = a.id();
        if (skipped_.contains(id)) continue;
        if (queuedIDs_.contains(id))
            queuedActs.push_back(a);
        else if (!memory_.blocks(a))
            scheduledActs.push_back(a);
    }
    if (!slot) scheduledActs = untouched(scheduledActs);

    const bool goesAhead = mode != RunMode::cancelled && execute_ && !currentRun_;
    if (goesAhead) {
        assign(skipped_, {}, "skipped");
    } else {
        auto kept = skipped_;
        std::erase_if(kept, [&](const std::string& id) { return !queuedIDs_.contains(id); });
        assign(skipped_, std::move(kept), "skipped");
    }

    if (mode == RunMode::cancelled) {
        record(RunMode::cancelled, {}, at);
        return;
    }

    if (mode == RunMode::live && execute_) {
        std::unordered_set<std::int32_t> browserPIDs, quitPIDs;
        std::vector<WindowInfo> windows;
        std::vector<BrowserTab> tabs;
        if (snapshot_) {
            const auto& browsers = Planner::browsers();
            for (const auto& app : snapshot_->apps)
                if (app.bundleID && browsers.contains(*app.bundleID)) browserPIDs.insert(app.pid);
            for (const auto& a : scheduledActs)
                if (a.kind == ActionKind::quitApp) quitPIDs.insert(a.pid);
            for (const auto& w : snapshot_->windows)
                if (!browserPIDs.contains(w.pid) || quitPIDs.contains(w.pid)) windows.push_back(w);
            const std::unordered_set<std::string> enabled(config_.browsers.begin(), config_.browsers.end());
            for (const auto& t : snapshot_->tabs)
                if (enabled.contains(t.browser)) tabs.push_back(t);
        }
        const auto reason = Safety::holdReason(scheduledActs, windows, tabs, memory_.known);
        if (!reason) {
            assign(held_, std::optional<HeldRun>(), "held");
            if (planIncludesWeekly_) markWeeklyRun(snapshot_ ? snapshot_->at : at);
            auto all = scheduledActs;
            all.insert(all.end(), queuedActs.begin(), queuedActs.end());
            act(std::move(all), at, false, slot.has_value(), nullptr);
        } else {
            assign(held_,
                   std::optional<HeldRun>(HeldRun{
                       .at = at, .reason = *reason, .actions = scheduledActs, .weekly = planIncludesWeekly_}),
                   "held");
            record(RunMode::held, notActed(scheduledActs, "held"), at);
            if (!queuedActs.empty()) act(queuedActs, at, true, false, nullptr);
        }
    } else {
        record(RunMode::learning, notActed(scheduledActs, "would run"), at);
        if (!goesAhead) return;
        if (!queuedActs.empty()) act(queuedActs, at, true, false, nullptr);
    }

    if (!queued_.empty()) {
        assign(queued_, {}, "queued");
        if (snapshot_) replan(*snapshot_);
    }
}

void Engine::runNow(RecordsDone done) {
    std::unordered_set<std::string> before;
    for (const auto& r : runs_) before.insert(r.id);
    const bool wasRunning = currentRun_ != nullptr;
    const Date t = now_();
    run(std::nullopt, t);

    std::weak_ptr<Engine> weak = weak_from_this();
    auto report = [weak, before = std::move(before), t, done = std::move(done)] {
        std::vector<RunRecord> added;
        if (auto engine = weak.lock()) {
            for (auto it = engine->runs_.rbegin(); it != engine->runs_.rend(); ++it)
                if (!before.contains(it->id) && it->at == t) added.push_back(*it);
        }
        if (done) done(added);
    };
    if (!wasRunning && currentRun_)
        currentRun_->whenDone.push_back(std::move(report));
    else
        report();
}

void Engine::cancelNextRun() {
    auto schedule = schedule_;
    schedule.cancelledRunAt = nextRunAt_;
    assign(schedule_, std::move(schedule), "schedule");
    saveSchedule();
}

void Engine::undoCancel() {
    auto schedule = schedule_;
    schedule.cancelledRunAt.reset();
    assign(schedule_, std::move(schedule), "schedule");
    saveSchedule();
}

void Engine::pause(std::optional<Date> until) {
    auto schedule = schedule_;
    schedule.pausedUntil = until.value_or(distantFuture());
    assign(schedule_, std::move(schedule), "schedule");
    saveSchedule();
}

void Engine::resume() {
    auto schedule = schedule_;
    schedule.pausedUntil.reset();
    assign(schedule_, std::move(schedule), "schedule");
    saveSchedule();
}

} // namespace sweeply
