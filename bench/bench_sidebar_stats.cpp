// One reading of the sidebar's figures (the machine's load and memory, the app's own CPU and memory), as
// the open dashboard repeats it every 5 s, taken by this process of itself while nothing moves; then the
// dearer readings among them: the one a minute later that renews the held proportional sizes, and the
// one after the helper's socket was made anew, which walks the process table for the helper.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "App/MacStatsReader.hpp"

namespace {

void BM_SidebarReading(benchmark::State& state) {
    sweeply::MacStatsReader reader(sweeply::MacStatsSources::live());
    benchmark::DoNotOptimize(reader.readNow());
    for (auto _ : state) benchmark::DoNotOptimize(reader.readNow());
}
BENCHMARK(BM_SidebarReading)->Unit(benchmark::kMicrosecond)->Repetitions(5)->DisplayAggregatesOnly();

void BM_SidebarReadingAMinuteLater(benchmark::State& state) {
    double uptime = 1000;
    auto sources = sweeply::MacStatsSources::live();
    sources.uptime = [&] { return uptime; };
    sweeply::MacStatsReader reader(std::move(sources));
    benchmark::DoNotOptimize(reader.readNow());
    for (auto _ : state) {
        uptime += 60;
        benchmark::DoNotOptimize(reader.readNow());
    }
}
BENCHMARK(BM_SidebarReadingAMinuteLater)->Unit(benchmark::kMicrosecond)->Repetitions(5)->DisplayAggregatesOnly();

void BM_SidebarReadingAfterTheHelperStarted(benchmark::State& state) {
    char folder[] = "/tmp/sweeply-bench-XXXXXX";
    if (!::mkdtemp(folder)) return state.SkipWithError("no temporary folder");
    const std::string socket = std::string(folder) + "/proxyhelper.sock";
    auto sources = sweeply::MacStatsSources::live();
    sources.helperSocket = socket;
    sweeply::MacStatsReader reader(std::move(sources));
    benchmark::DoNotOptimize(reader.readNow());
    for (auto _ : state) {
        state.PauseTiming();
        std::ofstream(socket + ".new").flush();
        std::filesystem::rename(socket + ".new", socket); // a new inode, as a helper's bind makes
        state.ResumeTiming();
        benchmark::DoNotOptimize(reader.readNow());
    }
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_SidebarReadingAfterTheHelperStarted)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->DisplayAggregatesOnly();

} // namespace
