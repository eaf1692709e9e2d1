// One full snapshot of this machine, beside `ps -eo pid,ppid,uid,rss,time,comm` run on the same machine.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "App/Sampler.hpp"
#include "DesktopEntries.hpp"

extern char** environ;

using namespace sweeply;

namespace {

void BM_SamplerSnapshot(benchmark::State& state) {
    const std::string home = getenv("HOME") ? getenv("HOME") : "/";
    auto identity = std::make_shared<AppIdentity>(AppIdentity::load(home));
    Sampler sampler(makeLinuxProcessTable(), makeLinuxHostStats(),
                    {.bundleIdentifier = [identity](const std::string& exe) -> std::optional<std::string> {
                        if (const auto* e = identity->entryFor(exe)) return e->id;
                        return std::nullopt;
                    }});
    std::size_t procs = 0;
    for (auto _ : state) {
        auto snap = sampler.snapshot({});
        procs = snap.procs.size();
        benchmark::DoNotOptimize(snap);
    }
    state.counters["procs"] = double(procs);
}
BENCHMARK(BM_SamplerSnapshot)->Unit(benchmark::kMillisecond);

void BM_PsListing(benchmark::State& state) {
    char a0[] = "ps", a1[] = "-eo", a2[] = "pid,ppid,uid,rss,time,comm";
    char* argv[] = {a0, a1, a2, nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    for (auto _ : state) {
        pid_t pid = 0;
        if (posix_spawnp(&pid, "ps", &fa, nullptr, argv, environ) != 0) {
            state.SkipWithError("ps cannot start");
            break;
        }
        int status = 0;
        waitpid(pid, &status, 0);
    }
    posix_spawn_file_actions_destroy(&fa);
}
BENCHMARK(BM_PsListing)->Unit(benchmark::kMillisecond);

} // namespace
