// The fixed cost of running a tool: spawning /bin/true, draining its pipes and collecting its exit.
#include <benchmark/benchmark.h>

#include "Model/Shell.hpp"

using namespace sweeply;

namespace {

void BM_ShellRunTrue(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(Shell::run({"/bin/true"}, std::nullopt, 5));
}
BENCHMARK(BM_ShellRunTrue)->Unit(benchmark::kMicrosecond);

void BM_ShellRunTrueOwnEnvironment(benchmark::State& state) {
    const Environment env{{"PATH", "/usr/bin:/bin"}, {"HOME", "/tmp"}, {"LANG", "en_US.UTF-8"}};
    for (auto _ : state) benchmark::DoNotOptimize(Shell::run({"/bin/true"}, env, 5));
}
BENCHMARK(BM_ShellRunTrueOwnEnvironment)->Unit(benchmark::kMicrosecond);

} // namespace
