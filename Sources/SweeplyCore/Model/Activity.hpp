#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Base/Dates.hpp"
#include "Base/JsonFwd.hpp"
#include "Model/CPUHistory.hpp"
#include "Records/Snapshot.hpp"

namespace sweeply {

inline constexpr const char* activityFile = "activity.json";

// The frontmost app and focused window noted between two samples; lives in memory only.
struct FocusLog {
    std::map<std::uint32_t, Date> windows; // window-server number -> last noted as focused
    std::map<std::int32_t, Date> apps;     // pid -> last noted as frontmost

    // Overwrites: the latest note for a key stands, even when it is earlier than a previous one.
    void note(std::int32_t pid, std::optional<std::uint32_t> window, Date at);

    bool operator==(const FocusLog&) const = default;
};

// The idle clocks carried from one sample to the next. Every entry belongs to something in the
// last snapshot; a thing that leaves the snapshot loses its clock and starts again as first seen.
struct Activity {
    std::map<std::uint32_t, Date> windowFocused;
    // Windows not focused since they were first seen: their clock in windowFocused runs from then.
    std::set<std::uint32_t> windowsUnfocused;
    std::map<std::int32_t, Date> appActive;
    std::map<std::int32_t, Date> appNoWindowsSince;
    std::map<std::int32_t, Date> connSeen;
    std::map<std::int32_t, CPUHistory> cpu;
    std::optional<Date> boot;
    std::map<std::string, Date> tabViewed;          // tab key -> last viewed
    std::set<std::string> tabsInView;               // tab keys
    std::map<std::string, std::string> windowShown; // browser-window key -> active tab's key
    std::optional<Date> lastSample;
    std::optional<std::int32_t> session;

    // The next record for a new snapshot, the focus noted since the last one and the CPU look-back
    // horizon in seconds. Pure; never fails.
    Activity updated(const Snapshot& s, const FocusLog& focus, double horizon) const&;
    // The same, taking this record's CPU histories over instead of copying them: the tick runs once a
    // minute over hours of readings for every process.
    Activity updated(const Snapshot& s, const FocusLog& focus, double horizon) &&;

    // CPU seconds used over the last `over` seconds, scaled to the window; absent when no reading
    // lies at or before the window's start.
    std::optional<double> cpuUsed(std::int32_t pid, double over, Date now) const;
    // The same for the process and the children it waited for together.
    std::optional<double> cpuUsedWithChildren(std::int32_t pid, double over, Date now) const;
    // CPU seconds between the oldest reading inside the window and the newest, unscaled.
    std::optional<double> cpuUsedAtLeast(std::int32_t pid, double over, Date now) const;

    bool operator==(const Activity&) const = default;

  private:
    template <class Total> std::optional<double> scaledUse(std::int32_t pid, double over, Date now, Total) const;
    // `histories` is this record's own CPU map when its vectors may be moved out, else null.
    Activity next(const Snapshot& s, const FocusLog& focus, double horizon,
                  std::map<std::int32_t, CPUHistory>* histories) const;
    // A copy with every clock moved later by the gap, so the time the machine slept adds no idleness.
    Activity paused(Date::duration gap, const std::vector<Proc>& procs) const;
};

void to_json(Json&, const CPUSample&);
void from_json(const Json&, CPUSample&);
void to_json(Json&, const CPUHistory&);
void to_json(Json&, const Activity&);
void from_json(const Json&, Activity&); // throws on a value of the wrong form; missing keys read empty

} // namespace sweeply
