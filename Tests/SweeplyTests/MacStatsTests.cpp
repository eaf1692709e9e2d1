#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QLocale>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "App/MacStatsReader.hpp"
#include "linux/ProcFs.hpp"
#include "Shared/TempDir.hpp"

using namespace sweeply;

namespace {
const std::string dash = "\u2014";
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

void put(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << text;
}

// A /proc and /sys pair the reader can be pointed at, with counters the test moves by hand.
struct MachineTree {
    TempDir dir;
    std::string proc = dir / "proc";
    std::string sys = dir / "sys";
    double uptime = 1000;

    MachineTree() {
        put(proc + "/meminfo", "MemTotal:       8000 kB\nMemFree:  1000 kB\nMemAvailable:   6000 kB\n");
        ticks(0, 0);
        ownCpu(0);
        put(proc + "/self/status", "Name:\tSweeply\nVmRSS:\t   2048 kB\n");
    }
    // busy goes to user, the rest to idle.
    void ticks(std::uint64_t busy, std::uint64_t idle) {
        put(proc + "/stat", "cpu  " + std::to_string(busy) + " 0 0 " + std::to_string(idle) +
                                  " 0 0 0 0 0 0\ncpu0 1 0 0 1 0 0 0 0 0 0\nbtime 1\n");
    }
    // Own CPU time in clock ticks, all user time; the name holds a space and a bracket.
    void ownCpu(long ticks) {
        put(proc + "/self/stat", "42 (Swe) eply) S 1 42 42 0 -1 0 0 0 0 0 " + std::to_string(ticks) +
                                       " 0 0 0 20 0 1 0 100 0 0\n");
    }
    MacStatsSources sources() {
        return {.procRoot = proc, .sysRoot = sys, .uptime = [this] { return uptime; }};
    }
};

double hz() { return double(::sysconf(_SC_CLK_TCK)); }
} // namespace

TEST(MacStatsText, percentRoundsHalfAwayAndRefusesNonNumbers) {
    struct Case {
        std::optional<double> in;
        std::string want;
    };
    const Case cases[] = {
        {std::nullopt, dash}, {0.42, "42%"}, {1, "100%"}, {0.375, "38%"}, {0.374, "37%"}, {0, "0%"},
        {notANumber, dash},          {inf, dash},   {-inf, dash}, {1e300, dash}, // beyond any integer
    };
    for (const auto& c : cases) EXPECT_EQ(MacStats::percent(c.in), c.want) << c.in.value_or(-1);
}

TEST(MacStatsText, selfTextKeepsOneDecimalBelowTen) {
    struct Case {
        std::optional<double> cpu;
        std::optional<std::uint64_t> memory;
        std::string want;
    };
    const Case cases[] = {
        {3.4, std::nullopt, "3.4% \u00B7 " + dash},
        {9.96, std::nullopt, "10.0% \u00B7 " + dash},
        {10, std::nullopt, "10% \u00B7 " + dash},
        {12.6, std::nullopt, "13% \u00B7 " + dash},
        {std::nullopt, std::nullopt, dash + " \u00B7 " + dash},
        {notANumber, std::nullopt, dash + " \u00B7 " + dash},
        {inf, std::nullopt, dash + " \u00B7 " + dash},
        {1e300, std::nullopt, dash + " \u00B7 " + dash},
    };
    for (const auto& c : cases) EXPECT_EQ(MacStats::selfText(c.cpu, c.memory), c.want);
    EXPECT_TRUE(MacStats::selfText(12.6, 200u * 1024 * 1024).starts_with("13% \u00B7 "));
    EXPECT_NE(MacStats::selfText(12.6, 200u * 1024 * 1024), "13% \u00B7 " + dash);
}

TEST(MacStatsText, temperatureFollowsTheLocaleUnit) {
    const QLocale celsius(QLocale::German, QLocale::Germany);
    const QLocale us(QLocale::English, QLocale::UnitedStates);
    EXPECT_EQ(MacStats::tempText(52.4, celsius), "52°C");
    EXPECT_EQ(MacStats::tempText(100, us), "212°F");
    EXPECT_EQ(MacStats::tempText(std::nullopt, celsius), dash);
    EXPECT_EQ(MacStats::tempText(notANumber, celsius), dash);
    EXPECT_EQ(MacStats::spokenTemp(52.4, celsius), "52 degrees Celsius");
    EXPECT_EQ(MacStats::spokenTemp(std::nullopt, celsius), std::nullopt);
    EXPECT_EQ(MacStats::spokenTemp(inf, celsius), std::nullopt);
}

TEST(MacStatsText, versionAndDieAverage) {
    EXPECT_EQ(MacStats::versionText(std::nullopt, "12"), "Dev build");
    EXPECT_EQ(MacStats::versionText("1.4", std::nullopt), "Version 1.4");
    EXPECT_EQ(MacStats::versionText("1.4", "12"), "Version 1.4 (12)");
    EXPECT_EQ(MacStats::dieTemperature({{"PMU tdie1", 40}, {"PMU TDIE2", 50}, {"tcal", 90}}), 45);
    EXPECT_EQ(MacStats::dieTemperature({{"tcal", 90}}), std::nullopt);
    EXPECT_EQ(MacStats::dieTemperature({}), std::nullopt);
}

TEST(MacStatsReaderTest, restartDeltaAndCachedReadings) {
    MachineTree m;
    MacStatsReader r(m.sources());
    m.ticks(100, 900);
    const auto first = r.readNow(); // nothing to compare with yet
    EXPECT_EQ(first.cpu, std::nullopt);
    EXPECT_EQ(first.selfCPU, std::nullopt);
    EXPECT_DOUBLE_EQ(first.memory.value_or(-1), 0.25);
    EXPECT_EQ(first.selfMemory, 2048u * 1024);

    m.uptime += 0.5; // cached: shares come from the stored reading, the rest is read afresh
    m.ticks(150, 950);
    put(m.proc + "/meminfo", "MemTotal: 8000 kB\nMemAvailable: 4000 kB\n");
    const auto cached = r.readNow();
    EXPECT_EQ(cached.cpu, std::nullopt);
    EXPECT_DOUBLE_EQ(cached.memory.value_or(-1), 0.5);

    m.uptime += 0.5; // exactly 1 s after the stored reading: a delta against it, not the cached one
    m.ownCpu(long(hz())); // one second of own CPU over one second
    const auto delta = r.readNow();
    EXPECT_DOUBLE_EQ(delta.cpu.value_or(-1), 0.5);
    EXPECT_NEAR(delta.selfCPU.value_or(-1), 100, 1e-9);

    m.uptime += 10; // exactly 10 s: still a delta
    m.ticks(150, 1050);
    EXPECT_DOUBLE_EQ(r.readNow().cpu.value_or(-1), 0);

    m.uptime += 10.5; // too long since the last stored reading: start again
    m.ticks(400, 1100);
    const auto restart = r.readNow();
    EXPECT_EQ(restart.cpu, std::nullopt);
    EXPECT_EQ(restart.selfCPU, std::nullopt);

    m.uptime += 2;
    m.ticks(450, 1150);
    EXPECT_DOUBLE_EQ(r.readNow().cpu.value_or(-1), 0.5); // measured from the restart's counters
}

// Its own memory is the figure of its Top usage row: the proportional sizes of the app and of the
// programs it started, from every thread's list of children and theirs in turn; a process whose
// proportional size cannot be read adds its resident size.
TEST(MacStatsReaderTest, ownMemoryIsTheAppsProportionalSizeWithTheProgramsItStarted) {
    const auto rollup = [](int kb) {
        return "00400000-7ffc0000 ---p 00000000 00:00 0 [rollup]\nRss: 99999 kB\nPss: " + std::to_string(kb) +
               " kB\n";
    };
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files; // under /proc
        std::uint64_t kb;
    };
    const Case cases[] = {
        {"no proportional size: the resident one", {}, 2048},
        {"the app alone", {{"self/smaps_rollup", rollup(1000)}}, 1000},
        {"with its engine",
         {{"self/smaps_rollup", rollup(1000)},
          {"self/task/42/children", "77 "},
          {"77/smaps_rollup", rollup(500)}},
         1500},
        {"another thread's child, and a grandchild by its resident size",
         {{"self/smaps_rollup", rollup(1000)},
          {"self/task/42/children", "77"},
          {"self/task/43/children", "79"},
          {"77/smaps_rollup", rollup(500)},
          {"77/task/77/children", "78"},
          {"78/status", "Name:\tnpm\nVmRSS:\t    300 kB\n"},
          {"79/smaps_rollup", rollup(20)}},
         1820},
        {"a child listed twice counts once, one gone not at all",
         {{"self/smaps_rollup", rollup(1000)},
          {"self/task/42/children", "77 77 88"},
          {"77/smaps_rollup", rollup(500)},
          {"77/task/77/children", "77"}},
         1500},
    };
    for (const auto& c : cases) {
        MachineTree m;
        for (const auto& [path, text] : c.files) put(m.proc + "/" + path, text);
        MacStatsReader r(m.sources());
        EXPECT_EQ(r.readNow().selfMemory, c.kb * 1024) << c.name;
    }
}

// A proportional size costs the kernel a walk of the whole address space, milliseconds for the app: a
// reading of the app or of a program it started stands while the process is the same one, its resident
// size moved by no more than an eighth and the reading is younger than a minute (the proportional size
// moves at the same resident size as other programs sharing its libraries come and go). The rollups
// change under every step, so a figure that moved shows which were read again.
TEST(MacStatsReaderTest, ownMemoryIsReadAgainOnlyWhenAProcessChangedOrItsReadingAged) {
    MachineTree m;
    const auto stat = [&](const std::string& dir, int start, int rssPages) {
        put(m.proc + "/" + dir + "/stat", "9 (p) S 1 9 9 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 " + std::to_string(start) +
                                              " 0 " + std::to_string(rssPages) + " 0 0\n");
    };
    const auto rollups = [&](int app, int engine) {
        put(m.proc + "/self/smaps_rollup", "Rss: 9999 kB\nPss: " + std::to_string(app) + " kB\n");
        put(m.proc + "/77/smaps_rollup", "Rss: 9999 kB\nPss: " + std::to_string(engine) + " kB\n");
    };
    stat("self", 100, 1000);
    stat("77", 200, 500);
    put(m.proc + "/self/task/42/children", "77");
    rollups(1000, 500);
    MacStatsReader r(m.sources());
    EXPECT_EQ(r.readNow().selfMemory, 1500u * 1024);

    struct Step {
        const char* name;
        double after; // seconds since the step before
        std::function<void()> change;
        std::uint64_t kb;
    };
    const Step steps[] = {
        {"nothing moved: both kept", 5, [&] { rollups(1100, 600); }, 1500},
        {"the app's resident size moved by an eighth: kept", 5, [&] { stat("self", 100, 1125); }, 1500},
        {"by more: the app read again", 5, [&] { stat("self", 100, 1300); }, 1100 + 500},
        {"the engine restarted under its pid: read again", 5, [&] { stat("77", 300, 500); }, 1100 + 600},
        {"both just under a minute old: kept", 54, [&] { rollups(1200, 700); }, 1700},
        {"the app's reading a minute old: read again", 1, [] {}, 1200 + 600},
        {"the engine's a minute old: read again", 5, [] {}, 1200 + 700},
        {"the engine gone", 5, [&] { put(m.proc + "/self/task/42/children", ""); }, 1200},
        {"a program at the same pid and start is new all the same: its reading went with the old one", 5,
         [&] {
             put(m.proc + "/self/task/42/children", "77");
             stat("77", 300, 500);
             rollups(1300, 800);
         },
         1200 + 800},
        {"no stat to know the program by: read each time", 5,
         [&] {
             std::filesystem::remove(m.proc + "/77/stat");
             rollups(1300, 900);
         },
         1200 + 900},
    };
    for (const auto& s : steps) {
        s.change();
        m.uptime += s.after;
        EXPECT_EQ(r.readNow().selfMemory, s.kb * 1024) << s.name;
    }
}

// The proxy helper is no child of the app's: it runs detached (its parent then init or a subreaper) or
// under the user's service manager. The user's processes running the helper program count all the same,
// found at the first reading and again once a helper's socket was made anew, as a helper that starts
// binds it; between those they are followed by pid and start alone.
TEST(MacStatsReaderTest, ownMemoryCountsTheUsersHelperWhereverItWasStarted) {
    MachineTree m;
    const auto helper = m.dir / "lib/SweeplyProxyHelper";
    const auto socket = m.dir / "run/proxyhelper.sock";
    const auto process = [&](const std::string& pid, const std::string& exe, int start, int kb) {
        put(m.proc + "/" + pid + "/stat",
            pid + " (p) S 1 9 9 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 " + std::to_string(start) + " 0 100 0 0\n");
        put(m.proc + "/" + pid + "/smaps_rollup", "Pss: " + std::to_string(kb) + " kB\n");
        std::filesystem::remove(m.proc + "/" + pid + "/exe");
        std::filesystem::create_symlink(exe, m.proc + "/" + pid + "/exe");
    };
    // Made anew under a new inode, as binding after the old one was unlinked does.
    const auto bind = [&] {
        put(socket + ".new", "");
        std::filesystem::rename(socket + ".new", socket);
    };
    put(m.proc + "/self/smaps_rollup", "Pss: 1000 kB\n");
    process("300", helper, 100, 50); // left running by an earlier start of the app
    process("301", "/usr/bin/sleep", 100, 7);
    bind();
    auto sources = m.sources();
    sources.helperProgram = helper;
    sources.helperSocket = socket;

    auto otherUser = sources;
    otherUser.uid = ::getuid() + 1;
    EXPECT_EQ(MacStatsReader(otherUser).readNow().selfMemory, 1000u * 1024) << "another user's helper";

    MacStatsReader r(sources);
    EXPECT_EQ(r.readNow().selfMemory, 1050u * 1024);
    struct Step {
        const char* name;
        std::function<void()> change;
        std::uint64_t kb;
    };
    const Step steps[] = {
        {"the helper ended", [&] { std::filesystem::remove_all(m.proc + "/300"); }, 1000},
        {"a new one before it bound its socket: not looked for yet", [&] { process("302", helper, 400, 60); }, 1000},
        {"its socket bound: found", bind, 1060},
        {"its pid taken by another program", [&] { process("302", "/usr/bin/sleep", 500, 60); }, 1000},
        {"one whose program was replaced on disk since it started",
         [&] {
             process("303", helper + " (deleted)", 600, 70);
             bind();
         },
         1070},
        {"also a child of the app's: counted once", [&] { put(m.proc + "/self/task/42/children", "303"); }, 1070},
    };
    for (const auto& s : steps) {
        s.change();
        m.uptime += 5;
        EXPECT_EQ(r.readNow().selfMemory, s.kb * 1024) << s.name;
    }
}

namespace {
// A program started as the app starts its helper where no user service manager runs: in a session of
// its own, by a child that exits at once, so that it is reparented away from this process.
struct Detached {
    pid_t pid = 0;
    explicit Detached(std::string program, std::string arg) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        char* argv[] = {program.data(), arg.data(), nullptr};
        const pid_t first = ::fork();
        if (first == 0) {
            ::setsid();
            const pid_t second = ::fork();
            if (second == 0) {
                ::execv(argv[0], argv);
                ::_exit(127);
            }
            [[maybe_unused]] auto n = ::write(fds[1], &second, sizeof second);
            ::_exit(0);
        }
        ::close(fds[1]);
        if (first > 0) {
            if (::read(fds[0], &pid, sizeof pid) != sizeof pid) pid = 0;
            ::waitpid(first, nullptr, 0);
        }
        ::close(fds[0]);
    }
    ~Detached() { stop(); }
    // True once it runs `program` and sleeps, loaded, within a generous bound.
    bool sleepsIn(const std::string& program) const {
        for (int i = 0; i < 1000 && pid > 0; ++i) {
            std::error_code ec;
            const auto dir = "/proc/" + std::to_string(pid);
            if (std::filesystem::read_symlink(dir + "/exe", ec) == program &&
                fileText(dir + "/stat").find(") S ") != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // Kills it and waits until it is gone or left unreaped.
    void stop() {
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        for (int i = 0; i < 1000; ++i) {
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            std::string line;
            if (!std::getline(stat, line) || line.find(") Z ") != std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        pid = 0;
    }
};

std::uint64_t residentOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
    return 0;
}
} // namespace

// On the live /proc, a real detached process running the helper program (a copy of sleep) adds its
// proportional size to the app's figure once its socket appears, and nothing once it ended. The app's
// own reading is held between the readings, so the difference is the helper's alone.
TEST(MacStatsReaderTest, ownMemoryCountsAHelperStartedDetached) {
    TempDir dir;
    const auto program = std::filesystem::weakly_canonical(dir / "SweeplyProxyHelper").string();
    std::filesystem::copy_file("/bin/sleep", program);
    std::filesystem::permissions(program, std::filesystem::perms(0755));
    const auto socket = dir / "proxyhelper.sock";
    double uptime = 1000;
    MacStatsReader r({.uptime = [&] { return uptime; }, .helperProgram = program, .helperSocket = socket});
    const auto alone = r.readNow().selfMemory;
    ASSERT_TRUE(alone);

    Detached helper(program, "600");
    ASSERT_TRUE(helper.sleepsIn(program));
    const auto stat = procfs::parseStat(fileText("/proc/" + std::to_string(helper.pid) + "/stat"));
    ASSERT_TRUE(stat);
    EXPECT_NE(stat->ppid, ::getpid());
    put(socket, "");
    uptime += 5;
    const auto with = r.readNow().selfMemory;
    ASSERT_TRUE(with);
    EXPECT_GT(*with, *alone);
    EXPECT_LE(*with - *alone, residentOf(helper.pid));

    helper.stop();
    uptime += 5;
    EXPECT_EQ(r.readNow().selfMemory, alone);
}

TEST(MacStatsReaderTest, countersThatWentBackGiveNoShareButBecomeTheBaseline) {
    MachineTree m;
    MacStatsReader r(m.sources());
    m.ticks(500, 500);
    r.readNow();
    m.uptime += 2;
    m.ticks(400, 700); // busy went back
    EXPECT_EQ(r.readNow().cpu, std::nullopt);
    m.uptime += 2;
    m.ticks(400, 700); // total did not advance
    EXPECT_EQ(r.readNow().cpu, std::nullopt);
    m.uptime += 2;
    m.ticks(500, 800);
    EXPECT_DOUBLE_EQ(r.readNow().cpu.value_or(-1), 0.5);
}

TEST(MacStatsReaderTest, unreadableMachineLeavesEveryFigureAbsent) {
    TempDir dir;
    MacStatsReader r({.procRoot = dir / "none", .sysRoot = dir / "none", .uptime = [] { return 5.0; }});
    EXPECT_EQ(r.readNow(), MacStats{});
}

TEST(MacStatsReaderTest, gpuTakesTheBusiestCardAndTemperatureTheDieSensors) {
    MachineTree m;
    put(m.sys + "/class/drm/card0/device/gpu_busy_percent", "12\n");
    put(m.sys + "/class/drm/card1/device/gpu_busy_percent", "37\n");
    put(m.sys + "/class/drm/card1-DP-1/status", "connected\n");
    // A board sensor and one package sensor of a core-temperature driver.
    put(m.sys + "/class/hwmon/hwmon0/name", "acpitz\n");
    put(m.sys + "/class/hwmon/hwmon0/temp1_input", "90000\n");
    put(m.sys + "/class/hwmon/hwmon1/name", "coretemp\n");
    put(m.sys + "/class/hwmon/hwmon1/temp1_label", "Package id 0\n");
    put(m.sys + "/class/hwmon/hwmon1/temp1_input", "52400\n");
    put(m.sys + "/class/hwmon/hwmon1/temp2_label", "Core 0\n");
    put(m.sys + "/class/hwmon/hwmon1/temp2_input", "70000\n");
    MacStatsReader r(m.sources());
    const auto s = r.readNow();
    EXPECT_DOUBLE_EQ(s.gpu.value_or(-1), 0.37);
    EXPECT_DOUBLE_EQ(s.tempC.value_or(-1), 52.4);
}

TEST(MacStatsReaderTest, namedDieSensorsWinAndAreLookedForUntilFound) {
    MachineTree m;
    MacStatsReader r(m.sources());
    EXPECT_EQ(r.readNow().tempC, std::nullopt);
    put(m.sys + "/class/hwmon/hwmon2/name", "k10temp\n");
    put(m.sys + "/class/hwmon/hwmon2/temp1_label", "Tctl\n");
    put(m.sys + "/class/hwmon/hwmon2/temp1_input", "80000\n");
    put(m.sys + "/class/hwmon/hwmon2/temp2_label", "Tdie\n");
    put(m.sys + "/class/hwmon/hwmon2/temp2_input", "60000\n");
    m.uptime += 2;
    EXPECT_DOUBLE_EQ(r.readNow().tempC.value_or(-1), 60); // found on a later reading; Tctl is offset
}
