// The engine listens on loopback, which every user of the machine can reach: only the programs of the user
// who runs it are served, found by the owner of the connecting socket.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

#include "Harness.hpp"
#include "SocketOwner.hpp"

using namespace sweeply;
using namespace sweeply::test;

namespace {

sockaddr_storage v4(const char* address, std::uint16_t port) {
    sockaddr_storage s{};
    auto& a = reinterpret_cast<sockaddr_in&>(s);
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &a.sin_addr);
    return s;
}

sockaddr_storage v6(const char* address, std::uint16_t port) {
    sockaddr_storage s{};
    auto& a = reinterpret_cast<sockaddr_in6&>(s);
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(port);
    ::inet_pton(AF_INET6, address, &a.sin6_addr);
    return s;
}

std::string proxyGet(std::uint16_t origin) {
    const std::string host = "127.0.0.1:" + std::to_string(origin);
    return "GET http://" + host + "/hello HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
}

// The answer's first line as a client of `uid` gets it: the request is sent from a child process that
// runs as that user.
std::string firstLineAs(uid_t uid, std::uint16_t port, const std::string& request) {
    int out[2];
    if (::pipe(out) != 0) return "(no pipe)";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(out[0]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(2);
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        timeval limit{20, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) ::_exit(3);
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size())) ::_exit(4);
        char c;
        while (::recv(fd, &c, 1, 0) == 1 && c != '\r') (void)!::write(out[1], &c, 1);
        ::_exit(0);
    }
    ::close(out[1]);
    std::string line;
    char buf[256];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) line.append(buf, std::size_t(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "(client failed: " + std::to_string(status) + ")";
    return line;
}

} // namespace

// Where the kernel's socket diagnostics are missing, the connecting socket's owner comes from the TCP
// tables: the line whose own address is the client's and whose peer is the engine's, and a live one only.
TEST(ProxyEngineSocketTable, findsTheClientSocketsOwnerByBothAddresses) {
    const std::string tcp =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0100007F:238B 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 4001 1 0 "
        "100 0 0 10 0\n"
        "   1: 0100007F:B4C2 0100007F:238B 06 00000000:00000000 03:00000B3A 00000000     0        0 0 3 0\n"
        "   2: 0100007F:B4C4 0100007F:238B 01 00000000:00000000 00:00000000 00000000  1001        0 4003 1 0 "
        "20 4 30 10 -1\n"
        "   3: 0100007F:238B 0100007F:B4C6 01 00000000:00000000 00:00000000 00000000  1000        0 4004 1 0 "
        "20 4 30 10 -1\n"
        "   4: 0100007F:B4C6 0100007F:238B 01 00000000:00000000 00:00000000 00000000 65534        0 4005 1 0 "
        "20 4 30 10 -1";
    const std::string tcp6 = "  sl  local_address                         remote_address                     "
                             "   st tx_queue rx_queue tr "
                             "tm->when retrnsmt   uid  timeout inode\n"
                             "   0: 00000000000000000000000001000000:C001 "
                             "00000000000000000000000001000000:238B 01 00000000:00000000 "
                             "00:00000000 00000000  1002        0 6001 1 0 20 4 30 10 -1\n";
    using Found = std::optional<std::pair<uid_t, unsigned long>>;
    struct Case {
        const char* name;
        const std::string& table;
        sockaddr_storage client, engine;
        Found found;
    };
    const Case cases[] = {
        {"a live client", tcp, v4("127.0.0.1", 0xB4C4), v4("127.0.0.1", 0x238B), Found{{1001, 4003}}},
        {"the last line, without its line feed", tcp, v4("127.0.0.1", 0xB4C6), v4("127.0.0.1", 0x238B),
         Found{{65534, 4005}}},
        {"time-wait: no process holds it", tcp, v4("127.0.0.1", 0xB4C2), v4("127.0.0.1", 0x238B),
         std::nullopt},
        {"another port of the engine", tcp, v4("127.0.0.1", 0xB4C4), v4("127.0.0.1", 0x238C), std::nullopt},
        {"another client address", tcp, v4("127.0.0.2", 0xB4C4), v4("127.0.0.1", 0x238B), std::nullopt},
        {"IPv6", tcp6, v6("::1", 0xC001), v6("::1", 0x238B), Found{{1002, 6001}}},
        {"an empty table", "", v4("127.0.0.1", 0xB4C4), v4("127.0.0.1", 0x238B), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(proxy::socketInTable(c.table, c.client, c.engine), c.found) << c.name;
}

TEST(ProxyEngineOtherUsersAsRoot, anotherUsersRequestsAreRefusedAndCounted) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    constexpr uid_t nobody = 65534;
    TestServer server;
    EngineProcess e;
    const auto port = std::uint16_t(startEngine(e));
    ASSERT_GT(port, 0);
    const std::string origin = "127.0.0.1:" + std::to_string(server.port());
    const std::pair<const char*, std::string> requests[] = {
        {"a plain request", proxyGet(server.port())},
        {"a tunnel", "CONNECT " + origin + " HTTP/1.1\r\nHost: " + origin + "\r\n\r\n"},
    };
    for (const auto& [name, request] : requests)
        EXPECT_EQ(firstLineAs(nobody, port, request), "HTTP/1.1 403 Forbidden") << name;

    // The user's own programs are served as before, and only theirs reach the capture and the origin.
    RawClient own("127.0.0.1", port);
    own.send(proxyGet(server.port()));
    EXPECT_TRUE(
        own.readUntil([](const std::string& s) { return s.ends_with("hello"); }).starts_with("HTTP/1.1 200"));
    const auto request = e.waitFor(isRequest);
    ASSERT_TRUE(request);
    EXPECT_EQ(as<ProxyRequest>(*request)->url, "http://" + origin + "/hello");
    e.closeInput();
    EXPECT_EQ(e.wait(), 0);
    EXPECT_EQ(server.received().size(), 1u);
    int requestEvents = 0;
    for (const auto& line : e.seen)
        if (const auto ev = ProxyEvent::fromLine(line); ev && (isRequest(*ev) || as<ProxyTunnel>(*ev)))
            ++requestEvents;
    EXPECT_EQ(requestEvents, 1);

    // Counted in the log: the lines add up to every client refused.
    const auto log = e.stderrText();
    long refused = 0;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("refused ") && line.find(" with 403: ") != std::string::npos)
            refused += std::strtol(line.c_str() + 8, nullptr, 10);
    EXPECT_EQ(refused, 2) << log;
    EXPECT_NE(log.find("with 403: the client runs as another user (uid 65534)"), std::string::npos) << log;
}
