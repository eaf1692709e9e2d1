#pragma once
#include <cstdint>
#include <optional>

#include "Base/Calendar.hpp"
#include "Base/Dates.hpp"
#include "Base/Hash.hpp"
#include "Base/JsonFwd.hpp"
#include "Records/Modes.hpp"

namespace sweeply {

// What the schedule keeps between launches (schedule.json).
struct ScheduleState {
    std::optional<Date> cancelledRunAt; // the one slot the user cancelled
    std::optional<Date> pausedUntil;    // distantFuture() for "until resumed"
    std::optional<Date> lastWeeklyRun;

    bool operator==(const ScheduleState&) const = default;
    std::size_t hash() const { return hashFields(cancelledRunAt, pausedUntil, lastWeeklyRun); }
};

void to_json(Json&, const ScheduleState&);
void from_json(const Json&, ScheduleState&);

namespace Schedule {

// The first slot strictly after `after` on the grid of `every` minutes counted from local midnight.
Date next(Date after, std::int64_t every, const Calendar&);
// Whether the weekly disk rules are due: a Sunday 03:00 has passed since the last weekly run.
bool weeklyDue(Date at, std::optional<Date> last, const Calendar&);
// A pause outranks a cancellation, which outranks learning. Never `held`: the engine decides that.
RunMode mode(Date at, const ScheduleState&, Date learningUntil);

} // namespace Schedule
} // namespace sweeply
