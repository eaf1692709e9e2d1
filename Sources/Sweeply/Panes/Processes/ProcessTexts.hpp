#pragma once
// Texts of the Processes pane that the Overview's queue rows share: the CPU cell, the keep question
// and the two answers the panes give while the engine cannot act.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <string_view>
#include <vector>

#include "Base/Dates.hpp"

namespace sweeply {

struct Activity;
struct Snapshot;

namespace ProcessesView {

// A run (or a disk cleanup) keeps the engine from acting: what Run now and a quit report.
inline constexpr std::string_view busyText = "A cleanup is running; try again in a moment.";
// The same for an act on picked rows, which stay picked.
inline constexpr std::string_view busyPicksKeptText =
    "A cleanup is running; try again in a moment. Your picks are kept.";

// Share of one core used over the last minute, summed over the pids ("0%", "230%"); an em dash
// when no pid has a reading.
std::string cpuText(const Activity& activity, const std::vector<std::int32_t>& pids, Date now);
// The same, where a pid without a minute of readings takes its share of one core from `quick` (two readings
// a moment apart), so a list opened soon after launch shows figures at once.
std::string cpuTextAtOnce(const Activity& activity, const std::vector<std::int32_t>& pids, Date now,
                          const std::unordered_map<std::int32_t, double>& quick);

// The keep confirmation for processes kept by the file they run.
std::string keepTitle(const std::vector<std::string>& paths);
std::string keepMessage(const std::vector<std::string>& paths, const std::optional<Snapshot>& snapshot);

} // namespace ProcessesView
} // namespace sweeply
