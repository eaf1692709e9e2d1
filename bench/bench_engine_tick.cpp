// One engine tick on a busy machine: 1,000 processes, 300 windows and 500 tabs, sampled each minute.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <unistd.h>
#include <vector>

#include "Base/Json.hpp"
#include "Engine/Engine.hpp"

using namespace sweeply;
namespace fs = std::filesystem;

namespace {

// This thread's processor time in milliseconds: the main thread's share of a tick, whatever the
// writer thread does meanwhile.
double threadCpuMs() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

const Date start = dateFromSeconds(1741075200); // 2025-03-04 08:00 UTC

Snapshot busy(Date at) {
    Snapshot s;
    s.at = at;
    s.me = 501;
    s.axTrusted = true;
    s.boot = start - std::chrono::hours(48);
    s.session = 77;
    s.frontPID = 1000;
    for (int i = 0; i < 1000; ++i) {
        const auto pid = 1000 + i;
        const auto name = "proc" + std::to_string(i);
        s.procs.push_back(Proc{.pid = pid,
                               .ppid = i < 60 ? 1 : 1000 + i % 60,
                               .uid = 501,
                               .name = name,
                               .path = i < 60 ? "/Applications/" + name + ".app/Contents/MacOS/" + name
                                              : "/usr/local/bin/" + name,
                               .cpu = 0.01 * i,
                               .rss = 1u << 24,
                               .listenPorts = i % 97 == 0
                                                  ? std::vector<std::uint16_t>{std::uint16_t(3000 + i)}
                                                  : std::vector<std::uint16_t>{}});
        if (i < 60)
            s.apps.push_back(
                RunningApp{.pid = pid, .bundleID = "com.example.app" + std::to_string(i), .name = name});
    }
    s.apps.push_back(RunningApp{.pid = 1059, .bundleID = "com.google.Chrome", .name = "Google Chrome"});
    for (int w = 0; w < 300; ++w)
        s.windows.push_back(WindowInfo{.id = std::uint32_t(10 + w),
                                       .pid = 1000 + w % 59,
                                       .app = "proc" + std::to_string(w % 59),
                                       .title = "window " + std::to_string(w),
                                       .axSeen = true});
    for (int t = 0; t < 500; ++t)
        s.tabs.push_back(BrowserTab{.browser = "com.google.Chrome",
                                    .windowID = t / 25,
                                    .tabID = std::to_string(t),
                                    .index = t % 25 + 1,
                                    .url = "https://site" + std::to_string(t) + ".example.com/page",
                                    .title = "Tab " + std::to_string(t),
                                    .active = t % 25 == 0});
    return s;
}

void BM_EngineTick(benchmark::State& state) {
    std::string tmpl = (fs::temp_directory_path() / "sweeply-bench-XXXXXX").string();
    const fs::path dir = ::mkdtemp(tmpl.data());
    Date now = start;
    auto queue = std::make_shared<ManualQueue>();
    auto engine = Engine::create(
        Store{dir}, [&now] { return now; }, [&now] { return busy(now); },
        [](std::vector<Action> actions) {
            std::vector<ActionResult> out;
            for (auto& a : actions) out.push_back(ActionResult{.action = std::move(a), .result = "done"});
            return out;
        },
        Calendar::system(), nullptr, queue);
    Snapshot s = busy(now);
    for (auto _ : state) {
        now += std::chrono::minutes(1);
        s.at = now;
        engine->tick(s);
        queue->drain();
    }
    state.counters["plan"] = static_cast<double>(engine->plan().size());
    engine.reset();
    queue->drain();
    fs::remove_all(dir);
}
BENCHMARK(BM_EngineTick)->Unit(benchmark::kMillisecond);

// The tick that saves the idle clocks, with an 8-hour session limit and the CPU history full: the
// time it holds the main thread (the writing itself happens on the store's writer). Its processor time
// is that thread's own, beside a tick that saves nothing.
void BM_SavingTickEightHours(benchmark::State& state) {
    std::string tmpl = (fs::temp_directory_path() / "sweeply-bench-XXXXXX").string();
    const fs::path dir = ::mkdtemp(tmpl.data());
    Date now = start;
    auto queue = std::make_shared<ManualQueue>();
    auto engine = Engine::create(
        Store{dir}, [&now] { return now; }, [&now] { return busy(now); },
        [](std::vector<Action>) { return std::vector<ActionResult>{}; }, Calendar::system(), nullptr, queue);
    auto c = engine->config();
    c.limits.sessionIdle = 8 * 3600;
    engine->update(c);
    Snapshot s = busy(now);
    auto tick = [&] {
        now += std::chrono::minutes(1);
        s.at = now;
        // Each process uses a little CPU every minute, so every one keeps a full history.
        for (auto& p : s.procs) p.cpu += 0.5;
        engine->tick(s);
        queue->drain();
    };
    // Ticks are counted from the engine's start; a multiple of ten leaves the next save ten ticks on.
    for (int i = 0; i < 8 * 60 + 10; ++i) tick();
    engine->waitForSaves();
    std::vector<double> saving, plain;
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < 9; ++i) {
            const double c0 = threadCpuMs();
            tick();
            plain.push_back(threadCpuMs() - c0);
            engine->waitForSaves();
        }
        state.ResumeTiming();
        const double c0 = threadCpuMs();
        tick();
        saving.push_back(threadCpuMs() - c0);
    }
    engine->waitForSaves();
    std::sort(saving.begin(), saving.end());
    std::sort(plain.begin(), plain.end());
    // The goal: at most 3 ms of the main thread's processor time; overGoal is the median over it.
    state.counters["cpuMsMedian"] = saving[saving.size() / 2];
    state.counters["cpuMsMax"] = saving.back();
    state.counters["overGoal"] = saving[saving.size() / 2] / 3.0;
    state.counters["plainTickCpuMs"] = plain[plain.size() / 2];
    state.SetLabel("goal: main-thread CPU <= 3 ms");
    state.counters["activityMB"] = double(fs::file_size(dir / "activity.json")) / 1e6;
    engine.reset();
    queue->drain();
    fs::remove_all(dir);
}
BENCHMARK(BM_SavingTickEightHours)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace
