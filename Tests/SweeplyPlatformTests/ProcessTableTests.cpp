#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <climits>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <netinet/in.h>
#include <optional>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <utility>
#include <vector>

#include "HostStats.hpp"
#include "Shared/TempDir.hpp"
#include "ProcessTable.hpp"
#include "linux/ProcFs.hpp"

extern char** environ;

using namespace sweeply;
namespace fs = std::filesystem;

namespace {

const std::string kProc = SWEEPLY_FIXTURES "/procfs";

Date at(std::int64_t seconds, std::int64_t micros = 0) {
    return Date(std::chrono::seconds(seconds) + std::chrono::microseconds(micros));
}

bool contains(const std::vector<std::uint16_t>& v, std::uint16_t x) {
    return std::find(v.begin(), v.end(), x) != v.end();
}

} // namespace

TEST(ProcessTableFixture, listsNumericEntriesOnly) {
    auto t = makeLinuxProcessTable(kProc);
    EXPECT_EQ(t->pids(), (std::vector<std::int32_t>{100, 200, 201, 300, 400}));
    EXPECT_TRUE(makeLinuxProcessTable("/nonexistent")->pids().empty());
}

TEST(ProcessTableFixture, readsStatusOfEachProcess) {
    auto t = makeLinuxProcessTable(kProc);
    const auto page = std::uint64_t(sysconf(_SC_PAGESIZE));
    const double tick = double(sysconf(_SC_CLK_TCK));
    struct Case {
        std::int32_t pid;
        std::optional<ProcStat> stat;
    };
    const Case cases[] = {
        {100, ProcStat{.ppid = 1,
                       .uid = 1000,
                       .name = "my (odd) name) x",
                       .tty = "pts/3",
                       .session = 100,
                       .cpu = 400 / tick,
                       .rss = 300 * page,
                       .started = at(1700000000 + 12345 / 100, 450000)}},
        {200, ProcStat{.ppid = 150,
                       .uid = 0,
                       .name = "bash",
                       .tty = "tty2",
                       .session = 200,
                       .cpu = 10 / tick,
                       .rss = 100 * page,
                       .started = at(1700000005)}},
        {400,
         ProcStat{
             .ppid = 1, .uid = 1000, .name = "caf\xEF\xBF\xBD", .session = 400, .started = at(1700000002)}},
        {999, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(t->stat(c.pid), c.stat) << c.pid;
}

TEST(ProcessTableFixture, pathsAndDescriptors) {
    auto t = makeLinuxProcessTable(kProc);
    EXPECT_EQ(t->executable(100), "/usr/bin/odd");
    EXPECT_EQ(t->executable(300), ""); // no link to read
    EXPECT_EQ(t->workingDirectory(100), "/home/u/project");
    EXPECT_EQ(t->workingDirectory(300), "/");
    EXPECT_EQ(t->workingDirectory(200), std::nullopt);
    EXPECT_EQ(t->descriptors(100).size(), 14u);
    EXPECT_TRUE(t->descriptors(200).empty());
}

TEST(ProcessTableFixture, socketsJoinByInode) {
    auto t = makeLinuxProcessTable(kProc);
    const auto table = t->tcpSockets();
    EXPECT_EQ(table.size(), 8u);
    // 8080 on 0.0.0.0 and on ::, 9229 on 127.0.0.1, 5000 on ::1, 6000 on ::ffff:127.0.0.1, 7000 on
    // ::ffff:10.0.0.1; one established, one time-wait, and one socket not in the TCP table (UDP).
    EXPECT_EQ(
        summarizeSockets(t->descriptors(100), table),
        (SocketSummary{.listen = {5000, 6000, 7000, 8080, 9229}, .exposed = {7000, 8080}, .established = 1}));
    EXPECT_EQ(summarizeSockets(t->descriptors(300), table), SocketSummary{});
}

TEST(ProcessTableFixture, oneReadMatchesTheSeparateReads) {
    auto t = makeLinuxProcessTable(kProc);
    for (const auto pid : {100, 200, 201, 300, 400, 999})
        for (const std::uint32_t owner : {0u, 1000u})
            for (const bool sockets : {false, true}) {
                const auto whole = t->read(pid, owner, sockets);
                EXPECT_EQ(whole, t->ProcessTable::read(pid, owner, sockets)) << pid << " " << owner;
                if (whole && !sockets) EXPECT_TRUE(whole->socketInodes.empty());
            }
    const auto r = t->read(100, 1000, true);
    ASSERT_TRUE(r);
    EXPECT_EQ(summarizeSockets(r->socketInodes, t->tcpSockets()), summarizeSockets(t->descriptors(100), t->tcpSockets()));
    // Another user's process gives its stat and control group only.
    EXPECT_EQ(t->read(100, 0, true), (ProcRead{.stat = *t->stat(100), .cgroup = t->controlGroup(100)}));
    EXPECT_EQ(t->controlGroup(100), "/user.slice/user-1000.slice/session-2.scope");
    EXPECT_EQ(t->controlGroup(300), std::nullopt); // no cgroup file
}

// A process's name, executable and control group are kept from earlier reads once two agree, and only
// while the pid runs the same process under the same user and short name.
TEST(ProcessTableFixture, keptFactsHoldOnlyForTheSameProcess) {
    const auto root = fs::temp_directory_path() / ("sweeply-facts-" + std::to_string(getpid()));
    const auto pid = root / "100";
    const auto write = [](const fs::path& file, const std::string& text) { std::ofstream(file) << text; };
    const auto edit = [&](const fs::path& file, const std::string& from, const std::string& to) {
        std::ifstream in(file);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        write(file, text.replace(at, from.size(), to));
    };
    const auto relink = [&](const std::string& target) {
        fs::remove(pid / "exe");
        fs::create_symlink(target, pid / "exe");
    };
    const std::string session = "/user.slice/user-1000.slice/session-2.scope", moved = "/user.slice/app.scope",
                      later = "/user.slice/later.scope";
    struct Case {
        const char* name;
        std::string file, from, to; // the change to the stat or status file, besides a new group and program
        bool kept;
        std::uint32_t owner = 1000; // whose processes are read in full the last time
    };
    const Case cases[] = {
        {"the same process", "stat", " 0 0 0 0 0 17 3", " 0 0 0 0 0 17 3", true},
        {"the pid reused: another start time", "stat", " 12345 ", " 12399 ", false},
        {"another program: another short name", "stat", "(my (odd) name) x)", "(other)", false},
        {"another user", "status", "Uid:\t1000\t1000", "Uid:\t1000\t1001", false, 1001},
    };
    for (const auto& c : cases) {
        fs::remove_all(root);
        fs::copy(kProc, root, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        auto t = makeLinuxProcessTable(root.string());
        ProcFacts kept;
        EXPECT_EQ(t->read(100, 1000, false, &kept)->cgroup, session) << c.name;
        EXPECT_FALSE(kept.settled) << c.name;
        // Moved into a group of its own after the first read: the new group is read, and kept once read twice.
        write(pid / "cgroup", "0::" + moved + "\n");
        EXPECT_EQ(t->read(100, 1000, false, &kept)->cgroup, moved) << c.name;
        EXPECT_FALSE(kept.settled) << c.name;
        EXPECT_EQ(t->read(100, 1000, false, &kept)->cgroup, moved) << c.name;
        EXPECT_TRUE(kept.settled) << c.name;

        write(pid / "cgroup", "0::" + later + "\n");
        relink("/usr/bin/later");
        edit(pid / c.file, c.from, c.to);
        const auto r = t->read(100, c.owner, false, &kept);
        ASSERT_TRUE(r) << c.name;
        EXPECT_EQ(r->cgroup, c.kept ? moved : later) << c.name;
        EXPECT_EQ(r->executable, c.kept ? "/usr/bin/odd" : "/usr/bin/later") << c.name;
        EXPECT_EQ(r->cwd, "/home/u/project") << c.name; // always read again
        // Read whole, the same process gives the same record besides the kept facts.
        auto whole = t->read(100, c.owner, false);
        if (c.kept) {
            whole->cgroup = moved;
            whole->executable = "/usr/bin/odd";
        }
        EXPECT_EQ(r, whole) << c.name;
    }
    fs::remove_all(root);
}

// A process's folder, as a read finds it and as looked at alone: the same while the same process of the
// same user has it; another user, or a folder made anew for a new process, is another folder.
TEST(ProcessTableFixture, aFolderStaysTheSameOnlyForTheSameProcess) {
    TempDir root;
    fs::copy(kProc, root.path, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    auto t = makeLinuxProcessTable(root.path.string());
    ProcFacts kept;
    ASSERT_TRUE(t->read(100, 1000, false, &kept));
    ASSERT_TRUE(kept.folder);
    EXPECT_EQ(kept.folder->uid, 1000u);
    EXPECT_EQ(t->folder(100), kept.folder);
    ASSERT_TRUE(t->read(100, 1000, false, &kept)); // kept facts settle; the folder is still taken
    EXPECT_EQ(t->folder(100), kept.folder);
    EXPECT_EQ(t->folder(999), std::nullopt);

    std::ofstream(root.path / "100" / "status") << "Uid:\t1000\t1001\t1000\t1000\n";
    ASSERT_TRUE(t->folder(100));
    EXPECT_EQ(t->folder(100)->uid, 1001u);
    EXPECT_NE(t->folder(100), kept.folder);

    const auto before = t->folder(200);
    fs::rename(root.path / "200", root.path / "old");
    fs::copy(root.path / "old", root.path / "200", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    ASSERT_TRUE(t->folder(200));
    EXPECT_NE(t->folder(200), before);
}

// Most files fit one read; one that does not is still read to its end.
TEST(ProcessTableFixture, aFileLongerThanOneReadIsReadWhole) {
    TempDir root;
    fs::copy(kProc, root.path, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    std::ofstream(root.path / "100" / "cgroup") << "12:pids:/" << std::string(5000, 'p') << "\n0::/user.slice/far.scope\n";
    auto t = makeLinuxProcessTable(root.path.string());
    ASSERT_TRUE(t->read(100, 1000, false));
    EXPECT_EQ(t->read(100, 1000, false)->cgroup, "/user.slice/far.scope");
}

TEST(ProcessTableFixture, terminalLastUsedIsTheDeviceAccessTime) {
    const auto dir = fs::temp_directory_path() / ("sweeply-dev-" + std::to_string(getpid()));
    fs::create_directories(dir / "pts");
    std::ofstream(dir / "pts" / "3") << "";
    const timespec times[2] = {{1700000123, 999}, {1700000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (dir / "pts" / "3").c_str(), times, 0), 0);
    auto t = makeLinuxProcessTable(kProc, dir.string());
    EXPECT_EQ(t->terminalLastUsed("pts/3"), 1700000123);
    EXPECT_EQ(t->terminalLastUsed("pts/4"), std::nullopt);
    EXPECT_EQ(t->terminalLastUsed("../pts/3"), std::nullopt);
    EXPECT_EQ(t->terminalLastUsed("/pts/3"), std::nullopt);
    fs::remove_all(dir);
}

TEST(HostStatsFixture, readsTheFixtureMachine) {
    auto h = makeLinuxHostStats(kProc);
    EXPECT_EQ(h->cpuTicks(), (CpuTicks{1485, 9585}));
    EXPECT_EQ(h->memory(), (MemoryUse{10000000ull * 1024, 16000000ull * 1024}));
    EXPECT_EQ(h->pressure(), 2);
    EXPECT_EQ(h->bootTime(), at(1700000000));

    auto none = makeLinuxHostStats("/nonexistent");
    EXPECT_EQ(none->cpuTicks(), CpuTicks{});
    EXPECT_EQ(none->memory(), MemoryUse{});
    EXPECT_EQ(none->pressure(), 0);
    EXPECT_EQ(none->bootTime(), Date{});
    EXPECT_EQ(none->volume("/nonexistent/volume"), std::nullopt);
}

// The live machine: this test process and a child it starts.
// The command line word for word: words with spaces, an empty last word; nothing for a process that is gone.
TEST(ProcessTableLive, argumentsAsTheProgramGotThem) {
    auto t = makeLinuxProcessTable();
    std::vector<std::string> words{"sh", "-c", "sleep 30; :", "two words", ""};
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, "/bin/sh", nullptr, nullptr, argv.data(), environ), 0);
    // The parent goes on before the kernel has set the new program's command line out.
    for (int i = 0; i < 10000 && t->arguments(child).empty(); ++i) ::usleep(1000);
    EXPECT_EQ(t->arguments(child), words);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_TRUE(t->arguments(child).empty());
}

// A shell loop's or a make's work is done in the programs it runs: the seconds of the children a process
// waited for are read beside its own, and only once it has waited for them.
TEST(ProcessTableLive, theSecondsOfChildrenWaitedForAreReadApart) {
    auto t = makeLinuxProcessTable();
    const auto me = getpid();
    const auto before = t->stat(me);
    ASSERT_TRUE(before);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        timespec used{};
        while (used.tv_sec == 0 && used.tv_nsec < 400'000'000) clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
        _exit(0);
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::optional<ProcStat> worked;
    while (std::chrono::steady_clock::now() < end && (!(worked = t->stat(child)) || worked->cpu < 0.35))
        ::usleep(10'000);
    ASSERT_TRUE(worked && worked->cpu >= 0.35);
    EXPECT_EQ(t->stat(me)->childCpu, before->childCpu); // finished, not yet waited for

    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    const auto after = t->stat(me);
    ASSERT_TRUE(after);
    EXPECT_GE(after->childCpu - before->childCpu, 0.3);
    EXPECT_LT(after->cpu - before->cpu, 0.3); // its own seconds stay its own
    const auto read = t->read(me, geteuid(), false);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->stat.childCpu, after->childCpu);
}

TEST(ProcessTableLive, findsThisProcessAndItsChild) {
    auto t = makeLinuxProcessTable();
    auto host = makeLinuxHostStats();

    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    socklen_t len = sizeof addr;
    getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    const auto port = ntohs(addr.sin_port);

    pid_t child = 0;
    char arg0[] = "sleep", arg1[] = "30";
    char* argv[] = {arg0, arg1, nullptr};
    ASSERT_EQ(posix_spawn(&child, "/bin/sleep", nullptr, nullptr, argv, environ), 0);

    const auto me = getpid();
    const auto pids = t->pids();
    EXPECT_TRUE(std::binary_search(pids.begin(), pids.end(), me));
    EXPECT_FALSE(std::binary_search(pids.begin(), pids.end(), 0));

    auto s = t->stat(me);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->ppid, getppid());
    EXPECT_EQ(s->uid, geteuid());
    EXPECT_EQ(s->session, getsid(0));
    // The login session outlives the terminal: the kernel's audit session, else the session manager's.
    std::uint64_t audit = 0xFFFFFFFF;
    std::ifstream("/proc/self/sessionid") >> audit;
    const char* xdg = std::getenv("XDG_SESSION_ID");
    if (audit != 0xFFFFFFFF)
        EXPECT_EQ(host->session(), std::int32_t(audit));
    else if (!xdg || !*xdg)
        EXPECT_EQ(host->session(), 0);
    EXPECT_EQ(s->name, "SweeplyPlatformTests"); // the kernel keeps 15 bytes; the executable completes them
    EXPECT_GT(s->rss, 0u);
    ASSERT_TRUE(s->started);
    const auto now = std::chrono::system_clock::now();
    EXPECT_LE(*s->started, now + std::chrono::seconds(1));
    EXPECT_GT(*s->started, now - std::chrono::hours(1));
    EXPECT_GE(*s->started, host->bootTime());

    char exe[PATH_MAX] = {};
    ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    EXPECT_EQ(t->executable(me), exe);
    EXPECT_EQ(t->workingDirectory(me), fs::current_path().string());
    ASSERT_TRUE(t->folder(me));
    EXPECT_EQ(t->folder(me)->uid, geteuid());

    const auto sockets = summarizeSockets(t->descriptors(me), t->tcpSockets());
    EXPECT_TRUE(contains(sockets.listen, port));
    EXPECT_FALSE(contains(sockets.exposed, port));

    const auto r = t->read(me, geteuid(), true);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->stat.uid, geteuid());
    EXPECT_EQ(r->stat.started, s->started);
    EXPECT_EQ(r->executable, exe);
    EXPECT_EQ(r->cwd, fs::current_path().string());
    EXPECT_TRUE(contains(summarizeSockets(r->socketInodes, t->tcpSockets()).listen, port));

    auto c = t->stat(child);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->ppid, me);
    EXPECT_EQ(c->name, "sleep");
    EXPECT_EQ(t->executable(child), fs::canonical("/bin/sleep").string());
    ASSERT_TRUE(c->started);
    EXPECT_GE(*c->started, *s->started);

    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    close(listener);
    EXPECT_EQ(t->stat(child), std::nullopt);
    EXPECT_EQ(t->folder(child), std::nullopt);
}

namespace {

// A TCP socket of this test, closed at the end.
struct TestSocket {
    int fd = -1;
    explicit TestSocket(int f) : fd(f) {}
    TestSocket(TestSocket&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
    ~TestSocket() {
        if (fd >= 0) close(fd);
    }
    std::uint64_t inode() const {
        struct stat st {};
        return fstat(fd, &st) == 0 ? std::uint64_t(st.st_ino) : 0;
    }
    std::uint16_t port() const {
        sockaddr_storage a{};
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        return ntohs(a.ss_family == AF_INET ? reinterpret_cast<sockaddr_in&>(a).sin_port
                                            : reinterpret_cast<sockaddr_in6&>(a).sin6_port);
    }
};

// A socket listening on `address` at a port the kernel picks; fd -1 where the family is not available.
TestSocket listening(int family, const char* address) {
    TestSocket s(socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (s.fd < 0) return s;
    sockaddr_storage a{};
    socklen_t len = 0;
    if (family == AF_INET) {
        auto& in = reinterpret_cast<sockaddr_in&>(a);
        in.sin_family = AF_INET;
        inet_pton(AF_INET, address, &in.sin_addr);
        len = sizeof in;
    } else {
        auto& in = reinterpret_cast<sockaddr_in6&>(a);
        in.sin6_family = AF_INET6;
        inet_pton(AF_INET6, address, &in.sin6_addr);
        len = sizeof in;
    }
    if (bind(s.fd, reinterpret_cast<sockaddr*>(&a), len) != 0 || listen(s.fd, 4) != 0) return TestSocket(-1);
    return s;
}

} // namespace

// The kernel's socket diagnostics give what its text tables give, for this test's own sockets: listening
// on loopback and on every address in both families, and both ends of a loopback connection.
TEST(ProcessTableLive, socketDiagnosticsAgreeWithTheTextTables) {
    struct Case {
        int family;
        const char* address;
        bool loopback;
    };
    const Case cases[] = {{AF_INET, "127.0.0.1", true},
                          {AF_INET, "0.0.0.0", false},
                          {AF_INET6, "::1", true},
                          {AF_INET6, "::", false},
                          {AF_INET6, "::ffff:127.0.0.1", true}};
    std::vector<TestSocket> sockets;
    std::vector<TcpSocket> expected;
    for (const auto& c : cases) {
        auto s = listening(c.family, c.address);
        if (s.fd < 0 && c.family == AF_INET6) continue; // no IPv6 here
        ASSERT_GE(s.fd, 0) << c.address;
        expected.push_back({TcpState::listening, s.port(), c.loopback, geteuid()});
        sockets.push_back(std::move(s));
    }
    // A connection to the first listener: the client's end and the accepted end.
    TestSocket client(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(sockets.front().port());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(client.fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    TestSocket accepted(accept4(sockets.front().fd, nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_GE(accepted.fd, 0);
    expected.push_back({TcpState::established, client.port(), true, geteuid()});
    expected.push_back({TcpState::established, accepted.port(), true, geteuid()});
    sockets.push_back(std::move(client));
    sockets.push_back(std::move(accepted));

    const auto diagnosed = makeLinuxProcessTable()->tcpSockets();
    const auto listening = makeLinuxProcessTable()->listeningTcpSockets();
    TcpTable text;
    for (const auto& [file, v6] : {std::pair{"/proc/net/tcp", false}, std::pair{"/proc/net/tcp6", true}}) {
        std::ifstream in(file);
        const std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        procfs::parseTcp(body, v6, text);
    }
    for (std::size_t i = 0; i < sockets.size(); ++i) {
        const auto inode = sockets[i].inode();
        ASSERT_TRUE(diagnosed.contains(inode)) << i;
        EXPECT_EQ(diagnosed.at(inode), expected[i]) << i;
        ASSERT_TRUE(text.contains(inode)) << i;
        EXPECT_EQ(text.at(inode), expected[i]) << i;
        EXPECT_EQ(listening.contains(inode), expected[i].state == TcpState::listening) << i;
        if (listening.contains(inode)) EXPECT_EQ(listening.at(inode), expected[i]) << i;
    }
    for (const auto& [inode, s] : listening) EXPECT_EQ(s.state, TcpState::listening);
}

TEST(HostStatsLive, countersAreSane) {
    auto h = makeLinuxHostStats();
    const auto m = h->memory();
    EXPECT_GT(m.total, 0u);
    EXPECT_LE(m.used, m.total);
    const auto a = h->cpuTicks();
    EXPECT_GT(a.total, 0u);
    EXPECT_LE(a.busy, a.total);
    auto v = h->volume("/");
    ASSERT_TRUE(v);
    EXPECT_GT(v->total, 0);
    EXPECT_LE(v->free, v->total);
    EXPECT_EQ(h->bootTime(), h->bootTime());
    EXPECT_GT(h->bootTime(), at(946684800)); // after 2000
}

// Used and free read as df shows them to the user: blocks reserved for root count as neither, so used
// plus free is the whole the user can have.
TEST(HostStatsLive, volumeUsedAndFreeMatchDf) {
    if (::access("/usr/bin/df", X_OK) != 0) GTEST_SKIP() << "no df";
    const auto v = makeLinuxHostStats()->volume("/");
    FILE* df = ::popen("/usr/bin/df -B1 --output=used,avail /", "r");
    ASSERT_TRUE(df);
    char header[256] = {};
    long long used = -1, avail = -1;
    ASSERT_TRUE(std::fgets(header, sizeof header, df));
    ASSERT_EQ(std::fscanf(df, "%lld %lld", &used, &avail), 2);
    ::pclose(df);
    ASSERT_TRUE(v);
    // Other work writes to the disk between the two reads.
    const long long slack = 256LL << 20;
    EXPECT_NEAR(double(v->total - v->free), double(used), double(slack));
    EXPECT_NEAR(double(v->free), double(avail), double(slack));
}

// The uid comes from the owner of the process's folder: it must be the effective uid even for a
// process that made itself non-dumpable (whose other files then belong to root).
TEST(ProcessTableLiveAsRoot, uidOfDumpableAndNonDumpableProcesses) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to start processes as another user";
    auto t = makeLinuxProcessTable();
    constexpr uid_t nobody = 65534;
    for (const bool dumpable : {true, false}) {
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (setresgid(nobody, nobody, nobody) != 0 || setresuid(nobody, nobody, nobody) != 0) _exit(1);
            if (prctl(PR_SET_DUMPABLE, dumpable ? 1 : 0) != 0) _exit(1);
            (void)!write(ready[1], "x", 1);
            pause();
            _exit(0);
        }
        close(ready[1]);
        char c = 0;
        ASSERT_EQ(read(ready[0], &c, 1), 1);
        close(ready[0]);
        struct stat st {};
        ASSERT_EQ(stat(("/proc/" + std::to_string(child)).c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, nobody);
        ASSERT_EQ(stat(("/proc/" + std::to_string(child) + "/status").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, dumpable ? nobody : 0u);
        const auto r = t->read(child, nobody, false);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->stat.uid, nobody) << "dumpable " << dumpable;
        EXPECT_EQ(t->stat(child)->uid, nobody);
        EXPECT_EQ(t->folder(child)->uid, nobody);
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
}
