#include <gtest/gtest.h>

#include "Shared/TempDir.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "App/ProportionalSize.hpp"
#include "App/Sampler.hpp"

using namespace sweeply;
namespace fs = std::filesystem;

namespace {

const std::string kProc = SWEEPLY_FIXTURES "/procfs";

class FakeHost : public HostStats {
  public:
    CpuTicks ticks;
    std::optional<VolumeSpace> space = VolumeSpace{100, 500};
    std::int64_t pressure() const override { return 2; }
    MemoryUse memory() const override { return {300, 1000}; }
    CpuTicks cpuTicks() const override { return ticks; }
    mutable std::string asked; // the path whose volume was read
    std::optional<VolumeSpace> volume(const std::string& path) const override {
        asked = path;
        return space;
    }
    Date bootTime() const override { return Date(std::chrono::seconds(1700000000)); }
    std::int32_t session() const override { return 77; }
};

// A temporary folder removed at the end of the test.
void touchAccess(const fs::path& p, std::int64_t atime) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "";
    const timespec times[2] = {{atime, 0}, {atime, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

Date at(std::int64_t s) {
    return Date(std::chrono::seconds(s));
}

} // namespace

TEST(SamplerHealth, cpuShareIsTheBusyDeltaOverTheTotalDelta) {
    auto host = std::make_shared<FakeHost>();
    Sampler s(makeLinuxProcessTable(kProc), host);
    struct Step {
        CpuTicks ticks;
        double cpu;
    };
    const Step steps[] = {
        {{100, 1000}, 0},    // first reading: no reference yet
        {{150, 1200}, 0.25}, // 50 of 200
        {{150, 1200}, 0},    // standing still
        {{140, 1300}, 0},    // busy went back: becomes the new reference
        {{240, 1400}, 1.0},  //
        {{0, 0}, 0},         // unreadable counters
        {{10, 20}, 0.5},
    };
    for (const auto& st : steps) {
        host->ticks = st.ticks;
        EXPECT_DOUBLE_EQ(s.health().cpu, st.cpu) << st.ticks.busy << "/" << st.ticks.total;
    }
}

TEST(SamplerHealth, failedVolumeQueryLeavesTheRestFilled) {
    auto host = std::make_shared<FakeHost>();
    Sampler s(makeLinuxProcessTable(kProc), host, {.home = "/home/ann"});
    EXPECT_EQ(s.health(),
              (Health{.pressure = 2, .memUsed = 300, .memTotal = 1000, .diskFree = 100, .diskTotal = 500}));
    EXPECT_EQ(host->asked, "/home/ann"); // the home folder's volume, which cleanups free
    host->space.reset();
    EXPECT_EQ(s.health(), (Health{.pressure = 2, .memUsed = 300, .memTotal = 1000}));
}

TEST(SamplerProc, fixtureProcessesByOwner) {
    int lookups = 0;
    Sampler s(makeLinuxProcessTable(kProc), std::make_shared<FakeHost>(),
              {.bundleIdentifier = [&](const std::string& key) -> std::optional<std::string> {
                  ++lookups;
                  if (key == "/usr/bin/odd") return "odd-app";
                  return std::nullopt;
              }});
    const double tick = double(sysconf(_SC_CLK_TCK));
    const auto page = std::uint64_t(sysconf(_SC_PAGESIZE));
    struct Case {
        std::int32_t pid;
        std::optional<Proc> proc;
    };
    const Case cases[] = {
        {100, Proc{.pid = 100,
                   .ppid = 1,
                   .uid = 1000,
                   .name = "my (odd) name) x",
                   .path = "/usr/bin/odd",
                   .tty = "pts/3",
                   .cpu = 400 / tick,
                   .rss = 300 * page,
                   .listenPorts = {5000, 6000, 7000, 8080, 9229},
                   .established = 1,
                   .bundleID = "odd-app",
                   .started = Date(std::chrono::microseconds(1700000123450000)),
                   .cwd = "/home/u/project",
                   .exposedPorts = std::vector<std::uint16_t>{7000, 8080},
                   .cgroup = "/user.slice/user-1000.slice/session-2.scope",
                   .session = 100}},
        // Another user's process on a terminal: what its stat tells (CPU, memory, start), no path.
        {200, Proc{.pid = 200,
                   .ppid = 150,
                   .uid = 0,
                   .name = "bash",
                   .tty = "tty2",
                   .cpu = 10 / tick,
                   .rss = 100 * page,
                   .started = Date(std::chrono::seconds(1700000005)),
                   .cgroup = "/system.slice/getty@tty2.service",
                   .session = 200}},
        // Another user's process without a terminal is not listed.
        {201, std::nullopt},
        // Unreadable executable and a working directory of "/": empty path, no identifier, no folder.
        {300, Proc{.pid = 300,
                   .ppid = 100,
                   .uid = 1000,
                   .name = "worker",
                   .started = at(1700000002),
                   .exposedPorts = std::vector<std::uint16_t>{},
                   .session = 100}},
        {999, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(s.proc(c.pid, 1000), c.proc) << c.pid;
    EXPECT_EQ(lookups, 1); // the empty path is never looked up
}

TEST(SamplerBundleID, looksUpEachApplicationOnce) {
    std::vector<std::string> asked;
    Sampler s(makeLinuxProcessTable(kProc), std::make_shared<FakeHost>(),
              {.bundleIdentifier = [&](const std::string& key) -> std::optional<std::string> {
                  asked.push_back(key);
                  if (key == "/opt/Outer.app") return "outer";
                  return std::nullopt;
              }});
    EXPECT_EQ(s.bundleID("/opt/Outer.app/Contents/MacOS/outer"), "outer");
    EXPECT_EQ(s.bundleID("/opt/Outer.app/Contents/Helper.app/helper"), "outer");
    EXPECT_EQ(s.bundleID("/usr/bin/tool"), std::nullopt);
    EXPECT_EQ(s.bundleID("/usr/bin/tool"), std::nullopt); // absent answers are kept too
    EXPECT_EQ(s.bundleID(""), std::nullopt);
    EXPECT_EQ(asked, (std::vector<std::string>{"/opt/Outer.app", "/usr/bin/tool"}));
}

TEST(SamplerBundleID, outermostApplicationFolder) {
    struct Case {
        std::string path;
        std::optional<std::string> bundle;
    };
    const Case cases[] = {
        {"/Applications/A.app/Contents/Frameworks/H.app/Contents/MacOS/h", "/Applications/A.app"},
        {"/usr/bin/tool", std::nullopt},
        {"/opt/A.APP/run", std::nullopt}, // the suffix is case-sensitive
        {"rel/B.app/x", "/rel/B.app"},    // a relative path is made absolute
        {"//x//.app/y", "/x/.app"},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(Sampler::outermostBundleURL(c.path), c.bundle) << c.path;
}

TEST(SamplerTerminals, idleSinceTheDeviceWasLastUsed) {
    TempDir dev;
    touchAccess(dev.path / "pts" / "3", 1700000000);
    touchAccess(dev.path / "pts" / "4", 1700009999);
    Sampler s(makeLinuxProcessTable(kProc, dev.path.string()), std::make_shared<FakeHost>());
    const auto now = Date(std::chrono::milliseconds(1700000100500));
    EXPECT_EQ(s.ttyIdle("pts/3", now), 100.5);
    EXPECT_EQ(s.ttyIdle("pts/4", now), 0.0); // accessed "in the future"
    EXPECT_EQ(s.ttyIdle("pts/9", now), std::nullopt);
}

TEST(SamplerApps, namesAndPolicies) {
    struct Case {
        AppHandle in;
        RunningApp out;
    };
    const Case cases[] = {
        {{.pid = 5, .bundleID = "org.gnome.Terminal", .localizedName = "Terminal", .bundlePath = "/opt/term"},
         {.pid = 5, .bundleID = "org.gnome.Terminal", .name = "Terminal", .bundlePath = "/opt/term"}},
        {{.pid = 6, .policy = ActivationPolicy::accessory},
         {.pid = 6, .name = "?", .policy = AppPolicy::accessory}},
        {{.pid = 7, .localizedName = "bg", .policy = ActivationPolicy::prohibited},
         {.pid = 7, .name = "bg", .policy = AppPolicy::background}},
    };
    for (const auto& c : cases) EXPECT_EQ(Sampler::app(c.in), c.out);
}

TEST(SamplerSnapshot, assemblesTheFixtureMachine) {
    TempDir dev, home;
    touchAccess(dev.path / "pts" / "3", 1);
    Sampler s(makeLinuxProcessTable(kProc, dev.path.string()), std::make_shared<FakeHost>(),
              {.axTrusted = [] { return true; }, .home = home.path.string(), .user = 1000});
    const SampleInputs in{.apps = {{.pid = 100}},
                          .windows = {WindowInfo{.id = 9, .pid = 100, .title = "t"}},
                          .focused = 9,
                          .front = 100,
                          .spaces = std::vector<SpaceInfo>{},
                          .windowSpaces = {{9, {1}}},
                          .automationDenied = {"Browser"}};
    const auto before = currentDate();
    const auto snap = s.snapshot(in);
    EXPECT_GE(snap.at, before);
    EXPECT_EQ(snap.me, 1000u);
    std::vector<std::int32_t> pids;
    for (const auto& p : snap.procs) pids.push_back(p.pid);
    EXPECT_EQ(pids, (std::vector<std::int32_t>{100, 200, 300, 400}));
    // pts/3 has a device, tty2 has none here.
    ASSERT_EQ(snap.ttyIdle.size(), 1u);
    EXPECT_GT(snap.ttyIdle.at("pts/3"), 1.7e9);
    EXPECT_EQ(snap.apps, (std::vector<RunningApp>{{.pid = 100}}));
    EXPECT_EQ(snap.windows, in.windows);
    EXPECT_EQ(snap.focusedWindow, 9u);
    EXPECT_EQ(snap.frontPID, 100);
    EXPECT_EQ(snap.health.memTotal, 1000u);
    EXPECT_EQ(snap.boot, at(1700000000));
    EXPECT_TRUE(snap.axTrusted);
    EXPECT_EQ(snap.session, 77);
    EXPECT_EQ(snap.spaces, in.spaces);
    EXPECT_EQ(snap.windowSpaces, in.windowSpaces);
    EXPECT_EQ(snap.automationDenied, in.automationDenied);
    EXPECT_TRUE(snap.browserWindowOf.empty());
    EXPECT_EQ(snap.trashReadable, true); // no Trash folder yet
}

namespace {

// Processes and sockets as a test sets them; remembers whose descriptors were read.
class ScriptedTable final : public ProcessTable {
  public:
    struct Entry {
        std::int32_t ppid = 1;
        std::uint32_t uid = 1000;
        std::vector<std::uint64_t> sockets;
    };
    std::map<std::int32_t, Entry> procs;
    TcpTable tcp;
    mutable std::vector<std::int32_t> descriptorsRead;
    mutable int wholeTablesRead = 0;

    std::vector<std::int32_t> pids() const override {
        std::vector<std::int32_t> out;
        for (const auto& [pid, e] : procs) out.push_back(pid);
        return out;
    }
    std::optional<ProcStat> stat(std::int32_t pid) const override {
        const auto it = procs.find(pid);
        if (it == procs.end()) return std::nullopt;
        return ProcStat{.ppid = it->second.ppid, .uid = it->second.uid, .name = "p" + std::to_string(pid)};
    }
    std::string executable(std::int32_t) const override { return {}; }
    std::optional<std::string> workingDirectory(std::int32_t) const override { return std::nullopt; }
    std::vector<std::string> descriptors(std::int32_t pid) const override {
        descriptorsRead.push_back(pid);
        std::vector<std::string> out{"/dev/null"};
        for (const auto inode : procs.at(pid).sockets) out.push_back("socket:[" + std::to_string(inode) + "]");
        return out;
    }
    TcpTable tcpSockets() const override {
        ++wholeTablesRead;
        return tcp;
    }
    std::optional<std::int64_t> terminalLastUsed(const std::string&) const override { return std::nullopt; }
};

} // namespace

// A snapshot reads descriptors only until each listening socket of the user has its process, and then
// only for the children of listening processes, which may share them.
TEST(SamplerSnapshot, readsDescriptorsUntilEveryListenerIsFound) {
    auto table = std::make_shared<ScriptedTable>();
    table->tcp = {{1, {TcpState::listening, 8080, false, 1000}},
                  {2, {TcpState::listening, 5000, true, 1000}},
                  {3, {TcpState::established, 8080, false, 1000}},
                  {4, {TcpState::established, 44000, false, 1000}},
                  {5, {TcpState::listening, 22, false, 0}}}; // another user's: never looked for
    table->procs = {{10, {.sockets = {1, 3}}},          // a server with a client
                    {20, {.sockets = {4}}},             // a client only
                    {30, {.sockets = {2}}},             // the last listener to be found
                    {35, {.uid = 0, .sockets = {5}}},   // another user's
                    {40, {.ppid = 10, .sockets = {1}}}, // the server's worker, sharing its socket
                    {50, {.sockets = {}}}};
    TempDir home;
    Sampler s(table, std::make_shared<FakeHost>(), {.home = home.path.string(), .user = 1000});
    const auto snap = s.snapshot({});
    struct Want {
        std::vector<std::uint16_t> listen;
        std::int64_t established;
    };
    const std::map<std::int32_t, Want> wanted = {
        {10, {{8080}, 1}}, {20, {{}, 0}}, {30, {{5000}, 0}}, {40, {{8080}, 0}}, {50, {{}, 0}}};
    ASSERT_EQ(snap.procs.size(), wanted.size()); // 35 has no terminal: not listed
    for (const auto& p : snap.procs) {
        const auto& w = wanted.at(p.pid);
        EXPECT_EQ(p.listenPorts, w.listen) << p.pid;
        EXPECT_EQ(p.established, w.established) << p.pid;
    }
    EXPECT_EQ(table->descriptorsRead, (std::vector<std::int32_t>{10, 20, 30, 40}));

    // One process on its own is read in full, connections and all.
    table->descriptorsRead.clear();
    EXPECT_EQ(s.proc(20, 1000)->established, 1);
    EXPECT_EQ(table->descriptorsRead, std::vector<std::int32_t>{20});

    // Without a listener of the user, connections count for nobody: neither they nor descriptors are read.
    std::erase_if(table->tcp, [](const auto& e) { return e.second.state == TcpState::listening && e.second.uid == 1000; });
    table->descriptorsRead.clear();
    table->wholeTablesRead = 0;
    for (const auto& p : s.snapshot({}).procs) {
        EXPECT_TRUE(p.listenPorts.empty()) << p.pid;
        EXPECT_EQ(p.established, 0) << p.pid;
    }
    EXPECT_TRUE(table->descriptorsRead.empty());
    EXPECT_EQ(table->wholeTablesRead, 1); // once, by the default listeners-only read
}

// Processes the sample read already (for its running apps) are the snapshot's: /proc is not walked again.
TEST(SamplerSnapshot, takesTheProcessesTheSampleReadAlready) {
    auto table = std::make_shared<ScriptedTable>();
    table->tcp = {{1, {TcpState::listening, 8080, false, 1000}}};
    table->procs = {{10, {.sockets = {1}}}, {20, {}}};
    TempDir home;
    Sampler s(table, std::make_shared<FakeHost>(), {.home = home.path.string(), .user = 1000});
    auto read = s.processes();
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].listenPorts, std::vector<std::uint16_t>{8080});
    table->procs.clear();
    table->wholeTablesRead = 0;
    SampleInputs in;
    in.procs = read;
    EXPECT_EQ(s.snapshot(in).procs, read);
    EXPECT_EQ(table->wholeTablesRead, 0);
    EXPECT_TRUE(s.snapshot({}).procs.empty()); // without them, read afresh
}

namespace {

// A fixture tree's table that counts the full reads of each process.
class CountingTable final : public ProcessTable {
  public:
    explicit CountingTable(const fs::path& root) : inner_(makeLinuxProcessTable(root.string())) {}
    mutable std::map<std::int32_t, int> reads;

    std::vector<std::int32_t> pids() const override { return inner_->pids(); }
    std::optional<ProcStat> stat(std::int32_t pid) const override { return inner_->stat(pid); }
    std::string executable(std::int32_t pid) const override { return inner_->executable(pid); }
    std::optional<std::string> workingDirectory(std::int32_t pid) const override { return inner_->workingDirectory(pid); }
    std::vector<std::string> descriptors(std::int32_t pid) const override { return inner_->descriptors(pid); }
    TcpTable tcpSockets() const override { return inner_->tcpSockets(); }
    std::optional<std::string> controlGroup(std::int32_t pid) const override { return inner_->controlGroup(pid); }
    std::optional<ProcRead> read(std::int32_t pid, std::uint32_t owner, bool sockets, ProcFacts* kept) const override {
        ++reads[pid];
        return inner_->read(pid, owner, sockets, kept);
    }
    std::optional<ProcFolder> folder(std::int32_t pid) const override { return inner_->folder(pid); }
    std::optional<std::int64_t> terminalLastUsed(const std::string& tty) const override { return inner_->terminalLastUsed(tty); }
    mutable std::map<std::int32_t, int> sizes;
    std::optional<std::uint64_t> proportionalSize(std::int32_t pid) const override {
        ++sizes[pid];
        return inner_->proportionalSize(pid);
    }

  private:
    std::unique_ptr<ProcessTable> inner_;
};

void writeFile(const fs::path& file, const std::string& text) {
    std::ofstream(file) << text;
}

} // namespace

// Another user's process without a terminal is not listed. While its folder shows the same process of
// the same user, later samples only look at the folder, and read the process in full once in ten
// samples; any other change has it read at the next sample. Each sample lists what a full read lists.
TEST(SamplerProc, anotherUsersServiceIsReadAgainOnlyWhenItMayHaveChanged) {
    // Pid 201 is root's cron, started long ago, on no terminal.
    const std::string cron = "201 (cron) S 1 201 201 0 -1 4194304 10 0 0 0 5 5 0 0 20 0 1 0 500 1000000 100 0\n";
    const auto withTerminal = [&] { return std::string(cron).replace(cron.find(" 0 -1 "), 6, " 1026 -1 "); };
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> change; // to the tree after the first sample
        bool readAtOnce;
        bool listed; // at the latest after ten more samples
    };
    const Case cases[] = {
        {"the same service", [](const fs::path&) {}, false, false},
        {"the pid taken by a login on a terminal",
         [&](const fs::path& p) {
             fs::remove_all(p);
             fs::create_directory(p);
             writeFile(p / "stat", withTerminal());
             writeFile(p / "status", "Uid:\t0\t0\t0\t0\n");
         },
         true, true},
        {"now run as the user", [](const fs::path& p) { writeFile(p / "status", "Uid:\t1000\t1000\t1000\t1000\n"); }, true, true},
        {"gone", [](const fs::path& p) { fs::remove_all(p); }, false, false},
        // The one change a look misses: a terminal taken by the same process. The next full read finds it.
        {"a terminal taken in place", [&](const fs::path& p) { writeFile(p / "stat", withTerminal()); }, false, true},
    };
    for (const auto& c : cases) {
        TempDir root;
        fs::copy(kProc, root.path, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        writeFile(root.path / "201" / "stat", cron);
        auto table = std::make_shared<CountingTable>(root.path);
        Sampler s(table, std::make_shared<FakeHost>(), {.home = root.path.string(), .user = 1000});
        s.processes();
        c.change(root.path / "201");
        const auto full = [&] {
            return Sampler(makeLinuxProcessTable(root.path.string()), std::make_shared<FakeHost>(),
                           {.home = root.path.string(), .user = 1000})
                .processes();
        };
        const auto listed = [](const std::vector<Proc>& procs) {
            return std::any_of(procs.begin(), procs.end(), [](const Proc& p) { return p.pid == 201; });
        };
        table->reads.clear();
        auto next = s.processes();
        EXPECT_EQ(table->reads[201], c.readAtOnce ? 1 : 0) << c.name;
        if (c.readAtOnce) EXPECT_EQ(next, full()) << c.name;
        for (int i = 0; i < 9; ++i) next = s.processes();
        EXPECT_EQ(listed(next), c.listed) << c.name;
        EXPECT_EQ(next, full()) << c.name;
        if (!c.readAtOnce && !c.listed && fs::exists(root.path / "201")) EXPECT_EQ(table->reads[201], 1) << c.name << ": once in ten";
        // Processes of the user and on terminals are read every time.
        EXPECT_EQ(table->reads[100], 10) << c.name;
        EXPECT_EQ(table->reads[200], 10) << c.name;
    }
}

// Every process of the user's has its proportional size read, an app's or not, so that Top usage ranks
// them all by one measure. Another user's process is not asked; one whose size cannot be read has none.
TEST(SamplerProc, theUsersProcessesHaveTheirProportionalSizes) {
    TempDir root;
    fs::copy(kProc, root.path, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    for (const auto& [pid, kb] : {std::pair{100, 512}, {200, 64}, {300, 128}})
        writeFile(root.path / std::to_string(pid) / "smaps_rollup",
                  "00400000-7ffc0000 ---p 00000000 00:00 0 [rollup]\nRss: 900 kB\nPss: " +
                      std::to_string(kb) + " kB\nPss_Anon: 1 kB\n");
    auto table = std::make_shared<CountingTable>(root.path);
    Sampler s(table, std::make_shared<FakeHost>(), {.home = root.path.string(), .user = 1000});
    const auto snap = s.snapshot({});
    struct Case {
        std::int32_t pid;
        std::optional<std::uint64_t> pss;
        int asked;
    };
    const Case cases[] = {
        {100, 512 * 1024, 1},   // the user's, on a terminal
        {200, std::nullopt, 0}, // root's shell on a terminal: listed, not the user's to read
        {300, 128 * 1024, 1},   // the user's, of no app and on no terminal
        {400, std::nullopt, 1}, // the user's, its size unreadable
    };
    for (const auto& c : cases) {
        const auto p =
            std::find_if(snap.procs.begin(), snap.procs.end(), [&](const Proc& x) { return x.pid == c.pid; });
        ASSERT_NE(p, snap.procs.end()) << c.pid;
        EXPECT_EQ(p->pss, c.pss) << c.pid;
        EXPECT_EQ(table->sizes[c.pid], c.asked) << c.pid;
    }
}

namespace {

// No processes of its own: the test gives them to the snapshot. Each proportional size read is counted,
// and tells how many times its process was read (pid × 1000 + reads).
class SizeCountingTable final : public ProcessTable {
  public:
    mutable std::map<std::int32_t, int> sizes;
    std::vector<std::int32_t> pids() const override { return {}; }
    std::optional<ProcStat> stat(std::int32_t) const override { return std::nullopt; }
    std::string executable(std::int32_t) const override { return {}; }
    std::optional<std::string> workingDirectory(std::int32_t) const override { return std::nullopt; }
    std::vector<std::string> descriptors(std::int32_t) const override { return {}; }
    TcpTable tcpSockets() const override { return {}; }
    std::optional<std::int64_t> terminalLastUsed(const std::string&) const override { return std::nullopt; }
    std::optional<std::uint64_t> proportionalSize(std::int32_t pid) const override {
        return std::uint64_t(pid) * 1000 + std::uint64_t(++sizes[pid]);
    }
    int total() const {
        int n = 0;
        for (const auto& [pid, count] : sizes) n += count;
        return n;
    }
};

} // namespace

// Readings taken together, as the first snapshot takes them all, come of age together: the snapshot
// then would pay for all of them at once. Those only aged are renewed oldest first, a fifth per
// snapshot at most, and stay spread after; a new process, or one whose resident size moved by more
// than an eighth, is read at once all the same. Every process shows its latest reading.
TEST(SamplerSharedSizes, readingsThatAgeTogetherAreRenewedAShareAtATime) {
    constexpr int count = 100;
    constexpr double step = 60; // the idle app samples once a minute
    constexpr int share = int(Sampler::agedShare);
    auto table = std::make_shared<SizeCountingTable>();
    TempDir home;
    Date now = at(1800000000);
    Sampler s(table, std::make_shared<FakeHost>(),
              {.home = home.path.string(), .user = 1000, .now = [&now] { return now; }});
    SampleInputs in;
    in.procs.emplace();
    for (int i = 0; i < count; ++i)
        in.procs->push_back(Proc{.pid = 1000 + i, .ppid = 1, .uid = 1000, .name = "p", .rss = 1 << 20,
                                 .started = at(1700000000)});
    int before = 0;
    // The number of sizes the snapshot read.
    const auto sample = [&](const char* name) {
        const auto snap = s.snapshot(in);
        for (const auto& p : snap.procs)
            EXPECT_EQ(p.pss, std::uint64_t(p.pid) * 1000 + std::uint64_t(table->sizes[p.pid])) << name << " " << p.pid;
        const int read = table->total() - before;
        before = table->total();
        return read;
    };
    std::map<std::int32_t, Date> readAt;
    std::map<std::int32_t, int> seenReads;
    const auto noteReads = [&] {
        for (const auto& [pid, n] : table->sizes)
            if (seenReads[pid] != n) {
                seenReads[pid] = n;
                readAt[pid] = now;
            }
    };

    EXPECT_EQ(sample("first"), count);
    noteReads();
    // Forty minutes of samples: none renews more than a share, and none leaves a reading older than the
    // limit and the samples that a share at a time takes.
    int most = 0;
    for (int i = 1; i <= 40; ++i) {
        now += std::chrono::seconds(int(step));
        most = std::max(most, sample("minutes"));
        noteReads();
        for (const auto& [pid, when] : readAt)
            EXPECT_LE(secondsBetween(when, now), proportionalSize::maxAge + double(share - 1) * step) << i << " " << pid;
    }
    EXPECT_EQ(most, count / share);

    // A process whose memory moved and a new one are read at once, beside the aged ones' share.
    for (int i = 0; i < 30; ++i) (*in.procs)[std::size_t(i)].rss = 2 << 20;
    in.procs->push_back(Proc{.pid = 5000, .ppid = 1, .uid = 1000, .name = "new", .rss = 1 << 20});
    now += std::chrono::seconds(int(step));
    const auto due = sample("moved");
    for (int i = 0; i < 30; ++i) EXPECT_EQ(table->sizes[1000 + i], seenReads[1000 + i] + 1) << "moved " << i;
    EXPECT_EQ(table->sizes[5000], 1);
    EXPECT_LE(due, 31 + (count + share) / share);

    // After a long pause every reading is due; still only a share is renewed in one snapshot.
    now += std::chrono::hours(2);
    EXPECT_EQ(sample("after a pause"), (count + share) / share); // of count + 1, rounded up
}

// A process of another user that started less than a minute ago may be a login about to take its
// terminal: it is read in full at every sample until it has run that long.
TEST(SamplerProc, aNewProcessOfAnotherUserIsReadEachTime) {
    TempDir root;
    fs::copy(kProc, root.path, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    const auto ticks = (std::chrono::duration_cast<std::chrono::seconds>(currentDate().time_since_epoch()).count() -
                        1700000000) * sysconf(_SC_CLK_TCK);
    writeFile(root.path / "201" / "stat", "201 (sshd) S 1 201 201 0 -1 4194304 10 0 0 0 5 5 0 0 20 0 1 0 " +
                                              std::to_string(ticks) + " 1000000 100 0\n");
    auto table = std::make_shared<CountingTable>(root.path);
    Sampler s(table, std::make_shared<FakeHost>(), {.home = root.path.string(), .user = 1000});
    for (int i = 0; i < 3; ++i) s.processes();
    EXPECT_EQ(table->reads[201], 3);
}

// What the sampler keeps of a process goes with it: a process that comes back under the same pid, even
// with the same start, name and user, has its program read afresh.
TEST(SamplerProc, keptFactsGoWithTheProcess) {
    TempDir root;
    fs::copy(kProc, root.path, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    Sampler s(makeLinuxProcessTable(root.path.string()), std::make_shared<FakeHost>(), {.home = root.path.string(), .user = 1000});
    const auto path = [&] {
        for (const auto& p : s.processes())
            if (p.pid == 100) return p.path;
        return std::string("(not listed)");
    };
    EXPECT_EQ(path(), "/usr/bin/odd");
    EXPECT_EQ(path(), "/usr/bin/odd"); // two reads agree: kept from here on
    fs::rename(root.path / "100", root.path / "gone");
    EXPECT_EQ(path(), "(not listed)");
    fs::rename(root.path / "gone", root.path / "100");
    fs::remove(root.path / "100" / "exe");
    fs::create_symlink("/usr/bin/other", root.path / "100" / "exe");
    EXPECT_EQ(path(), "/usr/bin/other");
}

// The live machine: this test process, with a listening socket it opens.
TEST(SamplerLive, findsThisProcessAndReadsLoad) {
    auto host = std::shared_ptr<const HostStats>(makeLinuxHostStats());
    Sampler s(makeLinuxProcessTable(), host);

    const int listener = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_addr = in6addr_any;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    socklen_t len = sizeof addr;
    getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    const auto port = ntohs(addr.sin6_port);

    const auto snap = s.snapshot({});
    EXPECT_EQ(snap.health.cpu, 0); // the first reading has no reference
    EXPECT_EQ(snap.me, getuid());
    EXPECT_EQ(snap.session, host->session()); // the login session, not this process's own
    auto self =
        std::find_if(snap.procs.begin(), snap.procs.end(), [](const Proc& p) { return p.pid == getpid(); });
    ASSERT_NE(self, snap.procs.end());
    EXPECT_EQ(self->path, fs::read_symlink("/proc/self/exe").string());
    EXPECT_EQ(self->ppid, getppid());
    ASSERT_TRUE(self->started);
    EXPECT_LE(*self->started, snap.at);
    EXPECT_GE(*self->started, snap.boot);
    EXPECT_TRUE(std::binary_search(self->listenPorts.begin(), self->listenPorts.end(), port));
    ASSERT_TRUE(self->exposedPorts);
    EXPECT_TRUE(std::binary_search(self->exposedPorts->begin(), self->exposedPorts->end(), port));
    close(listener);

    // Keep one processor busy until the machine's tick counters have moved on.
    const auto start = host->cpuTicks();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    volatile std::uint64_t sink = 0;
    while (host->cpuTicks().busy < start.busy + 5 && std::chrono::steady_clock::now() < deadline)
        for (int i = 0; i < 100000; ++i) sink = sink + i;
    const auto h = s.health();
    EXPECT_GT(h.cpu, 0);
    EXPECT_LE(h.cpu, 1);
}

#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "Model/Guards.hpp"

extern char** environ;

// A user's `nohup python3 -m http.server` without a terminal, as the sampler reads it: its program lies
// in /usr/bin, yet it is the user's to judge by the rules, not the system's.
TEST(SamplerLive, aUsersServerWithoutATerminalIsNotTheSystems) {
    if (::access("/usr/bin/python3", X_OK) != 0 || ::access("/usr/bin/setsid", X_OK) != 0)
        GTEST_SKIP() << "no python3 or setsid";
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    for (int fd : {0, 1, 2}) posix_spawn_file_actions_addopen(&files, fd, "/dev/null", O_RDWR, 0);
    std::string setsid = "setsid", python = "/usr/bin/python3", m = "-m", module = "http.server", port = "0",
                bind = "--bind", host = "127.0.0.1";
    char* argv[] = {setsid.data(), python.data(), m.data(),    module.data(),
                    port.data(),   bind.data(),   host.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, "/usr/bin/setsid", &files, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&files);

    Sampler s(makeLinuxProcessTable(), std::make_shared<FakeHost>());
    std::optional<Proc> server;
    for (int i = 0; i < 1000 && !(server && !server->listenPorts.empty()); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        server = s.proc(pid, getuid());
    }
    ASSERT_TRUE(server && !server->listenPorts.empty()) << "the server did not come up";
    EXPECT_EQ(server->tty, std::nullopt);
    EXPECT_TRUE(server->path.starts_with("/usr/bin/python3")) << server->path;
    EXPECT_TRUE(server->cgroup) << "the control group is read";
    const Snapshot snap{.at = currentDate(), .me = getuid(), .procs = {*server}};
    EXPECT_EQ(Guards::block(*server, snap, {}, false), std::nullopt);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

#include <cstdlib>
#include <sys/wait.h>

#include "Engine/Planner.hpp"
#include "Model/Activity.hpp"

namespace {

// A terminal of this test's own: a shell on a new pseudo-terminal running a web server on a free loopback
// port, as a user leaves `python3 -m http.server` in a terminal.
struct ServerTerminal {
    int master = -1;
    pid_t shell = 0;

    ServerTerminal() {
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return;
        const std::string pts = ::ptsname(master);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        for (int fd : {0, 1, 2}) posix_spawn_file_actions_addopen(&files, fd, pts.c_str(), O_RDWR, 0);
        // `; true` keeps the shell from replacing itself with the server.
        std::string setsid = "/usr/bin/setsid", ctty = "--ctty", sh = "/bin/sh", c = "-c",
                    line = "/usr/bin/python3 -m http.server 0 --bind 127.0.0.1; true";
        char* argv[] = {setsid.data(), ctty.data(), sh.data(), c.data(), line.data(), nullptr};
        if (posix_spawn(&shell, "/usr/bin/setsid", &files, nullptr, argv, environ) != 0) shell = 0;
        posix_spawn_file_actions_destroy(&files);
    }
    ~ServerTerminal() {
        if (shell > 0) {
            ::kill(-shell, SIGKILL); // the shell leads the terminal's session and process group
            ::waitpid(shell, nullptr, 0);
        }
        if (master >= 0) ::close(master);
    }
};

// One request the way a client makes it, the connection closed by the side the case names.
bool request(std::uint16_t port, bool clientCloses) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (ok && !clientCloses) {
        // An HTTP/1.0 server answers and hangs up: read until it has.
        const std::string get = "GET / HTTP/1.0\r\n\r\n";
        ok = ::send(fd, get.data(), get.size(), MSG_NOSIGNAL) == ssize_t(get.size());
        timeval limit{30, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        char buf[4096];
        ssize_t n = 0;
        while (ok && (n = ::recv(fd, buf, sizeof buf, 0)) > 0) {}
        ok = ok && n == 0;
    }
    ::close(fd);
    return ok;
}

} // namespace

// A server answering short requests, each on a connection of its own that opens and closes between two
// samples, the samples a minute apart: no sample finds a connection open, yet the server and the terminal
// it runs in are in use. Without requests, both are idle after the limit.
TEST(SamplerLive, aServerOfShortRequestsAndItsTerminalAreInUse) {
    if (::access("/usr/bin/python3", X_OK) != 0 || ::access("/usr/bin/setsid", X_OK) != 0)
        GTEST_SKIP() << "no python3 or setsid";
    struct Case {
        const char* name;
        bool requests;
        bool clientCloses; // the side that closes first is the one that remembers the connection
        bool inUse;
    };
    // Unasked first: a fresh port never inherits what the machine remembers of the others'.
    const Case cases[] = {
        {"nobody asks", false, false, false},
        {"the server hangs up after each answer", true, false, true},
        {"the client hangs up first", true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServerTerminal terminal;
        ASSERT_GT(terminal.shell, 0) << "the terminal did not start";
        Sampler sampler(makeLinuxProcessTable(), std::make_shared<FakeHost>());
        // The server is the shell's child once it listens.
        const auto server = [&](const Snapshot& s) -> const Proc* {
            for (const auto& p : s.procs)
                if (p.ppid == terminal.shell && !p.listenPorts.empty()) return &p;
            return nullptr;
        };
        std::uint16_t port = 0;
        for (int i = 0; i < 3000 && !port; ++i) {
            const auto seen = sampler.snapshot({});
            if (const auto* p = server(seen))
                port = p->listenPorts.front();
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_NE(port, 0) << "the server did not listen";

        Config config = Config::fresh(currentDate());
        config.limits.devServerIdle = 60;
        config.limits.sessionIdle = 60;
        Activity activity;
        const Date start = currentDate();
        Snapshot last;
        // Four samples a minute apart by the clock the rules read, a connection made and closed before each
        // but the first.
        for (int minute = 0; minute < 4; ++minute) {
            if (minute > 0 && c.requests) ASSERT_TRUE(request(port, c.clientCloses));
            last = sampler.snapshot({});
            last.at = addSeconds(start, 60.0 * minute);
            const auto* s = server(last);
            ASSERT_TRUE(s);
            ASSERT_TRUE(s->tty);
            EXPECT_EQ(s->established, 0) << "no connection stays open until the sample";
            last.ttyIdle[*s->tty] = 3600; // nobody types in the terminal
            activity = activity.updated(last, {}, 600);
        }
        const auto* s = server(last);
        const auto plan = Planner::plan(last, activity, config);
        const auto planned = [&](pid_t pid) {
            return std::any_of(plan.begin(), plan.end(), [&](const Action& a) { return a.pid == pid; });
        };
        // An idle terminal goes as a whole, its server with it.
        EXPECT_EQ(planned(terminal.shell), !c.inUse) << "its terminal";
        EXPECT_FALSE(planned(s->pid)) << "the server on its own";
    }
}

#include <sys/mman.h>

#include "Model/Usage.hpp"

namespace {

// The proportional size the kernel gives a process now, read apart from the code under test.
std::optional<std::uint64_t> rollupPss(std::int32_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string key; in >> key;) {
        std::uint64_t kb = 0;
        std::string unit;
        if (key == "Pss:" && in >> kb >> unit && unit == "kB") return kb * 1024;
        in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    return std::nullopt;
}

// An app that shares memory with its helper: it maps `bytes` shared, touches every page, and starts a
// child that touches them all too; both wait until the pipe closes.
struct SharingApp {
    pid_t app = -1;
    pid_t helper = -1;
    int hold[2] = {-1, -1};

    explicit SharingApp(std::size_t bytes) {
        int ready[2];
        if (::pipe(ready) != 0 || ::pipe(hold) != 0) return;
        app = ::fork();
        if (app == 0) {
            ::close(ready[0]);
            ::close(hold[1]);
            auto* mem = static_cast<volatile char*>(
                ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
            if (mem == MAP_FAILED) ::_exit(1);
            for (std::size_t i = 0; i < bytes; i += 4096) mem[i] = 1;
            const pid_t child = ::fork();
            if (child == 0) {
                volatile char sum = 0;
                for (std::size_t i = 0; i < bytes; i += 4096) sum = char(sum + mem[i]);
                const pid_t self = ::getpid();
                (void)!::write(ready[1], &self, sizeof self);
                char c;
                (void)!::read(hold[0], &c, 1);
                ::_exit(0);
            }
            char c;
            (void)!::read(hold[0], &c, 1);
            ::waitpid(child, nullptr, 0);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(hold[0]);
        hold[0] = -1;
        if (app < 0 || ::read(ready[0], &helper, sizeof helper) != sizeof helper) helper = -1;
        ::close(ready[0]);
    }
    ~SharingApp() {
        if (hold[1] >= 0) ::close(hold[1]);
        if (app > 0) ::waitpid(app, nullptr, 0);
    }
};

} // namespace

// An app's memory counts what its processes share once: the sum of their proportional sizes as the
// kernel reports them, well below the sum of their resident sizes, which counts the shared pages twice.
TEST(SamplerLive, appMemoryCountsSharedPagesOnce) {
    constexpr std::size_t shared = 64u << 20;
    SharingApp sharing(shared);
    ASSERT_GT(sharing.app, 0);
    ASSERT_GT(sharing.helper, 0);
    if (!rollupPss(sharing.app)) GTEST_SKIP() << "no smaps_rollup on this kernel";

    Sampler s(makeLinuxProcessTable(), std::make_shared<FakeHost>());
    SampleInputs in;
    in.apps = {AppHandle{.pid = sharing.app, .localizedName = "Sharer"}};
    const auto snap = s.snapshot(in);
    const auto memory = Usage::apps(snap, Activity{}).at(sharing.app).memory;
    const auto expected = *rollupPss(sharing.app) + rollupPss(sharing.helper).value_or(0);

    std::uint64_t rss = 0;
    for (const auto& p : snap.procs)
        if (p.pid == sharing.app || p.pid == sharing.helper) {
            EXPECT_TRUE(p.pss) << p.pid;
            rss += p.rss;
        }
    // Both processes sit still; what else this test program touches moves the shares of pages it still
    // shares with them by a little at most.
    const std::uint64_t slack = 2u << 20;
    EXPECT_LE(memory, expected + slack);
    EXPECT_GE(memory + slack, expected);
    EXPECT_LE(memory + shared * 9 / 10, rss); // the shared mapping is in both resident sizes, once here

    // A process of the user's that belongs to no app is read too: Top usage ranks it beside the apps by the
    // same measure.
    const auto self =
        std::find_if(snap.procs.begin(), snap.procs.end(), [](const Proc& p) { return p.pid == ::getpid(); });
    ASSERT_NE(self, snap.procs.end());
    EXPECT_TRUE(self->pss);
}
