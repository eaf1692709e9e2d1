#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "NetworkInfo.hpp"

using namespace sweeply;
using namespace sweeply::NetworkInfo;

namespace {

// Standard output of a tool run by full path, or absent when it could not run.
std::optional<std::string> output(std::vector<std::string> argv) {
    if (::access(argv[0].c_str(), X_OK) != 0) return std::nullopt;
    int fds[2];
    if (::pipe(fds) != 0) return std::nullopt;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], 1);
        ::close(fds[0]);
        std::vector<char*> a;
        for (auto& s : argv) a.push_back(s.data());
        a.push_back(nullptr);
        ::execv(a[0], a.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, std::size_t(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return out;
}

std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

} // namespace

TEST(NetworkInfoRoute, defaultRouteOfLowestMetric) {
    const std::string head = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
    struct Case {
        std::string body;
        std::optional<DefaultRoute> route;
    };
    const Case cases[] = {
        {"eth0\t00000000\t010200C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
         "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n",
         DefaultRoute{"eth0", "192.0.2.1"}},
        // The Wi-Fi route wins on metric though it comes later.
        {"eth0\t00000000\t010200C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
         "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
         DefaultRoute{"wlan0", "192.168.1.1"}},
        // A point-to-point default route has no router.
        {"wg0\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n", DefaultRoute{"wg0", std::nullopt}},
        // Routes that are down or not default do not count.
        {"eth0\t00000000\t010200C0\t0002\t0\t0\t0\t00000000\t0\t0\t0\n"
         "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n",
         std::nullopt},
        {"garbage line\n", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parseRoute(head + c.body), c.route) << c.body;
}

TEST(NetworkInfoRoute, ipv6DefaultSkipsLoopback) {
    const std::string zero(32, '0');
    const std::string hop = "fe800000000000000000000000000001";
    const std::string text =
        zero + " 00 " + zero + " 00 " + zero + " ffffffff 00000001 00000000 00200200       lo\n" +
        zero + " 00 " + zero + " 00 " + hop + " 00000400 00000001 00000000 00450003     eth0\n" +
        "20010db8000000000000000000000000 40 " + zero + " 00 " + zero + " 00000100 00000001 00000000 00000001     eth0\n";
    EXPECT_EQ(parseIPv6Route(text), (DefaultRoute{"eth0", "fe80::1"}));
    EXPECT_EQ(parseIPv6Route(""), std::nullopt);
}

TEST(NetworkInfoFiles, resolverServersAndCounters) {
    EXPECT_EQ(parseResolvConf("# comment\nsearch lan\nnameserver 10.0.0.1\nnameserver  2001:db8::53 \noptions x\n"),
              (std::vector<std::string>{"10.0.0.1", "2001:db8::53"}));
    EXPECT_TRUE(parseResolvConf("search lan\n").empty());

    const std::string dev = "Inter-|   Receive  |  Transmit\n"
                            " face |bytes    packets errs drop fifo frame compressed multicast|bytes packets\n"
                            "    lo: 1000 10 0 0 0 0 0 0 2000 20 0 0 0 0 0 0\n"
                            "  eth0: 5000000000 10 0 0 0 0 0 0 7 20 0 0 0 0 0 0\n";
    EXPECT_EQ(parseNetDev(dev, "eth0"), (std::pair<std::uint64_t, std::uint64_t>{5000000000, 7}));
    EXPECT_EQ(parseNetDev(dev, "eth"), std::nullopt);
    EXPECT_EQ(parseNetDev("  eth0: 12 x\n", "eth0"), std::nullopt);
}

TEST(NetworkInfoFiles, tunnelsAreVpn) {
    for (const char* name : {"utun3", "ppp0", "ipsec1", "tun0", "wg0"}) EXPECT_TRUE(isTunnel(name)) << name;
    for (const char* name : {"eth0", "wlan0", "en0"}) EXPECT_FALSE(isTunnel(name)) << name;
}

TEST(NetworkInfoFiles, kindsFromNameWirelessAndHardwareType) {
    struct Case {
        const char* bsd;
        bool wireless;
        std::optional<int> type;
        const char* kind;
    };
    const Case cases[] = {
        {"eth0", false, 1, "Ethernet"},  {"enp3s0", false, 1, "Ethernet"}, {"wlan0", true, 1, "Wi-Fi"},
        {"wg0", false, 65534, "VPN"},    {"tun0", true, 1, "VPN"},         {"sit1", false, 776, "sit1"},
        {"eth1", false, std::nullopt, "eth1"},
    };
    for (const auto& c : cases) EXPECT_EQ(kindOf(c.bsd, c.wireless, c.type), c.kind) << c.bsd;
}

// The reader agrees with the system's own tools on this machine.
TEST(NetworkInfoLive, matchesIpRouteAndAddr) {
    const auto route = output({"/usr/sbin/ip", "-4", "route", "show", "default"});
    if (!route || route->empty()) GTEST_SKIP() << "no IPv4 default route here";
    const auto w = words(route->substr(0, route->find('\n')));
    std::string dev, via;
    for (std::size_t i = 0; i + 1 < w.size(); ++i) {
        if (w[i] == "dev") dev = w[i + 1];
        if (w[i] == "via") via = w[i + 1];
    }
    const auto link = current();
    ASSERT_TRUE(link);
    EXPECT_EQ(link->bsd, dev);
    EXPECT_EQ(link->router.value_or(""), via);
    int type = 0;
    std::ifstream("/sys/class/net/" + dev + "/type") >> type;
    if (type == 1 && !std::filesystem::exists("/sys/class/net/" + dev + "/wireless") &&
        !isTunnel(dev)) {
        EXPECT_EQ(link->kind, "Ethernet");
    }

    const auto addr = output({"/usr/sbin/ip", "-o", "-4", "addr", "show", "dev", dev});
    ASSERT_TRUE(addr);
    std::optional<std::string> first;
    const auto aw = words(*addr);
    for (std::size_t i = 0; i + 1 < aw.size() && !first; ++i)
        if (aw[i] == "inet") first = aw[i + 1].substr(0, aw[i + 1].find('/'));
    EXPECT_EQ(link->ipv4, first);

    const auto counters = read(link->bsd, Date{});
    ASSERT_TRUE(counters);
    EXPECT_EQ(counters->bsd, dev);
    EXPECT_EQ(read("no-such-if0", Date{}), std::nullopt);
}
