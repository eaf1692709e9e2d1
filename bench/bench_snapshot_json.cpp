// Encoding and decoding one large sample: 1,000 processes, 300 windows, 500 tabs.
#include <benchmark/benchmark.h>

#include "Base/Json.hpp"
#include "Records/Snapshot.hpp"

using namespace sweeply;

namespace {

Snapshot bigSnapshot() {
    Snapshot s{.at = dateFromSeconds(1700000000),
               .me = 501,
               .frontPID = 100,
               .focusedWindow = 1,
               .boot = dateFromSeconds(1699000000),
               .axTrusted = true,
               .session = 90};
    for (int i = 0; i < 1000; ++i)
        s.procs.push_back(
            Proc{.pid = i + 1,
                 .ppid = 1,
                 .uid = 501,
                 .name = "proc" + std::to_string(i),
                 .path = "/usr/local/bin/proc" + std::to_string(i),
                 .tty = i % 10 == 0 ? std::optional<std::string>("pts/" + std::to_string(i)) : std::nullopt,
                 .cpu = i * 0.5,
                 .rss = 1000000ull * i,
                 .listenPorts = {std::uint16_t(3000 + i % 50)},
                 .established = i % 3,
                 .started = dateFromSeconds(1699500000 + i),
                 .cwd = "/home/user/project" + std::to_string(i % 20)});
    for (std::uint32_t w = 0; w < 300; ++w) {
        s.windows.push_back(WindowInfo{.id = w + 1,
                                       .pid = std::int32_t(w % 50 + 1),
                                       .app = "App",
                                       .title = "Window " + std::to_string(w),
                                       .axSeen = true,
                                       .frame = ScreenFrame{double(w), 20, 800, 600}});
        s.windowSpaces[w + 1] = {1};
    }
    for (int t = 0; t < 500; ++t)
        s.tabs.push_back(BrowserTab{.browser = "com.google.Chrome",
                                    .windowID = t / 20,
                                    .tabID = std::to_string(t),
                                    .index = t % 20 + 1,
                                    .url = "https://example.com/page/" + std::to_string(t),
                                    .title = "Page " + std::to_string(t),
                                    .active = t % 20 == 0,
                                    .front = t < 20,
                                    .profile = BrowserProfile{"Default", "Person 1"}});
    return s;
}

void BM_SnapshotEncode(benchmark::State& state) {
    const Snapshot s = bigSnapshot();
    for (auto _ : state) benchmark::DoNotOptimize(encodeRecord(s));
}
BENCHMARK(BM_SnapshotEncode)->Unit(benchmark::kMillisecond);

void BM_SnapshotDecode(benchmark::State& state) {
    const std::string text = encodeRecord(bigSnapshot());
    for (auto _ : state) benchmark::DoNotOptimize(decodeJson<Snapshot>(text));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
}
BENCHMARK(BM_SnapshotDecode)->Unit(benchmark::kMillisecond);

} // namespace
