#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "HostStats.hpp"
#include "Shared/TempDir.hpp"
#include "linux/ProcFs.hpp"

using namespace sweeply;
using namespace sweeply::procfs;

TEST(ProcFsStat, nameRunsToTheLastParenthesis) {
    struct Case {
        std::string text;
        std::optional<std::string> name;
    };
    const std::string tail = " S 1 7 7 0 -1 0 0 0 0 0 250 150 0 0 20 0 1 0 12345 100 300";
    const Case cases[] = {
        {"7 (sh)" + tail, "sh"},
        {"7 (my (odd) name) x)" + tail, "my (odd) name) x"},
        {"7 (a b)" + tail, "a b"},
        {"7 ()" + tail, ""},
        {"7 (sh) S 1 7", std::nullopt}, // cut short
        {"7 (sh) S 1 7 7 0 -1 0 0 0 0 0 250 150 0 0 20 0 1 0 12345 100", std::nullopt}, // cut before rss
        {"7 (sh)\tS  1 7 7 0 -1 0 0 0 0 0 250 150 0 0 20 0 1 0 12345 100 300 0\n", "sh"}, // runs of blanks
        {"7 sh" + tail, std::nullopt},  // no parentheses
        {"7 (sh) S x 7 7 0 -1 0 0 0 0 0 250 150 0 0 20 0 1 0 12345 100 300",
         std::nullopt}, // ppid not a number
    };
    for (const auto& c : cases) {
        auto f = parseStat(c.text);
        ASSERT_EQ(f.has_value(), c.name.has_value()) << c.text;
        if (!f) continue;
        EXPECT_EQ(f->name, *c.name);
        EXPECT_EQ(f->ppid, 1);
        EXPECT_EQ(f->session, 7);
        EXPECT_EQ(f->utime + f->stime, 400u);
        EXPECT_EQ(f->startTicks, 12345u);
        EXPECT_EQ(f->rssPages, 300);
    }
}

TEST(ProcFsCgroup, unifiedPathElseSystemdsOwnHierarchy) {
    struct Case {
        const char* text;
        std::optional<std::string> group;
    };
    const Case cases[] = {
        {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-xterm-1.scope\n",
         "/user.slice/user-1000.slice/user@1000.service/app.slice/app-xterm-1.scope"},
        {"12:pids:/\n1:name=systemd:/system.slice/cron.service\n0::/\n", "/system.slice/cron.service"}, // hybrid
        {"1:name=systemd:/user.slice/user-1000.slice/session-2.scope\n", "/user.slice/user-1000.slice/session-2.scope"},
        {"0::/\n", "/"},
        {"4:memory:/x\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parseCgroup(c.text), c.group) << c.text;
}

TEST(ProcFsName, aNameCutByTheKernelIsCompleted) {
    using namespace std::string_literals;
    struct Case {
        std::string comm, executable, cmdline, name;
    };
    const Case cases[] = {
        {"dbus-run-sessio", "/usr/bin/dbus-run-session", "dbus-run-session\0--\0bash\0"s, "dbus-run-session"},
        {"gnome-session-b", "", "/usr/libexec/gnome-session-binary\0--session=ubuntu\0"s, "gnome-session-binary"},
        {"SweeplyProxyHel", "/opt/sweeply/SweeplyProxyHelper (deleted)", "", "SweeplyProxyHelper"},
        {"sweeply-browser", "", "", "sweeply-browser"},                     // nothing to complete it from
        {"kworker/u32:0-w", "", "", "kworker/u32:0-w"},                     // a kernel thread
        {"python3", "/usr/bin/python3.11", "python3\0-m\0http.server\0"s, "python3"}, // not cut
        {"my-long-script-", "/usr/bin/python3.11", "/usr/bin/python3\0/home/u/my-long-script-name\0"s,
         "my-long-script-"}, // neither begins with it: the kernel's name stays
    };
    for (const auto& c : cases) EXPECT_EQ(fullName(c.comm, c.executable, c.cmdline), c.name) << c.comm;
}

TEST(ProcFsExecutable, aReplacedProgramKeepsItsPath) {
    const std::pair<std::string, std::string> cases[] = {
        {"/usr/bin/node (deleted)", "/usr/bin/node"},
        {"/usr/bin/node", "/usr/bin/node"},
        {" (deleted)", " (deleted)"}, // nothing but the mark: left as read
        {"", ""},
    };
    for (const auto& [link, path] : cases) EXPECT_EQ(executablePath(link), path) << link;
}

TEST(ProcFsStatus, effectiveUidIsTheSecondField) {
    EXPECT_EQ(parseEffectiveUid("Name:\tx\nUid:\t1000\t0\t0\t0\n"), 0u);
    EXPECT_EQ(parseEffectiveUid("Name:\tx\n"), std::nullopt);
    EXPECT_EQ(parseEffectiveUid("Uid:\t1000\n"), std::nullopt);
}

TEST(ProcFsTty, deviceNumbersNameTheirDevice) {
    struct Case {
        std::uint32_t nr;
        std::optional<std::string> name;
    };
    const Case cases[] = {
        {0, std::nullopt},
        {(136u << 8) | 3, "pts/3"},
        {(137u << 8) | 4, "pts/260"},
        {(3u << 20) | (136u << 8), "pts/768"}, // minor numbers above 255 keep their high bits apart
        {(4u << 8) | 2, "tty2"},
        {(4u << 8) | 64, "ttyS0"},
        {(5u << 8) | 1, "console"},
        {(1u << 8) | 3, std::nullopt}, // not a terminal
    };
    for (const auto& c : cases) EXPECT_EQ(ttyName(c.nr), c.name) << c.nr;
}

TEST(ProcFsTcp, loopbackAddresses) {
    struct Case {
        std::string hex;
        bool loopback;
    };
    const Case cases[] = {
        {"0100007F", true},                          // 127.0.0.1
        {"0500007F", true},                          // 127.0.0.5
        {"00000000", false},                         // any
        {"0100000A", false},                         // 10.0.0.1
        {"00000000000000000000000001000000", true},  // ::1
        {"00000000000000000000000000000000", false}, // ::
        {"0000000000000000FFFF00000100007F", true},  // ::ffff:127.0.0.1
        {"0000000000000000FFFF00000100000A", false}, // ::ffff:10.0.0.1
        {"000080FE00000000000000000100000", false},  // wrong length
        {"zzzzzzzz", false},
    };
    for (const auto& c : cases) EXPECT_EQ(loopbackHex(c.hex), c.loopback) << c.hex;
}

TEST(ProcFsTcp, parsesStatePortAndInodeAndSkipsTheHeader) {
    TcpTable t;
    parseTcp(
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0100007F:0277 00000000:0000 0A 00000000:00000000 00:00000000 00000000  0  0 21 1 0\n"
        "   1: 0100000A:D431 0100000A:01BB 01 00000000:00000000 00:00000000 00000000  1000  0 22 1 0\n"
        "   2: 0100000A:D432 0100000A:01BB 06 00000000:00000000 00:00000000 00000000  0  0 0 1 0\n"
        "garbage\n",
        false, t);
    EXPECT_EQ(t.size(), 2u); // a socket without an inode (time-wait) has no owner
    EXPECT_EQ(t.at(21), (TcpSocket{TcpState::listening, 631, true}));
    EXPECT_EQ(t.at(22), (TcpSocket{TcpState::established, 54321, false, 1000}));
}

// Connections no process holds have no inode: what is left of closed ones (TIME_WAIT and the closing states)
// and those not yet accepted, told apart from listeners only by their ports.
TEST(ProcFsTcp, connectionsWithoutAnOwnerAreKeptByTheirPorts) {
    TcpTable t;
    std::vector<ClosedTcp> closed;
    const std::string row = " 00000000:00000000 00:00000000 00000000  0  0 ";
    parseTcp(
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0100007F:1F40 00000000:0000 0A" +
            row +
            "21 1 0\n" // the server's listener, 8000
            "   1: 0100007F:1F40 0100007F:D431 06" +
            row +
            "0 1 0\n" // it closed first
            "   2: 0100007F:D432 0100007F:1F40 06" +
            row +
            "0 1 0\n" // the client closed first
            "   3: 0100007F:D433 0100007F:1F40 05" +
            row +
            "0 1 0\n" // still closing, orphaned
            "   4: 0100007F:1F40 0100007F:D434 03" +
            row +
            "0 1 0\n" // not yet accepted
            "   5: 0100000A:D435 0200000A:1F40 06" +
            row +
            "0 1 0\n" // to another machine's 8000
            "   6: 0100007F:1F41 00000000:0000 07" +
            row + "0 1 0\n", // closed and remembered by nobody
        false, t, &closed);
    EXPECT_EQ(t.size(), 1u);
    EXPECT_EQ(closed, (std::vector<ClosedTcp>{{8000, 54321, true},
                                              {54322, 8000, true},
                                              {54323, 8000, true},
                                              {8000, 54324, true},
                                              {54325, 8000, false}}));
    parseTcp("   0: 00000000000000000000000001000000:1F40 00000000000000000000000001000000:D436 06" + row +
                 "0 1 0\n",
             true, t, &closed);
    EXPECT_EQ(closed.back(), (ClosedTcp{8000, 54326, true}));

    struct Case {
        const char* name;
        ClosedTcp connection;
        bool counts;
    };
    const Case cases[] = {
        {"the server closed first", {8000, 54321, true}, true},
        {"the server closed a remote client's connection", {8000, 40000, false}, true},
        {"a client on this machine closed first", {54322, 8000, true}, true},
        {"this machine's client of another machine's 8000", {54325, 8000, false}, false},
        {"another port", {8001, 54327, true}, false},
        {"a client of another port", {54328, 8001, true}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(closedConnections({443, 8000}, {c.connection}), c.counts ? 1 : 0) << c.name;
    EXPECT_EQ(closedConnections({8000}, closed), 5);
    EXPECT_EQ(closedConnections({}, closed), 0);
}

TEST(ProcFsTcp, socketInodeOfDescriptorTargets) {
    EXPECT_EQ(socketInode("socket:[123]"), 123u);
    EXPECT_EQ(socketInode("socket:[]"), std::nullopt);
    EXPECT_EQ(socketInode("pipe:[123]"), std::nullopt);
    EXPECT_EQ(socketInode("/tmp/socket:[1]"), std::nullopt);
}

TEST(ProcFsMemory, proportionalSizeFromTheRollup) {
    struct Case {
        std::string text;
        std::optional<std::uint64_t> bytes;
    };
    const std::string head =
        "55d0c0a00000-7ffd3b5f9000 ---p 00000000 00:00 0                          [rollup]\n"
        "Rss:               41236 kB\n";
    const Case cases[] = {
        {head + "Pss:               12345 kB\nPss_Anon:           9000 kB\nShared_Clean:       3000 kB\n",
         12345ull * 1024},
        {head + "Pss_Anon:           9000 kB\n", std::nullopt}, // only the parts: no total to take
        {head + "Pss: lots kB\n", std::nullopt},
        {head + "Pss: 12 MB\n", std::nullopt},
        {"", std::nullopt},
        {"Pss: 0 kB\n", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(parsePss(c.text), c.bytes) << c.text;
}

TEST(ProcFsHost, cpuBootMemoryAndPressure) {
    const std::string stat = "cpu  1000 50 400 8000 100 10 20 5 30 0\ncpu0 1 1 1 1\nbtime 1700000000\n";
    // busy: user + nice + system + irq + softirq + steal; guest is already inside user.
    EXPECT_EQ(parseCpuTicks(stat), (CpuTicks{1485, 9585}));
    EXPECT_EQ(parseCpuTicks("cpu  1 2 3\n"), std::nullopt);
    EXPECT_EQ(parseBootTime(stat), 1700000000);
    EXPECT_EQ(parseBootTime("cpu 1 2 3 4\n"), std::nullopt);

    EXPECT_EQ(parseMeminfo("MemTotal: 1000 kB\nMemFree: 1 kB\nMemAvailable: 250 kB\n"),
              (MemoryUse{750 * 1024, 1000 * 1024}));
    EXPECT_EQ(parseMeminfo("MemTotal: 1000 kB\n"), std::nullopt);

    struct Case {
        std::string text;
        std::int64_t level;
    };
    const Case cases[] = {
        {"some avg10=0.00 avg60=0 avg300=0 total=0\nfull avg10=0.00 avg60=0 avg300=0 total=0\n", 1},
        {"some avg10=10.00 avg60=0 avg300=0 total=0\nfull avg10=9.99 avg60=0 avg300=0 total=0\n", 2},
        {"some avg10=50.00 avg60=0 avg300=0 total=0\nfull avg10=10.00 avg60=0 avg300=0 total=0\n", 4},
        {"some avg10=1.00 avg60=0 avg300=0 total=0\n", 1},
        {"", 0},
        {"nonsense\n", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(parsePressure(c.text), c.level) << c.text;
}

// The login session outlives the terminal Sweeply was started from: the audit session first, then the
// session manager's id, else none.
TEST(ProcFsHost, loginSessionIsTheAuditSessionThenTheSessionManagers) {
    struct Case {
        std::optional<std::string_view> sessionid;
        const char* xdg;
        std::int32_t session;
    };
    const Case cases[] = {
        {"3\n", "9", 3},
        {"4294967295", "9", 9}, // never set: not a login
        {std::nullopt, "12", 12},
        {"x1", nullptr, 0},
        {"4294967295\n", "", 0},
        {std::nullopt, nullptr, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(loginSession(c.sessionid, c.xdg), c.session) << c.sessionid.value_or("-") << " " << (c.xdg ? c.xdg : "-");
    // A session manager's non-numeric id is one stable, positive number of its own.
    EXPECT_EQ(loginSession(std::nullopt, "c2"), loginSession(std::nullopt, "c2"));
    EXPECT_GT(loginSession(std::nullopt, "c2"), 0);
    EXPECT_NE(loginSession(std::nullopt, "c2"), loginSession(std::nullopt, "c3"));

    // Read from the process's own entry, whatever its process session.
    TempDir root;
    std::filesystem::create_directories(root / "self");
    std::ofstream(root / "self/sessionid") << "5";
    EXPECT_EQ(makeLinuxHostStats(root.path.string())->session(), 5);
}
