#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include "Base/Json.hpp"
#include "Engine/Engine.hpp"
#include "Model/StoreWriter.hpp"

namespace sweeply {

namespace {
constexpr std::int64_t saveEvery = 10;
constexpr std::int64_t pruneEvery = 1440; // a day of one-minute ticks
constexpr double month = 2592000;
} // namespace

void Engine::tick() {
    tick(sample_());
}

void Engine::tick(const Snapshot& snapshot) {
    if (diskRun_ && diskRun_->pausedUntil && now_() >= *diskRun_->pausedUntil) {
        pauseRanOut_ = true;
        stopDisk(onStopped_);
    }

    const double horizon = std::max(config_.limits.cpuHorizon(), config_.usageAlerts.appCPUWindow + 120);
    {
        if (!asked_.empty()) {
            std::set<std::int32_t> running;
            for (const auto& p : snapshot.procs) running.insert(p.pid);
            asked_.keepOnly(running);
        }
        // A question of an app we asked to quit or close, in front, is not the user in that app.
        std::optional<Snapshot> unfocused;
        if (snapshot.frontPID && asked_.ours(*snapshot.frontPID, snapshot.focusedWindow, snapshot.at)) {
            unfocused = snapshot;
            unfocused->frontPID.reset();
            unfocused->focusedWindow.reset();
        }
        const Snapshot& seen = unfocused ? *unfocused : snapshot;
        std::shared_ptr<Activity> last = std::move(activity_);
        // Only a record no save still holds may give up its histories.
        const bool sole = last.use_count() == 1;
        std::atomic_thread_fence(std::memory_order_acquire); // the writer's reads happened before its release
        activity_ = std::make_shared<Activity>(sole ? std::move(*last).updated(seen, focus_, horizon)
                                                    : std::as_const(*last).updated(seen, focus_, horizon));
        observers_.notify("activity");
    }
    focus_ = FocusLog{};
    setSnapshot(snapshot);
    const Snapshot& s = *snapshot_;

    auto evaluated = UsageWatch::evaluate(s, *activity_, config_, usageWatch_, calendar_);
    if (!(evaluated.state == usageWatch_)) {
        // The time of the evaluation moves every tick; alone it is written with the periodic save and on
        // the way out, not with a file rewrite and sync every minute.
        auto clockOnly = evaluated.state;
        clockOnly.lastEvaluated = usageWatch_.lastEvaluated;
        const bool changed = !(clockOnly == usageWatch_);
        assign(usageWatch_, std::move(evaluated.state), "usageWatch");
        if (changed) writer_->saveValue(usageWatch_, usageWatchFile);
    }
    if (!evaluated.alerts.empty() && onUsageAlert) onUsageAlert(evaluated.alerts);

    {
        auto memory = memory_;
        memory.observe(s);
        if (assign(memory_, std::move(memory), "memory")) saveMemory();
    }

    auto raw = rawPlan(s, config_);
    {
        std::set<std::string> keys;
        for (const auto& a : raw) keys.insert(Memory::itemKey(a));
        if (!asked_.empty()) keys.merge(asked_.failedKeys());
        // Failures of disk rules wait for the first scan before they can be judged.
        if (!diskScan_)
            for (const auto& [key, count] : memory_.failures)
                if (key.rfind("cleanDisk:", 0) == 0) keys.insert(key);
        auto memory = memory_;
        memory.forget(keys);
        if (assign(memory_, std::move(memory), "memory")) saveMemory();
    }

    planIncludesWeekly_ = weeklyPlanned(s.at);
    std::erase_if(raw, [&](const Action& a) { return memory_.blocks(a); });
    assign(plan_, withQueue(std::move(raw), s), "plan");

    if (s.at >= nextRunAt_) {
        run(nextRunAt_, s.at);
        assign(nextRunAt_, Schedule::next(s.at, config_.scheduleMinutes, Calendar::system()), "nextRunAt");
    }

    if (schedule_.pausedUntil && *schedule_.pausedUntil <= s.at) {
        auto schedule = schedule_;
        schedule.pausedUntil.reset();
        assign(schedule_, std::move(schedule), "schedule");
        saveSchedule();
    }

    ++ticks_;
    if (ticks_ % saveEvery == 0) save();
    if (ticks_ % pruneEvery == 0) {
        const Date cutOff = addSeconds(s.at, -month);
        pruneLogs(cutOff);
        auto tabs = closedTabs_;
        std::erase_if(tabs, [&](const ClosedTab& c) { return c.at < cutOff; });
        assign(closedTabs_, std::move(tabs), "closedTabs");
        std::set<std::string> planned;
        for (const auto& a : plan_) planned.insert(a.id());
        auto pending = pendingLogs_;
        std::erase_if(pending, [&](const auto& entry) { return !planned.contains(entry.first); });
        assign(pendingLogs_, std::move(pending), "pendingLogs");
    }
}

void Engine::noteFocus(std::int32_t pid, std::optional<std::uint32_t> window, bool active) {
    const Date t = now_();
    if (!asked_.ours(pid, window, t)) focus_.note(pid, window, t);
    std::optional<Date> boot;
    std::optional<std::int32_t> session;
    if (snapshot_) {
        boot = snapshot_->boot;
        session = snapshot_->session;
    }
    screenClock_ = screenClock_.noted(window, t, active, boot, session, calendar_);
    const auto minutes = [](const ScreenTime& st, std::uint32_t w) { return std::trunc(st.seconds(w) / 60); };
    const bool same = screenClock_.day == screenTime_.day &&
                      screenClock_.windows.size() == screenTime_.windows.size() &&
                      (!window || minutes(screenClock_, *window) == minutes(screenTime_, *window));
    if (!same) assign(screenTime_, screenClock_, "screenTime");
}

} // namespace sweeply
