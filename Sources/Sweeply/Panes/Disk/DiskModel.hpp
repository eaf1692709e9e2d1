#pragma once
// The Disk pane's pure half: header figures and texts, the usage bar's widths, the rule rows, the
// rules' and files' bulk bars and the texts of a running cleanup. Everything is worked out from a
// copy of what the pane reads of the engine, so tables can drive it without an engine.
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Base/Dates.hpp"
#include "Base/RawEnum.hpp"
#include "Disk/DiskRunControl.hpp"
#include "Disk/DiskScan.hpp"
#include "Kit/Selection.hpp"
#include "Kit/Theme.hpp"
#include "Model/RunLog.hpp"
#include "Records/Actions.hpp"

namespace sweeply {

class Engine;
struct Toast;

// The raw value is also the tab's title; "diskTab" stores it.
enum class DiskTab { rules, files };
template <> struct EnumNames<DiskTab> {
    static constexpr std::array values{
        std::pair{DiskTab::rules, std::string_view("Cleaned automatically")},
        std::pair{DiskTab::files, std::string_view("Large and stale files")},
    };
};
// A missing or unreadable stored value gives the rules tab.
DiskTab storedDiskTab(std::string_view raw);

namespace DiskModel {

// What the pane reads of the engine, copied once per redraw.
struct Inputs {
    std::optional<std::int64_t> diskFree, diskTotal; // absent before the first sample
    const DiskScan* scan = nullptr;     // shown: this session's scan, else the one the last session saved
    const DiskScan* planScan = nullptr; // this session's scan, the only one a cleanup acts on
    std::vector<std::string> diskOff;
    std::vector<Action> plan;
    std::set<std::string> skipped;
    bool nextRunPaused = false;
    bool nextRunCancelled = false;
    bool nextRunLearning = false;
};
Inputs inputs(const Engine&);

// File-count style: decimal units.
std::string bytes(std::int64_t);

bool isOff(DiskRule, const std::vector<std::string>& diskOff);
// 0 without a scan; rules switched off and rules missing from the scan add nothing.
std::int64_t cleanable(const DiskScan*, const std::vector<std::string>& diskOff);
// The plan without skipped actions.
std::vector<Action> plannedActions(const std::vector<Action>& plan, const std::set<std::string>& skipped);
std::int64_t plannedBytes(const std::vector<Action>& planned);
// The rules the next run cleans, in plan order; the picked-files job has no rule and is left out.
std::vector<std::pair<DiskRule, Action>> plannedRules(const std::vector<Action>& plan,
                                                      const std::set<std::string>& skipped);

// The usage bar's figures: used is clamped into [0, total] and cleanable into [0, used], so a free
// figure above the total (volumes report what they like) never gives negative parts.
struct Usage {
    std::int64_t used = 0;
    std::int64_t cleanable = 0;
    std::int64_t total = 0;
    bool hasScan = false;
    std::int64_t free() const { return total - used; }
    bool operator==(const Usage&) const = default;
};
Usage usage(std::int64_t free, std::int64_t total, std::int64_t cleanable, bool hasScan);

// Widths of the used-but-not-cleanable and the cleanable parts of a bar `width` wide; the track
// takes the rest. Never negative, never together wider than the bar.
struct BarWidths {
    double used = 0;
    double cleanable = 0;
    bool operator==(const BarWidths&) const = default;
};
BarWidths barWidths(const Usage&, double width);
std::string barLabel(const Usage&);
struct LegendEntry {
    std::string text;
    Swatch colour;
    bool operator==(const LegendEntry&) const = default;
};
std::vector<LegendEntry> legend(const Usage&);

struct Header {
    std::optional<std::string> summary; // with the usage block; absent before a sample or without a total
    std::optional<Usage> usage;
    bool measuring = false; // no scan yet
    std::optional<std::string> rulesCount, filesCount;
    bool operator==(const Header&) const = default;
};
Header header(const Inputs&);
inline constexpr const char* measuringNote = "Measuring… the first scan runs a few minutes after launch.";

// A scan older than the hourly rescan no longer tells what a cleanup would find; none at all is as
// good as too old.
inline constexpr double scanMaxAge = 3600;
bool scanStale(const DiskScan*, Date now);
inline constexpr const char* measuringFirst = "Measuring the disk before cleaning…";

// Rule rows.
std::string sizeNow(const DiskRuleScan*);
// The folders the caches and logs rules read, shown in their details as the user knows them.
struct RuleFolders {
    std::string home, cache, state;
};
// This process's base directories, the ones its scans read.
RuleFolders ruleFolders(const std::string& home);
std::string ruleDetail(DiskRule, const DiskRuleScan*, const RuleFolders& = {});
struct NextState {
    bool paused = false;
    bool weeklyDue = false;
    bool cancelled = false;
};
// `time` is the next run's time as the locale writes it, `weeklyTime` the weekly run's 03:00 the same way.
std::string nextText(DiskRule, const NextState&, const std::string& time,
                     const std::string& weeklyTime = "03:00");
std::string nextHelp(DiskRule, const std::string& weeklyTime = "03:00");
std::string lastCleaned(const std::optional<Date>& at, Date now);

// The rules tab's bulk bar, with the pane's answers to its buttons.
struct RulesBarHooks {
    std::function<void()> confirmClean;
    std::function<void(bool on)> turn;
    std::function<void(const std::vector<Action>& skips)> skip;
    std::function<void()> clear;
};
std::optional<BulkBarState> rulesBar(const std::unordered_set<DiskRule>& picks,
                                     const std::vector<std::string>& diskOff,
                                     const std::vector<std::pair<DiskRule, Action>>& planned, bool busy,
                                     const RulesBarHooks&);
std::string cleanTitle(std::int64_t rules);
// Whether the picked rules found nothing in a scan fresh enough to trust: no confirmation is asked then.
bool nothingToClean(const std::unordered_set<DiskRule>& picks, const DiskScan*, Date now);
inline constexpr const char* nothingToCleanText =
    "Nothing to clean: these rules found nothing in the last scan.";
// The question before the picked rules are cleaned. With a fresh scan it counts only the rules that found
// something, and it names what is deleted for good apart from what goes to the Trash.
struct CleanConfirmation {
    std::string title;
    std::string message;
    bool operator==(const CleanConfirmation&) const = default;
};
CleanConfirmation cleanConfirmation(const std::unordered_set<DiskRule>& picks, const DiskScan*, Date now);
// The report of a settings change that promises to last ("Ignoring 2 files" + " from now on"): when
// the settings could not be saved it says the change holds only until the app quits.
Toast lasting(const std::string& text, const std::string& savedSuffix, bool saved);

// Large and stale files.
std::string shownPath(const std::string& path, const std::string& home);
std::string reason(std::int64_t bytes);
std::string lastOpened(const std::optional<Date>& lastUsed, Date now);
std::vector<Suggestion> chosen(const std::vector<Suggestion>& list, const std::unordered_set<std::string>& picked);
std::string trashTitle(std::int64_t files);
std::string trashMessage(std::int64_t files);
inline constexpr const char* trashRefused =
    "A cleanup is running, or a file is protected; try again in a moment. Your picks are kept.";
struct FilesBarHooks {
    std::function<void()> confirmTrash;
    std::function<void(const std::vector<Suggestion>&)> ignore;
    std::function<void()> clear;
};
std::optional<BulkBarState> filesBar(const std::vector<Suggestion>& chosen, bool busy, const FilesBarHooks&);
// The report of a finished move of `noun` ("2 files").
Toast moved(const std::vector<ActionResult>& results, const std::string& noun);

// A running cleanup.
bool files(const DiskRun&);
std::string stripTitle(const DiskRun&);
// `time` writes the auto-stop moment as the locale's short time.
std::string stripDetail(const DiskRun&, const std::function<std::string(Date)>& time);
inline constexpr double stripBarWidth = 120;
// The progress fill, never beyond the bar.
double stripFill(const DiskRun&);
struct StripButtons {
    bool pause = false; // Pause when true, else Resume
    bool enabled = true;
    std::string stopHelp;
    bool operator==(const StripButtons&) const = default;
};
StripButtons stripButtons(const DiskRun&);
inline constexpr const char* pauseHelp =
    "Waits after the file or tool it is on, for up to 10 minutes; nothing is left half removed";

struct StatusCell {
    enum class Icon { none, pause, spinner, check };
    enum class Colour { secondary, primary, keep };
    Icon icon = Icon::none;
    std::string text;
    Colour colour = Colour::secondary;
    bool operator==(const StatusCell&) const = default;
};
StatusCell statusCell(const DiskRun::Status&, const DiskRun&);
std::string went(std::int64_t bytes, bool trash, bool file);

// Row effects while a job runs.
bool sweeps(const std::optional<DiskRun::Status>&, const DiskRun&);
bool outside(const std::optional<DiskRun::Status>&, const std::optional<DiskRun>&);

} // namespace DiskModel
} // namespace sweeply
