// The walk that finds large and stale files, beside `find -xdev -size +500M` over the same generated
// home: 500,000 files (SWEEPLY_BENCH_FILES to change it) in nested folders, three of them large.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>
#include <utility>

#include "Disk/DiskScanner.hpp"
#include "Model/Shell.hpp"
#include "Ratios.hpp"

using namespace sweeply;
using namespace sweeply::bench;
namespace fs = std::filesystem;

namespace {

constexpr int filesPerFolder = 100, foldersPerFolder = 10;

int fileCount() {
    const char* n = std::getenv("SWEEPLY_BENCH_FILES");
    return n && std::atoi(n) > 0 ? std::atoi(n) : 500000;
}

void touch(const std::string& path) {
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) std::abort();
    ::close(fd);
}

// Allocated without being written, so the tree costs no time to make.
void big(const std::string& path, std::int64_t bytes) {
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0 || ::posix_fallocate(fd, 0, bytes) != 0) std::abort();
    ::close(fd);
}

// home/dA/dB/dC/…: folders of 100 empty files and up to 10 sub-folders, filled breadth first.
struct Tree {
    std::string home;
    int files = 0, folders = 0;
    Tree() {
        std::string pattern = (fs::temp_directory_path() / "sweeply-bench-home-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        home = fs::canonical(pattern).string();
        const int wanted = fileCount();
        std::vector<std::string> queue{home};
        for (std::size_t next = 0; files < wanted; ++next) {
            const auto dir = queue[next];
            for (int f = 0; f < filesPerFolder && files < wanted; ++f, ++files)
                touch(dir + "/f" + std::to_string(f) + ".txt");
            for (int d = 0; d < foldersPerFolder; ++d) {
                queue.push_back(dir + "/d" + std::to_string(d));
                fs::create_directory(queue.back());
                ++folders;
            }
        }
        big(home + "/d1/video.mkv", 1'200'000'000);
        big(home + "/d2/d3/backup.tar", 600'000'000);
        big(home + "/d4/d5/d6/disk.img", 800'000'000);
    }
    ~Tree() { fs::remove_all(home); }
};

const Tree& tree() {
    static const Tree t;
    return t;
}

void BM_LargeFilesWalk(benchmark::State& state) {
    const auto& t = tree();
    std::size_t found = 0;
    for (auto _ : state) found = DiskScanner::largeFiles(t.home, 500'000'000, {}).size();
    state.counters["found"] = double(found);
    state.counters["files"] = t.files;
    state.counters["folders"] = t.folders;
}

// How many files `find -xdev -size +500M` lists; absent when it fails.
std::optional<std::size_t> findLarge(const Tree& t) {
    const auto result = Shell::run({"/usr/bin/find", t.home, "-xdev", "-size", "+500M"}, std::nullopt, 600);
    if (!result || result->status != 0) return std::nullopt;
    std::size_t found = 0;
    for (const char c : result->out) found += c == '\n';
    return found;
}

void BM_FindLargeFiles(benchmark::State& state) {
    const auto& t = tree();
    std::size_t found = 0;
    for (auto _ : state) {
        const auto n = findLarge(t);
        if (!n) {
            state.SkipWithError("find failed");
            return;
        }
        found = *n;
    }
    state.counters["found"] = double(found);
    state.counters["files"] = t.files;
}

// The large-files walk over `find`, in pairs over the same warm tree: min, median and max of the
// ratios of wall time and of processor time (all threads, over the tool's).
void BM_LargeFilesOverFind(benchmark::State& state) {
    const auto& t = tree();
    inPairs(
        state, [&] { benchmark::DoNotOptimize(DiskScanner::largeFiles(t.home, 500'000'000, {})); },
        [&] { return findLarge(t).has_value(); }, "find failed");
}

// Side by side, warm (the tree is made before the first run and read again by each).
BENCHMARK(BM_LargeFilesWalk)->Unit(benchmark::kMillisecond)->Repetitions(5)->DisplayAggregatesOnly();
BENCHMARK(BM_FindLargeFiles)->Unit(benchmark::kMillisecond)->Repetitions(5)->DisplayAggregatesOnly();
BENCHMARK(BM_LargeFilesOverFind)->Unit(benchmark::kMillisecond)->Iterations(9);

} // namespace
