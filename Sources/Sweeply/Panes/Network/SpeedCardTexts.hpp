#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Base/Calendar.hpp"
#include "Network/SpeedTest.hpp"

namespace sweeply::SpeedCardTexts {

inline constexpr const char* notTested =
    "Not tested yet. Sweeply runs a short test every 3 hours, every 6 hours from 01:00 to 10:00.";
// After a failed test the card has no result, but "not tested" would contradict the failure shown under it.
inline constexpr const char* noResultYet =
    "No result yet. Sweeply runs a short test every 3 hours, every 6 hours from 01:00 to 10:00.";
inline constexpr const char* alreadyRunning = "A speed test is already running";

// The card's text while it has no fresh result; `failed` when the status line shows a failure.
inline const char* emptyText(bool failed) {
    return failed ? noResultYet : notTested;
}
// What a full test costs, from the newest manual test of the last day.
std::string usesText(std::optional<std::int64_t> bytes);
// The local time of day, short, in the user's format.
std::string shortTime(Date, const Calendar&);
// "Tested at 14:05 on eth0 · full test".
std::string caption(const SpeedResult&, const Calendar&);
// The four figures: value and label.
std::vector<std::pair<std::string, std::string>> stats(const SpeedResult&);
// The hover read-out's second line.
std::string readout(const SpeedResult&);
// The result nearest to the hovered time; the earlier one on a tie.
std::optional<std::size_t> pick(const std::vector<SpeedResult>&, std::optional<Date> hover);

} // namespace sweeply::SpeedCardTexts
