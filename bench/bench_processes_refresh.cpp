// One refresh of the Processes pane as the running app does it, beside one refresh of `htop`, on this
// machine with idle `sleep` children added up to about 1,300 processes. Ours: the snapshot read from
// /proc, the engine's tick on it, the pane's model and rows, laid out and painted into a shown pane
// (offscreen platform) under the "All" tab. The peer: `htop` running in a pseudo-terminal of 200×50.
//
// How htop's refresh is counted: it runs with a delay of 0.3 s, stopped (SIGSTOP) while ours runs. After
// it is continued and has settled, its user and system ticks are read from /proc over a window of a few
// seconds, and divided by its refreshes in that window. Each pass of htop ends in one wait for a key
// that times out after the delay, the only place it sleeps, so its voluntary context switches count
// its passes; an extra switch (a write to the terminal that blocks) only makes htop look cheaper.
// `cpuRatioBound` divides instead by the most refreshes the delay allows (window over delay), which
// understates htop's cost and so bounds our ratio from above. As htop's figure is a mean over many of its
// passes, ours is the median of a few refreshes in a row, each timed on its own.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QListView>
#include <QTemporaryDir>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <pty.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "Base/Calendar.hpp"
#include "Base/MainQueue.hpp"
#include "LiveSampler.hpp"
#include "Engine/Engine.hpp"
#include "Kit/Toast.hpp"
#include "Panes/Processes/ProcessesPane.hpp"
#include "Ratios.hpp"

extern char** environ;

using namespace sweeply;
using namespace sweeply::bench;

namespace {

constexpr std::size_t target = 1300;
constexpr int htopDelayTenths = 3;
constexpr double window = 3.0; // seconds of htop measured per pair
constexpr int refreshesPerPair = 5;

std::size_t processCount() {
    std::size_t n = 0;
    for (const auto& name : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        if (!name.isEmpty() && name[0].isDigit()) ++n;
    return n;
}

// Idle `sleep` children up to about `target` processes on the machine; exactly these are ended after.
struct Crowd {
    std::vector<pid_t> pids;
    void fill() {
        const std::size_t have = processCount();
        char a0[] = "sleep", a1[] = "3600";
        char* argv[] = {a0, a1, nullptr};
        for (std::size_t i = have; i < target; ++i) {
            pid_t p = 0;
            if (posix_spawn(&p, "/bin/sleep", nullptr, nullptr, argv, environ) != 0) break;
            pids.push_back(p);
        }
    }
    ~Crowd() {
        for (auto p : pids) kill(p, SIGKILL);
        for (auto p : pids) waitpid(p, nullptr, 0);
    }
};

std::string homeOf(pid_t htop) {
    return "/tmp/sweeply-bench-htop-" + std::to_string(htop);
}

// htop in a pseudo-terminal, its output read and dropped by a thread of its own.
struct Htop {
    pid_t pid = -1;
    int fd = -1;
    std::thread drain;

    bool start() {
        winsize size{.ws_row = 50, .ws_col = 200, .ws_xpixel = 0, .ws_ypixel = 0};
        pid = forkpty(&fd, nullptr, nullptr, &size);
        if (pid < 0) return false;
        if (pid == 0) {
            // A home of its own, so it neither reads nor writes the user's settings.
            const std::string home = homeOf(getpid());
            ::mkdir(home.c_str(), 0700);
            const std::string delay = std::to_string(htopDelayTenths);
            const std::string homeVar = "HOME=" + home;
            char* env[] = {const_cast<char*>("TERM=xterm"), const_cast<char*>(homeVar.c_str()), nullptr};
            char* argv[] = {const_cast<char*>("htop"), const_cast<char*>("-d"),
                            const_cast<char*>(delay.c_str()), nullptr};
            execve("/usr/bin/htop", argv, env);
            _exit(127);
        }
        drain = std::thread([fd = fd] {
            char buffer[65536];
            while (::read(fd, buffer, sizeof buffer) > 0) {}
        });
        std::this_thread::sleep_for(std::chrono::seconds(2)); // its start-up scans
        return alive();
    }
    bool alive() const { return pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0; }

    struct Reading {
        long ticks = 0, switches = 0;
    };
    Reading read() const {
        Reading r;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        std::istringstream rest(text.substr(text.rfind(')') + 2));
        std::string field;
        long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && rest >> field; ++i) {
            if (i == 14) utime = std::stol(field);
            if (i == 15) stime = std::stol(field);
        }
        r.ticks = utime + stime;
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.starts_with("voluntary_ctxt_switches:")) r.switches = std::stol(line.substr(24));
        return r;
    }

    ~Htop() {
        if (pid > 0) {
            kill(pid, SIGCONT);
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
            std::error_code ignored;
            std::filesystem::remove_all(homeOf(pid), ignored);
        }
        if (drain.joinable()) drain.join(); // the terminal reads as ended once htop has gone
        if (fd >= 0) ::close(fd);
    }
};

// Lets the pane's coalesced refresh, the list's layout and its paint run, as the event loop would.
void settle() {
    for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
}

void BM_ProcessesRefreshOverHtop(benchmark::State& state) {
    static QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8()); // the pane's stored tab stays out of the user's
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "bench_processes_refresh";
    static char* argv[] = {name, nullptr};
    // Never destroyed: a static QApplication's destructor runs after Qt's own globals are gone at exit,
    // and crashed there.
    [[maybe_unused]] static auto* app = new QApplication(argc, argv);

    Crowd crowd;
    crowd.fill();
    QTemporaryDir data;
    auto queue = std::make_shared<ManualQueue>();
    auto sampler = liveSampler();
    auto engine = Engine::create(
        Store{std::filesystem::path(data.path().toStdString())}, [] { return currentDate(); },
        [] { return Snapshot{}; }, nullptr, Calendar::zone("UTC"), nullptr, queue, std::uint32_t(getuid()));
    auto hooks = ProcessesPane::desktopHooks();
    hooks.usageReader = nullptr; // read once when the pane is shown, not per refresh
    ProcessesPane pane(engine, std::make_shared<Toaster>(), hooks);
    pane.setFilter(ProcFilter::all);
    pane.resize(1100, 760);
    pane.show();
    // Processor seconds of each step of a refresh: the read, the engine's tick, the pane.
    std::array<double, 3> steps{};
    const auto refresh = [&] {
        const double c0 = cpuSeconds(RUSAGE_SELF);
        auto snapshot = sampler.snapshot({});
        const double c1 = cpuSeconds(RUSAGE_SELF);
        engine->tick(snapshot);
        queue->drain();
        const double c2 = cpuSeconds(RUSAGE_SELF);
        settle();
        const double c3 = cpuSeconds(RUSAGE_SELF);
        steps = {c1 - c0, c2 - c1, c3 - c2};
    };
    const auto median = [](std::vector<double> xs) {
        std::sort(xs.begin(), xs.end());
        return xs[xs.size() / 2];
    };
    refresh(); // a first sample, as the running app has had one
    settle();

    Htop htop;
    if (!htop.start()) {
        state.SkipWithError("htop cannot start");
        return;
    }
    kill(htop.pid, SIGSTOP);
    const double tick = double(sysconf(_SC_CLK_TCK));
    std::vector<double> cpu, bound;
    // Per pair, for the figures printed beside the ratios: medians over the pairs.
    std::vector<double> htopPer, oursPer;
    std::array<std::vector<double>, 3> stepsPer;
    const auto pair = [&] {
        std::vector<double> each;
        std::array<std::vector<double>, 3> eachStep;
        for (int i = 0; i < refreshesPerPair; ++i) {
            const auto c0 = cpuSeconds(RUSAGE_SELF);
            refresh();
            each.push_back(cpuSeconds(RUSAGE_SELF) - c0);
            for (std::size_t s = 0; s < steps.size(); ++s) eachStep[s].push_back(steps[s]);
        }
        const double ours = median(each);
        for (std::size_t s = 0; s < steps.size(); ++s) stepsPer[s].push_back(median(eachStep[s]));

        kill(htop.pid, SIGCONT);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const auto h0 = htop.read();
        std::this_thread::sleep_for(std::chrono::duration<double>(window));
        const auto h1 = htop.read();
        kill(htop.pid, SIGSTOP);
        const double ticks = double(h1.ticks - h0.ticks) / tick;
        const double passes = double(std::max(1L, h1.switches - h0.switches));
        htopPer.push_back(ticks / passes);
        oursPer.push_back(ours);
        cpu.push_back(ours / htopPer.back());
        bound.push_back(ours / (ticks / (window * 10 / htopDelayTenths)));
    };
    pair(); // a first pair warms both sides' caches and is not counted
    for (auto* v : {&cpu, &bound, &htopPer, &oursPer, &stepsPer[0], &stepsPer[1], &stepsPer[2]}) v->clear();
    for (auto _ : state) pair();
    // The pane's model alone, over the last sample, of what paneMs holds.
    const double m0 = cpuSeconds(RUSAGE_SELF);
    benchmark::DoNotOptimize(ProcessesModel::build({engine->snapshot(), engine->plan(), engine->skipped(),
                                                    engine->config(), engine->diskScan(), engine->activity(),
                                                    ProcFilter::all, QDir::homePath().toStdString()}));
    state.counters["modelMs"] = (cpuSeconds(RUSAGE_SELF) - m0) * 1000;
    ratios(state, std::move(cpu), "cpuRatio");
    ratios(state, std::move(bound), "cpuRatioBound");
    state.counters["procs"] = double(engine->snapshot() ? engine->snapshot()->procs.size() : 0);
    state.counters["oursMs"] = median(oursPer) * 1000;
    state.counters["htopMs"] = median(htopPer) * 1000;
    state.counters["readMs"] = median(stepsPer[0]) * 1000;
    state.counters["tickMs"] = median(stepsPer[1]) * 1000;
    state.counters["paneMs"] = median(stepsPer[2]) * 1000;
}
BENCHMARK(BM_ProcessesRefreshOverHtop)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

} // namespace
