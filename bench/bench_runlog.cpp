// Reading and pruning a run log of 30 days of one-minute runs (43,200 records). A load returns the
// newest Store::maxRecentRuns of them. Likewise a closed-tab log far past its bound (120,000 tabs), whose
// load returns the newest Store::maxRecentClosedTabs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "Base/Json.hpp"
#include "Base/Uuid.hpp"
#include "Model/RunLog.hpp"
#include "Model/Store.hpp"
#include "Ratios.hpp"

extern char** environ;

using namespace sweeply;
using namespace sweeply::bench;
namespace fs = std::filesystem;

namespace {

constexpr int records = 43200;
const Date start = dateFromSeconds(1740816000);
// What a load of the month returns: the newest records, in file order, ending with the last one.
constexpr std::size_t loaded = std::min<std::size_t>(records, Store::maxRecentRuns);
const Date newest = addSeconds(start, 60.0 * (records - 1));

// Null when the load returned what it must; what went wrong otherwise.
const char* loadFault(const std::vector<RunRecord>& runs) {
    if (runs.size() != loaded) return "lost records";
    if (runs.back().at != newest) return "not the newest records";
    return nullptr;
}

struct Log {
    Store store;
    Log() {
        std::string tmpl = (fs::temp_directory_path() / "sweeply-bench-XXXXXX").string();
        store.dir = ::mkdtemp(tmpl.data());
        const BrowserTab tab{.browser = "com.google.Chrome",
                             .windowID = 7,
                             .tabID = "42",
                             .index = 3,
                             .url = "https://example.com/some/page?id=1",
                             .title = "Some page"};
        std::vector<RunRecord> runs;
        runs.reserve(records);
        for (int i = 0; i < records; ++i) {
            const Action a{.rule = Rule::tab,
                           .kind = ActionKind::closeTab,
                           .pid = 400 + i % 50,
                           .target = "Some page",
                           .reason = "not viewed for 4h 00m",
                           .tab = tab};
            runs.push_back(RunRecord{.id = newUuid(),
                                     .at = addSeconds(start, 60.0 * i),
                                     .mode = RunMode::live,
                                     .actions = {ActionResult{.action = a, .result = "done"}}});
        }
        store.appendLines(runs, runLogFile);
    }
    // SWEEPLY_BENCH_KEEP_LOG set keeps the log for profiling bench-runlog-launch over it.
    ~Log() {
        if (std::getenv("SWEEPLY_BENCH_KEEP_LOG"))
            std::fprintf(stderr, "run log kept in %s\n", store.dir.c_str());
        else
            fs::remove_all(store.dir);
    }
};

Log& sharedLog() {
    static Log l;
    return l;
}

void BM_RunLogReadAll(benchmark::State& state) {
    const Store& store = sharedLog().store;
    for (auto _ : state) {
        auto runs = store.runs(start);
        if (const char* fault = loadFault(runs)) {
            state.SkipWithError(fault);
            break;
        }
        benchmark::DoNotOptimize(runs);
    }
}
BENCHMARK(BM_RunLogReadAll)->Unit(benchmark::kMillisecond);

void BM_RunLogLastDay(benchmark::State& state) {
    const Store& store = sharedLog().store;
    for (auto _ : state) benchmark::DoNotOptimize(store.runs(addSeconds(start, 60.0 * (records - 1440))));
}
BENCHMARK(BM_RunLogLastDay)->Unit(benchmark::kMillisecond);

// Keeps every record, so each iteration reads every line and judges it by its time; nothing is rewritten.
void BM_RunLogPrune(benchmark::State& state) {
    const Store& store = sharedLog().store;
    for (auto _ : state) store.prune(start);
}
BENCHMARK(BM_RunLogPrune)->Unit(benchmark::kMillisecond);

// Side by side: what a launch does with the log (load the month, prune it) against `jq -c .` reading
// and re-printing the same file.
void BM_RunLogLoadAndPrune(benchmark::State& state) {
    const Store& store = sharedLog().store;
    for (auto _ : state) {
        auto runs = store.runs(start);
        store.prune(start);
        benchmark::DoNotOptimize(runs);
    }
}
BENCHMARK(BM_RunLogLoadAndPrune)->Unit(benchmark::kMillisecond)->Repetitions(5)->DisplayAggregatesOnly();

// Starts a program with the given arguments, its output thrown away, and waits for it; false when it
// could not start or did not succeed.
bool runChild(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const bool started = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&fa);
    if (!started) return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs `jq -c .` over the log, its output thrown away; false when jq cannot run.
bool jqCompact() {
    return runChild({"jq", "-c", ".", (sharedLog().store.dir / runLogFile).string()});
}

void BM_JqCompact(benchmark::State& state) {
    for (auto _ : state)
        if (!jqCompact()) {
            state.SkipWithError("jq failed");
            break;
        }
}
BENCHMARK(BM_JqCompact)->Unit(benchmark::kMillisecond)->Repetitions(5)->DisplayAggregatesOnly();

// Side by side in pairs: what a launch does with the log (load the month, prune it) over `jq -c .`.
void BM_RunLogLoadAndPruneOverJq(benchmark::State& state) {
    const Store& store = sharedLog().store;
    std::vector<double> xs;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        auto runs = store.runs(start);
        store.prune(start);
        benchmark::DoNotOptimize(runs);
        const auto t1 = Clock::now();
        if (!jqCompact()) {
            state.SkipWithError("jq failed");
            break;
        }
        xs.push_back(seconds(t1 - t0) / seconds(Clock::now() - t1));
    }
    ratios(state, std::move(xs));
}
BENCHMARK(BM_RunLogLoadAndPruneOverJq)->Unit(benchmark::kMillisecond)->Iterations(15);

// The whole program: a launch's load and prune of the month as a process of its own, started and
// waited for, over `jq -c .` over the same file, in pairs. Wall and processor time (the child's own,
// user and system) are both compared.
void BM_RunLogLaunchOverJq(benchmark::State& state) {
    const Log& log = sharedLog();
    const auto file = (log.store.dir / runLogFile).string();
    const std::vector<std::string> ours{SWEEPLY_RUNLOG_LAUNCH, log.store.dir.string(),
                                        std::to_string(secondsSince1970(start)), std::to_string(loaded),
                                        std::to_string(secondsSince1970(newest))};
    const std::vector<std::string> jq{"jq", "-c", ".", file};
    std::vector<double> wall, cpu;
    for (auto _ : state) {
        const auto c0 = cpuSeconds(RUSAGE_CHILDREN);
        const auto t0 = Clock::now();
        if (!runChild(ours)) {
            state.SkipWithError("the load and prune program failed");
            return;
        }
        const auto t1 = Clock::now();
        const auto c1 = cpuSeconds(RUSAGE_CHILDREN);
        if (!runChild(jq)) {
            state.SkipWithError("jq failed");
            return;
        }
        wall.push_back(seconds(t1 - t0) / seconds(Clock::now() - t1));
        cpu.push_back((c1 - c0) / (cpuSeconds(RUSAGE_CHILDREN) - c1));
    }
    ratios(state, std::move(wall));
    ratios(state, std::move(cpu), "cpuRatio");
}
BENCHMARK(BM_RunLogLaunchOverJq)->Unit(benchmark::kMillisecond)->Iterations(15);

// The last day of the month-long log over a load of the whole month (its newest maxRecentRuns).
void BM_RunLogLastDayOverAll(benchmark::State& state) {
    const Store& store = sharedLog().store;
    std::vector<double> xs;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize(store.runs(addSeconds(start, 60.0 * (records - 1440))));
        const auto t1 = Clock::now();
        benchmark::DoNotOptimize(store.runs(start));
        xs.push_back(seconds(t1 - t0) / seconds(Clock::now() - t1));
    }
    ratios(state, std::move(xs));
}
BENCHMARK(BM_RunLogLastDayOverAll)->Unit(benchmark::kMillisecond)->Iterations(15);

// A closed-tab log of 120,000 tabs, twelve times what a load reads, at one tab every 20 seconds.
constexpr int closedTabs = 120'000;
constexpr std::size_t tabsLoaded = std::min<std::size_t>(closedTabs, Store::maxRecentClosedTabs);
const Date newestTab = addSeconds(start, 20.0 * (closedTabs - 1));

struct TabLog {
    Store store;
    TabLog() {
        std::string tmpl = (fs::temp_directory_path() / "sweeply-bench-XXXXXX").string();
        store.dir = ::mkdtemp(tmpl.data());
        std::vector<ClosedTab> tabs;
        tabs.reserve(closedTabs);
        for (int i = 0; i < closedTabs; ++i)
            tabs.push_back(ClosedTab{.id = newUuid(),
                                     .at = addSeconds(start, 20.0 * i),
                                     .browser = "chromium",
                                     .url = "https://example.com/some/page?id=" + std::to_string(i),
                                     .title = "Some page",
                                     .group = newUuid()});
        store.appendLines(tabs, closedTabLogFile);
    }
    ~TabLog() { fs::remove_all(store.dir); }
};

TabLog& sharedTabLog() {
    static TabLog l;
    return l;
}

void BM_ClosedTabLogLoad(benchmark::State& state) {
    const Store& store = sharedTabLog().store;
    for (auto _ : state) {
        auto tabs = store.closedTabs();
        if (tabs.size() != tabsLoaded || tabs.back().at != newestTab) {
            state.SkipWithError(tabs.size() != tabsLoaded ? "lost tabs" : "not the newest tabs");
            break;
        }
        benchmark::DoNotOptimize(tabs);
    }
}
BENCHMARK(BM_ClosedTabLogLoad)->Unit(benchmark::kMillisecond);

// Keeps every tab, so each iteration reads every line and judges it by its time; nothing is rewritten.
void BM_ClosedTabLogPrune(benchmark::State& state) {
    const Store& store = sharedTabLog().store;
    for (auto _ : state) store.pruneClosedTabs(start);
}
BENCHMARK(BM_ClosedTabLogPrune)->Unit(benchmark::kMillisecond);

} // namespace
