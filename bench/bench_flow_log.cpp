// Applying 100,000 engine events to a flow log with the app's caps (10,000 flows, 500 MB of bodies).
#include <benchmark/benchmark.h>

#include "Capture/FlowLog.hpp"

using namespace sweeply;

namespace {

std::vector<ProxyEvent> events() {
    std::vector<ProxyEvent> out;
    out.reserve(100000);
    const Bytes body(2048, 'b');
    for (std::uint64_t id = 1; out.size() < 100000; ++id) {
        out.push_back({ProxyRequest{.id = id,
                                    .method = "GET",
                                    .url = "https://api.example.com/v1/items/" + std::to_string(id) + "?page=2",
                                    .headers = {{"accept", "application/json"}, {"user-agent", "bench"}},
                                    .bodyLength = 0,
                                    .at = dateFromSeconds(1700000000.0 + double(id))}});
        out.push_back({ProxyResponse{.id = id,
                                     .status = 200,
                                     .headers = {{"content-type", "application/json"}},
                                     .body = body,
                                     .bodyLength = 2048,
                                     .at = dateFromSeconds(1700000000.5 + double(id))}});
        if (id % 10 == 0) out.push_back({ProxyTunnel{.id = id + 1000000, .host = "t.example.com"}});
    }
    out.resize(100000);
    return out;
}

void BM_FlowLogApply100k(benchmark::State& state) {
    const auto input = events();
    for (auto _ : state) {
        state.PauseTiming();
        auto batch = input;
        FlowLog log(10000, state.range(0));
        state.ResumeTiming();
        log.apply(std::move(batch));
        benchmark::DoNotOptimize(log.bodyBytes());
    }
    state.SetItemsProcessed(state.iterations() * 100000);
}
// With the app's byte cap and with one small enough to make stripping work on every response.
BENCHMARK(BM_FlowLogApply100k)->Arg(500000000)->Arg(1000000)->Unit(benchmark::kMillisecond);

} // namespace
