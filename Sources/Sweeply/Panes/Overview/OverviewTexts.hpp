#pragma once
// The Overview pane's pure half: its tabs, the schedule line, the next-run card's state, the queue
// rows' labels and paths, and the reopen plan of a recent run. No widgets here.
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Base/Dates.hpp"
#include "Base/RawEnum.hpp"
#include "Engine/ManualPlanner.hpp"
#include "Records/Actions.hpp"
#include "Records/Modes.hpp"
#include "Records/Snapshot.hpp"

namespace sweeply {

class Engine;

enum class OverviewTab { next, recent };
template <> struct EnumNames<OverviewTab> {
    static constexpr std::array values{
        std::pair{OverviewTab::next, std::string_view("At the next run")},
        std::pair{OverviewTab::recent, std::string_view("Recent runs")},
    };
};

namespace Overview {

inline constexpr const char* tabKey = "overviewTab";
// A stored text that is neither tab reads as the default.
OverviewTab tabFrom(std::string_view stored);

// The local time of day in the locale's short style, and an abbreviated date with it.
std::string shortTime(Date);
std::string shortDateTime(Date);

// "Cleans every 15 minutes. Last run 14:05."
std::string subtitle(int minutes, std::optional<Date> lastRun);

// Plan actions the next run acts on: those not skipped.
int counted(const std::vector<Action>& plan, const std::set<std::string>& skipped);
int recentCount(std::size_t runs);

} // namespace Overview

// What the next-run card shows, from the engine's schedule flags.
struct NextRunCardState {
    std::string heading;
    bool pausedBlock = false; // "Paused" instead of the time row and the items line
    std::string pausedLine;   // under "Paused": until when nothing runs
    std::string time;         // short time of the next run
    bool struck = false;
    std::string items; // "<n> items · about <size> memory", disk cleanups apart
    std::string footer;
    std::string cancelTitle;
    bool cancelEnabled = true;
    std::string pauseTitle;
    bool operator==(const NextRunCardState&) const = default;
};

namespace NextRunCard {

struct Inputs {
    bool nextRunPaused = false;
    bool nextRunCancelled = false;
    bool nextRunLearning = false;
    bool queued = false; // the user added picks to the next run
    bool paused = false; // the schedule is paused now
    std::optional<Date> pausedUntil; // absent, or the far future, while paused until resumed
    Date nextRunAt{};
    Date learningUntil{};
    std::vector<Action> plan;
    std::set<std::string> skipped;
    bool sampled = true;     // the plan was made from a sample of this session
    bool diskScanned = true; // and its disk rules from this session's scan
};
Inputs inputs(const Engine&);
NextRunCardState state(const Inputs&);
// "in 4m", or "cancelled"; the countdown is redrawn on its own timeline.
std::string countdown(const Inputs&, Date now);

inline constexpr const char* pausedTitle = "Paused";
inline constexpr const char* pausedLine = "Nothing runs until you resume. Monitoring keeps going.";
// "Nothing runs until Mar 5, 2025, 9:00 AM. Monitoring keeps going." for a pause with an end.
std::string pausedLineUntil(Date until);

} // namespace NextRunCard

namespace QueueRow {

std::string ruleLabel(Rule);
// Also the kind chip of the recent-run rows.
std::string actionLabel(ActionKind);

using BundleLookup = std::function<std::optional<std::string>(const std::string& bundleID)>;
// The program whose icon stands for the action: the browser of a tab, none for disk work.
std::optional<std::string> iconPath(const Action&, const BundleLookup&);
std::optional<std::string> iconPath(const Action&);
// The path line under the item: process and app paths only, app paths cut at their bundle.
std::optional<std::string> shownPath(const Action&);
std::string keepHelp(const ManualPlanner::KeepEntry&);
std::string memoryText(const Action&);
// CPU is measured for quits and stops only.
bool showsCpu(const Action&);

std::string skipToast(const Action&);
std::string unskipToast(const Action&);
std::string keptToast(const std::string& value);
// What the entry is called in texts: an app by its name, not its id.
std::string keptName(const ManualPlanner::KeepEntry&, const Snapshot*);

} // namespace QueueRow

namespace Reopen {

// What is started to reopen an app; never a shell.
struct Launch {
    std::string program; // absolute
    std::vector<std::string> args;
    bool operator==(const Launch&) const = default;
};
// The undo hint as a launch: an existing desktop entry file (its program, found on `path` when
// named without a folder) or an absolute, existing, executable file. Relative and "-"-leading hints
// are refused.
std::optional<Launch> plan(const std::string& hint, const std::string& searchPath);
std::string failedToast(const std::string& target);

} // namespace Reopen

} // namespace sweeply
