// Rendering the largest bodies a side view formats in full: a 4 MiB JSON document (parse, sort,
// indent, cap), a 256 KiB one (also its tree), and a 10 MB text body (cut at the text cap).
#include <benchmark/benchmark.h>

#include "Capture/RenderedBody.hpp"

using namespace sweeply;

namespace {

// An array of small objects filling `size` bytes, padded with spaces to the exact length.
Bytes jsonOf(std::size_t size) {
    std::string s = "[";
    for (int i = 0; s.size() + 80 < size; ++i) {
        if (i > 0) s += ',';
        s += R"({"id":)" + std::to_string(i) + R"(,"name":"item )" + std::to_string(i) + R"(","tags":["a","b/c"],"ok":true})";
    }
    s.append(size - s.size() - 1, ' ');
    s += ']';
    return toBytes(s);
}

const RenderedBody::Key key{.id = 1, .side = FlowDetailSide::response, .part = FlowDetailPart::body};

void BM_RenderJson(benchmark::State& state) {
    const auto body = jsonOf(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto out = RenderedBody::body(key, body, std::string("application/json"));
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RenderJson)->Arg(262144)->Arg(4194304)->Unit(benchmark::kMillisecond);

void BM_RenderText10MB(benchmark::State& state) {
    const Bytes body(10000000, 'x');
    for (auto _ : state) {
        auto out = RenderedBody::body(key, body, std::string("text/plain"));
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_RenderText10MB)->Unit(benchmark::kMillisecond);

} // namespace
