// One reading of the sidebar's figures (the machine's load and memory, the app's own CPU and memory), as
// the open dashboard repeats it every 5 s, taken by this process of itself while nothing moves.
#include <benchmark/benchmark.h>

#include "App/MacStatsReader.hpp"

namespace {

void BM_SidebarReading(benchmark::State& state) {
    sweeply::MacStatsReader reader;
    benchmark::DoNotOptimize(reader.readNow());
    for (auto _ : state) benchmark::DoNotOptimize(reader.readNow());
}
BENCHMARK(BM_SidebarReading)->Unit(benchmark::kMicrosecond)->Repetitions(5)->DisplayAggregatesOnly();

} // namespace
