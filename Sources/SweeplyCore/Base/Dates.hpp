#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace sweeply {

// Microseconds since 1970 in UTC: fine enough for process start times, wide enough for the
// distant-future date that stands for "indefinitely" (nanoseconds would end in 2262).
using Date = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;

// The wall clock as a Date (system_clock::now() is finer and does not convert implicitly).
inline Date currentDate() {
    return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}
// Year 4001, the platform's "distant future" and "distant past" (year 1).
Date distantFuture();
Date distantPast();

// Files hold dates as "2025-03-01T08:15:00Z": UTC, whole seconds (the fraction is dropped).
std::string isoString(Date);
// Reads the file form; also accepts a numeric offset ("+01:00"). A fraction of a second,
// a plain number or anything else is refused.
std::optional<Date> parseIso(std::string_view);

// Durations in the model are double-precision seconds.
Date dateFromSeconds(double secondsSince1970);
double secondsSince1970(Date);
double secondsBetween(Date from, Date to); // to - from
Date addSeconds(Date, double seconds);

} // namespace sweeply
