#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Kit/Toast.hpp"
#include "Model/Activity.hpp"
#include "Panes/Processes/ProcessesActions.hpp"
#include "Panes/Processes/ProcessesModel.hpp"
#include "ProcessesFixture.hpp"

using namespace sweeply;
using namespace sweeply::processestest;

namespace {

class ProcessesActionsTest : public ::testing::Test {
  protected:
    EngineRig rig;
    std::shared_ptr<Toaster> toaster = std::make_shared<Toaster>();
    std::unique_ptr<ProcessesActions> actions;
    std::vector<std::string> toasts;

    void SetUp() override {
        rig.make();
        rig.engine->tick(sample());
        rig.queue->drain();
        actions = std::make_unique<ProcessesActions>(rig.engine, toaster);
        toaster->observers().observe("current", [this] {
            if (toaster->current()) toasts.push_back(toaster->current()->text);
        });
    }
    ProcessesModel model(const std::optional<Snapshot>& s) {
        const std::vector<Action> plan;
        const std::set<std::string> skipped;
        return ProcessesModel::build(
            {s, plan, skipped, rig.engine->config(), rig.engine->diskScan(), rig.engine->activity(), ProcFilter::all, "/home/u"});
    }
    void pick(std::initializer_list<std::int32_t> pids) {
        const auto m = model(rig.engine->snapshot());
        for (const auto pid : pids) actions->toggle(pid, true, false, m);
    }
    std::vector<std::string> titles(const std::optional<BulkBarState>& bar) {
        std::vector<std::string> out;
        for (const auto& a : bar->actions) out.push_back(a.title);
        return out;
    }
};

} // namespace

TEST_F(ProcessesActionsTest, barOffersSkipOnlyForPickedPlannedProcesses) {
    const std::vector<Action> planned{stopAction(300, "node"), stopAction(301, "node"), stopAction(290, "zsh")};
    EXPECT_FALSE(actions->bar(planned));

    pick({400});
    auto bar = actions->bar(planned);
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->count, 1);
    EXPECT_EQ(titles(bar), (std::vector<std::string>{"Stop now", "Always keep"}));
    EXPECT_TRUE(bar->actions[0].primary);
    EXPECT_TRUE(bar->actions[1].enabled);
    EXPECT_EQ(bar->actions[1].help, "Adds the programs to the Allowlist: Sweeply never stops them");

    pick({300, 301, 100, 290});
    bar = actions->bar(planned);
    EXPECT_EQ(bar->count, 5);
    EXPECT_EQ(titles(bar), (std::vector<std::string>{"Stop now", "Always keep", "Skip 3 at next run"}));
    EXPECT_EQ(bar->actions[2].help, "Only the next run leaves these alone; later runs judge them again");

    bar->actions[0].run();
    EXPECT_TRUE(actions->confirmStop);
    bar->clear();
    EXPECT_TRUE(actions->picks.picked.empty());
}

TEST_F(ProcessesActionsTest, alwaysKeepIsOffWhenNoPickHasAnEntry) {
    pick({290}); // a shell whose parent is not on its terminal
    const auto bar = actions->bar({});
    EXPECT_FALSE(bar->actions[1].enabled);
}

TEST_F(ProcessesActionsTest, skipLeavesExactlyThePickedPlannedActionsOut) {
    const std::vector<Action> planned{stopAction(300, "node"), stopAction(400, "sync-agent"), stopAction(290, "zsh")};
    pick({300, 400, 100, 301, 500});
    auto bar = actions->bar(planned);
    ASSERT_EQ(bar->actions.size(), 3u);
    EXPECT_EQ(bar->actions[2].title, "Skip 2 at next run");
    bar->actions[2].run();
    EXPECT_EQ(rig.engine->skipped(), (std::set<std::string>{planned[0].id(), planned[1].id()}));
    EXPECT_EQ(toasts.back(), "Skipping 2 at the next run");
    EXPECT_TRUE(actions->picks.picked.empty());
}

TEST_F(ProcessesActionsTest, stopReportsWorkingThenTheResultAndClearsPicks) {
    pick({400, 300});
    actions->stopNow();
    EXPECT_TRUE(actions->picks.picked.empty());
    ASSERT_FALSE(toasts.empty());
    EXPECT_EQ(toasts.back(), "Stopping 2 processes\u2026");
    EXPECT_TRUE(toaster->current()->working);
    rig.settle();
    EXPECT_EQ(toasts.back(), "Stopped 2 processes");
    ASSERT_EQ(rig.executed.size(), 2u);
    EXPECT_EQ(rig.executed[0].pid, 300); // ascending
    EXPECT_EQ(rig.executed[0].started, sample().procs[3].started);
}

TEST_F(ProcessesActionsTest, stopNeverReachesAProcessThatTookOverAPickedPid) {
    pick({400, 300});
    // A new sample in which pid 400 belongs to a process started later.
    auto later = sample();
    later.procs[6].started = addSeconds(*later.procs[6].started, 30);
    later.procs[6].name = "other";
    rig.engine->tick(later);
    rig.queue->drain();
    actions->stopNow();
    rig.settle();
    ASSERT_EQ(rig.executed.size(), 1u);
    EXPECT_EQ(rig.executed[0].pid, 300);
    EXPECT_TRUE(toaster->current()->failed);
    EXPECT_EQ(toasts.back(), "Stopped 1 of 2 processes \u00b7 other: gone");

    // After the pane sees the new sample, the stale pick leaves the selection.
    pick({400});
    actions->prune(model(later));
    EXPECT_TRUE(actions->picks.contains(400));
    actions->prune(model(sample()));
    EXPECT_FALSE(actions->picks.contains(400));
}

TEST_F(ProcessesActionsTest, stopWhereEveryPickIsRefusedShowsOnlyTheResult) {
    pick({400});
    auto s = sample(); // the agent came to the front since it was picked
    s.frontPID = 400;
    rig.engine->tick(s);
    rig.queue->drain();
    actions->stopNow();
    EXPECT_EQ(toasts, (std::vector<std::string>{"sync-agent: in use"}));
    EXPECT_TRUE(rig.executed.empty());
}

TEST(ProcessesActionsNotReady, picksStayWhenTheEngineCannotAct) {
    EngineRig rig;
    rig.withExecute = false;
    rig.make();
    rig.engine->tick(sample());
    auto toaster = std::make_shared<Toaster>();
    ProcessesActions actions(rig.engine, toaster);
    actions.picks.picked = {400};
    actions.stopNow();
    EXPECT_TRUE(actions.picks.contains(400));
    EXPECT_TRUE(toaster->current()->failed);
}

TEST_F(ProcessesActionsTest, keepAsksAboutSharedFilesThenKeepsEverything) {
    pick({100, 300});
    actions->bar({})->actions[1].run();
    EXPECT_EQ(actions->confirmKeep, std::vector<std::string>{"/home/u/.nvm/bin/node"});
    EXPECT_TRUE(toasts.empty());
    actions->keepPicked();
    EXPECT_EQ(toasts.back(), "Always keeping 2 programs");
    EXPECT_TRUE(actions->confirmKeep.empty());
    EXPECT_TRUE(actions->picks.picked.empty());
    const auto& allow = rig.engine->config().allowlist;
    EXPECT_THAT(allow.apps, ::testing::Contains("org.example.Editor"));
    EXPECT_THAT(allow.processes, ::testing::Contains("/home/u/.nvm/bin/node"));

    // Kept already and not shared: no question, nothing added.
    pick({100});
    actions->alwaysKeep();
    EXPECT_EQ(toasts.back(), "Already always kept");
}

TEST_F(ProcessesActionsTest, filterChangeEmptiesPicksAndExpansion) {
    pick({300});
    actions->toggleExpanded(100);
    actions->toggleExpanded(300);
    actions->toggleExpanded(300);
    EXPECT_EQ(actions->expanded, std::unordered_set<std::int32_t>{100});
    actions->filterChanged();
    EXPECT_TRUE(actions->picks.picked.empty());
    EXPECT_TRUE(actions->expanded.empty());
}
