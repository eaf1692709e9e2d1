#pragma once
#include <cstdint>
#include <string>

#include "Base/Dates.hpp"

namespace sweeply {

// Display texts for durations, byte counts, rates, line speeds and latencies. Pure functions; callers add
// units such as " Mbps" or " ms" themselves.
namespace Format {

// Memory counts in multiples of 1024, file counts in multiples of 1000; both are labelled KB, MB, GB …
enum class ByteCountStyle { memory, file };

// "0 bytes", "1 byte", "999 bytes", then KB with no fraction, MB with one and GB and above with two
// fraction digits, rounded half away from zero with trailing zeros dropped: "12 KB", "1.5 MB", "2.25 GB".
// A count that rounds up to the next unit is written in that unit ("1 MB", never "1024 KB").
std::string byteCount(std::int64_t bytes, ByteCountStyle style);

// "59s", "59m", "1h 01m": whole seconds under a minute, whole minutes under an hour, else hours and minutes.
std::string duration(double seconds);
// File style, as the desktop shows memory and disk alike (a "GB" is 10^9 bytes everywhere in the app);
// counts beyond the signed 64-bit range are written as its largest value.
std::string bytes(std::uint64_t count);
// File style followed by "/s"; under half a byte per second gives "0 KB/s".
std::string rate(double bytesPerSecond);
// Megabits per second: one decimal under 10, else whole.
std::string mbps(double bitsPerSecond);
// Milliseconds: one decimal while the value rounded to one decimal stays under 10, else whole.
std::string ms(double milliseconds);
// `at` told relative to `now` in whole units, naming the nearest ones: "now", "5 minutes ago",
// "yesterday", "last week", "in 3 hours", "next month". Days of 24 hours, weeks under 30 days,
// months of 30 days under a year of 365 days.
std::string relativeDate(Date at, Date now);

} // namespace Format
} // namespace sweeply
