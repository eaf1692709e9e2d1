#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Model/Activity.hpp"
#include "Records/Snapshot.hpp"

namespace sweeply {

// CPU and memory of an app together with its helper processes.
struct AppUsage {
    std::optional<double> cpu; // share of one core; absent when not measurable
    std::uint64_t memory = 0;  // bytes, shared memory counted once where the sample read it so

    bool operator==(const AppUsage&) const = default;
};

// A running app's process with the processes counted with it.
struct AppGroup {
    std::int32_t pid = 0;
    std::vector<std::int32_t> pids; // the app's own process first
    std::uint64_t memory = 0;       // ProcGroup::memory()

    bool operator==(const AppGroup&) const = default;
};

namespace Usage {
// One group per running app that has a process in the sample, in process-group order. XPC services
// outside the bundle that name the app as responsible are counted with it.
std::vector<AppGroup> appGroups(const Snapshot& s);
// Per app pid: CPU over the span back to the newest reading at least a minute before the sample.
std::map<std::int32_t, AppUsage> apps(const Snapshot& s, const Activity& activity);
AppUsage sum(const std::vector<AppUsage>& usages);
// "85%", or an em dash when absent.
std::string cpuText(std::optional<double> cpu);
} // namespace Usage

} // namespace sweeply
