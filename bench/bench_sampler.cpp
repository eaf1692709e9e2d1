// One full snapshot of this machine, beside `ps -eo pid,ppid,uid,rss,time,comm` run on the same machine;
// each once as the machine is and once with 1,000 extra idle processes of this user, and in pairs
// whose ratio is printed. At 1,100 extra (about 1,250 in all), the snapshots whose proportional sizes
// are due as well.
#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <vector>
#include <utility>
#include <sys/wait.h>
#include <unistd.h>

#include "LiveSampler.hpp"
#include "Ratios.hpp"

extern char** environ;

using namespace sweeply;
using namespace sweeply::bench;

namespace {

// Idle children, started on first need and ended when the run ends.
struct Crowd {
    std::vector<pid_t> pids;
    void grow(std::size_t n) {
        while (pids.size() < n) {
            const pid_t p = fork();
            if (p == 0) {
                for (;;) pause();
            }
            if (p < 0) break;
            pids.push_back(p);
        }
    }
    ~Crowd() {
        for (auto p : pids) kill(p, SIGKILL);
        for (auto p : pids) waitpid(p, nullptr, 0);
    }
};
Crowd crowd;

// `ps -eo …` once, its listing thrown away; false when it cannot start.
bool runPs() {
    char a0[] = "ps", a1[] = "-eo", a2[] = "pid,ppid,uid,rss,time,comm";
    char* argv[] = {a0, a1, a2, nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const bool started = posix_spawnp(&pid, "ps", &fa, nullptr, argv, environ) == 0;
    posix_spawn_file_actions_destroy(&fa);
    if (!started) return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return true;
}

void BM_SamplerSnapshot(benchmark::State& state) {
    crowd.grow(std::size_t(state.range(0)));
    auto sampler = liveSampler();
    std::size_t procs = 0;
    for (auto _ : state) {
        auto snap = sampler.snapshot({});
        procs = snap.procs.size();
        benchmark::DoNotOptimize(snap);
    }
    state.counters["procs"] = double(procs);
}
// The process read an idle app repeats each minute: every fact that holds while a process runs is known.
void BM_SamplerProcesses(benchmark::State& state) {
    crowd.grow(std::size_t(state.range(0)));
    auto sampler = liveSampler();
    benchmark::DoNotOptimize(sampler.processes());
    std::size_t procs = 0;
    for (auto _ : state) {
        auto read = sampler.processes();
        procs = read.size();
        benchmark::DoNotOptimize(read);
    }
    state.counters["procs"] = double(procs);
}
void BM_PsListing(benchmark::State& state) {
    crowd.grow(std::size_t(state.range(0)));
    for (auto _ : state)
        if (!runPs()) {
            state.SkipWithError("ps cannot start");
            break;
        }
}

// One snapshot over one `ps` listing, in pairs at the same crowd size: min, median and max of the ratios
// of wall time and of processor time.
void BM_SnapshotOverPs(benchmark::State& state) {
    crowd.grow(std::size_t(state.range(0)));
    auto sampler = liveSampler();
    benchmark::DoNotOptimize(sampler.snapshot({})); // as the app's sampler, with its lookups cached
    std::size_t procs = 0;
    inPairs(
        state,
        [&] {
            auto snap = sampler.snapshot({});
            procs = snap.procs.size();
            benchmark::DoNotOptimize(snap);
        },
        runPs, "ps cannot start");
    state.counters["procs"] = double(procs);
}

// Every proportional size read at once, as the first snapshot reads them (and, before their renewals
// were spread, every snapshot once they came of age): a fresh sampler whose other facts are known.
void BM_SnapshotOverPsAllSizesDue(benchmark::State& state) {
    crowd.grow(std::size_t(state.range(0)));
    std::size_t procs = 0;
    std::vector<double> wall, cpu;
    for (auto _ : state) {
        state.PauseTiming();
        auto sampler = liveSampler();
        auto in = SampleInputs{};
        in.procs = sampler.processes();
        state.ResumeTiming();
        const auto c0 = cpuSeconds(RUSAGE_SELF);
        const auto t0 = Clock::now();
        auto snap = sampler.snapshot(in);
        const auto t1 = Clock::now();
        const auto c1 = cpuSeconds(RUSAGE_SELF), p0 = cpuSeconds(RUSAGE_CHILDREN);
        procs = snap.procs.size();
        benchmark::DoNotOptimize(snap);
        if (!runPs()) {
            state.SkipWithError("ps cannot start");
            return;
        }
        wall.push_back(seconds(t1 - t0) / seconds(Clock::now() - t1));
        cpu.push_back((c1 - c0) / (cpuSeconds(RUSAGE_CHILDREN) - p0));
    }
    ratios(state, std::move(wall));
    ratios(state, std::move(cpu), "cpuRatio");
    state.counters["procs"] = double(procs);
}

// Each snapshot five minutes after the one before, by the sampler's clock: every kept proportional size
// has come of age, and a snapshot renews what its share allows.
void BM_SnapshotOverPsSizesDue(benchmark::State& state) {
    crowd.grow(std::size_t(state.range(0)));
    Date now = currentDate();
    auto sampler = liveSampler([&now] { return now; });
    benchmark::DoNotOptimize(sampler.snapshot({}));
    std::size_t procs = 0;
    inPairs(
        state,
        [&] {
            now += std::chrono::minutes(5);
            auto snap = sampler.snapshot({});
            procs = snap.procs.size();
            benchmark::DoNotOptimize(snap);
        },
        runPs, "ps cannot start");
    state.counters["procs"] = double(procs);
}

// Side by side: each pair at the same crowd size, the crowd growing only between pairs.
BENCHMARK(BM_SamplerSnapshot)->Arg(0)->Unit(benchmark::kMillisecond)->Repetitions(5)->DisplayAggregatesOnly();
BENCHMARK(BM_SamplerProcesses)->Arg(0)->Unit(benchmark::kMillisecond)->Repetitions(5)->DisplayAggregatesOnly();
BENCHMARK(BM_PsListing)->Arg(0)->Unit(benchmark::kMillisecond)->Repetitions(5)->DisplayAggregatesOnly();
BENCHMARK(BM_SnapshotOverPs)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(31);
BENCHMARK(BM_SamplerSnapshot)->Arg(1000)->Unit(benchmark::kMillisecond)->Repetitions(5)->DisplayAggregatesOnly();
BENCHMARK(BM_SamplerProcesses)->Arg(1000)->Unit(benchmark::kMillisecond)->Repetitions(5)->DisplayAggregatesOnly();
BENCHMARK(BM_PsListing)->Arg(1000)->Unit(benchmark::kMillisecond)->Repetitions(5)->DisplayAggregatesOnly();
BENCHMARK(BM_SnapshotOverPs)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(31);
BENCHMARK(BM_SnapshotOverPs)->Arg(1100)->Unit(benchmark::kMillisecond)->Iterations(31);
BENCHMARK(BM_SnapshotOverPsAllSizesDue)->Arg(1100)->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BM_SnapshotOverPsSizesDue)->Arg(1100)->Unit(benchmark::kMillisecond)->Iterations(31);

} // namespace
