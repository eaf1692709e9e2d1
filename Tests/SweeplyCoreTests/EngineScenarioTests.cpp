#include <future>

#include "EngineFixture.hpp"

using namespace sweeply;
using namespace sweeply::enginetest;

namespace {

// A day and a bit of one-minute samples: an editor in front whose windows 11 and 12 are never looked
// at, while the user keeps windows 13 to 15 in use.
class EngineScenario : public EngineTest {
  protected:
    std::shared_ptr<Engine> e;
    std::vector<std::uint32_t> open = {11, 12, 13, 14, 15};

    Snapshot sample() const {
        Snapshot s = desk(clock);
        s.procs.pop_back();
        s.apps.pop_back();
        s.frontPID = 100;
        s.windows.clear();
        for (auto id : open)
            s.windows.push_back(WindowInfo{
                .id = id, .pid = 100, .app = "Editor", .title = "doc " + std::to_string(id), .axSeen = true});
        return s;
    }
    void minute() {
        clock += std::chrono::minutes(1);
        for (std::uint32_t w : {13u, 14u, 15u})
            if (std::find(open.begin(), open.end(), w) != open.end()) e->noteFocus(100, w, true);
        e->tick(sample());
    }
    void until(Date when) {
        while (clock < when) minute();
    }
    std::vector<RunRecord> logSince(Date from) const {
        std::vector<RunRecord> out;
        for (auto& r : runLog())
            if (r.at >= from) out.push_back(r);
        return out;
    }
    std::size_t actedBatches() {
        std::lock_guard lock(recorder->mutex);
        return recorder->batches.size();
    }
};

TEST_F(EngineScenario, aDayOfSamples) {
    const Date t0 = at("2025-03-04T06:00:00Z");
    clock = t0;
    // A record that turns thirty days old during the day.
    const RunRecord old{.id = newUuid(),
                        .at = t0 - std::chrono::hours(24 * 30) + std::chrono::minutes(30),
                        .mode = RunMode::live};
    Store{dir}.appendLines(std::vector<RunRecord>{old}, runLogFile);
    e = make();
    ASSERT_EQ(e->config().learningUntil, t0 + std::chrono::hours(24));

    // Saves come with the tenth tick.
    e->tick(sample());
    for (int i = 2; i <= 9; ++i) minute();
    e->waitForSaves();
    EXPECT_FALSE(fs::exists(file(activityFile)));
    minute();
    e->waitForSaves();
    EXPECT_TRUE(fs::exists(file(activityFile)));
    EXPECT_TRUE(fs::exists(file(screenTimeFile)));

    // Learning: every slot records what it would do and nothing is acted on.
    until(t0 + std::chrono::hours(3));
    auto learned = logSince(t0);
    ASSERT_EQ(learned.size(), 12u); // 06:15 … 09:00
    for (const auto& r : learned) EXPECT_EQ(r.mode, RunMode::learning);
    std::vector<std::string> last;
    for (const auto& a : learned.back().actions) last.push_back(a.result);
    EXPECT_EQ(last, (std::vector<std::string>{"would run", "would run"}));
    EXPECT_EQ(actedBatches(), 0u);

    // A pause with an end records nothing until it ends; so does one without, until resumed.
    e->pause(t0 + std::chrono::hours(4));
    until(t0 + std::chrono::hours(4) - std::chrono::minutes(1));
    EXPECT_EQ(logSince(t0 + std::chrono::hours(3) + std::chrono::seconds(1)).size(), 0u);
    minute(); // 10:00: the slot runs, then the pause is over
    EXPECT_EQ(logSince(t0 + std::chrono::hours(4)).size(), 1u);
    EXPECT_FALSE(e->schedule().pausedUntil);
    e->pause(std::nullopt);
    until(t0 + std::chrono::hours(5));
    EXPECT_EQ(logSince(t0 + std::chrono::hours(4) + std::chrono::seconds(1)).size(), 0u);
    e->resume();
    until(t0 + std::chrono::hours(5) + std::chrono::minutes(15));
    EXPECT_EQ(logSince(t0 + std::chrono::hours(5)).size(), 1u);

    // The 1440th tick prunes the logs to thirty days.
    until(t0 + std::chrono::minutes(1438));
    EXPECT_EQ(runLog().front().id, old.id);
    minute();
    EXPECT_NE(runLog().front().id, old.id);
    EXPECT_EQ(actedBatches(), 0u);

    // Learning is over at the next slot: the run acts and logs.
    until(t0 + std::chrono::hours(24));
    settle(*e);
    ASSERT_EQ(actedBatches(), 1u);
    EXPECT_EQ(e->runs().front().mode, RunMode::live);
    EXPECT_EQ(e->runs().front().actions.size(), 2u);

    // A run that would close most windows waits for the user.
    open = {11, 12, 13};
    until(e->nextRunAt());
    ASSERT_TRUE(e->held());
    EXPECT_EQ(e->runs().front().mode, RunMode::held);
    EXPECT_EQ(actedBatches(), 1u);
    std::vector<ActionResult> confirmed;
    e->confirmHeld([&](const std::vector<ActionResult>& r) { confirmed = r; });
    settle(*e);
    EXPECT_EQ(confirmed.size(), 2u);
    EXPECT_EQ(actedBatches(), 2u);
    open = {11, 12, 13, 14, 15};

    // Six hours asleep: one run for the stale slot, then the grid goes on from the sample's time.
    until(e->nextRunAt() - std::chrono::minutes(1));
    const auto before = runLog().size();
    clock += std::chrono::hours(6);
    e->tick(sample());
    settle(*e);
    EXPECT_EQ(runLog().size(), before + 1);
    EXPECT_EQ(runLog().back().at, clock);
    const auto sinceEpoch = clock.time_since_epoch();
    const auto quarter = std::chrono::duration_cast<Date::duration>(std::chrono::minutes(15));
    EXPECT_EQ(e->nextRunAt(), Date(sinceEpoch - sinceEpoch % quarter + quarter));

    // A cleanup paused and forgotten is stopped by the first tick 600 s later.
    const std::string home = (dir / "home").string();
    e->updateDisk(
        DiskScan{.at = clock,
                 .home = home,
                 .rules = {{DiskRule::logs, DiskRuleScan::make({{home + "/Logs/x", home + "/Logs", 10}})}}});
    std::promise<void> pausedNow;
    auto paused = pausedNow.get_future().share();
    auto disk = control;
    recorder->block = [paused, disk] {
        paused.wait();
        disk->proceed(); // holds while paused; lets go when stopped
    };
    recorder->fallback = [](const Action& a) {
        return a.kind == ActionKind::cleanDisk ? Outcome::stopped() : Outcome::done();
    };
    until(e->nextRunAt());
    ASSERT_TRUE(e->running());
    std::vector<ActionResult> heard;
    e->pauseDisk([&](const std::vector<ActionResult>& r) { heard = r; });
    pausedNow.set_value();
    const Date pausedAt = clock;
    while (e->diskRun() && !e->diskRun()->stopping) {
        minute();
        ASSERT_LE(clock, pausedAt + std::chrono::minutes(11));
    }
    EXPECT_EQ(clock, pausedAt + std::chrono::minutes(10));
    settle(*e);
    const auto cleanup = std::find_if(heard.begin(), heard.end(),
                                      [](const ActionResult& r) { return r.action.disk.has_value(); });
    ASSERT_NE(cleanup, heard.end());
    EXPECT_EQ(cleanup->result, "skipped: stopped");
    EXPECT_EQ(cleanup->note, "pause ran out");
    EXPECT_FALSE(e->diskRun());
}

} // namespace
