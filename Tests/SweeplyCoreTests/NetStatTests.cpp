#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "Network/NetStat.hpp"

using namespace sweeply;

namespace {

std::string fixture(const std::string& name) {
    std::ifstream in(std::string(SWEEPLY_FIXTURES) + "/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

NetEndpoint ep(std::string host, std::optional<std::uint16_t> port) {
    return NetEndpoint{std::move(host), port};
}

} // namespace

TEST(NetStatParse, sampleOutputIntoProcessesAndSockets) {
    const auto procs = NetStat::parse(fixture("netstat-sample.txt"));
    // The socket line before any process is dropped; "launchd.x1" is dropped and the socket after it
    // stays with the worker kept before it.
    ASSERT_EQ(procs.size(), 5u);

    EXPECT_EQ(procs[0], (NetProc{1, "launchd", 0, 0, {}}));

    const auto& mdns = procs[1];
    EXPECT_EQ(mdns.name, "mDNSResponder");
    EXPECT_EQ(mdns.pid, 196);
    EXPECT_EQ(mdns.bytesIn, 123456u);
    EXPECT_EQ(mdns.bytesOut, 7890u);
    ASSERT_EQ(mdns.conns.size(), 2u);
    EXPECT_EQ(mdns.conns[0], (NetConn{NetConn::Proto::udp, ep("*", 5353), std::nullopt, "", 1234, 567}));
    EXPECT_EQ(mdns.conns[1],
              (NetConn{NetConn::Proto::udp, ep("fe80::1%lo0", 5353), std::nullopt, "", 10, 20}));

    const auto& worker = procs[2];
    EXPECT_EQ(worker.name, "com.example.worker");
    EXPECT_EQ(worker.pid, 812);
    ASSERT_EQ(worker.conns.size(), 6u);
    EXPECT_EQ(worker.conns[0], (NetConn{NetConn::Proto::tcp, ep("192.168.1.5", 631), ep("17.57.146.20", 443),
                                        "Established", 3000, 1500}));
    EXPECT_EQ(worker.conns[1].local, ep("::1", 8080));
    EXPECT_EQ(worker.conns[1].remote, ep("::1", 52314));
    EXPECT_EQ(worker.conns[2].proto, NetConn::Proto::udp); // quic counts as UDP, "." before the port
    EXPECT_EQ(worker.conns[2].remote, ep("2606:4700::1", 443));
    EXPECT_EQ(worker.conns[3], (NetConn{NetConn::Proto::tcp, ep("*", 8080), std::nullopt, "Listen", 0, 0}));
    EXPECT_EQ(worker.conns[4].local, ep("*", std::nullopt));         // "ssh" is no port, the line stays
    EXPECT_EQ(worker.conns[5].local, ep("127.0.0.1", std::nullopt)); // 70000 is out of range
    EXPECT_EQ(worker.listening(), (std::set<std::uint16_t>{8080}));

    EXPECT_EQ(procs[3], (NetProc{812, "", 0, 0, {}})); // ".812": empty name, empty counters
    EXPECT_EQ(procs[4], (NetProc{4312, "node", 1, 2, {}}));
}

TEST(NetStatParse, headerDecidesColumnsOrEverything) {
    struct Case {
        const char* what;
        std::string text;
        std::size_t procs;
        std::uint64_t in, out;
        std::string state;
    };
    const std::string sock = "tcp4 1.2.3.4:5<->6.7.8.9:10";
    const Case cases[] = {
        {"empty", "", 0, 0, 0, ""},
        {"blank lines", "\n\r\n\n", 0, 0, 0, ""},
        {"header alone", ",bytes_in,bytes_out,state,\n", 0, 0, 0, ""},
        {"no bytes_out", ",bytes_in,state\np.1,5,Listen\n" + sock + ",5,Listen\n", 0, 0, 0, ""},
        {"no bytes_in", ",bytes_out,state\np.1,5,Listen\n", 0, 0, 0, ""},
        {"no state column", ",bytes_in,bytes_out\np.1,5,6\n" + sock + ",7,8\n", 1, 7, 8, ""},
        {"columns anywhere", "x,bytes_out,state,bytes_in\np.1,6,a,5\n" + sock + ",8,Listen,7\n", 1, 7, 8,
         "Listen"},
        {"first occurrence wins",
         ",bytes_in,bytes_out,bytes_in,state\np.1,1,2,3,s\n" + sock + ",1,2,3,Listen\n", 1, 1, 2, "Listen"},
        {"blank before name does not match", ", bytes_in,bytes_out\np.1,1,2\n", 0, 0, 0, ""},
        {"too few fields", ",bytes_in,bytes_out,state\np.1,1\n", 0, 0, 0, ""},
        {"CR line ends", ",bytes_in,bytes_out,state\rp.1,1,2,\r" + sock + ",3,4,Closed\r", 1, 3, 4, "Closed"},
        {"unreadable counters", ",bytes_in,bytes_out,state\np.1,-1,x\n" + sock + ",+3, 4,\n", 1, 0, 0, ""},
        {"NEL, LS and PS break lines",
         ",bytes_in,bytes_out,state\xC2\x85p.1,1,2,\xE2\x80\xA8" + sock + ",3,4,Listen\xE2\x80\xA9", 1, 3, 4,
         "Listen"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto procs = NetStat::parse(c.text);
        ASSERT_EQ(procs.size(), c.procs);
        if (c.procs == 0) continue;
        ASSERT_EQ(procs[0].conns.size(), 1u);
        EXPECT_EQ(procs[0].conns[0].bytesIn, c.in);
        EXPECT_EQ(procs[0].conns[0].bytesOut, c.out);
        EXPECT_EQ(procs[0].conns[0].state, c.state);
    }
}

TEST(NetStatParse, processAndSocketLinesDroppedOneByOne) {
    const std::string h = ",bytes_in,bytes_out,state\n";
    struct Case {
        std::string line;
        bool kept;
    };
    const Case processes[] = {
        {"launchd,1,1,", false}, {"launchd.x1,1,1,", false}, {"launchd.,1,1,", false},
        {"a.b.c.42,1,1,", true}, {".7,1,1,", true},          {"big.2147483648,1,1,", false},
        {"neg.-3,1,1,", true},
    };
    for (const auto& c : processes) EXPECT_EQ(NetStat::parse(h + c.line).size(), c.kept ? 1u : 0u) << c.line;

    const Case sockets[] = {
        {"tcp4 1.1.1.1:1<->2.2.2.2:2,1,1,", true},
        {"udp6 ::1.1<->::2.2,1,1,", true},
        {"quic4 1.1.1.1:1<->2.2.2.2:2,1,1,", true},
        {"TCP4 1.1.1.1:1<->2.2.2.2:2,1,1,", false},
        {"tcp 1.1.1.1:1<->2.2.2.2:2,1,1,", false},
        {"icmp4 1.1.1.1:1<->2.2.2.2:2,1,1,", false},
        {"tcp41.1.1.1:1<->2.2.2.2:2,1,1,", false},
        {"tcp4 1.1.1.1<->2.2.2.2:2,1,1,", false},
        {"tcp4 1.1.1.1:1<->2.2.2.2,1,1,", false},
        {"tcp6 ::1:1<->::2:2,1,1,", false}, // IPv6 ends need "." before the port
    };
    for (const auto& c : sockets) {
        const auto procs = NetStat::parse(h + "p.1,0,0,\n" + c.line);
        ASSERT_EQ(procs.size(), 1u);
        EXPECT_EQ(procs[0].conns.size(), c.kept ? 1u : 0u) << c.line;
    }
}

TEST(NetEndpointParse, separatorByFamily) {
    struct Case {
        const char* text;
        bool v6;
        std::optional<NetEndpoint> out;
    };
    const Case cases[] = {
        {"192.168.1.5:631", false, ep("192.168.1.5", 631)},
        {"*:*", false, ep("*", std::nullopt)},
        {"*:8080", false, ep("*", 8080)},
        {"10.0.0.2:", false, ep("10.0.0.2", std::nullopt)},
        {":80", false, ep("", 80)},
        {"fe80::1%lo0.5353", true, ep("fe80::1%lo0", 5353)},
        {"*.*", true, ep("*", std::nullopt)},
        {"::1.65535", true, ep("::1", 65535)},
        {"::1.65536", true, ep("::1", std::nullopt)},
        {"::1.-1", true, ep("::1", std::nullopt)},
        {"::1", true, std::nullopt},
        {"10.0.0.2", false, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(NetEndpoint::parse(c.text, c.v6), c.out) << c.text;
}

TEST(NetRecords, textKeyListeningAndLoopback) {
    struct TextCase {
        NetEndpoint e;
        const char* text;
    };
    const TextCase texts[] = {
        {ep("::1", 443), "[::1]:443"},
        {ep("fe80::1%lo0", 5353), "[fe80::1%lo0]:5353"},
        {ep("10.0.0.2", std::nullopt), "10.0.0.2:*"},
        {ep("*", std::nullopt), "*:*"},
    };
    for (const auto& c : texts) EXPECT_EQ(c.e.text(), c.text);

    const NetConn tcp{NetConn::Proto::tcp, ep("192.168.1.5", 631), ep("17.57.146.20", 443), "", 0, 0};
    EXPECT_EQ(tcp.key(), "TCP 192.168.1.5:631 17.57.146.20:443");
    const NetConn udp{NetConn::Proto::udp, ep("*", 5353), std::nullopt, "", 0, 0};
    EXPECT_EQ(udp.key(), "UDP *:5353 *");

    const NetProc onlyUdpListen{
        1, "p", 0, 0, {{NetConn::Proto::udp, ep("*", 53), std::nullopt, "Listen", 0, 0}}};
    EXPECT_TRUE(onlyUdpListen.listening().empty());
    const NetProc noPort{
        1, "p", 0, 0, {{NetConn::Proto::tcp, ep("*", std::nullopt), std::nullopt, "Listen", 0, 0}}};
    EXPECT_TRUE(noPort.listening().empty());
    const NetProc lowerCase{1, "p", 0, 0, {{NetConn::Proto::tcp, ep("*", 80), std::nullopt, "listen", 0, 0}}};
    EXPECT_TRUE(lowerCase.listening().empty());

    struct LoopCase {
        const char* host;
        bool loopback;
    };
    const LoopCase loops[] = {
        {"127.0.0.1", true},
        {"::1", true},
        {"::ffff:127.0.0.1", true},
        {"fe80::1%lo0", true},
        {"*", false},
        {"0.0.0.0", false},
        {"localhost", false},
        {"::ffff:10.0.0.1", false},
        {"127", false},
        {"::1%lo0x", false},
        {"", false},
    };
    for (const auto& c : loops) EXPECT_EQ(ep(c.host, 1).isLoopback(), c.loopback) << c.host;

    EXPECT_EQ(parseRaw<NetDirection>("Inbound"), NetDirection::inbound);
    EXPECT_EQ(parseRaw<NetDirection>("inbound"), std::nullopt);
    EXPECT_EQ(parseRaw<NetConn::Proto>("UDP"), NetConn::Proto::udp);
    EXPECT_EQ(parseRaw<NetConn::Proto>("QUIC"), std::nullopt);
    EXPECT_EQ((NetRate{1.5, 2}).total(), 3.5);
}
