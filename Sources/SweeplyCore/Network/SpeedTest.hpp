#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Base/Calendar.hpp"
#include "Base/Dates.hpp"
#include "Base/Hash.hpp"
#include "Base/JsonFwd.hpp"
#include "Base/RawEnum.hpp"

namespace sweeply {

struct Store;

// The grade of a result by its download rate.
enum class SpeedLevel { poor, fair, good, excellent };
template <> struct EnumNames<SpeedLevel> {
    static constexpr std::array values{std::pair{SpeedLevel::poor, std::string_view("Poor")},
                                       std::pair{SpeedLevel::fair, std::string_view("Fair")},
                                       std::pair{SpeedLevel::good, std::string_view("Good")},
                                       std::pair{SpeedLevel::excellent, std::string_view("Excellent")}};
};
// Each bound belongs to the higher grade: 10, 50 and 200 Mbit/s.
SpeedLevel speedLevel(double downBitsPerSecond);
int bars(SpeedLevel);

// One finished test. Rates in bits per second, latencies in milliseconds.
struct SpeedResult {
    Date at{};
    double down = 0;
    double up = 0;
    double latency = 0;
    double loadedLatency = 0;
    std::int64_t bytes = 0;
    std::string interface; // primary interface when the test finished; empty when none
    bool auto_ = false;    // started by the scheduler ("auto" in files)

    SpeedLevel level() const { return speedLevel(down); }

    bool operator==(const SpeedResult&) const = default;
    std::size_t hash() const;
};
void to_json(Json&, const SpeedResult&);
void from_json(const Json&, SpeedResult&); // all eight keys required

// One entry of the server directory: "host:port".
struct SpeedServer {
    std::string host;

    // The usable servers of the directory's answer, in order. Throws JsonDecodeError when the body is
    // not an array of objects with a text "host".
    static std::vector<SpeedServer> decode(std::string_view body);

    bool operator==(const SpeedServer&) const = default;
};

namespace SpeedTest {

inline constexpr std::string_view file = "speedtests.jsonl";
inline constexpr double keep = 86400; // seconds a result stays in the log and in memory

// Seconds of each measuring phase.
inline double duration(bool isAuto) {
    return isAuto ? 4 : 10;
}
// Seconds after which a whole test is given up.
inline double timeout(bool isAuto) {
    return isAuto ? 30 : 60;
}
// 0 for an empty list; the mean of the two middle values for an even count.
double median(std::vector<double> values);

// A test that did not finish: the reason shown after "Failed: " and the bytes it moved anyway,
// which count against the budget like those of a finished test.
struct Failed {
    std::string reason;
    std::int64_t bytes = 0;
    bool operator==(const Failed&) const = default;
};
using Outcome = std::variant<SpeedResult, Failed>;

// The server directory's host unless the settings name another.
inline constexpr std::string_view defaultDirectory = "www.speedtest.net";
// A stored directory host is a plain name or address with an optional port; nothing else reaches a URL.
bool validDirectory(std::string_view host);
// Where the directory is fetched: `overrideOrigin` (SWEEPLY_SPEED_DIRECTORY: an origin such as
// "http://127.0.0.1:8080") when set and not empty, else HTTPS at the configured host.
std::string directoryOrigin(const char* overrideOrigin, std::string_view host);

} // namespace SpeedTest

// The data the tests used in one calendar month.
struct SpeedBudget {
    std::string month; // "%04d-%02d"; "" when loaded from nothing
    std::int64_t bytes = 0;
    std::optional<Date> lastAuto; // kept across months

    static constexpr std::string_view file = "speedtest-budget.json";

    static std::string monthOf(Date, const Calendar&);
    // This month's bytes; 0 until the first test of a new month.
    std::int64_t used(Date at, const Calendar&) const;
    // Starts afresh in a new month; a negative count adds nothing.
    SpeedBudget adding(std::int64_t bytes, Date at, bool isAuto, const Calendar&) const;

    bool operator==(const SpeedBudget&) const = default;
    std::size_t hash() const;
};
void to_json(Json&, const SpeedBudget&);
void from_json(const Json&, SpeedBudget&);

// The result log of the data directory: the last 24 hours, in file order (a result dated after `now`
// stays); damaged lines are skipped.
std::vector<SpeedResult> speedResults(const Store&, Date now);
// Appends one result, then rewrites the log without what is 24 hours old or damaged.
// Throws the store's file-system errors.
void appendSpeed(const Store&, const SpeedResult&, Date now);

} // namespace sweeply
