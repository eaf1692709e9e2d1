#pragma once
#include <cstdint>
#include <map>
#include <optional>

#include "Base/Calendar.hpp"
#include "Base/Dates.hpp"
#include "Base/JsonFwd.hpp"

namespace sweeply {

inline constexpr const char* screenTimeFile = "screen-time.json";

// Focused seconds per window for the current local day, credited in steps of at most 5 s.
struct ScreenTime {
    Date day{}; // start of the local day the counts belong to
    std::optional<Date> boot;
    std::optional<std::int32_t> session;
    std::map<std::uint32_t, double> windows; // window-server number -> focused seconds
    std::optional<Date> last;                // time of the previous report

    // The value after one focus report. Restarts at local midnight, on a new boot or login session.
    ScreenTime noted(std::optional<std::uint32_t> window, Date at, bool active, std::optional<Date> boot,
                     std::optional<std::int32_t> session, const Calendar& calendar) const;
    double seconds(std::uint32_t window) const;

    bool operator==(const ScreenTime&) const = default;
};

void to_json(Json&, const ScreenTime&);
void from_json(const Json&, ScreenTime&);

} // namespace sweeply
