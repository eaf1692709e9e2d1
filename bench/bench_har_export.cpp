// Export HAR over a capture of a few hundred MB of bodies (SWEEPLY_BENCH_HAR_MB, 300 by default): the
// resident memory the export adds when its file dialog is cancelled and while it writes the file, beside
// what one copy of the flows costs (what the export once made before its dialog opened), and the longest
// slice of the main loop's time it takes. Figures are counters in MB (and ms); the time is that of the
// whole export. SWEEPLY_BENCH_HAR_FLOW_MB sets each response's size (1 by default; 20 for large flows).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Capture/FlowStore.hpp"
#include "Kit/Toast.hpp"
#include "Panes/Network/Requests/RequestsToolbar.hpp"

using namespace sweeply;

namespace {

double residentMB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return double(resident) * double(::sysconf(_SC_PAGESIZE)) / (1 << 20);
}

struct NoTimers : TimerSource {
    void every(double, std::function<void()>) override {}
    void after(double, std::function<void()>) override {}
};

// Flows of `flowMB` responses, every other one text, the rest binary, up to the size asked for.
std::shared_ptr<FlowStore> capture(std::size_t megabytes, std::size_t flowMB) {
    static NoTimers timers;
    auto store = FlowStore::create({.timers = &timers, .maxBodyBytes = std::int64_t(megabytes + 16 + flowMB) << 20});
    for (std::uint64_t id = 1; id <= std::max<std::size_t>(megabytes / flowMB, 1); ++id) {
        store->enqueue({ProxyRequest{.id = id,
                                     .method = "GET",
                                     .url = "https://api.example.com/v1/items/" + std::to_string(id),
                                     .version = "HTTP/1.1",
                                     .at = dateFromSeconds(1700000000.0 + double(id))}});
        store->enqueue({ProxyResponse{.id = id,
                                      .status = 200,
                                      .version = "HTTP/1.1",
                                      .headers = {{"content-type", id % 2 ? "text/plain" : "image/png"}},
                                      .body = Bytes(flowMB << 20, id % 2 ? std::uint8_t('t') : std::uint8_t(0xF5)),
                                      .bodyLength = std::int64_t(flowMB) << 20,
                                      .at = dateFromSeconds(1700000000.5 + double(id))}});
        store->flush();
    }
    return store;
}

void HarExport(benchmark::State& state) {
    static int argc = 1;
    static char name[] = "bench_har_export";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    const char* asked = std::getenv("SWEEPLY_BENCH_HAR_MB");
    const std::size_t megabytes = asked ? std::size_t(std::atol(asked)) : 300;
    const char* flowAsked = std::getenv("SWEEPLY_BENCH_HAR_FLOW_MB");
    const std::size_t flowMB = std::max<long>(flowAsked ? std::atol(flowAsked) : 1, 1);
    const auto store = capture(megabytes, flowMB);
    const auto toaster = std::make_shared<Toaster>();
    const auto target = std::filesystem::temp_directory_path() / ("bench-" + std::to_string(::getpid()) + ".har");
    double captured = residentMB(), atChoice = 0, afterCancel = 0, peak = 0, copied = 0, longest = 0;
    for (auto _ : state) {
        bool cancel = true;
        std::deque<std::function<void()>> slices;
        std::chrono::steady_clock::duration synced{};
        const HarExportHooks hooks{.choose = [&](QWidget*) -> std::optional<std::string> {
                                       atChoice = residentMB();
                                       if (cancel) return std::nullopt;
                                       return target.string();
                                   },
                                   // Inline, and timed apart: the file's sync is off the main loop in the app.
                                   .background =
                                       [&](std::function<void()> work) {
                                           const auto start = std::chrono::steady_clock::now();
                                           work();
                                           synced += std::chrono::steady_clock::now() - start;
                                       },
                                   .later = [&](std::function<void()> next) { slices.push_back(std::move(next)); },
                                   .version = "bench"};
        captured = residentMB();
        exportHAR(nullptr, *store, toaster, hooks);
        afterCancel = residentMB();
        cancel = false;
        exportHAR(nullptr, *store, toaster, hooks);
        while (!slices.empty()) {
            auto next = std::move(slices.front());
            slices.pop_front();
            const auto start = std::chrono::steady_clock::now();
            synced = {};
            next();
            const auto took = std::chrono::steady_clock::now() - start - synced;
            longest = std::max(longest, std::chrono::duration<double, std::milli>(took).count());
            peak = std::max(peak, residentMB());
        }
        QCoreApplication::processEvents();
        if (!toaster->current() || toaster->current()->text.rfind("Saved", 0) != 0) {
            state.SkipWithError(toaster->current() ? toaster->current()->text.c_str() : "no result");
            return;
        }
        state.PauseTiming();
        {
            const auto flows = store->log().flows(); // the copy the export once made
            copied = residentMB();
            benchmark::DoNotOptimize(flows.data());
        }
        state.ResumeTiming();
    }
    state.counters["captured_MB"] = captured;
    state.counters["cancel_at_dialog_MB"] = atChoice - captured;
    state.counters["after_cancel_MB"] = afterCancel - captured;
    state.counters["export_peak_above_MB"] = peak - captured;
    state.counters["one_copy_of_flows_MB"] = copied - captured;
    state.counters["longest_slice_ms"] = longest;
    state.counters["file_MB"] = double(std::filesystem::file_size(target)) / (1 << 20);
    std::filesystem::remove(target);
}
BENCHMARK(HarExport)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
