// Rebuilding the requests table's rows and the sidebar's counts for 10,000 captured flows, as the
// Requests tab does after each batch of traffic: all flows, a filter, and a sort by app.
#include <benchmark/benchmark.h>

#include "Capture/RequestRows.hpp"

using namespace sweeply;

namespace {

struct Capture {
    FlowLog log{10000, 500000000};
    std::map<std::int32_t, std::string> pidNames;
    std::unordered_map<std::uint64_t, std::string> search;
};

struct BenchStore {
    Capture c;
    const FlowLog& log() const { return c.log; }
    const std::map<std::int32_t, std::string>& pidNames() const { return c.pidNames; }
    const std::unordered_map<std::uint64_t, std::string>& searchText() const { return c.search; }
};

const BenchStore& store() {
    static const BenchStore s = [] {
        BenchStore b;
        const char* hosts[] = {"api.example.com", "cdn.example.net", "news.example.org", "hooks.chat.test"};
        std::vector<ProxyEvent> events;
        for (std::uint64_t id = 1; id <= 10000; ++id) {
            const auto pid = std::int32_t(100 + id % 40);
            const std::string url = std::string("https://") + hosts[id % 4] + "/v1/items/" + std::to_string(id);
            events.push_back({ProxyRequest{.id = id, .pid = pid, .method = id % 3 ? "GET" : "POST", .url = url,
                                           .headers = {{"accept", "application/json"}, {"user-agent", "bench"}},
                                           .at = dateFromSeconds(1700000000.0 + double(id))}});
            events.push_back({ProxyResponse{.id = id, .status = id % 17 ? 200 : 404,
                                            .headers = {{"content-type", "application/json"}}, .bodyLength = 2048,
                                            .at = dateFromSeconds(1700000000.05 + double(id))}});
            b.c.pidNames[pid] = "app" + std::to_string(pid);
        }
        b.c.log.apply(std::move(events));
        for (const auto& [id, flow] : b.c.log.byID())
            b.c.search[id] = RequestRow::haystack(flow, b.c.pidNames[*flow.pid]);
        return b;
    }();
    return s;
}

void rebuild(benchmark::State& state, std::string filter, std::vector<RowOrder> sort) {
    const auto& s = store();
    std::int64_t revision = 0;
    RequestsMemo memo;
    for (auto _ : state) {
        ++revision; // a new batch: rows and counts are both rebuilt
        memo.update({.revision = revision, .filter = filter, .sort = sort}, {.revision = revision}, s, nullptr);
        benchmark::DoNotOptimize(memo.rows().data());
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}

void BM_RequestRowsAll(benchmark::State& state) {
    rebuild(state, "", {{RowOrder::Key::id, true}});
}
void BM_RequestRowsFiltered(benchmark::State& state) {
    rebuild(state, "items/1", {{RowOrder::Key::id, true}});
}
void BM_RequestRowsByApp(benchmark::State& state) {
    rebuild(state, "", {{RowOrder::Key::app, false}, {RowOrder::Key::id, true}});
}
BENCHMARK(BM_RequestRowsAll)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RequestRowsFiltered)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RequestRowsByApp)->Unit(benchmark::kMillisecond);

// A redraw with unchanged keys: two comparisons.
void BM_RequestRowsUnchanged(benchmark::State& state) {
    const auto& s = store();
    RequestsMemo memo;
    const RequestsMemo::RowsKey rows{.revision = 1, .sort = {{RowOrder::Key::id, true}}};
    const RequestsMemo::CountsKey counts{.revision = 1};
    memo.update(rows, counts, s, nullptr);
    for (auto _ : state) memo.update(rows, counts, s, nullptr);
}
BENCHMARK(BM_RequestRowsUnchanged);

} // namespace
