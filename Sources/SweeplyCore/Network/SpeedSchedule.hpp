#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "Base/Calendar.hpp"
#include "Base/Dates.hpp"
#include "Base/RawEnum.hpp"

namespace sweeply {

// One reading of a measuring phase.
struct SpeedSample {
    double t = 0;           // seconds since the phase started
    std::int64_t bytes = 0; // cumulative bytes of the phase up to t
    bool operator==(const SpeedSample&) const = default;
};

namespace SpeedSampling {
// Bits per second: the median of the rates over windows of at least half a second that end after
// the phase's first 1.5 s, so the ramp-up does not drag the figure down. Samples in the order taken.
double typical(const std::vector<SpeedSample>& samples);
} // namespace SpeedSampling

// The inputs of the automatic-test decision.
struct SpeedConditions {
    bool auto_ = false;      // automatic tests switched on
    std::int64_t budget = 0; // monthly data budget in bytes
    std::int64_t used = 0;   // bytes used this month
    bool online = false;
    bool expensive = false;   // phone hotspot
    bool constrained = false; // a connection the user marked as metered
    bool locked = false;      // screen locked or main display asleep
    bool running = false;     // a test is running now
    bool operator==(const SpeedConditions&) const = default;
};

// Why an automatic test is skipped; raw values are the words shown to the user.
enum class SpeedSkip { off, budget, offline, hotspot, lowData, locked, running, busy };
template <> struct EnumNames<SpeedSkip> {
    static constexpr std::array values{std::pair{SpeedSkip::off, std::string_view("auto tests are off")},
                                       std::pair{SpeedSkip::budget, std::string_view("monthly budget used")},
                                       std::pair{SpeedSkip::offline, std::string_view("offline")},
                                       std::pair{SpeedSkip::hotspot, std::string_view("phone hotspot")},
                                       std::pair{SpeedSkip::lowData, std::string_view("metered connection")},
                                       std::pair{SpeedSkip::locked, std::string_view("screen locked")},
                                       std::pair{SpeedSkip::running, std::string_view("a test is running")},
                                       std::pair{SpeedSkip::busy, std::string_view("line busy")}};
};

namespace SpeedSchedule {

struct Decision {
    enum class Kind { skip, wait, run };
    Kind kind = Kind::wait;
    std::optional<SpeedSkip> reason; // with skip only

    static Decision skip(SpeedSkip why) { return {Kind::skip, why}; }
    static Decision wait() { return {Kind::wait, std::nullopt}; }
    static Decision run() { return {Kind::run, std::nullopt}; }
    bool operator==(const Decision&) const = default;
};

// Least seconds between two automatic tests: 6 h from 01:00 to 09:59 local time, else 3 h.
double interval(Date at, const Calendar&);
// Waiting comes first: inside the interval the answer is wait even when automatic tests are off.
// Never gives skip(busy); the scheduler decides that after its line check.
Decision decide(Date now, std::optional<Date> lastAuto, const SpeedConditions&, const Calendar&);
// Other traffic already loads the line: either direction above 4 Mbit/s.
bool busy(double downBitsPerSecond, double upBitsPerSecond);

} // namespace SpeedSchedule
} // namespace sweeply
