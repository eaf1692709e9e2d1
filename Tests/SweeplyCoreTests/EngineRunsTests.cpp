#include "EngineFixture.hpp"

using namespace sweeply;
using namespace sweeply::enginetest;

namespace {

// An editor in front whose windows are seen from 09:00; two hours later the ones seen then are idle.
class EngineRuns : public EngineTest {
  protected:
    static Snapshot office(Date when, std::vector<std::uint32_t> ids) {
        Snapshot s = desk(when);
        s.procs.pop_back();
        s.apps.pop_back();
        s.frontPID = 100;
        s.windows.clear();
        for (auto id : ids)
            s.windows.push_back(WindowInfo{
                .id = id, .pid = 100, .app = "Editor", .title = "doc " + std::to_string(id), .axSeen = true});
        return s;
    }
    void pastLearning() {
        Store{dir}.save(Config::fresh(clock - std::chrono::hours(48)), configFile);
        Store{dir}.save(ScheduleState{.lastWeeklyRun = clock - std::chrono::hours(1)}, scheduleFile);
    }
    // One tick a minute until the clock reaches `until`.
    void walk(Engine& e, Date until, const std::vector<std::uint32_t>& ids) {
        while (clock < until) {
            clock += std::chrono::minutes(1);
            e.tick(office(clock, ids));
        }
    }
    // Windows 11 and 12 seen from 09:00 to 11:00 with the schedule paused; the next slot is 11:15.
    std::shared_ptr<Engine> primed(bool live) {
        if (live) pastLearning();
        auto e = make();
        e->pause(std::nullopt);
        e->tick(office(clock, {11, 12}));
        walk(*e, clock + std::chrono::hours(2), {11, 12});
        e->resume();
        return e;
    }
    // Up to the minute before the next slot.
    void nearSlot(Engine& e, const std::vector<std::uint32_t>& ids) {
        walk(e, e.nextRunAt() - std::chrono::minutes(1), ids);
    }
    static std::vector<std::uint32_t> windowsOf(const std::vector<Action>& actions) {
        std::vector<std::uint32_t> out;
        for (const auto& a : actions) out.push_back(a.windowID.value_or(0));
        return out;
    }
    std::vector<std::uint32_t> acted() {
        std::lock_guard lock(recorder->mutex);
        std::vector<std::uint32_t> out;
        for (const auto& b : recorder->batches) {
            auto w = windowsOf(b);
            out.insert(out.end(), w.begin(), w.end());
        }
        return out;
    }
    static Action someAction() {
        return Action{.rule = Rule::window, .kind = ActionKind::closeWindow, .pid = 1, .windowID = 99};
    }
};

TEST_F(EngineRuns, eachModeOfAScheduledSlot) {
    enum class Setup { none, pause, busy, cancel };
    struct Case {
        const char* name;
        bool live;
        Setup setup;
        std::vector<std::uint32_t> open; // windows at the slot
        std::optional<RunMode> recorded;
        std::vector<std::string> results;
        std::vector<std::uint32_t> acted;
        bool held;
        bool skipsKept;
        bool queueKept;
    };
    const Case cases[] = {
        {"paused", true, Setup::pause, {11, 12, 13}, std::nullopt, {}, {}, false, true, true},
        {"live, run in progress", true, Setup::busy, {11, 12, 13}, std::nullopt, {}, {}, false, true, true},
        {"cancelled", true, Setup::cancel, {11, 12, 13}, RunMode::cancelled, {}, {}, false, false, true},
        {"learning",
         false,
         Setup::none,
         {11, 12, 13},
         RunMode::learning,
         {"would run", "would run"},
         {13},
         false,
         false,
         false},
        {"live, hold reason",
         true,
         Setup::none,
         {11, 12, 13},
         RunMode::held,
         {"held", "held"},
         {13},
         true,
         false,
         false},
        {"live, no hold reason",
         true,
         Setup::none,
         {11, 12, 13, 14, 15},
         RunMode::live,
         {"done", "done", "done"},
         {11, 12, 13},
         false,
         false,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir);
        recorder = std::make_shared<Recorder>();
        clock = at("2025-03-04T09:00:00Z");
        auto e = primed(c.live);
        e->queue({Pick::window(13)});
        nearSlot(*e, c.open);
        e->skip(someAction());
        std::mutex gate;
        if (c.setup == Setup::pause) e->pause(std::nullopt);
        if (c.setup == Setup::cancel) e->cancelNextRun();
        if (c.setup == Setup::busy) {
            gate.lock();
            recorder->block = [&gate] { std::lock_guard hold(gate); };
            ASSERT_TRUE(e->actNow({Pick::window(13)}, false, nullptr));
            ASSERT_TRUE(e->running());
        }
        const auto before = e->runs().size();
        walk(*e, e->nextRunAt(), c.open);
        if (c.setup == Setup::busy) {
            gate.unlock();
            settle(*e);
            recorder->batches.clear();
        }
        settle(*e);
        std::vector<RunRecord> added(e->runs().begin(), e->runs().end() - before);
        if (c.setup == Setup::busy) added.erase(added.begin()); // the run that was in progress
        if (!c.recorded) {
            EXPECT_TRUE(added.empty());
        } else {
            ASSERT_FALSE(added.empty());
            const auto& slot = added.back(); // the slot's record comes before any queued run's
            EXPECT_EQ(slot.mode, *c.recorded);
            std::vector<std::string> texts;
            for (const auto& r : slot.actions) texts.push_back(r.result);
            EXPECT_EQ(texts, c.results);
            for (const auto& r : slot.actions) EXPECT_FALSE(r.action.tab);
        }
        auto got = acted();
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, c.acted);
        EXPECT_EQ(e->held().has_value(), c.held);
        if (c.held) {
            EXPECT_EQ(windowsOf(e->held()->actions), (std::vector<std::uint32_t>{11, 12}));
        }
        EXPECT_EQ(e->skipped().contains(someAction().id()), c.skipsKept);
        EXPECT_EQ(e->queued().empty(), !c.queueKept);
        if (!c.queueKept) {
            EXPECT_TRUE(e->queuedIDs().empty());
        }
        EXPECT_GT(e->nextRunAt(), clock);
    }
}

// Started as root, the planner sees root's and the system's processes: every run only records, and
// neither a slot, a queued pick, Run now nor Act now reaches the executor.
TEST_F(EngineRuns, asRootEveryRunOnlyRecords) {
    struct Case {
        std::optional<std::uint32_t> uid;
        RunMode recorded;
        std::vector<std::uint32_t> acted;
    };
    const Case cases[] = {
        {0, RunMode::learning, {}},
        {501, RunMode::live, {11, 12, 13}},
        {std::nullopt, RunMode::live, {11, 12, 13}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uid ? std::to_string(*c.uid) : "none");
        fs::remove_all(dir);
        recorder = std::make_shared<Recorder>();
        clock = at("2025-03-04T09:00:00Z");
        uid = c.uid;
        auto e = primed(true);
        EXPECT_EQ(e->asRoot(), c.uid == 0u);
        e->queue({Pick::window(13)});
        nearSlot(*e, {11, 12, 13, 14, 15});
        walk(*e, e->nextRunAt(), {11, 12, 13, 14, 15});
        settle(*e);
        ASSERT_FALSE(e->runs().empty());
        EXPECT_EQ(e->runs().front().mode, c.recorded);
        auto got = acted();
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, c.acted);
        if (c.uid == 0u) {
            for (const auto& r : e->runs().front().actions) EXPECT_EQ(r.result, "would run");
            EXPECT_EQ(e->actNow({Pick::window(14)}, false, nullptr), std::nullopt);
            std::optional<std::vector<RunRecord>> manual;
            e->runNow([&](const std::vector<RunRecord>& added) { manual = added; });
            settle(*e);
            ASSERT_TRUE(manual && manual->size() == 1u);
            EXPECT_EQ(manual->front().mode, RunMode::learning);
            EXPECT_TRUE(acted().empty());
        }
    }
}

TEST_F(EngineRuns, aCancelledSlotKeepsSkipsOfQueuedPicksOnly) {
    auto e = primed(true);
    nearSlot(*e, {11, 12, 13});
    e->queue({Pick::window(13)});
    const auto queuedAction = e->plan().back();
    e->skip(queuedAction);
    e->skip(e->plan().front());
    e->cancelNextRun();
    const Date slot = e->nextRunAt();
    walk(*e, slot, {11, 12, 13});
    EXPECT_EQ(e->skipped(), std::set<std::string>{queuedAction.id()});
    EXPECT_EQ(e->schedule().cancelledRunAt, std::nullopt);
    e->waitForSaves();
    EXPECT_EQ(savedSchedule().cancelledRunAt, std::nullopt);
    EXPECT_EQ(e->runs().front().mode, RunMode::cancelled);
    EXPECT_EQ(e->runs().front().at, clock);
    EXPECT_EQ(e->plan().size(), 3u) << "the plan stays for the next slot";
}

TEST_F(EngineRuns, aCancelInsideAPauseIsUsedUp) {
    auto e = primed(true);
    e->cancelNextRun();
    e->pause(std::nullopt);
    walk(*e, e->nextRunAt(), {11, 12});
    EXPECT_EQ(e->schedule().cancelledRunAt, std::nullopt);
    EXPECT_EQ(runLog().size(), 0u);
    EXPECT_EQ(e->schedule().pausedUntil, distantFuture());
}

TEST_F(EngineRuns, heldRunsWaitForTheUser) {
    auto e = primed(true);
    walk(*e, e->nextRunAt(), {11, 12, 13});
    ASSERT_TRUE(e->held());
    EXPECT_EQ(e->held()->reason, "would close 2 of 3 open windows");
    EXPECT_TRUE(acted().empty());

    // Discarding drops it and records nothing.
    const auto records = runLog().size();
    e->discardHeld();
    EXPECT_FALSE(e->held());
    EXPECT_EQ(runLog().size(), records);

    // The next slot holds again; confirming acts on what is still planned, not skipped and untouched.
    walk(*e, e->nextRunAt(), {11, 12, 13});
    ASSERT_TRUE(e->held());
    e->skip(e->plan()[1]); // window 12
    std::vector<ActionResult> got;
    bool called = false;
    clock += std::chrono::seconds(20);
    e->confirmHeld([&](const std::vector<ActionResult>& r) {
        got = r;
        called = true;
    });
    EXPECT_FALSE(e->held());
    settle(*e);
    ASSERT_TRUE(called);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].action.windowID, 11u);
    EXPECT_EQ(e->runs().front().mode, RunMode::live);
    EXPECT_EQ(e->runs().front().at, clock);

    // Without a held run, confirming does nothing and never answers.
    called = false;
    e->confirmHeld([&](const std::vector<ActionResult>&) { called = true; });
    queue->drain();
    EXPECT_FALSE(called);
}

TEST_F(EngineRuns, aLaterRunWithoutHoldClearsTheHeldOne) {
    auto e = primed(true);
    walk(*e, e->nextRunAt(), {11, 12, 13});
    ASSERT_TRUE(e->held());
    walk(*e, e->nextRunAt(), {11, 12, 13, 14, 15, 16});
    settle(*e);
    EXPECT_FALSE(e->held());
}

TEST_F(EngineRuns, runNowReportsItsRecords) {
    struct Case {
        const char* name;
        bool live;
        bool pausedAndCancelled;
        std::vector<RunMode> modes;
        std::vector<std::uint32_t> acted;
    };
    const Case cases[] = {
        {"live", true, false, {RunMode::live}, {11, 12}},
        {"live while paused and cancelled", true, true, {RunMode::live}, {11, 12}},
        {"learning with a queued pick", false, false, {RunMode::learning, RunMode::live}, {13}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir);
        recorder = std::make_shared<Recorder>();
        clock = at("2025-03-04T09:00:00Z");
        auto e = primed(c.live);
        nearSlot(*e, {11, 12, 13, 14, 15});
        if (!c.live) e->queue({Pick::window(13)});
        if (c.pausedAndCancelled) {
            e->pause(std::nullopt);
            e->cancelNextRun();
        }
        std::optional<std::vector<RunRecord>> report;
        e->runNow([&](const std::vector<RunRecord>& r) { report = r; });
        settle(*e);
        ASSERT_TRUE(report);
        std::vector<RunMode> modes;
        for (const auto& r : *report) modes.push_back(r.mode);
        EXPECT_EQ(modes, c.modes);
        auto got = acted();
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, c.acted);
        if (c.pausedAndCancelled) {
            EXPECT_TRUE(e->paused());
            EXPECT_TRUE(e->nextRunCancelled());
        }
    }
}

TEST_F(EngineRuns, runNowDuringARunAnswersEmptyAtOnce) {
    auto e = primed(true);
    nearSlot(*e, {11, 12, 13});
    std::mutex gate;
    gate.lock();
    recorder->block = [&gate] { std::lock_guard hold(gate); };
    ASSERT_TRUE(e->actNow({Pick::window(13)}, false, nullptr));
    std::optional<std::vector<RunRecord>> report;
    e->runNow([&](const std::vector<RunRecord>& r) { report = r; });
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->empty());
    gate.unlock();
    settle(*e);
}

TEST_F(EngineRuns, aManualRunLeavesOutWhatWasJustFocused) {
    auto e = primed(true);
    nearSlot(*e, {11, 12, 13});
    ASSERT_EQ(windowsOf(e->plan()), (std::vector<std::uint32_t>{11, 12}));
    e->noteFocus(100, 11, true); // the editor came forward: none of its windows is touched
    e->runNow(nullptr);
    settle(*e);
    EXPECT_TRUE(acted().empty());
    EXPECT_EQ(e->runs().front().mode, RunMode::live);
}

TEST_F(EngineRuns, scheduleControlsWriteTheSchedule) {
    auto e = make();
    e->cancelNextRun();
    e->waitForSaves();
    EXPECT_EQ(savedSchedule().cancelledRunAt, e->nextRunAt());
    e->undoCancel();
    e->waitForSaves();
    EXPECT_EQ(savedSchedule().cancelledRunAt, std::nullopt);
    const Date past = clock - std::chrono::hours(1);
    e->pause(past);
    e->waitForSaves();
    EXPECT_EQ(savedSchedule().pausedUntil, past);
    e->tick(office(clock, {11}));
    EXPECT_EQ(e->schedule().pausedUntil, std::nullopt) << "a pause already over ends with the next tick";
    e->waitForSaves();
    EXPECT_EQ(savedSchedule().pausedUntil, std::nullopt);
}

} // namespace
