#include <gtest/gtest.h>

#include <limits>

#include "Engine/ManualPlanner.hpp"
#include "Panes/Network/NetworkModel.hpp"

using namespace sweeply;
using namespace std::chrono_literals;

namespace {

NetLink makeLink(std::string bsd, std::optional<std::string> router) {
    return NetLink{.bsd = std::move(bsd), .kind = "Ethernet", .router = std::move(router)};
}
CounterRead reading(std::string bsd, std::uint32_t in, std::uint32_t out, double at) {
    return {std::move(bsd), in, out, Date{} + std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(at))};
}

} // namespace

TEST(NetworkTabChoice, unknownStoredValuesReadAsOverview) {
    EXPECT_EQ(networkTabFrom("Apps"), NetworkTab::apps);
    EXPECT_EQ(networkTabFrom("Ports"), NetworkTab::ports);
    EXPECT_EQ(networkTabFrom("Requests"), NetworkTab::requests);
    for (const char* raw : {"", "apps", "Speed", "Overview"}) EXPECT_EQ(networkTabFrom(raw), NetworkTab::overview) << raw;
}

TEST(NetworkLinkChange, onlyInterfaceAndRouterCount) {
    auto a = makeLink("en0", "192.0.2.1");
    auto addressMoved = a;
    addressMoved.ipv4 = "192.0.2.50";
    addressMoved.dns = {"1.1.1.1"};
    struct Case {
        std::optional<NetLink> old, now;
        bool changed;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, false}, {std::nullopt, a, true},       {a, std::nullopt, true},
        {a, a, false},                       {a, addressMoved, false},      {a, makeLink("en1", "192.0.2.1"), true},
        {a, makeLink("en0", "192.0.2.254"), true}, {a, makeLink("en0", std::nullopt), true},
    };
    for (const auto& c : cases) EXPECT_EQ(linkChanged(c.old, c.now), c.changed);
}

TEST(NetworkRateChart, ratesFromReadings) {
    RateChart chart;
    chart.add(reading("en0", 1'000'000, 0, 10));
    EXPECT_TRUE(chart.points().empty()); // first reading of a run
    chart.add(reading("en0", 3'000'000, 500, 12));
    ASSERT_EQ(chart.points().size(), 1u);
    EXPECT_EQ(chart.points()[0], (RatePoint{1, {1'000'000, 250}}));

    chart.add(reading("en0", 3'000'000, 500, 12)); // time did not advance
    EXPECT_EQ(chart.points().size(), 1u);
    chart.add(reading("en1", 5, 5, 14)); // another interface: no point
    chart.add(reading("en1", 4'294'967'000u, 5, 15));
    chart.add(reading("en1", 200, 5, 16)); // wrapped: 496 bytes
    ASSERT_EQ(chart.points().size(), 3u);
    EXPECT_DOUBLE_EQ(chart.now().down, 496);
}

TEST(NetworkRateChart, offlineAddsZerosAndKeepsThirty) {
    RateChart chart;
    for (int i = 0; i < 31; ++i) chart.add(std::nullopt);
    ASSERT_EQ(chart.points().size(), 30u);
    EXPECT_EQ(chart.points().front().id, 2);
    EXPECT_EQ(chart.points().back(), (RatePoint{31, NetRate::zero}));
    chart.add(reading("en0", 1, 1, 100)); // back online: no previous reading
    EXPECT_EQ(chart.points().back().id, 31);
    chart.add(reading("en0", 3, 1, 102));
    EXPECT_EQ(chart.points().back().id, 32);
    EXPECT_EQ(chart.points().size(), 30u);
}

TEST(NetworkConnectionRows, factsOfTheLink) {
    NetLink wifi{.bsd = "wlan0", .kind = "Wi-Fi", .ipv6 = "2001:db8::5", .linkMbps = 866};
    const auto rows = connectionRows(wifi, "Home", "Show");
    const std::vector<FactRow> want{
        {"Interface", "Wi-Fi (wlan0) · 866 Mbps link", false}, {"Wi-Fi name", "Home", false},
        {"Local IP", "2001:db8::5", true},                      {"Router", "—", true},
        {"DNS", "—", true},                                     {"VPN", "Off", false},
        {"Public IP", "Show", true}};
    EXPECT_EQ(rows, want);

    NetLink vpn{.bsd = "utun3", .kind = "VPN", .ipv4 = "10.8.0.2", .ipv6 = "fd00::2",
                .router = "10.8.0.1", .dns = {"10.8.0.1", "1.1.1.1"}, .vpn = true};
    const auto v = connectionRows(vpn, "", "");
    ASSERT_EQ(v.size(), 6u); // no Wi-Fi row
    EXPECT_EQ(v[0].value, "VPN (utun3)");
    EXPECT_EQ(v[1].value, "10.8.0.2 · fd00::2");
    EXPECT_EQ(v[3].value, "10.8.0.1, 1.1.1.1");
    EXPECT_EQ(v[4].value, "On via utun3");
    EXPECT_EQ(connectionRows(NetLink{.bsd = "eth0", .kind = "eth0"}, "", "")[1].value, "");
    // A link with no kind of its own is named once.
    EXPECT_EQ(connectionRows(NetLink{.bsd = "eth0", .kind = "eth0"}, "", "")[0].value, "eth0");
    EXPECT_EQ(connectionRows(NetLink{.bsd = "eth0", .kind = "Ethernet"}, "", "")[0].value, "Ethernet (eth0)");
}

TEST(NetworkWifiFacts, rateInWholeMegabitsAndTheNameRow) {
    struct Case { std::optional<double> rate; std::optional<int> mbps; };
    const Case rates[] = {
        {866.7, 866},             // truncated, not rounded
        {0.9, 0},                 // a rate above 0 that truncates to 0 still shows
        {0.0, std::nullopt},      // the driver gives no rate
        {-5.0, std::nullopt},
        {std::nullopt, std::nullopt},
        {1e12, std::numeric_limits<int>::max()},
    };
    for (const auto& c : rates) EXPECT_EQ(wholeMbps(c.rate), c.mbps) << c.rate.value_or(-1);

    EXPECT_EQ(wifiNameText("Home"), "Home");
    EXPECT_EQ(wifiNameText(""), "Not on Wi-Fi"); // a hidden network
    EXPECT_EQ(wifiNameText(std::nullopt), "Not on Wi-Fi");
}

TEST(NetworkTrace, keysAndValues) {
    using P = std::optional<std::pair<std::string, std::string>>;
    EXPECT_EQ(parseTrace("ip=192.0.2.1\nloc=DE\n"), (P{{"192.0.2.1", "DE"}}));
    EXPECT_EQ(parseTrace("ip=192.0.2.1"), (P{{"192.0.2.1", ""}}));
    EXPECT_EQ(parseTrace("ip=1\nk=a=b\n=x\nk=\nip=2\n"), (P{{"2", ""}}));
    EXPECT_EQ(parseTrace("loc=DE\nh=x\n"), std::nullopt);
    EXPECT_EQ(publicIPText("192.0.2.1", "DE"), "192.0.2.1 · DE");
    EXPECT_EQ(publicIPText("192.0.2.1", ""), "192.0.2.1");
}

TEST(NetworkAppsTexts, membersAndRemotes) {
    EXPECT_EQ(membersLine({}), "");
    EXPECT_EQ(membersLine({"a", "b"}), "a, b");
    EXPECT_EQ(membersLine({"a", "b", "a", "c"}), "a, b, 1 more");
    EXPECT_EQ(membersLine({"a", "b", "c", "d", "e", "f", "g"}), "a, b, 5 more");

    const auto conn = [](std::string host, std::uint16_t port, NetDirection d, std::optional<std::uint16_t> local) {
        TrafficConn c;
        c.conn.local = {"192.0.2.2", local};
        c.conn.remote = NetEndpoint{std::move(host), port};
        c.direction = d;
        return c;
    };
    const std::map<std::string, std::string> names{{"192.0.2.7", "box.example"}, {"192.0.2.9", ""}};
    EXPECT_EQ(remoteText(conn("203.0.113.5", 50000, NetDirection::inbound, 8080), {}), "203.0.113.5:50000 → :8080");
    EXPECT_EQ(remoteText(conn("192.0.2.7", 50000, NetDirection::inbound, 8080), names), "box.example:50000 → :8080");
    EXPECT_EQ(remoteText(conn("192.0.2.9", 443, NetDirection::outbound, 1), names), "192.0.2.9:443");
    EXPECT_EQ(remoteText(conn("2001:db8::1", 443, NetDirection::outbound, 1), names), "[2001:db8::1]:443");
    EXPECT_EQ(remoteText(conn("192.0.2.9", 1, NetDirection::inbound, std::nullopt), {}), "192.0.2.9:1 → :*");
    TrafficConn none;
    EXPECT_EQ(remoteText(none, names), "");
    EXPECT_EQ(noConnectionsText(NetDirection::inbound), "No connections from other devices.");
    EXPECT_EQ(noConnectionsText(NetDirection::outbound), "No open connections.");

    // Traffic totals count in thousands like the rates beside them and the rest of the app's data sizes.
    AppTraffic app;
    app.totalIn = 52'432'896;
    app.totalOut = 1'500;
    EXPECT_EQ(totalsCaption(app), "↓ 52.4 MB ↑ 2 KB since started");
    app.totalIn = std::numeric_limits<std::uint64_t>::max();
    app.totalOut = 0;
    EXPECT_EQ(totalsCaption(app), "↓ 9.22 EB ↑ 0 bytes since started");
    TrafficConn c;
    c.conn.bytesIn = 1'000'000;
    EXPECT_EQ(connTotalText(c), "1 MB");
}

TEST(NetworkAppsState, samplesPickingAndFailure) {
    const auto proc = [](std::int32_t pid, std::string name, std::uint64_t in, std::string remote) {
        NetProc p{.pid = pid, .name = std::move(name), .bytesIn = in};
        NetConn c{.local = {"192.0.2.2", 50000}, .remote = NetEndpoint{std::move(remote), 443},
                  .state = "Established", .bytesIn = in};
        p.conns.push_back(c);
        return p;
    };
    const auto mine = [](std::int32_t) { return true; };
    AppsState s;
    EXPECT_EQ(s.statusLine(), "Reading network activity…");
    EXPECT_TRUE(s.apply(std::nullopt, Date{}, std::nullopt, mine).empty());
    EXPECT_EQ(s.statusLine(), "Can't read network activity right now."); // failure before any good sample

    const Date t0 = Date{} + 100s;
    auto hosts = s.apply(std::vector{proc(10, "a", 100, "198.51.100.1"), proc(20, "b", 900, "198.51.100.2")}, t0,
                         std::nullopt, mine);
    EXPECT_EQ(hosts, (std::set<std::string>{"198.51.100.1", "198.51.100.2"}));
    EXPECT_EQ(s.statusLine(), std::nullopt);
    ASSERT_EQ(s.apps.size(), 2u);
    EXPECT_EQ(s.apps[0].rate, NetRate::zero); // first sample: totals order the list
    EXPECT_EQ(s.picked, "pid:20");

    s.picked = "pid:10"; // a click
    s.apply(std::vector{proc(10, "a", 300, "198.51.100.1"), proc(20, "b", 5900, "198.51.100.2")}, t0 + 2s,
            std::nullopt, mine);
    EXPECT_DOUBLE_EQ(s.apps[0].rate.down, 2500);
    EXPECT_EQ(s.picked, "pid:10"); // kept though no longer first
    EXPECT_EQ(s.shownConns().size(), 1u);
    s.direction = NetDirection::inbound;
    EXPECT_TRUE(s.shownConns().empty());

    s.apply(std::nullopt, t0 + 4s, std::nullopt, mine);
    EXPECT_EQ(s.apps.size(), 2u); // the last good list stays under the failure line
    EXPECT_TRUE(s.failed);

    s.apply(std::vector{proc(20, "b", 6000, "198.51.100.2")}, t0 + 6s, std::nullopt, mine);
    EXPECT_EQ(s.picked, "pid:20"); // the picked entry vanished
    s.apply(std::vector<NetProc>{}, t0 + 8s, std::nullopt, mine);
    EXPECT_EQ(s.picked, std::nullopt);
    EXPECT_EQ(s.statusLine(), "No app has an open connection."); // read, and nothing is connected

    AppsState quiet; // the very first sample finds no socket open
    quiet.apply(std::vector<NetProc>{}, t0, std::nullopt, mine);
    EXPECT_EQ(quiet.statusLine(), "No app has an open connection.");
}

TEST(NetworkPortsView, derivedValuesAndTexts) {
    const auto row = [](std::uint16_t port, std::int32_t pid, PortRow::Kind kind, bool idle, bool exposed) {
        PortRow r{.port = port, .pid = pid, .name = "srv" + std::to_string(pid), .exposed = exposed, .kind = kind};
        if (idle) {
            r.idle = 7200;
            r.stopsAt = Date{} + 1h;
        }
        return r;
    };
    std::vector<PortRow> rows{row(3000, 1, PortRow::Kind::dev, true, false), row(3001, 1, PortRow::Kind::dev, true, true),
                              row(5432, 2, PortRow::Kind::system, false, true), row(8080, 3, PortRow::Kind::dev, false, false)};
    PortsView all(rows, PortFilter::all, "  ");
    EXPECT_EQ(all.shown.size(), 4u);
    EXPECT_EQ(all.stoppable, (std::vector<std::string>{"1:3000", "1:3001", "3:8080"}));
    EXPECT_EQ(all.idlePids, (std::set<std::int32_t>{1}));
    EXPECT_EQ(idleButtonText(all), "Stop 1 idle server now");
    EXPECT_EQ(confirmTitle(all.idlePids.size()), "Stop 1 server now?");
    const auto tiles = portTiles(all, 3600, "14:00");
    EXPECT_EQ(tiles[0], (StatTileText{"Listening", "4", "ports held by 3 processes"}));
    EXPECT_EQ(tiles[1].value, "2");
    EXPECT_EQ(tiles[2], (StatTileText{"Idle 1 hour+", "1", "stop at 14:00"}));
    EXPECT_EQ(tiles[3].value, "2");

    PortsView net(rows, PortFilter::network, "");
    EXPECT_EQ(net.stoppable, (std::vector<std::string>{"1:3001"}));
    EXPECT_EQ(cutDown({"1:3000", "1:3001", "3:8080"}, net.stoppable), (std::set<std::string>{"1:3001"}));
    EXPECT_EQ(net.idlePids, all.idlePids); // over all rows, whatever the filter
    EXPECT_EQ(all.count(PortFilter::network), 2);

    PortsView none(rows, PortFilter::all, "nothing-like-this");
    EXPECT_EQ(none.emptyText(), "No ports match. Clear the filter to see all 4.");
    PortsView empty({}, PortFilter::all, "");
    EXPECT_EQ(empty.emptyText(), "Nothing is listening.");
    EXPECT_EQ(idleButtonText(empty), "No idle servers");
    EXPECT_EQ(portTiles(empty, 3600, "")[2].sub, "nothing to stop");

    EXPECT_EQ(pidsOf({"1:3000", "1:3001", "3:8080", "9:1"}, all.byID), (std::vector<std::int32_t>{1, 3}));
    PortRow quiet = row(1, 1, PortRow::Kind::dev, false, false);
    EXPECT_EQ(idleCell(quiet), "–");
    quiet.connections = 2;
    EXPECT_EQ(idleCell(quiet), "in use");
    quiet.project = "shop";
    quiet.folder = "~/src/shop";
    EXPECT_EQ(processSubline(quiet), "shop · ~/src/shop");

    Snapshot snap;
    snap.procs.push_back(Proc{.pid = 3, .name = "vite"});
    EXPECT_EQ(serverName(Pick::process(3), snap), "vite");
    EXPECT_EQ(serverName(Pick::process(4), snap), "a server");
    EXPECT_EQ(serverName(Pick::process(3), std::nullopt), "a server");
}

#include "Panes/Network/PortsExtras.hpp"

TEST(NetworkPortsExtras, gathersListenersPathsProjectsAndContainers) {
    const auto sock = [](std::int32_t pid, std::string state) {
        NetProc p{.pid = pid, .name = "p" + std::to_string(pid)};
        p.conns.push_back(NetConn{.local = {"0.0.0.0", 5000}, .state = std::move(state)});
        return p;
    };
    std::vector<std::int32_t> pathAsked;
    int projectLookups = 0;
    ExtrasSources src{
        .sockets = [&] { return std::optional(std::vector{sock(1, "Listen"), sock(2, "Established"), sock(3, "Listen")}); },
        .exePath = [&](std::int32_t pid) -> std::optional<std::string> {
            pathAsked.push_back(pid);
            if (pid == 3) return std::nullopt; // gone meanwhile
            return "/usr/sbin/p" + std::to_string(pid);
        },
        .exists = [&](const std::string& p) {
            ++projectLookups;
            return p == "/home/u/shop/package.json";
        },
        .dockerOutput = [] { return std::optional<std::string>("db\tshop\t0.0.0.0:5432->5432/tcp\n"); },
        .home = "/home/u",
        .me = 1000,
    };
    const std::vector<Proc> procs{
        Proc{.pid = 3, .uid = 1000, .name = "a", .listenPorts = {3000}, .cwd = "/home/u/shop"},
        Proc{.pid = 4, .uid = 1000, .name = "b", .listenPorts = {3001}, .cwd = "/home/u/shop"},
        Proc{.pid = 5, .uid = 1000, .name = "c", .cwd = "/home/u/other"},
    };
    const auto x = gatherExtras(procs, src);
    EXPECT_FALSE(x.failed);
    ASSERT_EQ(x.listeners.size(), 2u);
    EXPECT_EQ(x.listeners[1].pid, 3);
    EXPECT_EQ(pathAsked, (std::vector<std::int32_t>{1})); // pid 3 is the user's own
    EXPECT_EQ(x.paths, (std::map<std::int32_t, std::string>{{1, "/usr/sbin/p1"}}));
    EXPECT_EQ(x.projects, (std::map<std::string, std::string>{{"/home/u/shop", "shop"}}));
    EXPECT_EQ(x.docker.size(), 1u);

    src.sockets = [] { return std::optional<std::vector<NetProc>>(); };
    src.dockerOutput = [] { return std::optional<std::string>(); };
    const auto failed = gatherExtras({}, src);
    EXPECT_TRUE(failed.failed);
    EXPECT_TRUE(failed.listeners.empty());
    EXPECT_TRUE(failed.docker.empty());
}

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Network/PortRows.hpp"
#include "Shared/ForeignListener.hpp"

// The Ports table on this machine: other users' servers are listed with their owners, and who holds a
// port is read again at each refresh, not taken from a sample that may be a minute old.
TEST(NetworkPortsLiveAsRoot, otherUsersListenersAndStatesOfEachRefresh) {
    if (::geteuid() != 0) GTEST_SKIP() << "changing user needs root";
    const sweeply::testing::ForeignListener person(4242), daemonOwned(1);
    ASSERT_TRUE(person.started());
    ASSERT_TRUE(daemonOwned.started());
    // A server of this process, started after the sample below was taken.
    const int own = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(own, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(own, 1), 0);
    ::getsockname(own, reinterpret_cast<sockaddr*>(&a), &len);
    const std::uint16_t ownPort = ntohs(a.sin_port);

    // The sample still holds a server that has been stopped since.
    Snapshot sample{.at = currentDate(), .me = ::geteuid()};
    sample.procs.push_back(Proc{.pid = 999999, .uid = sample.me, .name = "gone", .path = "/opt/gone",
                                .listenPorts = {ownPort == 1 ? std::uint16_t(2) : std::uint16_t(1)}});
    const auto x = gatherExtras(sample.procs, ExtrasSources::live());
    ASSERT_FALSE(x.failed);
    const auto rows = PortRows::rows(sample, Activity{}, Allowlist{}, {}, {}, currentDate(), x.listeners, x.paths,
                                     x.projects, x.docker, "/root", x.current);
    const auto rowOf = [&](std::uint16_t port) -> const PortRow* {
        for (const auto& r : rows)
            if (r.port == port) return &r;
        return nullptr;
    };
    const auto time = [](Date) { return std::string("10:00"); };

    const auto* theirs = rowOf(person.port());
    ASSERT_NE(theirs, nullptr);
    EXPECT_EQ(theirs->pid, person.pid());
    EXPECT_EQ(theirs->status(time), "Other user");
    const auto* daemons = rowOf(daemonOwned.port());
    ASSERT_NE(daemons, nullptr);
    EXPECT_EQ(daemons->status(time), "System");
    const auto* mine = rowOf(ownPort);
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(mine->pid, ::getpid());
    EXPECT_EQ(mine->kind, PortRow::Kind::dev); // offered for stopping like any server of the user
    for (const auto& r : rows) EXPECT_NE(r.pid, 999999) << "a stopped server stays listed";
    ::close(own);
}
