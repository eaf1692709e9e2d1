#include "Engine/Schedule.hpp"

#include <cmath>

#include "Base/Json.hpp"

namespace sweeply {
using namespace jsonio;

void to_json(Json& j, const ScheduleState& s) {
    j = Json::object();
    put(j, "cancelledRunAt", s.cancelledRunAt);
    put(j, "pausedUntil", s.pausedUntil);
    put(j, "lastWeeklyRun", s.lastWeeklyRun);
}

void from_json(const Json& j, ScheduleState& s) {
    s = ScheduleState{opt<Date>(j, "cancelledRunAt"), opt<Date>(j, "pausedUntil"),
                      opt<Date>(j, "lastWeeklyRun")};
}

namespace Schedule {

Date next(Date after, std::int64_t every, const Calendar& calendar) {
    // Clamp first: any stored interval, however large, must not overflow the slot arithmetic.
    const std::int64_t m = std::clamp<std::int64_t>(every, 1, 1440);
    const Date start = calendar.startOfDay(after);
    const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(after - start).count();
    const std::int64_t q = minutes / m;
    return start + std::chrono::seconds((q + 1) * m * 60);
}

bool weeklyDue(Date at, std::optional<Date> last, const Calendar& calendar) {
    if (!last) return false;
    // The latest Sunday 03:00 strictly before `at`.
    const LocalTime now = calendar.local(at);
    LocalTime sunday{now.year, now.month, now.day - (now.weekday - 1), 3, 0, 0, 1};
    Date boundary = calendar.date(sunday);
    if (boundary >= at) {
        sunday.day -= 7;
        boundary = calendar.date(sunday);
    }
    if (*last >= boundary) return false;
    const LocalTime l = calendar.local(*last), b = calendar.local(boundary);
    const bool sameDay = l.year == b.year && l.month == b.month && l.day == b.day;
    return !sameDay || l.hour < 3;
}

RunMode mode(Date at, const ScheduleState& state, Date learningUntil) {
    if (state.pausedUntil && *state.pausedUntil > at) return RunMode::paused;
    if (state.cancelledRunAt && *state.cancelledRunAt == at) return RunMode::cancelled;
    if (at < learningUntil) return RunMode::learning;
    return RunMode::live;
}

} // namespace Schedule
} // namespace sweeply
