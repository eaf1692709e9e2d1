#include <gtest/gtest.h>

#include "Shared/TempDir.hpp"

#include <filesystem>
#include <fstream>

#include "Base/Json.hpp"
#include "Model/Store.hpp"
#include "Network/SpeedSchedule.hpp"
#include "Network/SpeedTest.hpp"

using namespace sweeply;
namespace fs = std::filesystem;

namespace {

const Calendar berlin = Calendar::zone("Europe/Berlin");

Date berlinTime(int year, int month, int day, int hour, int minute = 0) {
    return berlin.date(LocalTime{.year = year, .month = month, .day = day, .hour = hour, .minute = minute});
}

SpeedResult result(Date at) {
    return SpeedResult{.at = at,
                       .down = 93.5e6,
                       .up = 12e6,
                       .latency = 14.25,
                       .loadedLatency = 80,
                       .bytes = 123456789012,
                       .interface = "en0",
                       .auto_ = true};
}

} // namespace

TEST(SpeedRecords, levelsAndMedian) {
    struct LevelCase {
        double down;
        SpeedLevel level;
        int bars;
    };
    const LevelCase levels[] = {
        {0, SpeedLevel::poor, 1},          {9'999'999, SpeedLevel::poor, 1},
        {10'000'000, SpeedLevel::fair, 2}, {49'999'999.9, SpeedLevel::fair, 2},
        {50e6, SpeedLevel::good, 3},       {200e6, SpeedLevel::excellent, 4},
    };
    for (const auto& c : levels) {
        EXPECT_EQ(speedLevel(c.down), c.level) << c.down;
        EXPECT_EQ(bars(c.level), c.bars);
    }
    EXPECT_EQ(result(Date{}).level(), SpeedLevel::good);
    EXPECT_EQ(parseRaw<SpeedLevel>("Excellent"), SpeedLevel::excellent);
    EXPECT_EQ(parseRaw<SpeedLevel>("excellent"), std::nullopt);

    struct MedianCase {
        std::vector<double> values;
        double median;
    };
    const MedianCase medians[] = {{{3, 1, 2}, 2}, {{4, 1, 3, 2}, 2.5}, {{}, 0}, {{7}, 7}};
    for (const auto& c : medians) EXPECT_EQ(SpeedTest::median(c.values), c.median);

    EXPECT_EQ(SpeedTest::duration(true), 4);
    EXPECT_EQ(SpeedTest::duration(false), 10);
    EXPECT_EQ(SpeedTest::timeout(true), 30);
    EXPECT_EQ(SpeedTest::timeout(false), 60);
}

TEST(SpeedRecords, resultLineHasExactlyItsEightKeys) {
    const auto r = result(dateFromSeconds(1767225600));
    EXPECT_EQ(encodeRecord(r),
              "{\"at\":\"2026-01-01T00:00:00Z\",\"auto\":true,\"bytes\":123456789012,\"down\":"
              "93500000.0,\"interface\":\"en0\",\"latency\":14.25,\"loadedLatency\":80.0,"
              "\"up\":12000000.0}");
    EXPECT_EQ(decodeJson<SpeedResult>(encodeRecord(r)), r);

    const Json full = jsonio::enc(r);
    for (const auto& [key, _] : full.items()) {
        auto missing = full;
        missing.erase(key);
        EXPECT_FALSE(decodeJson<SpeedResult>(missing.dump()).has_value()) << key;
    }
    EXPECT_FALSE(decodeJson<SpeedResult>(R"({"at":"x","auto":true,"bytes":1,"down":1,"interface":"",)"
                                         R"("latency":1,"loadedLatency":1,"up":1})")
                     .has_value());
}

TEST(SpeedRecords, serverDirectoryKeepsNamedHosts) {
    EXPECT_EQ(
        SpeedServer::decode(R"([{"host":"speed.example.net:8080","id":7},{"host":""},{"host":":8080"}])"),
        (std::vector<SpeedServer>{{"speed.example.net:8080"}}));
    EXPECT_TRUE(SpeedServer::decode("[]").empty());
    const char* failing[] = {R"({"host":"a:1"})", R"([{"host":"a:1"},{"name":"b"}])",
                             R"([{"host":5}])",   R"(["a:1"])",
                             "not json",          ""};
    for (const auto* body : failing) EXPECT_THROW(SpeedServer::decode(body), JsonDecodeError) << body;
}

TEST(SpeedBudgetMonths, monthRollOverAndLastAuto) {
    const Date lastAuto = berlinTime(2026, 2, 20, 12);
    const SpeedBudget february{.month = "2026-02", .bytes = 9'000'000, .lastAuto = lastAuto};
    // 1 March 00:30 in Berlin is still February in UTC: the calendar decides.
    const Date march = berlinTime(2026, 3, 1, 0, 30);
    EXPECT_EQ(SpeedBudget::monthOf(march, berlin), "2026-03");
    EXPECT_EQ(SpeedBudget::monthOf(march, Calendar::zone("UTC")), "2026-02");

    EXPECT_EQ(february.used(march, berlin), 0); // before the first test of the new month
    EXPECT_EQ(february.used(berlinTime(2026, 2, 28, 23), berlin), 9'000'000);

    struct Case {
        const char* what;
        std::int64_t add;
        Date at;
        bool isAuto;
        SpeedBudget out;
    };
    const Case cases[] = {
        {"manual test next month", 5'000'000, march, false, {"2026-03", 5'000'000, lastAuto}},
        {"automatic test next month", 5'000'000, march, true, {"2026-03", 5'000'000, march}},
        {"same month adds", 1'000'000, berlinTime(2026, 2, 21, 9), false, {"2026-02", 10'000'000, lastAuto}},
        {"negative adds nothing", -4, berlinTime(2026, 2, 21, 9), false, {"2026-02", 9'000'000, lastAuto}},
        {"negative in a new month", -4, march, false, {"2026-03", 0, lastAuto}},
    };
    for (const auto& c : cases) EXPECT_EQ(february.adding(c.add, c.at, c.isAuto, berlin), c.out) << c.what;

    const SpeedBudget empty{};
    EXPECT_EQ(empty.adding(7, march, false, berlin), (SpeedBudget{"2026-03", 7, std::nullopt}));
    const SpeedBudget huge{"2026-03", std::numeric_limits<std::int64_t>::max() - 1, std::nullopt};
    EXPECT_EQ(huge.adding(5, march, false, berlin).bytes, std::numeric_limits<std::int64_t>::max());
}

TEST(SpeedBudgetMonths, fileForm) {
    const SpeedBudget b{"2026-03", 42, dateFromSeconds(1772323200)};
    EXPECT_EQ(encodeRecord(b), R"({"bytes":42,"lastAuto":"2026-03-01T00:00:00Z","month":"2026-03"})");
    EXPECT_EQ(decodeJson<SpeedBudget>(encodeRecord(b)), b);
    EXPECT_EQ(encodeRecord(SpeedBudget{}), R"({"bytes":0,"month":""})");
    EXPECT_EQ(decodeJson<SpeedBudget>(R"({"bytes":5,"month":"2026-01"})"),
              (SpeedBudget{"2026-01", 5, std::nullopt}));
    EXPECT_FALSE(decodeJson<SpeedBudget>(R"({"month":"2026-01"})").has_value());
}

TEST(SpeedSamplingTypical, medianOfLateWindows) {
    std::vector<SpeedSample> steady;
    for (int i = 1; i <= 40; ++i) steady.push_back({i / 10.0, static_cast<std::int64_t>(i) * 100'000});

    // A slow start followed by a steady 2 MB/s: the early samples only begin windows.
    std::vector<SpeedSample> rampUp{
        {0.5, 1000}, {1.0, 2000}, {1.5, 1'002'000}, {2.0, 2'002'000}, {2.5, 3'002'000}};

    struct Case {
        const char* what;
        std::vector<SpeedSample> samples;
        double typical;
    };
    const Case cases[] = {
        {"empty", {}, 0},
        {"last at 0", {{0, 500}}, 0},
        {"no sample reaches 1.5 s: the average", {{1.0, 1'000'000}}, 8'000'000},
        {"steady 1 MB/s", steady, 8'000'000},
        // windows ending at 1.5, 2.0, 2.5 start at 1.0, 1.5, 2.0: 16 Mbit/s each
        {"ramp-up ignored", rampUp, 16'000'000},
        // the only window starts at the phase start: 3,000,000 bytes in 2 s
        {"window from the phase start", {{2.0, 3'000'000}}, 12'000'000},
    };
    for (const auto& c : cases) EXPECT_NEAR(SpeedSampling::typical(c.samples), c.typical, 1e-3) << c.what;
}

TEST(SpeedScheduleDecide, intervalByLocalHour) {
    struct Case {
        int hour, minute;
        double interval;
    };
    const Case cases[] = {{0, 30, 10800}, {1, 0, 21600}, {9, 59, 21600}, {10, 0, 10800}, {23, 59, 10800}};
    for (const auto& c : cases)
        EXPECT_EQ(SpeedSchedule::interval(berlinTime(2026, 6, 1, c.hour, c.minute), berlin), c.interval)
            << c.hour << ":" << c.minute;
}

TEST(SpeedScheduleDecide, eachBranchInOrder) {
    using D = SpeedSchedule::Decision;
    const Date now = berlinTime(2026, 6, 1, 15);
    const SpeedConditions fine{.auto_ = true,
                               .budget = 1'000'000'000,
                               .used = 0,
                               .online = true,
                               .expensive = false,
                               .constrained = false,
                               .locked = false,
                               .running = false};
    auto with = [&](auto change) {
        SpeedConditions c = fine;
        change(c);
        return c;
    };
    const auto hoursAgo = [&](double h) { return std::optional<Date>(addSeconds(now, -h * 3600)); };

    struct Case {
        const char* what;
        std::optional<Date> lastAuto;
        SpeedConditions c;
        D decision;
    };
    const Case cases[] = {
        {"2 h after the last automatic test", hoursAgo(2), fine, D::wait()},
        {"3 h after", hoursAgo(3), fine, D::run()},
        {"never tested", std::nullopt, fine, D::run()},
        {"last test in the future", hoursAgo(-1), fine, D::run()},
        {"off but waiting", hoursAgo(1), with([](auto& c) { c.auto_ = false; }), D::wait()},
        {"off", std::nullopt, with([](auto& c) { c.auto_ = false; }), D::skip(SpeedSkip::off)},
        {"budget used, offline too", std::nullopt, with([](auto& c) {
             c.used = c.budget;
             c.online = false;
         }),
         D::skip(SpeedSkip::budget)},
        {"offline and expensive", std::nullopt, with([](auto& c) {
             c.online = false;
             c.expensive = true;
         }),
         D::skip(SpeedSkip::offline)},
        {"hotspot", std::nullopt, with([](auto& c) { c.expensive = true; }), D::skip(SpeedSkip::hotspot)},
        {"low data", std::nullopt, with([](auto& c) { c.constrained = true; }), D::skip(SpeedSkip::lowData)},
        {"locked", std::nullopt, with([](auto& c) { c.locked = true; }), D::skip(SpeedSkip::locked)},
        {"running", std::nullopt, with([](auto& c) { c.running = true; }), D::skip(SpeedSkip::running)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SpeedSchedule::decide(now, c.lastAuto, c.c, berlin), c.decision) << c.what;

    // At 03:00 local time the night interval of 6 h applies.
    const Date night = berlinTime(2026, 6, 1, 3);
    EXPECT_EQ(SpeedSchedule::decide(night, addSeconds(night, -5 * 3600), fine, berlin), D::wait());
    EXPECT_EQ(SpeedSchedule::decide(night, addSeconds(night, -6 * 3600), fine, berlin), D::run());

    EXPECT_EQ(toRaw(SpeedSkip::lowData), "metered connection");
    EXPECT_EQ(toRaw(SpeedSkip::busy), "line busy");
}

TEST(SpeedScheduleDecide, busyAboveFourMegabits) {
    struct Case {
        double down, up;
        bool busy;
    };
    const Case cases[] = {{4'000'000, 0, false}, {4'000'001, 0, true}, {0, 5'000'000, true}, {0, 0, false}};
    for (const auto& c : cases) EXPECT_EQ(SpeedSchedule::busy(c.down, c.up), c.busy) << c.down << " " << c.up;
}

TEST(SpeedResultLog, keepsTheLastDayAndPrunesOnAppend) {
    TempDir tmp;
    const Store store{tmp.path / "data"};
    const Date now = dateFromSeconds(1'780'000'000);
    const auto hoursAgo = [&](double h) { return result(addSeconds(now, -h * 3600)); };

    EXPECT_TRUE(speedResults(store, now).empty()); // no file yet

    const auto old = hoursAgo(25), edge = hoursAgo(24), recent = hoursAgo(1), future = hoursAgo(-2);
    {
        fs::create_directories(store.dir);
        std::ofstream out(store.dir / "speedtests.jsonl", std::ios::binary);
        for (const auto& r : {old, edge, recent}) out << encodeRecord(r) << "\n";
        out << "{\"at\":\"2026-01-01T00:00:00Z\",\"down\":1}\n"; // lacks keys
        out << "garbage\n" << encodeRecord(future) << "\n";
    }
    // Exactly 24 hours old is out; a result dated after now stays.
    EXPECT_EQ(speedResults(store, now), (std::vector<SpeedResult>{recent, future}));

    const auto added = hoursAgo(0);
    appendSpeed(store, added, now);
    const auto file = fileText(store.dir / "speedtests.jsonl");
    EXPECT_EQ(file, encodeRecord(recent) + "\n" + encodeRecord(future) + "\n" + encodeRecord(added) + "\n");

    // The window moves with the `now` of each append, including the line just appended.
    appendSpeed(store, hoursAgo(30), addSeconds(now, 3600));
    EXPECT_EQ(speedResults(store, addSeconds(now, 3600)), (std::vector<SpeedResult>{recent, future, added}));
}

TEST(SpeedResultLog, appendFailureReachesTheCaller) {
    TempDir tmp;
    std::ofstream(tmp.path / "file").put('x');
    const Store blocked{tmp.path / "file" / "data"}; // a file stands where the folder should be
    EXPECT_THROW(appendSpeed(blocked, result(dateFromSeconds(0)), dateFromSeconds(0)), fs::filesystem_error);
}

TEST(SpeedBudgetMonths, budgetFileThroughTheStore) {
    TempDir tmp;
    const Store store{tmp.path};
    const std::string name(SpeedBudget::file);
    EXPECT_EQ(store.load<SpeedBudget>(name).value_or(SpeedBudget{}), SpeedBudget{});

    std::ofstream(tmp.path / name) << R"({"bytes":9000000,"month":"2026-02"})";
    const auto loaded = store.load<SpeedBudget>(name).value_or(SpeedBudget{});
    EXPECT_EQ(loaded, (SpeedBudget{"2026-02", 9'000'000, std::nullopt}));

    const Date march = berlinTime(2026, 3, 1, 8);
    store.save(loaded.adding(5'000'000, march, true, berlin), name);
    EXPECT_EQ(store.load<SpeedBudget>(name), (SpeedBudget{"2026-03", 5'000'000, march}));

    std::ofstream(tmp.path / name) << "{not json";
    EXPECT_EQ(store.load<SpeedBudget>(name).value_or(SpeedBudget{}), SpeedBudget{});
}
