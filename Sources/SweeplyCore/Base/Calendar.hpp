#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Base/Dates.hpp"

namespace sweeply {

// A wall-clock reading in the calendar's zone. weekday: 1 = Sunday … 7 = Saturday.
struct LocalTime {
    int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0, weekday = 5;
    bool operator==(const LocalTime&) const = default;
};

// The user's calendar, injected wherever local days and hours matter; tests pin a zone by IANA id.
class Calendar {
  public:
    static Calendar system();
    // Unknown ids fall back to UTC.
    static Calendar zone(std::string_view ianaID);

    std::string zoneID() const;
    LocalTime local(Date) const;
    int hour(Date d) const { return local(d).hour; }
    Date startOfDay(Date) const;
    // The same wall-clock time `days` days later (earlier when negative).
    Date addingDays(Date, int days) const;
    // The moment of a local time. In a daylight-saving gap the time moves forward by the gap
    // (02:30 in a 02:00→03:00 jump is 03:30); in a repeated hour the earlier moment is taken.
    Date date(const LocalTime&) const;

  private:
    struct Impl;
    explicit Calendar(std::shared_ptr<const Impl>);
    std::shared_ptr<const Impl> impl_;
};

} // namespace sweeply
