#include <gtest/gtest.h>

#include "Base/Json.hpp"
#include "Engine/Schedule.hpp"

using namespace sweeply;

namespace {

const Calendar berlin = Calendar::zone("Europe/Berlin");
Date local(int y, int mo, int d, int h, int mi, int s = 0) {
    return berlin.date({y, mo, d, h, mi, s});
}

} // namespace

TEST(ScheduleNext, slotsOnTheGridFromLocalMidnight) {
    struct Case {
        Date after;
        std::int64_t every;
        Date slot;
    };
    const Case cases[] = {
        {local(2025, 6, 2, 10, 7, 30), 15, local(2025, 6, 2, 10, 15)},
        {local(2025, 6, 2, 10, 15), 15, local(2025, 6, 2, 10, 30)},
        {local(2025, 6, 2, 10, 15, 59), 15, local(2025, 6, 2, 10, 30)},
        {local(2025, 6, 2, 23, 50), 15, local(2025, 6, 3, 0, 0)},
        {local(2025, 6, 2, 10, 7, 30), 0, local(2025, 6, 2, 10, 8)},
        {local(2025, 6, 2, 10, 7, 30), -5, local(2025, 6, 2, 10, 8)},
        {local(2025, 6, 2, 23, 50), 100, local(2025, 6, 3, 1, 0)},
        {local(2025, 6, 3, 1, 0), 100, local(2025, 6, 3, 1, 40)},
        {local(2025, 6, 2, 13, 1), 1440, local(2025, 6, 3, 0, 0)},
        // 02:00 -> 03:00: elapsed-time grid, so 2 h 15 min after midnight shows as 03:15.
        {local(2025, 3, 30, 1, 0), 45, local(2025, 3, 30, 1, 30)},
        {local(2025, 3, 30, 1, 30), 45, local(2025, 3, 30, 3, 15)},
        {local(2025, 3, 30, 3, 15), 45, local(2025, 3, 30, 4, 0)},
        {local(2025, 3, 30, 3, 7), 15, local(2025, 3, 30, 3, 15)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Schedule::next(c.after, c.every, berlin), c.slot)
            << isoString(c.after) << " every " << c.every;
    // A stored interval far out of range must not overflow.
    EXPECT_EQ(Schedule::next(local(2025, 6, 2, 13, 1), std::numeric_limits<std::int64_t>::max(), berlin),
              local(2025, 6, 3, 0, 0));
}

TEST(ScheduleWeeklyDue, afterSundayThreeOClock) {
    // 2025-06-01 is a Sunday.
    struct Case {
        Date at;
        std::optional<Date> last;
        bool due;
    };
    const Case cases[] = {
        {local(2025, 6, 2, 10, 0), std::nullopt, false},
        {local(2025, 6, 2, 10, 0), local(2025, 5, 31, 12, 0), true},
        {local(2025, 6, 2, 10, 0), local(2025, 6, 1, 4, 0), false},
        {local(2025, 6, 2, 10, 0), local(2025, 6, 1, 2, 30), true},
        {local(2025, 6, 1, 2, 59), local(2025, 5, 30, 12, 0), false},
        {local(2025, 6, 1, 3, 0, 1), local(2025, 5, 30, 12, 0), true},
        {local(2025, 6, 1, 3, 0, 0), local(2025, 5, 30, 12, 0), false}, // the boundary is strictly before
    };
    for (const auto& c : cases)
        EXPECT_EQ(Schedule::weeklyDue(c.at, c.last, berlin), c.due) << isoString(c.at);
}

TEST(ScheduleMode, pauseOutranksCancelOutranksLearning) {
    const Date slot = local(2025, 6, 2, 10, 0);
    const Date later = addSeconds(slot, 3600), earlier = addSeconds(slot, -3600);
    struct Case {
        ScheduleState state;
        Date learningUntil;
        RunMode mode;
    };
    const Case cases[] = {
        {{}, earlier, RunMode::live},
        {{}, slot, RunMode::live},
        {{}, later, RunMode::learning},
        {{.cancelledRunAt = slot, .pausedUntil = earlier}, earlier, RunMode::cancelled},
        {{.cancelledRunAt = slot, .pausedUntil = later}, later, RunMode::paused},
        {{.pausedUntil = slot}, earlier, RunMode::live},
        {{.cancelledRunAt = addSeconds(slot, 1)}, earlier, RunMode::live},
        {{.pausedUntil = distantFuture()}, earlier, RunMode::paused},
    };
    for (const auto& c : cases) EXPECT_EQ(Schedule::mode(slot, c.state, c.learningUntil), c.mode);
}

TEST(ScheduleStateFile, jsonForm) {
    EXPECT_EQ(decodeJson<ScheduleState>("{}"), ScheduleState{});
    EXPECT_EQ(decodeJson<ScheduleState>(R"({"pausedUntil":null,"other":1})"), ScheduleState{});
    EXPECT_EQ(decodeJson<ScheduleState>(R"({"pausedUntil":5})"), std::nullopt);
    EXPECT_EQ(encodeRecord(ScheduleState{}), "{}");
    const ScheduleState s{.cancelledRunAt = Schedule::next(local(2025, 6, 2, 10, 7, 30), 15, berlin),
                          .pausedUntil = distantFuture(),
                          .lastWeeklyRun = local(2025, 6, 1, 4, 0)};
    EXPECT_EQ(decodeJson<ScheduleState>(encodeRecord(s)), s);
}
