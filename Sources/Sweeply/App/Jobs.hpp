#pragma once
#include <functional>

#include "Kit/Timers.hpp"

namespace sweeply {

// The work of each periodic job, bound when the runtime starts.
struct RuntimeJobs {
    std::function<void()> sample;    // every 60 s
    std::function<void()> scanDisk;  // 120 s after start, then every 3600 s from start
};

// Installs the repeating and delayed jobs in their fixed order. Intervals count from this call.
void installJobs(TimerSource&, const RuntimeJobs&);

} // namespace sweeply
