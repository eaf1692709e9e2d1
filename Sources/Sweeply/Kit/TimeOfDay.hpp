#pragma once
// One short form for every time of day the app shows.
#include <QLocale>
#include <string>

#include "Base/Dates.hpp"

namespace sweeply {

// The locale the app writes with: the user's, or US English when none is set (the C locale would
// write "09:50:00" beside another view's "10:00 AM").
QLocale appLocale();

// Hours and minutes in the locale's short form ("10:00 AM", "10:00"), never with seconds.
std::string shortTimeOfDay(int hour, int minute, const QLocale& locale = appLocale());

// A local date and time with an abbreviated month in the locale's order: "Dec 15, 2026, 10:00 AM".
std::string shortDateTime(Date);

} // namespace sweeply
