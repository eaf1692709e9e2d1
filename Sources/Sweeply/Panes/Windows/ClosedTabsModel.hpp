#pragma once
// The pure half of the Closed tabs list: the newest 300 entries of the closed-tab log, tabs closed
// together folded into one window row, the range order of the checkboxes and the texts of a row.
#include <QString>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "Model/RunLog.hpp"

namespace sweeply {

struct ClosedRow {
    std::string group;          // set for a window row
    std::vector<ClosedTab> tabs; // a window's tabs in logged order, or the one tab of a tab row

    bool window() const { return !group.empty(); }
    const std::string& id() const { return window() ? group : tabs.front().id; }
    bool operator==(const ClosedRow&) const = default;
};

namespace ClosedTabsSection {

inline constexpr std::size_t shownLimit = 300;

std::vector<ClosedTab> shown(const std::vector<ClosedTab>& log);
std::vector<ClosedRow> rows(const std::vector<ClosedTab>& shown);
// The tab ids in display order for shift-click ranges: a closed window row adds none.
std::vector<std::string> order(const std::vector<ClosedRow>& rows, const std::unordered_set<std::string>& expanded);
// The shown entries that are picked and can be reopened, in shown order.
std::vector<ClosedTab> picks(const std::vector<ClosedTab>& shown, const std::unordered_set<std::string>& picked);
// "Google Chrome · Work", "Google Chrome · profile unknown", "Firefox ESR".
std::string source(const ClosedTab&);
// The closing time in the user's locale: abbreviated date, short time.
QString timeText(const ClosedTab&);
// Below the card when the log holds more than is shown; absent otherwise.
std::optional<std::string> overflowText(std::size_t total);
std::string windowTitle(const ClosedRow&);
// "Select the 3 tabs of the Google Chrome · Work window closed <time>".
QString windowPickLabel(const ClosedRow&);
QString disclosureLabel(const ClosedRow&, bool open);

} // namespace ClosedTabsSection
} // namespace sweeply
