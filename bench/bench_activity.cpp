// One idle-clock update on a large sample (1,000 processes, 300 windows, 500 tabs) whose processes
// each carry a full CPU history for the default horizon.
#include <benchmark/benchmark.h>

#include "Model/Activity.hpp"

using namespace sweeply;

namespace {

constexpr double horizon = 3720;

Snapshot bigSnapshot(double now) {
    Snapshot s{.at = dateFromSeconds(1'700'000'000 + now),
               .me = 501,
               .frontPID = 1,
               .focusedWindow = 1,
               .boot = dateFromSeconds(1'699'000'000),
               .axTrusted = true,
               .session = 90};
    for (int i = 0; i < 1000; ++i)
        s.procs.push_back(Proc{.pid = i + 1,
                               .ppid = 1,
                               .uid = 501,
                               .name = "proc" + std::to_string(i),
                               .path = "/usr/local/bin/proc" + std::to_string(i),
                               .cpu = (i % 7) * now / 100,
                               .rss = 1000000ull * i,
                               .listenPorts = i % 10 == 0
                                                  ? std::vector<std::uint16_t>{std::uint16_t(3000 + i)}
                                                  : std::vector<std::uint16_t>{},
                               .established = i % 3,
                               .started = dateFromSeconds(1'699'500'000)});
    for (int a = 0; a < 100; ++a)
        s.apps.push_back(RunningApp{.pid = a + 1, .bundleID = "com.example.app" + std::to_string(a)});
    s.apps[0].bundleID = "com.google.Chrome";
    for (std::uint32_t w = 0; w < 300; ++w)
        s.windows.push_back(WindowInfo{.id = w + 1, .pid = std::int32_t(w % 50 + 1), .title = "Window"});
    for (int t = 0; t < 500; ++t)
        s.tabs.push_back(BrowserTab{.browser = "com.google.Chrome",
                                    .windowID = t / 20,
                                    .tabID = std::to_string(t),
                                    .index = t % 20 + 1,
                                    .url = "https://example.com/page/" + std::to_string(t),
                                    .active = t % 20 == 0,
                                    .front = t < 20});
    return s;
}

void BM_ActivityUpdated(benchmark::State& state) {
    // A steady state: one sample a minute for longer than the horizon.
    Activity a;
    for (int m = 0; m <= 70; ++m) a = a.updated(bigSnapshot(m * 60.0), {}, horizon);
    const Snapshot next = bigSnapshot(71 * 60.0);
    FocusLog f;
    f.note(1, 2, next.at);
    for (auto _ : state) benchmark::DoNotOptimize(a.updated(next, f, horizon));
}
BENCHMARK(BM_ActivityUpdated)->Unit(benchmark::kMillisecond);

} // namespace
