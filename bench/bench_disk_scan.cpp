// A disk scan over a generated tree of 100,000 small files, beside `du -s` over the same tree.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>
#include <optional>
#include <utility>

#include "Disk/DiskScanner.hpp"
#include "Model/Shell.hpp"
#include "Ratios.hpp"

using namespace sweeply;
using namespace sweeply::bench;
namespace fs = std::filesystem;

namespace {

constexpr int folders = 100, filesPerFolder = 1000;

// home/.cache/App/dNNN/fNNNN: one cache folder whose 100 children the caches rule measures.
struct Tree {
    std::string home, root;
    Tree() {
        std::string pattern = (fs::temp_directory_path() / "sweeply-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        home = fs::canonical(pattern).string();
        root = home + "/.cache/App";
        for (int d = 0; d < folders; ++d) {
            const auto dir = root + "/d" + std::to_string(d);
            fs::create_directories(dir);
            for (int f = 0; f < filesPerFolder; ++f) {
                const int fd = ::open((dir + "/f" + std::to_string(f)).c_str(), O_CREAT | O_WRONLY, 0644);
                if (fd < 0 || ::write(fd, "x", 1) != 1) std::abort();
                ::close(fd);
            }
        }
        // Old enough for the caches rule to take it.
        const timespec old{::time(nullptr) - 7200, 0};
        const timespec times[2] = {old, old};
        ::utimensat(AT_FDCWD, root.c_str(), times, 0);
    }
    ~Tree() { fs::remove_all(home); }
};

const Tree& tree() {
    static const Tree t;
    return t;
}

void BM_SizeOfTree(benchmark::State& state) {
    const auto& t = tree();
    std::int64_t bytes = 0;
    for (auto _ : state) benchmark::DoNotOptimize(bytes = DiskScanner::size(t.root));
    state.counters["bytes"] = double(bytes);
    state.counters["files"] = folders * filesPerFolder;
}

void BM_WholeScanOfHome(benchmark::State& state) {
    const auto& t = tree();
    const DiskEnvironment env(
        t.home, currentDate(), {t.home}, {}, {}, {}, {}, {}, [](const std::string&) { return std::nullopt; },
        [](const std::vector<std::string>&) { return std::nullopt; },
        [](std::int64_t) { return std::vector<Suggestion>{}; });
    std::int64_t bytes = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(bytes = DiskScanner::scan(env).rules[DiskRule::caches].bytes);
    state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_WholeScanOfHome)->Unit(benchmark::kMillisecond);

// `du -s` over the tree in KiB; absent when it fails.
std::optional<double> duKiB(const Tree& t) {
    const auto result = Shell::run({"/usr/bin/du", "-s", "-k", t.root}, std::nullopt, 120);
    if (!result || result->status != 0) return std::nullopt;
    return std::atof(result->out.c_str());
}

void BM_DuOfTree(benchmark::State& state) {
    const auto& t = tree();
    double kib = 0;
    for (auto _ : state) {
        const auto k = duKiB(t);
        if (!k) {
            state.SkipWithError("du failed");
            return;
        }
        kib = *k;
    }
    state.counters["bytes"] = kib * 1024;
}

// The size walk over `du -s`, in pairs over the same warm tree: min, median and max of the
// ratios of wall time and of processor time (all threads, over the tool's).
void BM_SizeOverDu(benchmark::State& state) {
    const auto& t = tree();
    inPairs(
        state, [&] { benchmark::DoNotOptimize(DiskScanner::size(t.root)); }, [&] { return duKiB(t).has_value(); },
        "du failed");
}
// Side by side, warm: the size walk and du over the same tree, in alternating runs.
BENCHMARK(BM_SizeOfTree)->Unit(benchmark::kMillisecond)->Repetitions(5)->DisplayAggregatesOnly();
BENCHMARK(BM_DuOfTree)->Unit(benchmark::kMillisecond)->Repetitions(5)->DisplayAggregatesOnly();
BENCHMARK(BM_SizeOverDu)->Unit(benchmark::kMillisecond)->Iterations(15);

} // namespace
