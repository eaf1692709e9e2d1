#include "Speed/SpeedTester.hpp"

#include "Base/Json.hpp"
#include "Model/Config.hpp"

#include <gtest/gtest.h>

#include <filesystem>

using namespace sweeply;
using namespace std::chrono_literals;

namespace {

// 2026-03-10 14:00 UTC: outside the 6-hour night interval.
const Date afternoon = Date(std::chrono::sys_days(std::chrono::year_month_day(std::chrono::year(2026), std::chrono::month(3), std::chrono::day(10)))) + 14h;

struct Fixture {
    std::filesystem::path dir;
    Date clock = afternoon;
    std::shared_ptr<ManualQueue> main = std::make_shared<ManualQueue>();
    int measured = 0;
    SpeedTest::Outcome outcome = SpeedResult{.down = 80e6, .up = 20e6, .latency = 9, .bytes = 1'000'000, .interface = "eth0"};
    std::optional<NetRate> rate;
    bool locked = false;
    std::vector<std::function<void()>> deferred;
    bool defer = false;

    Fixture() {
        dir = std::filesystem::temp_directory_path() /
              ("sweeply-speed-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    ~Fixture() { std::filesystem::remove_all(dir); }

    std::shared_ptr<SpeedTester> tester() {
        return SpeedTester::make(Store{dir}, main,
                                 {.now = [this] { return clock; },
                                  .calendar = Calendar::zone("UTC"),
                                  .measure =
                                      [this](bool isAuto) {
                                          ++measured;
                                          auto o = outcome;
                                          if (auto* r = std::get_if<SpeedResult>(&o)) {
                                              r->at = clock;
                                              r->auto_ = isAuto;
                                          }
                                          return o;
                                      },
                                  .lineRate = [this] { return rate; },
                                  .screenOff = [this] { return locked; },
                                  .background = [this](std::function<void()> work) {
                                      defer ? deferred.push_back(std::move(work)) : work();
                                  }});
    }
};

} // namespace

TEST(SpeedTesterTick, decisionsAndStatusTexts) {
    struct Case {
        const char* name;
        std::function<void(Fixture&, SpeedTester&, Config&)> setUp;
        bool runs;
        std::optional<std::string> status;
    };
    const Case cases[] = {
        {"first launch", [](auto&, auto&, auto&) {}, true, std::nullopt},
        {"off", [](auto&, auto&, Config& c) { c.speedTestAuto = false; }, false, std::nullopt},
        {"budget reached", [](auto&, auto&, Config& c) { c.speedTestBudgetGB = 1; }, false, "Skipped: monthly budget used"},
        {"offline and expensive",
         [](auto&, SpeedTester& t, auto&) {
             t.setOnline(false);
             t.setExpensive(true);
         },
         false, "Skipped: offline"},
        {"hotspot and low data",
         [](auto&, SpeedTester& t, auto&) {
             t.setExpensive(true);
             t.setConstrained(true);
         },
         false, "Skipped: phone hotspot"},
        {"low data", [](auto&, SpeedTester& t, auto&) { t.setConstrained(true); }, false, "Skipped: Low Data Mode"},
        {"locked", [](Fixture& f, auto&, auto&) { f.locked = true; }, false, "Skipped: screen locked"},
        {"4 Mbit/s is not busy", [](Fixture& f, auto&, auto&) { f.rate = NetRate{500'000, 0}; }, true, std::nullopt},
        {"a byte more is", [](Fixture& f, auto&, auto&) { f.rate = NetRate{0, 500'001}; }, false, "Skipped: line busy"},
    };
    for (const auto& c : cases) {
        Fixture f;
        // The budget file says the month used one gigabyte already.
        Store{f.dir}.save(SpeedBudget{.month = "2026-03", .bytes = 1'000'000'000}, std::string(SpeedBudget::file));
        auto tester = f.tester();
        Config config;
        c.setUp(f, *tester, config);
        tester->tick(config);
        f.main->drain();
        EXPECT_EQ(f.measured, c.runs ? 1 : 0) << c.name;
        EXPECT_EQ(tester->status(), c.status) << c.name;
        EXPECT_FALSE(tester->testing()) << c.name;
    }
}

TEST(SpeedTesterTick, stateSurvivesARestartAndTheIntervalHolds) {
    Fixture f;
    {
        auto tester = f.tester();
        tester->tick(Config{});
        f.main->drain();
        ASSERT_EQ(f.measured, 1);
    }
    f.clock += 2h;
    auto tester = f.tester();
    ASSERT_EQ(tester->results().size(), 1u);
    EXPECT_EQ(tester->budget().bytes, 1'000'000);
    EXPECT_EQ(tester->budget().lastAuto, afternoon);
    tester->tick(Config{});
    f.main->drain();
    EXPECT_EQ(f.measured, 1) << "inside the 3-hour interval";
    f.clock += 1h;
    tester->tick(Config{});
    f.main->drain();
    EXPECT_EQ(f.measured, 2);
    EXPECT_EQ(tester->results().size(), 2u);
    // A day later the first result is pruned at the next tick.
    f.clock = afternoon + 26h;
    Config off;
    off.speedTestAuto = false;
    tester->tick(off);
    EXPECT_EQ(tester->results().size(), 1u);
    EXPECT_NE(tester->fresh(), std::nullopt);
    // Exactly a day old: kept until the next tick, but no longer fresh.
    f.clock = afternoon + 27h;
    EXPECT_EQ(tester->fresh(), std::nullopt);
}

TEST(SpeedTesterTest, failureIsChargedAndRestartsTheWait) {
    Fixture f;
    f.outcome = SpeedTest::Failed{"no result", 4'000};
    auto tester = f.tester();
    tester->tick(Config{});
    f.main->drain();
    EXPECT_EQ(tester->status(), "Failed: no result");
    EXPECT_TRUE(tester->results().empty());
    EXPECT_EQ(tester->budget().bytes, 4'000);
    EXPECT_EQ(tester->budget().lastAuto, afternoon);
    EXPECT_EQ(tester->lastFullBytes(), std::nullopt);
}

TEST(SpeedTesterTest, secondTestWhileRunningChangesNothing) {
    Fixture f;
    f.defer = true;
    auto tester = f.tester();
    tester->test(false);
    EXPECT_TRUE(tester->testing());
    tester->test(false);
    tester->tick(Config{});
    EXPECT_EQ(tester->status(), "Skipped: a test is running");
    ASSERT_EQ(f.deferred.size(), 1u);
    f.deferred[0]();
    f.main->drain();
    EXPECT_EQ(f.measured, 1);
    EXPECT_FALSE(tester->testing());
    EXPECT_EQ(tester->status(), std::nullopt);
    EXPECT_EQ(tester->lastFullBytes(), 1'000'000);
    EXPECT_EQ(tester->budget().lastAuto, std::nullopt) << "a manual test does not restart the wait";
}

TEST(SpeedTesterTest, unsavedBudgetIsReported) {
    Fixture f;
    // A folder in the budget file's place makes every save fail.
    std::filesystem::create_directories(f.dir / SpeedBudget::file / "x");
    auto tester = f.tester();
    tester->test(false);
    f.main->drain();
    ASSERT_TRUE(tester->status().has_value());
    EXPECT_EQ(*tester->status(), "data budget not saved");
    EXPECT_EQ(tester->budget().bytes, 1'000'000) << "kept in memory all the same";
    EXPECT_EQ(tester->results().size(), 1u);
}

TEST(SpeedTesterLine, countersWrapModulo32Bits) {
    const Date t0 = afternoon;
    struct Case {
        LinkCounters a, b;
        std::optional<NetRate> rate;
    };
    const Case cases[] = {
        {{"eth0", t0, 1000, 0}, {"eth0", t0 + 5s, 6000, 500}, NetRate{1000, 100}},
        {{"eth0", t0, 0xFFFFFF00, 0}, {"eth0", t0 + 1s, 0x100, 0}, NetRate{0x200, 0}},
        {{"eth0", t0, 0, 0}, {"wlan0", t0 + 1s, 10, 0}, std::nullopt},
        {{"eth0", t0, 0, 0}, {"eth0", t0, 10, 0}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(linkRate(c.a, c.b), c.rate);
}

// The path is read at once and after every change the watch reports; readings can finish out of order,
// and an older one never overwrites a newer one. Releasing the tester ends the watch.
TEST(SpeedTesterPath, watchFeedsThePathAndAStaleReadingLoses) {
    auto main = std::make_shared<ManualQueue>();
    std::vector<std::function<void()>> reads; // readings not yet finished
    std::vector<NetPath> answers;
    std::function<void()> changed;
    auto watch = std::make_shared<int>(0);
    std::weak_ptr<int> watchAlive = watch;
    auto tester = SpeedTester::make(
        Store{std::filesystem::temp_directory_path()}, main,
        {.background = [&](std::function<void()> work) { reads.push_back(std::move(work)); },
         .readPath = [&] {
             auto next = answers.front();
             answers.erase(answers.begin());
             return next;
         },
         .watchPath = [&](std::function<void()> onChange) -> std::shared_ptr<void> {
             changed = std::move(onChange);
             return std::exchange(watch, nullptr);
         }});
    std::vector<std::string> seen;
    for (const char* field : {"online", "expensive", "constrained"})
        tester->observers().observe(field, [&seen, field] { seen.push_back(field); });

    tester->watchPath();
    ASSERT_EQ(reads.size(), 1u);
    answers = {NetPath{.online = true, .expensive = true}};
    reads[0]();
    main->drain();
    EXPECT_TRUE(tester->online());
    EXPECT_TRUE(tester->expensive());
    EXPECT_FALSE(tester->constrained());
    EXPECT_EQ(seen, std::vector<std::string>{"expensive"}) << "only changed values notify";

    // Two changes; the second reading finishes first.
    changed();
    changed();
    ASSERT_EQ(reads.size(), 3u);
    // Answers go out in the order the readings run: the newer one first.
    answers = {NetPath{.online = true, .constrained = true}, NetPath{.online = false}};
    reads[2]();
    main->drain();
    reads[1]();
    main->drain();
    EXPECT_TRUE(tester->online());
    EXPECT_FALSE(tester->expensive());
    EXPECT_TRUE(tester->constrained());

    ASSERT_FALSE(watchAlive.expired());
    tester.reset();
    EXPECT_TRUE(watchAlive.expired());
}
