#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "Base/Calendar.hpp"
#include "Network/SpeedTest.hpp"

namespace sweeply::SpeedTestTexts {

inline constexpr const char* toggle = "Test speed automatically";
inline constexpr const char* explanation =
    "A short test every 3 hours, every 6 hours from 01:00 to 10:00. Skipped on a metered connection such as a "
    "phone hotspot, while the screen is locked and while the line is busy.";
inline constexpr const char* budgetLabel = "Monthly data budget";

// The offered budgets in GB, with a stored value outside the list kept and shown.
std::vector<std::int64_t> choices(std::int64_t current);
std::string choiceText(std::int64_t gigabytes);
// "Speed tests used 1.3 of 200 GB in March. Run test counts too but is never blocked."
std::string usage(const SpeedBudget&, std::int64_t budgetGB, Date now, const Calendar&);

} // namespace sweeply::SpeedTestTexts
