// The Processes pane's model for a busy machine: 2,000 processes (60 apps with helpers, shells with
// dev servers, background agents), 100 planned actions and a minute of CPU readings, under the
// "All" filter, where every process is listed; and the top-usage rows over the same sample.
#include <benchmark/benchmark.h>

#include "Model/Activity.hpp"
#include "Model/Config.hpp"
#include "Panes/Processes/ProcessesModel.hpp"
#include "Panes/Processes/TopUsage.hpp"

using namespace sweeply;

namespace {

const Date now = Date{} + std::chrono::hours(24 * 365 * 55);

Snapshot busy() {
    Snapshot s{.at = now, .me = 1000};
    for (int a = 0; a < 60; ++a) {
        const std::string bundle = "/opt/App" + std::to_string(a) + ".app";
        const std::int32_t pid = 10000 + a * 20;
        s.apps.push_back(RunningApp{.pid = pid, .bundleID = "org.example.app" + std::to_string(a),
                                    .name = "App " + std::to_string(a), .bundlePath = bundle});
        s.procs.push_back(Proc{.pid = pid, .ppid = 1, .uid = 1000, .name = "App " + std::to_string(a),
                               .path = bundle + "/app", .rss = 1'000'000ull * (a + 1), .started = now});
        for (int h = 1; h <= 10; ++h)
            s.procs.push_back(Proc{.pid = pid + h, .ppid = pid, .uid = 1000, .name = "Helper " + std::to_string(h),
                                   .path = bundle + "/helpers/h" + std::to_string(h), .rss = 100'000ull * h,
                                   .started = now});
    }
    for (std::int32_t i = 0; s.procs.size() < 2000; ++i) {
        Proc p{.pid = 20000 + i, .ppid = i % 3 == 0 ? 1 : 20000 + i - 1, .uid = i % 17 == 0 ? 0u : 1000u,
               .name = "tool" + std::to_string(i % 250), .path = "/home/u/bin/tool" + std::to_string(i % 250),
               .rss = 10'000ull * (i % 977), .started = now, .cwd = "/home/u/Projects/p" + std::to_string(i % 40)};
        if (i % 4 == 0) p.tty = "pts/" + std::to_string(i % 30);
        if (i % 25 == 0) p.listenPorts = {std::uint16_t(3000 + i % 1000)};
        s.procs.push_back(std::move(p));
    }
    return s;
}

std::vector<Action> plan(const Snapshot& s) {
    std::vector<Action> out;
    for (std::size_t i = 0; i < s.procs.size(); i += 20)
        out.push_back(Action{.rule = Rule::background, .kind = ActionKind::stopProcess, .pid = s.procs[i].pid,
                             .target = s.procs[i].name, .reason = "idle"});
    return out;
}

Activity readings(const Snapshot& s) {
    Activity a;
    for (const auto& p : s.procs)
        a.cpu[p.pid] = {{addSeconds(now, -120), 1}, {addSeconds(now, -60), 2}, {now, 3}};
    return a;
}

void BM_ProcessesModelAll2000(benchmark::State& state) {
    const std::optional<Snapshot> s = busy();
    const auto actions = plan(*s);
    const std::set<std::string> skipped;
    const auto config = Config::fresh(now);
    const std::optional<DiskScan> scan;
    const auto activity = readings(*s);
    for (auto _ : state)
        benchmark::DoNotOptimize(
            ProcessesModel::build({s, actions, skipped, config, scan, activity, ProcFilter::all, "/home/u"}));
}
BENCHMARK(BM_ProcessesModelAll2000)->Unit(benchmark::kMillisecond);

void BM_TopUsageRows2000(benchmark::State& state) {
    const Snapshot s = busy();
    UsageMeasure before, after;
    for (const auto& p : s.procs) {
        before[p.pid] = {1.0, p.rss};
        after[p.pid] = {1.5, p.rss};
    }
    for (auto _ : state) {
        const auto rows = TopUsage::rows(s, after, &before, 5);
        benchmark::DoNotOptimize(TopUsage::topCPU(rows, 5));
        benchmark::DoNotOptimize(TopUsage::topMemory(rows, 5));
    }
}
BENCHMARK(BM_TopUsageRows2000)->Unit(benchmark::kMillisecond);

} // namespace
