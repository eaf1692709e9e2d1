#include "App/Jobs.hpp"

namespace sweeply {

void installJobs(TimerSource& timers, const RuntimeJobs& jobs) {
    timers.every(60, jobs.sample);
    // No scan during start-up: the first comes after two minutes.
    timers.after(120, jobs.scanDisk);
    timers.every(3600, jobs.scanDisk);
}

} // namespace sweeply
