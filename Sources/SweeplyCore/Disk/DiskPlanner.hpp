#pragma once
#include <optional>
#include <vector>

#include "Disk/DiskScan.hpp"
#include "Records/Actions.hpp"

namespace sweeply {

struct Config;

namespace DiskPlanner {

// One cleanDisk action per rule that is switched on, due (weekly rules only when weeklyDue) and has work,
// in rule order. Nothing without a scan.
std::vector<Action> plan(const std::optional<DiskScan>& scan, const Config& config, bool weeklyDue);

// The cleanup of one rule: its scanned items less those on the allowlist (and, for build folders, those
// whose project is no longer under a project root), with its commands. Absent when nothing is left to do.
std::optional<Action> action(DiskRule rule, const DiskScan& scan, const Config& config);

} // namespace DiskPlanner
} // namespace sweeply
