#pragma once
// Side-by-side figures: a pair's time over its peer's, measured back to back in one run.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace sweeply::bench {

using Clock = std::chrono::steady_clock;

inline double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Processor seconds, user and system, of this process's threads (RUSAGE_SELF) or of its children that
// were waited for (RUSAGE_CHILDREN). On a loaded machine they tell more than the wall clock does.
inline double cpuSeconds(int who) {
    rusage u{};
    ::getrusage(who, &u);
    const auto s = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return s(u.ru_utime) + s(u.ru_stime);
}

// Min, median and max of the ratios measured in pairs, as counters named name + "Min" and so on.
inline void ratios(benchmark::State& state, std::vector<double> xs, const std::string& name = "ratio") {
    if (xs.empty()) return;
    std::sort(xs.begin(), xs.end());
    state.counters[name + "Min"] = xs.front();
    state.counters[name + "Median"] = xs[xs.size() / 2];
    state.counters[name + "Max"] = xs.back();
}

} // namespace sweeply::bench
