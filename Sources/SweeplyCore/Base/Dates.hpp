#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace sweeply {

using Date = std::chrono::system_clock::time_point;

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
