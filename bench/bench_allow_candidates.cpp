// Allowlist candidates for a busy machine: 1,000 processes, 40 apps, 500 tabs.
#include <benchmark/benchmark.h>

#include "Model/AllowCandidates.hpp"

using namespace sweeply;

namespace {

Snapshot busy() {
    Snapshot s{.me = 501};
    for (int i = 0; i < 40; ++i)
        s.apps.push_back(RunningApp{.pid = 10000 + i,
                                    .bundleID = "com.example.app" + std::to_string(i),
                                    .name = "App " + std::to_string(i),
                                    .bundlePath = "/Applications/App" + std::to_string(i) + ".app"});
    for (int i = 0; i < 1000; ++i)
        s.procs.push_back(Proc{.pid = i + 2,
                               .ppid = 1,
                               .uid = i % 10 == 0 ? 0u : 501u,
                               .name = "tool" + std::to_string(i % 300),
                               .path = "/opt/tools/tool" + std::to_string(i % 300),
                               .rss = 1000ull * i});
    for (int t = 0; t < 500; ++t)
        s.tabs.push_back(
            BrowserTab{.browser = "com.google.Chrome",
                       .windowID = t / 20,
                       .url = "https://site" + std::to_string(t % 60) + ".example/p" + std::to_string(t)});
    return s;
}

void BM_ProcessCandidates(benchmark::State& state) {
    const Snapshot s = busy();
    Allowlist allow;
    allow.processes = {"tool7"};
    for (auto _ : state) benchmark::DoNotOptimize(AllowCandidates::processes(s, allow));
}
BENCHMARK(BM_ProcessCandidates)->Unit(benchmark::kMillisecond);

void BM_AppAndSiteCandidates(benchmark::State& state) {
    const Snapshot s = busy();
    std::vector<InstalledApp> installed;
    for (int i = 0; i < 200; ++i)
        installed.push_back(
            {"com.example.app" + std::to_string(i), "App " + std::to_string(i), "/Applications/x.app"});
    for (auto _ : state) {
        benchmark::DoNotOptimize(AllowCandidates::apps(&s, installed, {}));
        benchmark::DoNotOptimize(AllowCandidates::sites(s, {}));
    }
}
BENCHMARK(BM_AppAndSiteCandidates)->Unit(benchmark::kMillisecond);

} // namespace
