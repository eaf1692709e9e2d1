#include <gtest/gtest.h>

#include <deque>
#include <map>

#include "Kit/ActionRunner.hpp"

using namespace sweeply;

namespace {

// Waits are parked here and woken by the test, in any order.
struct ParkedSleep {
    struct Wait {
        double seconds;
        std::function<void()> then;
    };
    std::vector<Wait> waits;
    ActionRunner::Sleep fn() {
        return [this](double s, std::function<void()> then) { waits.push_back({s, std::move(then)}); };
    }
    void wake(std::size_t i) {
        auto then = std::move(waits.at(i).then);
        then();
    }
};

// Works that end when the test says so.
struct Works {
    std::vector<ActionRunner::Finish> pending;
    ActionRunner::Work work() {
        return [this](ActionRunner::Finish f) { pending.push_back(std::move(f)); };
    }
};

} // namespace

TEST(ActionRunnerPhases, followScriptsWithStaleWaits) {
    // Steps: "run" (expects it to start), "run-refused", "ok N"/"fail N" (finish work N),
    // "wake N" (end wait N). The phase after each step is checked.
    struct Step {
        std::string what;
        ActionPhase after;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<double> waits; // the seconds asked for, in order
    };
    using P = ActionPhase;
    const Case cases[] = {
        {"done holds 1.5 s", {{"run", P::running}, {"ok 0", P::done}, {"wake 0", P::idle}}, {1.5}},
        {"failed holds 2.5 s", {{"run", P::running}, {"fail 0", P::failed}, {"wake 0", P::idle}}, {2.5}},
        {"a press while running starts nothing",
         {{"run", P::running}, {"run-refused", P::running}, {"ok 0", P::done}},
         {1.5}},
        {"a run during the done face outlives the old wait",
         {{"run", P::running},
          {"ok 0", P::done},
          {"run", P::running},
          {"wake 0", P::running}, // stale: the new run keeps its phase
          {"fail 1", P::failed},
          {"wake 1", P::idle}},
         {1.5, 2.5}},
        {"a second finish of the same work is ignored",
         {{"run", P::running}, {"ok 0", P::done}, {"fail 0", P::done}, {"wake 0", P::idle}},
         {1.5}},
    };
    for (const auto& c : cases) {
        ParkedSleep sleep;
        Works works;
        std::vector<ActionOutcome> delivered;
        auto runner = ActionRunner::create(ActionPhase::idle, sleep.fn());
        for (const auto& step : c.steps) {
            const auto space = step.what.find(' ');
            const auto verb = step.what.substr(0, space);
            const std::size_t n = space == std::string::npos ? 0 : std::stoul(step.what.substr(space + 1));
            if (verb == "run")
                EXPECT_TRUE(runner->run(works.work(), [&](const ActionOutcome& o) { delivered.push_back(o); }))
                    << c.name;
            else if (verb == "run-refused")
                EXPECT_FALSE(runner->run(works.work(), nullptr)) << c.name;
            else if (verb == "ok")
                works.pending.at(n)(ActionOutcome::done("fine"));
            else if (verb == "fail")
                works.pending.at(n)(ActionOutcome::fail());
            else if (verb == "wake")
                sleep.wake(n);
            EXPECT_EQ(runner->phase(), step.after) << c.name << ": " << step.what;
        }
        std::vector<double> asked;
        for (const auto& w : sleep.waits) asked.push_back(w.seconds);
        EXPECT_EQ(asked, c.waits) << c.name;
        EXPECT_EQ(std::size_t(runner->generation()), works.pending.size()) << c.name;
    }
}

TEST(ActionRunnerPhases, anImmediateSleepEndsIdleAndTheOutcomeIsDeliveredBeforeTheWait) {
    std::vector<ActionPhase> atDelivery;
    std::shared_ptr<ActionRunner> runner;
    runner = ActionRunner::create(ActionPhase::idle, [](double, std::function<void()> then) { then(); });
    runner->run([](ActionRunner::Finish f) { f(ActionOutcome::fail("no")); },
                [&](const ActionOutcome&) { atDelivery.push_back(runner->phase()); });
    EXPECT_EQ(atDelivery, std::vector<ActionPhase>{ActionPhase::failed});
    EXPECT_EQ(runner->phase(), ActionPhase::idle);
}

TEST(ActionRunnerPhases, outlivesItsOwnerAndStillDelivers) {
    ParkedSleep sleep;
    Works works;
    bool delivered = false;
    std::weak_ptr<ActionRunner> weak;
    {
        auto runner = ActionRunner::create(ActionPhase::idle, sleep.fn());
        weak = runner;
        runner->run(works.work(), [&](const ActionOutcome&) { delivered = true; });
    } // the button is gone
    EXPECT_FALSE(weak.expired());
    works.pending[0](ActionOutcome::done());
    EXPECT_TRUE(delivered);
    sleep.wake(0);
    sleep.waits.clear();
    works.pending.clear();
    EXPECT_TRUE(weak.expired());
}

TEST(ActionRunnerInline, newerMessageKeepsItsFullTime) {
    ParkedSleep sleep;
    auto runner = ActionRunner::create(ActionPhase::idle, sleep.fn());
    int told = 0;
    runner->observers().observe("inline", [&] { ++told; });
    runner->showInline("first", false);
    runner->showInline("second", true);
    ASSERT_EQ(sleep.waits.size(), 2u);
    EXPECT_EQ(sleep.waits[0].seconds, 4);
    EXPECT_EQ(sleep.waits[1].seconds, 8);
    sleep.wake(0); // the first message's time is up, but it was replaced
    EXPECT_EQ(runner->inlineMessage(), (InlineMessage{"second", true}));
    sleep.wake(1);
    EXPECT_FALSE(runner->inlineMessage());
    EXPECT_EQ(told, 3);
}
