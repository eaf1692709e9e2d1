#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "Engine/SystemActions.hpp"
#include "Model/RunLog.hpp"

using namespace sweeply;

namespace {

// Implements only the three required operations. The first action (pid 1) lasts until `callsBesideFirst`
// calls have been made, or 10 s when the others wait for it, however slowly the machine starts threads.
class Recorder : public SystemActions {
  public:
    std::atomic<int> calls{0};
    int callsBesideFirst = 0;
    std::atomic<int> callsWhileFirstRan{0};

    Outcome answer(const Action& a, Outcome o) {
        ++calls;
        if (a.pid == 1) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (calls < callsBesideFirst && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            callsWhileFirstRan = calls.load();
        }
        return o;
    }
    Outcome closeWindow(const Action& a) override { return answer(a, Outcome::undoable("reopen it")); }
    Outcome quitApp(const Action& a) override {
        if (a.pid == 7) { // measured what it freed
            auto o = Outcome::done();
            o.memory = 4096;
            return answer(a, o);
        }
        return answer(a, Outcome::needsYou("has unsaved changes"));
    }
    Outcome stopProcess(const Action& a) override {
        if (a.pid == 666) throw std::runtime_error("broken promise");
        return answer(a, Outcome{"done", std::nullopt, "signal 15"});
    }
};

Action act(ActionKind kind, std::int32_t pid) {
    return Action{.kind = kind, .pid = pid, .target = std::to_string(pid)};
}

} // namespace

TEST(OutcomeTexts, prefixesAreExact) {
    EXPECT_EQ(Outcome::needsYou("has unsaved changes").result, "needs you: has unsaved changes");
    EXPECT_EQ(Outcome::skipped("").result, "skipped: ");
    EXPECT_EQ(Outcome::failed("x").result, "failed: x");
    EXPECT_EQ(Outcome::undoable(std::nullopt), Outcome::done());
    EXPECT_EQ(Outcome::stopped().result, "skipped: stopped");
}

TEST(ExecutorRun, oneResultPerActionInInputOrderRunningTogether) {
    Recorder system;
    system.callsBesideFirst = 4;
    EXPECT_TRUE(Executor::run({}, system).empty());
    EXPECT_EQ(system.calls, 0);

    const std::vector<Action> actions{act(ActionKind::closeWindow, 1), act(ActionKind::quitApp, 2),
                                      act(ActionKind::stopProcess, 3), act(ActionKind::stopProcess, 3),
                                      act(ActionKind::closeTab, 4),    act(ActionKind::closeBrowserWindow, 5),
                                      act(ActionKind::cleanDisk, 6),   act(ActionKind::stopProcess, 666)};
    const auto results = Executor::run(actions, system);
    ASSERT_EQ(results.size(), actions.size());
    const std::vector<std::string> texts{"done",
                                         "needs you: has unsaved changes",
                                         "done",
                                         "done",
                                         "skipped: tabs not supported",
                                         "skipped: browser windows not supported",
                                         "skipped: disk cleanup not supported",
                                         "failed: no result"};
    for (std::size_t i = 0; i < actions.size(); ++i) {
        EXPECT_EQ(results[i].action, actions[i]);
        EXPECT_EQ(results[i].result, texts[i]) << i;
    }
    EXPECT_EQ(results[0].undo, "reopen it");
    EXPECT_EQ(results[2].note, "signal 15");
    EXPECT_EQ(results[4].undo, std::nullopt);
    EXPECT_EQ(system.calls, 4);       // both equal stops ran; the defaults call nothing
    EXPECT_EQ(system.callsWhileFirstRan, 4); // the first action did not hold back the others
}

// A measured figure replaces the planned one in the result; without one the planned figure stays.
TEST(ExecutorRun, measuredMemoryReplacesThePlannedFigure) {
    Recorder system;
    auto planned = act(ActionKind::quitApp, 7);
    planned.memory = 100;
    auto unmeasured = act(ActionKind::closeWindow, 8);
    unmeasured.memory = 100;
    const auto results = Executor::run({planned, unmeasured}, system);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].action.memory, 4096u);
    EXPECT_EQ(results[1].action.memory, 100u);
}
