#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Base/Calendar.hpp"
#include "Base/Dates.hpp"
#include "Base/JsonFwd.hpp"
#include "Model/Activity.hpp"
#include "Records/Snapshot.hpp"

namespace sweeply {

struct Config;

inline constexpr const char* usageWatchFile = "usage-watch.json";

// The alert clocks and silences carried between evaluations; keyed by app key or "pressure".
struct UsageWatchState {
    std::map<std::string, Date> highSince;  // app key -> holding the memory share since
    std::map<std::string, Date> lastAlert;  // key -> last alert (kept one hour)
    std::map<std::string, Date> quietUntil; // key -> silenced until
    std::optional<Date> lastEvaluated;
    std::optional<std::int64_t> pressure;           // level seen by the previous evaluation
    std::optional<std::int64_t> alertedLevel;       // highest pressure level alerted this hour
    std::optional<std::int64_t> quietPressureLevel; // quiet pressure lets only higher levels through

    bool operator==(const UsageWatchState&) const = default;
};

struct UsageAlert {
    struct Kind {
        enum class Case { pressure, cpu, memory };
        Case which = Case::cpu;
        std::int64_t level = 0; // the pressure level; 0 for the other cases

        static Kind pressure(std::int64_t level) { return {Case::pressure, level}; }
        static Kind cpu() { return {Case::cpu, 0}; }
        static Kind memory() { return {Case::memory, 0}; }
        bool operator==(const Kind&) const = default;
    };

    Kind kind;
    std::string app;  // app key; for pressure, the largest memory user named
    std::string name; // the app's display name
    std::int32_t pid = 0;
    double cpu = 0;          // cores over the alert window; 0 when not measurable
    std::uint64_t bytes = 0; // the app with its helpers
    double ofRAM = 0;        // bytes / physical memory

    bool operator==(const UsageAlert&) const = default;
};

namespace UsageWatch {

inline constexpr double memoryShare = 0.25;
inline constexpr double memoryWindow = 600;
inline constexpr std::string_view pressureKey = "pressure";

struct Evaluation {
    std::vector<UsageAlert> alerts; // at most one pressure alert first, then at most one per app
    UsageWatchState state;
};

// An app's bundle id, or its name when it has none.
std::string appKey(const RunningApp&);
// One evaluation per engine tick. The calendar is not consulted.
Evaluation evaluate(const Snapshot& s, const Activity& activity, const Config& config,
                    const UsageWatchState& state, const Calendar& calendar);
// Silences `key` until the start of the next local day. Silencing pressure at a warning level still
// lets a critical level through.
UsageWatchState quietForToday(const std::string& key, const UsageWatchState& state, Date now,
                              const Calendar& calendar);

} // namespace UsageWatch

void to_json(Json&, const UsageWatchState&);
void from_json(const Json&, UsageWatchState&); // every key may be missing; a mistyped one fails the document

} // namespace sweeply
