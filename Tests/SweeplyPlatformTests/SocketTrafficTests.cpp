#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <sys/wait.h>
#include <thread>

#include "Shared/ForeignListener.hpp"
#include "Shared/Loopback.hpp"
#include "SocketTraffic.hpp"

using namespace sweeply;

namespace {

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

std::uint16_t portOf(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

const NetConn* find(const std::vector<NetProc>& procs, std::int32_t pid, std::uint16_t localPort,
                    std::string_view state) {
    for (const auto& p : procs)
        if (p.pid == pid)
            for (const auto& c : p.conns)
                if (c.proto == NetConn::Proto::tcp && c.local.port == localPort && c.state == state) return &c;
    return nullptr;
}

} // namespace

// A loopback transfer of known size shows up against this process, on both of its ends.
TEST(SocketTraffic, loopbackTransferCountsItsBytes) {
    const auto loopback = Loopback::listen(1);
    Fd server{loopback.fd};
    ASSERT_GE(server.fd, 0);
    const auto listenPort = loopback.port;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(listenPort);
    Fd client{::socket(AF_INET, SOCK_STREAM, 0)};
    ASSERT_EQ(::connect(client.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    Fd peer{::accept(server.fd, nullptr, nullptr)};
    ASSERT_GE(peer.fd, 0);

    constexpr std::size_t size = 300'000;
    std::thread writer([&] {
        std::string data(size, 'x');
        std::size_t sent = 0;
        while (sent < size) {
            const auto n = ::send(client.fd, data.data() + sent, size - sent, 0);
            if (n <= 0) break;
            sent += std::size_t(n);
        }
    });
    std::size_t got = 0;
    char buf[65536];
    while (got < size) {
        const auto n = ::recv(peer.fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        got += std::size_t(n);
    }
    writer.join();
    ASSERT_EQ(got, size);

    const auto me = std::int32_t(::getpid());
    const auto clientPort = portOf(client.fd);
    const NetConn* sender = nullptr;
    const NetConn* receiver = nullptr;
    std::vector<NetProc> procs;
    // The last acknowledgement may trail the data by a moment.
    for (int i = 0; i < 40; ++i) {
        const auto s = SocketTraffic::sample();
        ASSERT_TRUE(s);
        procs = *s;
        sender = find(procs, me, clientPort, "Established");
        receiver = find(procs, me, listenPort, "Established");
        if (sender && sender->bytesOut >= size) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(sender);
    ASSERT_TRUE(receiver);
    EXPECT_GE(sender->bytesOut, size);
    EXPECT_LE(sender->bytesOut, size + 1);
    EXPECT_EQ(receiver->bytesIn, size);
    ASSERT_TRUE(sender->remote);
    EXPECT_EQ(sender->remote->text(), "127.0.0.1:" + std::to_string(listenPort));
    EXPECT_EQ(receiver->remote->port, clientPort);

    const auto listener = find(procs, me, listenPort, "Listen");
    ASSERT_TRUE(listener);
    EXPECT_FALSE(listener->remote);
    for (const auto& p : procs)
        if (p.pid == me) {
            EXPECT_GE(p.bytesIn, size);
            EXPECT_GE(p.bytesOut, size);
            EXPECT_TRUE(p.listening().contains(listenPort));
        }
}

// A bound UDP socket is listed without bytes or state.
TEST(SocketTraffic, udpSocketsListedWithoutBytes) {
    Fd udp{::socket(AF_INET, SOCK_DGRAM, 0)};
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(udp.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    const auto port = portOf(udp.fd);
    const auto s = SocketTraffic::sample();
    ASSERT_TRUE(s);
    bool seen = false;
    for (const auto& p : *s)
        if (p.pid == ::getpid())
            for (const auto& c : p.conns)
                if (c.proto == NetConn::Proto::udp && c.local.port == port) {
                    seen = true;
                    EXPECT_EQ(c.local.host, "127.0.0.1");
                    EXPECT_EQ(c.state, "");
                    EXPECT_EQ(c.bytesIn + c.bytesOut, 0u);
                }
    EXPECT_TRUE(seen);
}

namespace {

// What one reader of the listeners found for a port.
struct Seen {
    bool found = false;
    std::int32_t pid = -1;
    std::uint32_t uid = 0;
    char name[64] = {};
};

Seen seenIn(const std::vector<NetProc>& procs, std::uint16_t port) {
    Seen out;
    for (const auto& p : procs)
        if (p.listening().contains(port)) {
            out.found = true;
            out.pid = p.pid;
            out.uid = p.uid.value_or(~0u);
            std::strncpy(out.name, p.name.c_str(), sizeof out.name - 1);
        }
    return out;
}

// The listeners as a process of `uid` sees them, read in a child that changed to that user.
std::optional<Seen> seenAs(uid_t uid, std::uint16_t port) {
    int fds[2];
    if (::pipe(fds) != 0) return std::nullopt;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        if (::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(2);
        const auto all = SocketTraffic::listeners();
        const Seen seen = all ? seenIn(*all, port) : Seen{};
        ::_exit(::write(fds[1], &seen, sizeof seen) == sizeof seen ? 0 : 3);
    }
    ::close(fds[1]);
    Seen seen;
    const bool read = child > 0 && ::read(fds[0], &seen, sizeof seen) == sizeof seen;
    ::close(fds[0]);
    if (child > 0) ::waitpid(child, nullptr, 0);
    return read ? std::optional(seen) : std::nullopt;
}

} // namespace

// Like `ss -ltn`: every listening socket of the machine, with its owner; the process where it can be
// read, else the owning account in its place.
TEST(SocketTrafficListenersAsRoot, otherUsersListenersWithTheirOwners) {
    if (::geteuid() != 0) GTEST_SKIP() << "changing user needs root";
    const sweeply::testing::ForeignListener daemonOwned(1); // the daemon account
    ASSERT_TRUE(daemonOwned.started());
    Fd own{Loopback::listen(1).fd};
    ASSERT_GE(own.fd, 0);

    // Root reads every process: the listener comes with its process and owner.
    const auto all = SocketTraffic::listeners();
    ASSERT_TRUE(all);
    const auto byRoot = seenIn(*all, daemonOwned.port());
    ASSERT_TRUE(byRoot.found);
    EXPECT_EQ(byRoot.pid, daemonOwned.pid());
    EXPECT_EQ(byRoot.uid, 1u);
    const auto mine = seenIn(*all, portOf(own.fd));
    EXPECT_EQ(mine.pid, ::getpid());
    EXPECT_EQ(mine.uid, 0u);
    for (const auto& p : *all) EXPECT_FALSE(p.listening().empty()) << p.name; // listeners only

    // Nobody cannot read the daemon's descriptors, yet sees its port, owned by the daemon account.
    const auto byNobody = seenAs(65534, daemonOwned.port());
    ASSERT_TRUE(byNobody);
    ASSERT_TRUE(byNobody->found);
    EXPECT_EQ(byNobody->pid, 0);
    EXPECT_EQ(byNobody->uid, 1u);
    EXPECT_STREQ(byNobody->name, "daemon");
}
