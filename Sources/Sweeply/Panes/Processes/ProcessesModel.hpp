#pragma once
// The Processes pane's pure half: the filter, and everything the list shows, derived once per engine
// change from the latest sample, the plan and the settings. No Qt here; the widget only lays it out.
#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Panes/Processes/ProcFilter.hpp"
#include "Panes/Windows/Focus.hpp"
#include "Panes/Windows/TerminalFocus.hpp"
#include "Disk/DiskScan.hpp"
#include "Model/ProcGroups.hpp"
#include "Model/ProcOrigin.hpp"
#include "Records/Actions.hpp"
#include "Records/Snapshot.hpp"

namespace sweeply {

struct Activity;
struct Config;
enum class Tone;
enum class ItemKind;

std::string_view helpText(ProcFilter);
bool passes(ProcFilter, const Proc&, const std::unordered_set<std::int32_t>& plannedPids);

namespace OriginLine {
// The present parts joined with " · "; absent when none is.
std::optional<std::string> line(const std::vector<std::optional<std::string>>& parts);
// The displayed folder split at its last "/": the head before it and the tail from it.
struct Split {
    std::string head, tail;
    bool operator==(const Split&) const = default;
};
Split split(const std::string& folder);
// What the head may shrink to: itself when one character long, else an ellipsis.
std::string least(const std::string& head);
} // namespace OriginLine

struct RowChip {
    std::string text;
    Tone tone;
    std::string help;
    bool operator==(const RowChip&) const = default;
};

// The texts and links of one process's row, made when the model is built.
struct ProcCells {
    std::int32_t pid = 0;
    std::string name;
    std::string terminal; // tty or an em dash
    std::string cpu;
    std::string memory;
    std::string path; // empty: no path line
    ProcOrigin origin;
    bool hasOrigin = false; // folder or by present
    ItemKind icon;
    RowChip chip;
    bool pickable = false; // group rows only: no refusal
    std::optional<std::string> refusal;
};

struct GroupCells {
    ProcCells main;
    std::optional<std::string> groupLine; // only with helpers
    ProcLink link;
    std::optional<std::string> linkHelp;
    std::vector<ProcCells> helpers;
};

// One listed line: a group's row, or one of its helpers (helper >= 0).
struct RowRef {
    std::size_t group = 0;
    int helper = -1;
    bool operator==(const RowRef&) const = default;
};

struct ProcessesInputs {
    const std::optional<Snapshot>& snapshot;
    const std::vector<Action>& plan;
    const std::set<std::string>& skipped;
    const Config& config;
    const std::optional<DiskScan>& scan;
    const Activity& activity;
    ProcFilter filter = ProcFilter::planned;
    std::string home;
    // Shares of one core from two readings a moment apart, for pids without a minute of readings yet.
    const std::unordered_map<std::int32_t, double>* quickCpu = nullptr;
};

struct ProcessesModel {
    bool hasSnapshot = false;
    ProcFilter filter = ProcFilter::planned;
    std::unordered_map<std::int32_t, Action> planned; // process-level actions, first per pid
    std::vector<Action> plannedActions;               // the same in plan order
    std::unordered_map<std::int32_t, std::string> refusals;
    std::vector<ProcGroup> groups;
    std::vector<GroupCells> cells; // one per group
    std::vector<std::int32_t> pickOrder;
    std::vector<std::int32_t> plannedPicks; // the pick order's planned pids
    std::vector<std::int32_t> motionKey;
    std::array<std::optional<std::int64_t>, 5> counts{}; // per filter; absent without a sample
    std::unordered_map<std::int32_t, std::optional<Date>> started; // shown processes' start times

    static ProcessesModel build(const ProcessesInputs&);
    // The text in place of the list; absent when the list (or nothing, before a sample) is shown.
    std::optional<std::string> emptyText() const;
    std::vector<RowRef> rows(const std::unordered_set<std::int32_t>& expanded) const;
};

namespace ProcessesView {
// Whether the Planned tab lists the action's process: an action on a whole process, not skipped.
bool listsAsPlanned(const Action&, const std::set<std::string>& skipped);
// The number a tab shows: the sample's processes it lists (Planned: those such an action targets).
std::int64_t tabCount(const Snapshot&, const std::vector<Action>& plan, const std::set<std::string>& skipped,
                      ProcFilter);
// The main pids of the groups in order, leaving out refused ones.
std::vector<std::int32_t> pickOrder(const std::vector<ProcGroup>&,
                                    const std::unordered_map<std::int32_t, std::string>& refusals);
// "app · 3 helpers · 2 windows": `helpers` of the group's processes are those Always protected counts as
// helpers; the rest, grouped with the app as its descendants or from its folder, are named apart.
std::string groupLine(const ProcGroup&, std::int64_t helpers, std::int64_t windows);
// The executable paths of the picked processes that other processes of the user also run.
std::vector<std::string> sharedKeeps(const std::unordered_set<std::int32_t>& pids, const Snapshot&);
std::string stopTitle(std::size_t picked);
inline constexpr std::string_view stopMessage =
    "A stopped process cannot be brought back. Unsaved work inside it may be lost.";
inline constexpr std::string_view otherUsersCaption =
    "Other users' processes appear only when they run on a terminal.";
// The chip of a planned action's kind ("Stop", "Quit", …).
std::string_view kindLabel(ActionKind);
RowChip chip(const Action* planned, const std::optional<std::string>& refusal);
} // namespace ProcessesView

} // namespace sweeply
