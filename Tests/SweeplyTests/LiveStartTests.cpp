#include <gtest/gtest.h>

#include "Shared/TempDir.hpp"

#include <atomic>
#include <filesystem>

#include "App/LiveStart.hpp"
#include "FakeTimers.hpp"
#include "Model/RunLog.hpp"
#include "WindowServer.hpp"

using namespace sweeply;

// The whole runtime on this machine, with the clock and timers in the test's hands: the first sample
// reaches the engine at start, and during the first day a scheduled run records a learning run.
TEST(LiveStart, samplesThisMachineAndRecordsALearningRunOnTheFirstDay) {
    TempDir dir;
    FakeTimers timers;
    auto main = std::make_shared<ManualQueue>();
    auto noDisplay = connectX11(std::string(":77")); // no such display: no windows, not trusted
    const Date start = currentDate();
    std::atomic<double> elapsed = 0; // read on the sampling thread
    std::vector<std::vector<Action>> executed;
    int scans = 0;

    LiveSetup setup;
    setup.timers = &timers;
    setup.main = main;
    setup.store = Store{dir.path};
    setup.now = [&] { return addSeconds(start, elapsed); };
    setup.home = dir.path.string();
    setup.windows = noDisplay.get();
    setup.execute = [&](std::vector<Action> actions) {
        executed.push_back(actions);
        return std::vector<ActionResult>{};
    };
    setup.scan = [&](const DiskEnvironment&) {
        ++scans;
        return DiskScan{};
    };
    const LiveObjects live = Live::start(setup);
    live.drivers->wait();
    main->drain();
    ASSERT_TRUE(live.engine->snapshot().has_value());
    EXPECT_FALSE(live.engine->snapshot()->procs.empty());
    EXPECT_TRUE(live.engine->learning());

    // Twenty minutes of the runtime's own timers: samples every minute, the first disk scan at two.
    for (int minute = 1; minute <= 20; ++minute) {
        elapsed = elapsed + 60;
        timers.advance(60);
        live.drivers->wait();
        main->drain();
    }
    EXPECT_EQ(scans, 1);
    const auto runs = setup.store.runs(addSeconds(start, -60));
    ASSERT_FALSE(runs.empty());
    EXPECT_EQ(runs.front().mode, RunMode::learning);
    EXPECT_TRUE(executed.empty()); // learning runs act on nothing

    // Quitting writes the idle clocks and screen time.
    live.engine->save();
    EXPECT_TRUE(std::filesystem::exists(dir.path / "activity.json"));
    EXPECT_TRUE(std::filesystem::exists(dir.path / "screen-time.json"));
}
