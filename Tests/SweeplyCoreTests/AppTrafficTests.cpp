#include <gtest/gtest.h>

#include "Network/AppTraffic.hpp"

using namespace sweeply;

namespace {

using P = NetConn::Proto;

NetConn conn(P proto, std::string local, std::uint16_t lport, std::optional<std::uint16_t> rport,
             std::string state, std::uint64_t in, std::uint64_t out) {
    return NetConn{proto,
                   {std::move(local), lport},
                   rport ? std::optional<NetEndpoint>(NetEndpoint{"17.57.146.20", *rport}) : std::nullopt,
                   std::move(state),
                   in,
                   out};
}

NetProc proc(std::int32_t pid, std::string name, std::uint64_t in, std::uint64_t out,
             std::vector<NetConn> conns = {}) {
    return NetProc{pid, std::move(name), in, out, std::move(conns)};
}

const auto nobodysMine = [](std::int32_t) { return false; };

Snapshot browserSnapshot() {
    Snapshot s;
    s.procs = {
        Proc{.pid = 100,
             .name = "Browser",
             .path = "/Applications/Browser.app/Contents/MacOS/Browser",
             .rss = 300},
        Proc{.pid = 101,
             .name = "Browser Helper",
             .path = "/Applications/Browser.app/Contents/Frameworks/Helper.app/Contents/MacOS/Helper",
             .rss = 200},
        Proc{.pid = 200, .name = "node", .path = "/usr/local/bin/node", .rss = 50},
    };
    s.apps = {RunningApp{.pid = 100, .name = "Browser Deluxe", .bundlePath = "/Applications/Browser.app"}};
    return s;
}

} // namespace

TEST(TrafficDirection, listeningPortsMakeInbound) {
    const std::set<std::uint16_t> listening{8080};
    struct Case {
        const char* what;
        NetConn c;
        std::optional<NetDirection> dir;
    };
    const Case cases[] = {
        {"no remote", conn(P::tcp, "*", 8080, std::nullopt, "", 0, 0), std::nullopt},
        {"listen state", conn(P::tcp, "*", 8080, 1, "Listen", 0, 0), std::nullopt},
        {"tcp to own listening port", conn(P::tcp, "10.0.0.2", 8080, 52000, "Established", 0, 0),
         NetDirection::inbound},
        {"udp on a listening port number", conn(P::udp, "10.0.0.2", 8080, 53, "", 0, 0),
         NetDirection::outbound},
        {"tcp elsewhere", conn(P::tcp, "10.0.0.2", 52000, 443, "Established", 0, 0), NetDirection::outbound},
    };
    for (const auto& c : cases) EXPECT_EQ(NetStat::direction(c.c, listening), c.dir) << c.what;
    auto noPort = conn(P::tcp, "10.0.0.2", 1, 443, "Established", 0, 0);
    noPort.local.port.reset();
    EXPECT_EQ(NetStat::direction(noPort, listening), NetDirection::outbound);
}

TEST(PerAppTraffic, twoSamplesGiveRatesPerGroup) {
    const auto snap = browserSnapshot();
    const auto https = [](std::uint64_t in, std::uint64_t out) {
        return conn(P::tcp, "10.0.0.2", 52000, 443, "Established", in, out);
    };
    const std::vector<NetProc> prev{
        proc(100, "Browser", 1000, 500, {https(800, 400)}),
        proc(101, "Helper", 5000, 100),
        proc(300, "backupd", 100, 100),
        proc(400, "mDNSResponder", 9000, 10),
    };
    const std::vector<NetProc> now{
        proc(100, "Browser", 3000, 700, {https(2400, 500), conn(P::udp, "*", 5353, 53, "", 10, 10)}),
        proc(101, "Helper", 4000, 300), // received counter fell: no negative rate
        proc(300, "backupd", 100, 100),
        proc(400, "mDNSResponder", 9000, 10),
        proc(500, "idle-listener", 0, 0, {conn(P::tcp, "*", 9000, std::nullopt, "Listen", 0, 0)}),
        proc(600, "fresh", 0, 0, {conn(P::tcp, "10.0.0.2", 52001, 443, "SynSent", 0, 0)}),
    };
    std::vector<std::int32_t> asked;
    const auto table = NetStat::apps(prev, now, 2.0, snap, [&](std::int32_t pid) {
        asked.push_back(pid);
        return pid == 300;
    });
    // The idle listener is left out before isMine is asked.
    EXPECT_EQ(asked, (std::vector<std::int32_t>{300, 400, 600}));
    ASSERT_EQ(table.size(), 3u);

    const auto& browser = table[0];
    EXPECT_EQ(browser.id, "pid:100");
    EXPECT_EQ(browser.name, "Browser Deluxe");
    EXPECT_EQ(browser.iconPath, "/Applications/Browser.app");
    EXPECT_EQ(browser.members, (std::vector<std::string>{"Browser", "Helper"}));
    EXPECT_EQ(browser.rate, (NetRate{1000, 100 + 100}));
    EXPECT_EQ(browser.totalIn, 7000u);
    EXPECT_EQ(browser.totalOut, 1000u);
    ASSERT_EQ(browser.conns.size(), 2u);
    EXPECT_EQ(browser.conns[0].id, "100 TCP 10.0.0.2:52000 17.57.146.20:443");
    EXPECT_EQ(browser.conns[0].rate, (NetRate{800, 50}));
    EXPECT_EQ(browser.conns[0].direction, NetDirection::outbound);
    EXPECT_EQ(browser.conns[1].rate, NetRate::zero); // new since the previous sample

    // Equal rates (0) and the larger byte total first: the shared row, then backupd's own.
    EXPECT_EQ(table[1].id, "system");
    EXPECT_EQ(table[1].name, "System");
    EXPECT_EQ(table[1].iconPath, std::nullopt);
    EXPECT_EQ(table[1].members, (std::vector<std::string>{"mDNSResponder", "fresh"}));
    EXPECT_EQ(table[2].id, "pid:300");
    EXPECT_EQ(table[2].name, "backupd");
    EXPECT_EQ(table[2].iconPath, std::nullopt);
}

TEST(PerAppTraffic, ratesNeedAPreviousSampleAndTime) {
    const std::vector<NetProc> prev{proc(7, "a", 100, 100, {conn(P::tcp, "10.0.0.2", 1, 443, "", 100, 100)})};
    const std::vector<NetProc> now{proc(7, "a", 300, 500, {conn(P::tcp, "10.0.0.2", 1, 443, "", 300, 500)}),
                                   proc(8, "b", 5000, 0)};
    struct Case {
        const char* what;
        std::optional<std::vector<NetProc>> prev;
        double dt;
        NetRate a;
    };
    const Case cases[] = {
        {"first poll", std::nullopt, 1, NetRate::zero},
        {"dt 0", prev, 0, NetRate::zero},
        {"dt negative", prev, -1, NetRate::zero},
        {"one second", prev, 1, NetRate{200, 400}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto t = NetStat::apps(c.prev, now, c.dt, std::nullopt, [](std::int32_t) { return true; });
        ASSERT_EQ(t.size(), 2u);
        const auto& a = t[0].id == "pid:7" ? t[0] : t[1];
        EXPECT_EQ(a.rate, c.a);
        EXPECT_EQ(a.conns.at(0).rate, c.a);
        // Without rates the table is ordered by bytes: b (5000) before a (800).
        if (c.a == NetRate::zero) {
            EXPECT_EQ(t[0].id, "pid:8");
        }
    }

    // A socket seen before under another pid, or with another end, starts again at 0.
    const std::vector<NetProc> moved{
        proc(9, "a", 300, 500, {conn(P::tcp, "10.0.0.2", 1, 443, "", 300, 500)}),
        proc(7, "a", 300, 500, {conn(P::tcp, "10.0.0.2", 2, 443, "", 300, 500)})};
    for (const auto& row : NetStat::apps(prev, moved, 1, std::nullopt, nobodysMine))
        for (const auto& c : row.conns) EXPECT_EQ(c.rate, NetRate::zero) << c.id;
}

TEST(PerAppTraffic, groupsAndOrder) {
    // A snapshot process always lands in its group's row, whatever isMine would say; a main that is
    // no app shows its own name and executable.
    const auto snap = browserSnapshot();
    const std::vector<NetProc> now{proc(200, "node-sampled", 10, 10), proc(101, "Helper", 10, 10)};
    const auto t = NetStat::apps(std::nullopt, now, 1, snap, [](std::int32_t) -> bool {
        ADD_FAILURE() << "isMine asked for a process of the snapshot";
        return true;
    });
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].id, "pid:200"); // equal totals keep the order of first appearance
    EXPECT_EQ(t[0].name, "node");
    EXPECT_EQ(t[0].iconPath, "/usr/local/bin/node");
    EXPECT_EQ(t[0].members, (std::vector<std::string>{"node-sampled"}));
    EXPECT_EQ(t[1].id, "pid:100");
    EXPECT_EQ(t[1].name, "Browser Deluxe");

    // Connections: larger rate first, then more bytes; the rest keep their order.
    const std::vector<NetProc> before{proc(1, "p", 0, 0, {conn(P::tcp, "h", 1, 443, "", 0, 0)})};
    const std::vector<NetProc> after{
        proc(1, "p", 0, 0,
             {conn(P::tcp, "h", 2, 443, "", 5, 5), conn(P::tcp, "h", 3, 443, "", 50, 0),
              conn(P::tcp, "h", 1, 443, "", 1, 0), conn(P::tcp, "h", 4, 443, "", 5, 5)})};
    const auto rows = NetStat::apps(before, after, 1, std::nullopt, nobodysMine);
    ASSERT_EQ(rows.size(), 1u);
    std::vector<std::uint16_t> ports;
    for (const auto& c : rows[0].conns) ports.push_back(*c.conn.local.port);
    EXPECT_EQ(ports, (std::vector<std::uint16_t>{1, 3, 2, 4}));

    // Sums wrap instead of failing.
    const std::vector<NetProc> huge{proc(1, "p", UINT64_MAX, 0), proc(2, "q", 2, 0)};
    const auto wrapped = NetStat::apps(std::nullopt, huge, 1, std::nullopt, nobodysMine);
    ASSERT_EQ(wrapped.size(), 1u);
    EXPECT_EQ(wrapped[0].totalIn, 1u);
}
