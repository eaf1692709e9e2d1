#pragma once
// Side-by-side figures: a pair's time over its peer's, measured back to back in one run.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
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

// Runs `ours`, then `peer` (a tool run as a child process; false when it failed), once per iteration,
// and records the ratios of their wall times and of their processor times.
template <class Ours, class Peer>
void inPairs(benchmark::State& state, Ours&& ours, Peer&& peer, const char* failure) {
    std::vector<double> wall, cpu;
    for (auto _ : state) {
        const auto c0 = cpuSeconds(RUSAGE_SELF);
        const auto t0 = Clock::now();
        ours();
        const auto t1 = Clock::now();
        const auto c1 = cpuSeconds(RUSAGE_SELF), p0 = cpuSeconds(RUSAGE_CHILDREN);
        if (!peer()) {
            state.SkipWithError(failure);
            return;
        }
        wall.push_back(seconds(t1 - t0) / seconds(Clock::now() - t1));
        cpu.push_back((c1 - c0) / (cpuSeconds(RUSAGE_CHILDREN) - p0));
    }
    ratios(state, std::move(wall));
    ratios(state, std::move(cpu), "cpuRatio");
}

} // namespace sweeply::bench
