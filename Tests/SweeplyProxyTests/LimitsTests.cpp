// The engine at its edges: many clients, slow ones, a process limit, a machine full of descriptors, and
// origins that frame their answers wrongly or compress their WebSocket messages. All traffic stays on
// 127.0.0.0/8; every process acted on is one this file started.
#include <gtest/gtest.h>

#include <zlib.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Capture/FlowDetailTexts.hpp"
#include "Capture/FlowLog.hpp"
#include "Harness.hpp"
#include "Model/Format.hpp"

namespace sweeply::test {
namespace {

using Clock = std::chrono::steady_clock;

bool hasHeadEnd(const std::string& s) {
    return s.find("\r\n\r\n") != std::string::npos;
}

std::string proxyGet(std::uint16_t origin, const std::string& path = "/hello") {
    const std::string host = "127.0.0.1:" + std::to_string(origin);
    return "GET http://" + host + path + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
}

// A plain socket to the engine, for when a RawClient per connection is more than needed.
int connectTo(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void raiseOwnDescriptorLimit() {
    rlimit r{};
    ::getrlimit(RLIMIT_NOFILE, &r);
    r.rlim_cur = r.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &r);
}

// ---- the client's process ----

// Processes that hold as many descriptors as they may, the way a busy desktop's do, until killed.
class DescriptorHoarders {
  public:
    explicit DescriptorHoarders(int count) {
        for (int i = 0; i < count; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                rlimit r{};
                ::getrlimit(RLIMIT_NOFILE, &r);
                r.rlim_cur = r.rlim_max;
                ::setrlimit(RLIMIT_NOFILE, &r);
                const int null = ::open("/dev/null", O_RDONLY);
                for (int fd = 3; fd < int(std::min<rlim_t>(r.rlim_cur, 1 << 20)); ++fd)
                    if (fd != null) ::dup2(null, fd);
                for (;;) ::pause();
            }
            if (pid > 0) pids_.push_back(pid);
        }
        // Ready once each holds its descriptors.
        for (const pid_t pid : pids_) {
            const auto until = Clock::now() + 30s;
            while (Clock::now() < until && fdCount(pid) < 1000) std::this_thread::sleep_for(20ms);
        }
    }
    ~DescriptorHoarders() {
        for (const pid_t pid : pids_) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    static long fdCount(pid_t pid) {
        long n = 0;
        if (DIR* d = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
            while (::readdir(d)) ++n;
            ::closedir(d);
        }
        return n;
    }

  private:
    std::vector<pid_t> pids_;
};

// A process of its own (newer than the hoarders) that opens a CONNECT tunnel, writes how many
// microseconds the 200 took, and holds the tunnel until `release` closes.
struct TunnelClient {
    pid_t pid = -1;
    long micros = -1;
};

TunnelClient tunnelFromChild(std::uint16_t enginePort, const std::string& request, const int release[2]) {
    int report[2];
    if (::pipe(report) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(report[0]);
        ::close(release[1]);
        timespec a{}, b{};
        ::clock_gettime(CLOCK_MONOTONIC, &a);
        const int fd = connectTo(enginePort);
        long micros = -1;
        if (fd >= 0 && ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size())) {
            char buf[512];
            std::size_t have = 0;
            while (have < sizeof buf) {
                const auto n = ::recv(fd, buf + have, sizeof buf - have, 0);
                if (n <= 0) break;
                have += std::size_t(n);
                if (std::string_view(buf, have).find("\r\n\r\n") != std::string_view::npos) {
                    ::clock_gettime(CLOCK_MONOTONIC, &b);
                    if (std::string_view(buf, have).starts_with("HTTP/1.1 200"))
                        micros = (b.tv_sec - a.tv_sec) * 1'000'000 + (b.tv_nsec - a.tv_nsec) / 1000;
                    break;
                }
            }
        }
        (void)!::write(report[1], &micros, sizeof micros);
        char c;
        (void)!::read(release[0], &c, 1); // until the test has seen the tunnel's event
        ::_exit(0);
    }
    ::close(report[1]);
    TunnelClient out{pid, -1};
    if (pid > 0 && ::read(report[0], &out.micros, sizeof out.micros) != sizeof out.micros) out.micros = -1;
    ::close(report[0]);
    return out;
}

TEST(ProxyEngineOwner, connectIsAnsweredWithoutWaitingForTheClientsProcessYetTheEventNamesIt) {
    ScriptedServer origin([](int fd) {
        char buf[256];
        while (::recv(fd, buf, sizeof buf, 0) > 0) {
        }
    });
    EngineProcess e;
    const auto port = startEngine(e);
    // Some hundred thousand descriptors to walk before the client's own turns up.
    DescriptorHoarders hoarders(8);

    int release[2];
    ASSERT_EQ(::pipe(release), 0);
    const std::string authority = "127.0.0.1:" + std::to_string(origin.port());
    const std::string connect = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n";
    std::vector<TunnelClient> clients;
    for (int i = 0; i < 9; ++i) clients.push_back(tunnelFromChild(std::uint16_t(port), connect, release));
    std::vector<long> micros;
    for (const auto& c : clients) {
        ASSERT_GT(c.pid, 0);
        ASSERT_GE(c.micros, 0) << "no 200 for the CONNECT";
        micros.push_back(c.micros);
    }
    std::sort(micros.begin(), micros.end());
    // The median, so that one client slowed by a busy machine does not decide.
    EXPECT_LT(micros[micros.size() / 2], 100'000) << "CONNECT answered only after a walk over every process";

    // Each tunnel's event still names the process that opened it.
    std::vector<std::int32_t> named;
    for (std::size_t i = 0; i < clients.size(); ++i) {
        const auto ev = e.waitFor([](const ProxyEvent& ev) { return as<ProxyTunnel>(ev) != nullptr; }, 30s);
        ASSERT_TRUE(ev);
        named.push_back(as<ProxyTunnel>(*ev)->pid.value_or(-1));
        // The kernel keeps 15 bytes of the name; the rest comes from the executable.
        EXPECT_EQ(as<ProxyTunnel>(*ev)->process, "SweeplyProxyTests");
    }
    ::close(release[1]);
    ::close(release[0]);
    for (const auto& c : clients) {
        ::waitpid(c.pid, nullptr, 0);
        EXPECT_NE(std::find(named.begin(), named.end(), c.pid), named.end()) << c.pid;
    }
}

TEST(ProxyEngineOwner, theClientHasItsAnswerWhileItsProcessIsLookedForAndTheEventsFollowInOrder) {
    // The search over every process is held at its first process while the gate file exists; this test's
    // own process, the client, is an old one that only that search finds.
    TempDir dir;
    const std::string gate = dir / "gate";
    std::ofstream(gate).close();
    TestServer server;
    EngineProcess e({"SWEEPLY_PROXY_OWNER_GATE=" + gate});
    const auto port = startEngine(e);
    RawClient client("127.0.0.1", std::uint16_t(port));
    client.send(proxyGet(server.port()));
    const auto answer = client.readUntil([](const std::string& s) { return s.ends_with("hello"); }, 3s);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200") && answer.ends_with("hello")) << answer;

    std::filesystem::remove(gate);
    std::vector<ProxyEvent> traffic;
    while (traffic.size() < 2)
        if (const auto ev = e.waitFor([](const ProxyEvent& ev) { return isRequest(ev) || isResponse(ev); }))
            traffic.push_back(*ev);
        else
            break;
    ASSERT_EQ(traffic.size(), 2u);
    ASSERT_TRUE(isRequest(traffic[0])) << "the response's event came before its request's";
    EXPECT_EQ(as<ProxyRequest>(traffic[0])->pid, std::int32_t(::getpid()));
    EXPECT_EQ(as<ProxyResponse>(traffic[1])->id, as<ProxyRequest>(traffic[0])->id);
}

// ---- clients at the limits ----

TEST(ProxyEngineLimits, aClientNoThreadCanServeGets503AndTheEngineGoesOn) {
    if (::geteuid() == 0) GTEST_SKIP() << "a process limit does not bind root; run as an unprivileged account";
    TestServer server;
    EngineProcess e;
    const auto port = startEngine(e);
    // No new thread for this user from now on.
    rlimit old{};
    ASSERT_EQ(::prlimit(e.pid(), RLIMIT_NPROC, nullptr, &old), 0);
    const rlimit none{0, old.rlim_max};
    ASSERT_EQ(::prlimit(e.pid(), RLIMIT_NPROC, &none, nullptr), 0);
    {
        RawClient refused("127.0.0.1", std::uint16_t(port));
        refused.send(proxyGet(server.port()));
        const auto answer = refused.readUntil(hasHeadEnd);
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 503")) << answer;
    }
    EXPECT_FALSE(e.wait(200ms)) << "the engine ended";
    ASSERT_EQ(::prlimit(e.pid(), RLIMIT_NPROC, &old, nullptr), 0);

    RawClient served("127.0.0.1", std::uint16_t(port));
    served.send(proxyGet(server.port()));
    const auto answer = served.readUntil([](const std::string& s) { return s.ends_with("hello"); });
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
    EXPECT_TRUE(e.waitFor(isResponse));
    e.closeInput();
    EXPECT_EQ(e.wait(), 0);
    EXPECT_NE(e.stderrText().find("refused 1 client with 503: no thread"), std::string::npos) << e.stderrText();
}

TEST(ProxyEngineLimits, slowClientsAreCutAtTheHeadDeadlineWhileOthersAreServed) {
    raiseOwnDescriptorLimit();
    TestServer server;
    EngineProcess e({"SWEEPLY_PROXY_HEAD_MS=3000"});
    const auto port = startEngine(e);
    // More clients than the engine once held at all, each one byte into its request head and no further.
    std::vector<int> slow;
    for (int i = 0; i < 1100; ++i) {
        const int fd = connectTo(std::uint16_t(port));
        ASSERT_GE(fd, 0) << "client " << i << ": " << std::strerror(errno);
        ASSERT_EQ(::send(fd, "G", 1, MSG_NOSIGNAL), 1);
        slow.push_back(fd);
    }
    RawClient fast("127.0.0.1", std::uint16_t(port));
    fast.send(proxyGet(server.port()));
    const auto answer = fast.readUntil([](const std::string& s) { return s.ends_with("hello"); }, 30s);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;

    // Each slow one is told 408 and closed, however many more bytes it could still trickle in.
    int timedOut = 0;
    const auto until = Clock::now() + 60s;
    for (const int fd : slow) {
        std::string got;
        char buf[512];
        while (Clock::now() < until) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 1000) <= 0) continue;
            const auto n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            got.append(buf, std::size_t(n));
        }
        timedOut += got.starts_with("HTTP/1.1 408");
        ::close(fd);
    }
    EXPECT_EQ(timedOut, 1100);
}

TEST(ProxyEngineLimits, pastTheClientLimitA503AndALogLineThenRoomAgain) {
    TestServer server;
    EngineProcess e({"SWEEPLY_PROXY_MAX_CLIENTS=3"});
    const auto port = startEngine(e);
    std::vector<std::unique_ptr<RawClient>> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(std::make_unique<RawClient>("127.0.0.1", std::uint16_t(port)));
        // Served, and so counted, before the next one comes.
        held.back()->send(proxyGet(server.port()));
        held.back()->readUntil([](const std::string& s) { return s.ends_with("hello"); });
    }
    RawClient extra("127.0.0.1", std::uint16_t(port));
    extra.send(proxyGet(server.port()));
    const auto refused = extra.readUntil(hasHeadEnd);
    EXPECT_TRUE(refused.starts_with("HTTP/1.1 503")) << refused;

    held.pop_back();
    bool servedAgain = false;
    for (const auto until = Clock::now() + 20s; !servedAgain && Clock::now() < until;) {
        RawClient next("127.0.0.1", std::uint16_t(port));
        next.send(proxyGet(server.port()));
        servedAgain = next.readUntil([](const std::string& s) { return s.ends_with("hello"); }).starts_with("HTTP/1.1 200");
        if (!servedAgain) std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(servedAgain);
    e.closeInput();
    EXPECT_EQ(e.wait(), 0);
    EXPECT_NE(e.stderrText().find("with 503: the limit of 3 clients at once is reached"), std::string::npos)
        << e.stderrText();
}

// The log's lines add up to every 503 sent: those refused within a second of the last line are written
// once refusals stop, while the engine runs on (and a spell shorter than a second is counted too).
TEST(ProxyEngineLimits, theLogCountsEveryRefusedClientOnceRefusalsStop) {
    TestServer server;
    EngineProcess e({"SWEEPLY_PROXY_MAX_CLIENTS=1"});
    const auto port = startEngine(e);
    RawClient held("127.0.0.1", std::uint16_t(port));
    held.send(proxyGet(server.port()));
    held.readUntil([](const std::string& s) { return s.ends_with("hello"); });
    const auto logged = [&e] {
        const std::string text = e.stderrText();
        long sum = 0;
        for (auto at = text.find("refused "); at != std::string::npos; at = text.find("refused ", at + 1))
            sum += std::strtol(text.c_str() + at + 8, nullptr, 10);
        return sum;
    };
    struct Spell {
        const char* name;
        int clients;
    };
    long sent = 0;
    for (const Spell spell : {Spell{"a burst", 40}, Spell{"a single one", 1}, Spell{"another burst", 25}}) {
        for (int i = 0; i < spell.clients; ++i) {
            RawClient extra("127.0.0.1", std::uint16_t(port));
            extra.send(proxyGet(server.port()));
            ASSERT_TRUE(extra.readUntil(hasHeadEnd).starts_with("HTTP/1.1 503")) << spell.name;
        }
        sent += spell.clients;
        const auto until = Clock::now() + 20s;
        while (logged() < sent && Clock::now() < until) std::this_thread::sleep_for(50ms);
        EXPECT_EQ(logged(), sent) << spell.name << "\n" << e.stderrText();
    }
    e.closeInput();
    EXPECT_EQ(e.wait(), 0);
    EXPECT_EQ(logged(), sent) << e.stderrText();
}

// ---- origins that frame their answers wrongly ----

TEST(ProxyEngineOriginFraming, lengthBesideChunkedIsDroppedAndABadChunkBeforeAnyByteIs502) {
    struct Case {
        const char* name;
        std::string answer;      // what the origin sends after the head
        const char* clientSees; // how the answer the client gets begins
        bool lengthInHead;      // whether that answer's head has a Content-Length
    };
    const std::vector<Case> cases = {
        {"both lengths", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
         "HTTP/1.1 200", false},
        {"only a length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", "HTTP/1.1 200", true},
        {"a chunk size that is not hex", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n0\r\n\r\n",
         "HTTP/1.1 502", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer origin([&](int fd) {
            while (!readHeadFrom(fd).empty()) sendAll(fd, c.answer);
        });
        EngineProcess e;
        const auto port = startEngine(e);
        RawClient client("127.0.0.1", std::uint16_t(port));
        // Twice on one connection: what the client reads must end where the engine thinks it ends.
        for (int round = 0; round < 2; ++round) {
            client.send(proxyGet(origin.port()));
            const auto got = client.readUntil([](const std::string& s) {
                const auto end = s.find("\r\n\r\n");
                return end != std::string::npos &&
                       (s.ends_with("0\r\n\r\n") || s.ends_with("hello") || s.ends_with("\n"));
            });
            EXPECT_TRUE(got.starts_with(c.clientSees)) << got;
            const auto head = got.substr(0, got.find("\r\n\r\n"));
            EXPECT_EQ(head.find("Content-Length") != std::string::npos, c.lengthInHead) << head;
            if (got.starts_with("HTTP/1.1 502")) break; // the engine closes after it
        }
    }
}

// ---- compressed WebSocket messages ----

// Raw deflate with the sync flush's tail left off, as permessage-deflate sends a message; one stream
// across calls, as a sender that keeps its window does.
class Deflater {
  public:
    Deflater() { deflateInit2(&z_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY); }
    ~Deflater() { deflateEnd(&z_); }
    std::string message(const std::string& text) {
        std::string out(text.size() + 64, '\0');
        z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
        z_.avail_in = unsigned(text.size());
        z_.next_out = reinterpret_cast<Bytef*>(out.data());
        z_.avail_out = unsigned(out.size());
        deflate(&z_, Z_SYNC_FLUSH);
        out.resize(out.size() - z_.avail_out);
        return out.substr(0, out.size() - 4); // 00 00 ff ff
    }
    // A message that ends the deflate stream, its last block marked final, with the padding byte that lets
    // it be read as any other; the sender then goes on with a new stream on the same window, `history`
    // being all it has sent, this message included.
    std::string ending(const std::string& text, const std::string& history) {
        std::string out(text.size() + 64, '\0');
        z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
        z_.avail_in = unsigned(text.size());
        z_.next_out = reinterpret_cast<Bytef*>(out.data());
        z_.avail_out = unsigned(out.size());
        deflate(&z_, Z_FINISH);
        out.resize(out.size() - z_.avail_out);
        deflateReset(&z_);
        const std::size_t window = std::min<std::size_t>(history.size(), 32768);
        deflateSetDictionary(&z_, reinterpret_cast<const Bytef*>(history.data() + history.size() - window),
                             unsigned(window));
        return out + '\0';
    }
    // A message of `n` zero bytes, without ever holding them: a thousandfold smaller on the wire.
    std::string zeros(std::size_t n) {
        static const std::string block(1 << 20, '\0');
        std::string out;
        char buf[1 << 16];
        do {
            const std::size_t in = std::min(n, block.size());
            n -= in;
            z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(block.data()));
            z_.avail_in = unsigned(in);
            do {
                z_.next_out = reinterpret_cast<Bytef*>(buf);
                z_.avail_out = sizeof buf;
                deflate(&z_, n ? Z_NO_FLUSH : Z_SYNC_FLUSH);
                out.append(buf, sizeof buf - z_.avail_out);
            } while (z_.avail_out == 0);
        } while (n);
        return out.substr(0, out.size() - 4);
    }

  private:
    z_stream z_{};
};

// A server frame (unmasked), with the first reserved bit set when `deflated`; text unless told, and the
// message's last unless told.
std::string serverFrame(const std::string& payload, bool deflated, int opcode = 1, bool fin = true) {
    std::string f;
    f += char((fin ? 0x80 : 0) | opcode | (deflated ? 0x40 : 0));
    if (payload.size() < 126) {
        f += char(payload.size());
    } else if (payload.size() < 65536) {
        f += char(126);
        f += char(payload.size() >> 8);
        f += char(payload.size() & 0xff);
    } else {
        f += char(127);
        for (int shift = 56; shift >= 0; shift -= 8) f += char((std::uint64_t(payload.size()) >> shift) & 0xff);
    }
    return f + payload;
}

// An origin that agrees on permessage-deflate and then sends `frames`.
ScriptedServer deflatingOrigin(const std::string& frames) {
    return ScriptedServer([frames](int fd) {
        if (readHeadFrom(fd).empty()) return;
        sendAll(fd, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                    "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"
                    "Sec-WebSocket-Extensions: permessage-deflate\r\n\r\n");
        sendAll(fd, frames);
        char buf[256];
        while (::recv(fd, buf, sizeof buf, 0) > 0) {
        }
    });
}

std::string upgradeThroughProxy(std::uint16_t origin, bool deflate = true) {
    const std::string host = "127.0.0.1:" + std::to_string(origin);
    return "GET http://" + host + "/ws HTTP/1.1\r\nHost: " + host +
           "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
           "Sec-WebSocket-Version: 13\r\n" +
           (deflate ? "Sec-WebSocket-Extensions: permessage-deflate\r\n" : "") + "\r\n";
}

// What the client reads through the upgrade until every frame the origin sent has come.
std::string readUpgradeAndFrames(RawClient& client, const std::string& frames) {
    return client.readUntil(
        [&](const std::string& s) {
            const auto end = s.find("\r\n\r\n");
            return end != std::string::npos && s.size() - end - 4 >= frames.size();
        },
        60s);
}

// The client upgrades through the engine to `origin`, which agrees on deflate, and gets every frame it
// sent as sent.
void upgradeAndRelay(RawClient& client, std::uint16_t origin, const std::string& frames) {
    client.send(upgradeThroughProxy(origin));
    const auto got = readUpgradeAndFrames(client, frames);
    ASSERT_TRUE(got.starts_with("HTTP/1.1 101")) << got.substr(0, 200);
    EXPECT_TRUE(got.ends_with(frames)) << "the client gets every frame as sent";
}

TEST(ProxyEngineWebSocket, deflatedMessagesAreRecordedInflatedAndMarked) {
    const std::string first = "hello hello hello hello, compressed";
    const std::string second = "hello hello again, on the same window";
    const std::string plain = "not compressed";
    Deflater fromServer;
    const std::string frames = serverFrame(fromServer.message(first), true) +
                               serverFrame(fromServer.message(second), true) + serverFrame(plain, false);
    ScriptedServer origin([&](int fd) {
        if (readHeadFrom(fd).empty()) return;
        sendAll(fd, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                    "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"
                    "Sec-WebSocket-Extensions: permessage-deflate; server_no_context_takeover\r\n\r\n");
        sendAll(fd, frames);
        char buf[256];
        while (::recv(fd, buf, sizeof buf, 0) > 0) {
        }
    });
    EngineProcess e;
    const auto port = startEngine(e);
    RawClient client("127.0.0.1", std::uint16_t(port));
    const std::string host = "127.0.0.1:" + std::to_string(origin.port());
    client.send("GET http://" + host + "/ws HTTP/1.1\r\nHost: " + host +
                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Extensions: permessage-deflate\r\n\r\n");
    const auto got = client.readUntil([&](const std::string& s) { return s.ends_with(plain); });
    ASSERT_TRUE(got.starts_with("HTTP/1.1 101")) << got;
    // The client's own message, deflated and masked.
    Deflater fromClient;
    std::string out = fromClient.message("from the client, from the client");
    std::string frame = wsClientFrame(1, out);
    frame[0] = char(frame[0] | 0x40);
    client.send(frame);

    struct Want {
        bool outgoing;
        std::string text;
        bool compressed;
    };
    for (const Want& w : {Want{false, first, true}, Want{false, second, true}, Want{false, plain, false},
                          Want{true, "from the client, from the client", true}}) {
        SCOPED_TRACE(w.text);
        const auto ev = e.waitFor([&](const ProxyEvent& ev) {
            const auto* m = as<ProxyWSMessage>(ev);
            return m && m->outgoing == w.outgoing;
        });
        ASSERT_TRUE(ev);
        const auto& m = *as<ProxyWSMessage>(*ev);
        EXPECT_EQ(std::string(bytesView(m.data)), w.text);
        EXPECT_EQ(m.length, std::int64_t(w.text.size()));
        EXPECT_EQ(m.opcode, "text");
        EXPECT_EQ(m.compressed, w.compressed);
    }
}

// A message sent with the compressed bit that does not inflate is counted as it came, and the messages
// after it inflate on the window as their sender kept it.
TEST(ProxyEngineWebSocket, aMessageThatDoesNotInflateIsCountedAsItCameAndTheNextOnesInflate) {
    const std::string first = "hello hello hello hello, on one window";
    const std::string later = "and later: hello hello hello hello, on one window";
    Deflater fromServer;
    struct Sent {
        std::string payload;
        std::string text; // what the message inflates to; empty for one that does not
    };
    const std::vector<Sent> sent = {
        {fromServer.message(first), first},
        // An invalid block type at once.
        {std::string("\xff\xfe\x13\x37 random", 10), ""},
        // Plain text with the bit set by a sender's slip: a stored block whose lengths do not match.
        {"hello plain text", ""},
        // Another stream's message that inflates and then is not deflate (a stored block of lengths 0 and
        // 0): what came out must leave the window again, or the next messages' references land in it.
        {Deflater().message("garbage garbage garbage") + std::string(4, '\0'), ""},
        {fromServer.message(first), first}, // only back-references into the first message
        {fromServer.message(later), later},
    };
    std::string frames;
    for (const auto& m : sent) frames += serverFrame(m.payload, true);
    const auto origin = deflatingOrigin(frames);
    EngineProcess e;
    const auto port = startEngine(e);
    RawClient client("127.0.0.1", std::uint16_t(port));
    ASSERT_NO_FATAL_FAILURE(upgradeAndRelay(client, origin.port(), frames));
    for (std::size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE("message " + std::to_string(i));
        const auto ev = e.waitFor([](const ProxyEvent& ev) { return as<ProxyWSMessage>(ev) != nullptr; });
        ASSERT_TRUE(ev);
        const auto& m = *as<ProxyWSMessage>(*ev);
        EXPECT_TRUE(m.compressed);
        EXPECT_EQ(m.opcode, "text");
        if (sent[i].text.empty()) {
            EXPECT_EQ(m.length, std::int64_t(sent[i].payload.size()));
            EXPECT_EQ(m.compressedLength, m.length);
            EXPECT_TRUE(m.data.empty());
        } else {
            EXPECT_EQ(std::string(bytesView(m.data)), sent[i].text);
            EXPECT_EQ(m.length, std::int64_t(sent[i].text.size()));
            EXPECT_EQ(m.compressedLength, 0);
        }
    }
}

// Chat messages as JSON of 100-300 bytes, their words from a vocabulary of made-up ones, so that a
// message refers back near and far into the window; each may begin its text with `quote`.
std::vector<std::string> chatMessages(std::size_t count, unsigned seed, const std::string& quote = "") {
    static const std::vector<std::string> words = [] {
        std::mt19937 random(5);
        std::vector<std::string> v(2000);
        for (auto& w : v)
            for (std::size_t i = 0, n = 4 + random() % 6; i < n; ++i) w += char('a' + random() % 26);
        return v;
    }();
    static const char* const users[] = {"alice", "bob", "carol", "dave", "erin"};
    std::mt19937 random(seed);
    std::vector<std::string> out;
    for (std::size_t i = 0; i < count; ++i) {
        std::string m = R"({"id":)" + std::to_string(1000 + i) + R"(,"room":"general","user":")" +
                        users[random() % 5] + R"(","text":")" + quote;
        const std::size_t length = 100 + random() % 200;
        while (m.size() + 2 < length) m += words[random() % words.size()] + ' ';
        m.resize(length - 2);
        out.push_back(m + "\"}");
    }
    return out;
}

// After a message that does not inflate, each later message on the window is told as it was sent, or
// counted as it came over the wire: never with other data, however full the window was. A message that
// ends its deflate stream keeps the window for the next ones, as the sender's is kept.
TEST(ProxyEngineWebSocket, afterABadMessageOnAFullWindowLaterMessagesAreTheSentData) {
    const auto before = chatMessages(400, 1); // the window is full long before the message in question
    std::string history;
    for (const auto& m : before) history += m;
    const std::string ends = chatMessages(1, 9).front();
    struct Case {
        const char* name;
        std::function<std::string(Deflater&)> payload;
        std::string text; // what the message inflates to; empty for one that does not
    };
    const Case cases[] = {
        // Another stream's 2,000 bytes, then a stored block whose lengths do not match.
        {"gives out 2,000 bytes before its error",
         [](Deflater&) {
             const std::string text = chatMessages(1, 7).front() + std::string(1800, 'z');
             return Deflater().message(text) + std::string(4, '\0');
         },
         ""},
        // An empty final block that ends the deflate stream, then bytes that are not deflate.
        {"ends a deflate stream, then is not deflate",
         [](Deflater&) { return std::string("\x03\x00\x07", 3) + std::string(100, 'q'); }, ""},
        {"ends the sender's deflate stream", [&](Deflater& d) { return d.ending(ends, history + ends); },
         ends},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Deflater fromServer;
        std::string frames;
        for (const auto& m : before) frames += serverFrame(fromServer.message(m), true);
        const std::string middle = c.payload(fromServer);
        frames += serverFrame(middle, true);
        // The first later messages quote the window's oldest part, which the middle one's output pushed out.
        auto after = chatMessages(3, 2, history.substr(history.size() - 32768 + 500, 40));
        for (auto& m : chatMessages(400, 3)) after.push_back(m);
        std::vector<std::string> afterWire;
        for (const auto& m : after) {
            afterWire.push_back(fromServer.message(m));
            frames += serverFrame(afterWire.back(), true);
        }
        const auto origin = deflatingOrigin(frames);
        EngineProcess e;
        const auto port = startEngine(e);
        RawClient client("127.0.0.1", std::uint16_t(port));
        ASSERT_NO_FATAL_FAILURE(upgradeAndRelay(client, origin.port(), frames));
        const auto next = [&] {
            const auto ev = e.waitFor([](const ProxyEvent& ev) { return as<ProxyWSMessage>(ev) != nullptr; });
            return ev ? std::optional(*as<ProxyWSMessage>(*ev)) : std::nullopt;
        };
        for (std::size_t i = 0; i < before.size(); ++i) {
            const auto m = next();
            ASSERT_TRUE(m) << i;
            ASSERT_EQ(std::string(bytesView(m->data)), before[i]) << i;
        }
        const auto m = next();
        ASSERT_TRUE(m);
        if (c.text.empty()) {
            EXPECT_TRUE(m->data.empty());
            EXPECT_EQ(m->length, std::int64_t(middle.size()));
            EXPECT_EQ(m->compressedLength, m->length);
        } else {
            EXPECT_EQ(std::string(bytesView(m->data)), c.text);
            EXPECT_EQ(m->compressedLength, 0);
        }
        std::size_t told = 0, wrong = 0;
        for (std::size_t i = 0; i < after.size(); ++i) {
            const auto m = next();
            ASSERT_TRUE(m) << i;
            if (m->compressedLength == 0 && std::string(bytesView(m->data)) == after[i]) {
                ++told;
            } else if (!(m->data.empty() && m->length == std::int64_t(afterWire[i].size()) &&
                         m->compressedLength == m->length)) {
                ++wrong;
            }
        }
        EXPECT_EQ(wrong, 0u) << "later messages told with data that was not sent";
        // The window is as the sender kept it, so none had to be given up on.
        EXPECT_EQ(told, after.size());
    }
}

// A side that ends a WebSocket, after its close frame or without one, ends it for the other side at once:
// the other gets the end, and its connection is closed even while it would hold it open itself, not when
// the relay's idle limit of a minute runs out.
TEST(ProxyEngineWebSocket, aSidesCloseReachesTheOtherAtOnce) {
    const std::string originClose("\x88\x02\x03\xe8", 4); // 1000, unmasked as an origin sends it
    const std::string clientClose = wsClientFrame(8, "\x03\xe8");
    struct Case {
        const char* name;
        bool originEnds; // else the client does
        bool withFrame;  // after its close frame
    };
    const Case cases[] = {
        {"origin: close frame, then the end", true, true},
        {"origin: the end without a close frame", true, false},
        {"client: close frame, then the end", false, true},
        {"client: the end without a close frame", false, false},
    };
    constexpr auto bound = 5s;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> originSawEnd = false, release = false;
        ScriptedServer origin([&](int fd) {
            if (readHeadFrom(fd).empty()) return;
            sendAll(fd, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                        "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n");
            if (c.originEnds) {
                if (c.withFrame) sendAll(fd, originClose);
                return; // the socket is closed
            }
            // Answers a close frame, reads to the end, and then holds its socket open.
            std::string got;
            char buf[256];
            for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) {
                got.append(buf, std::size_t(n));
                if (got == clientClose) sendAll(fd, originClose);
            }
            originSawEnd = true;
            const auto until = Clock::now() + 2 * bound;
            while (!release && Clock::now() < until) std::this_thread::sleep_for(20ms);
        });
        EngineProcess e;
        const auto port = startEngine(e);
        RawClient client("127.0.0.1", std::uint16_t(port));
        client.send(upgradeThroughProxy(origin.port(), false));
        auto got =
            client.readUntil([](const std::string& s) { return s.find("\r\n\r\n") != std::string::npos; });
        ASSERT_TRUE(got.starts_with("HTTP/1.1 101")) << got;
        ASSERT_TRUE(holdsPeerOf(e.pid(), client.fd()));
        const auto start = Clock::now();
        if (c.originEnds) {
            // The client reads the close frame and the end, answers, and holds its socket open.
            got += client.readUntil([](const std::string&) { return false; }, bound);
            EXPECT_TRUE(client.closed()) << "the client did not get the end";
            EXPECT_EQ(got.substr(got.find("\r\n\r\n") + 4), c.withFrame ? originClose : "");
            client.send(clientClose);
        } else {
            if (c.withFrame) client.send(clientClose);
            ::shutdown(client.fd(), SHUT_WR);
            while (!originSawEnd && Clock::now() - start < bound) std::this_thread::sleep_for(20ms);
            EXPECT_TRUE(originSawEnd) << "the origin did not get the end";
        }
        while (holdsPeerOf(e.pid(), client.fd()) && Clock::now() - start < bound)
            std::this_thread::sleep_for(20ms);
        EXPECT_FALSE(holdsPeerOf(e.pid(), client.fd())) << "the engine still holds the connection";
        release = true;
    }
}

TEST(ProxyEngineWebSocket, messagesThatInflateHugelyAreKeptCutAndTheAppsLogStaysBounded) {
    // Each message some twenty kilobytes on the wire and 20 MB inflated, as a hostile origin sends them.
    constexpr std::int64_t inflated = 20'000'000;
    constexpr std::size_t kept = 1024 * 1024;            // what a message's event carries at most
    constexpr std::int64_t budget = 64 * 1024 * 1024;    // what a connection may inflate: the engine's default
    constexpr int count = 6, whole = budget / inflated; // three inflated whole, the fourth until the budget ends
    const std::string bomb = Deflater().message(std::string(std::size_t(inflated), 'a'));
    ASSERT_LT(bomb.size(), 100'000u);
    std::string frames;
    for (int i = 0; i < count; ++i) frames += serverFrame(bomb, true); // a fresh stream needs no window
    const auto origin = deflatingOrigin(frames);
    EngineProcess e;
    const auto port = startEngine(e);
    RawClient client("127.0.0.1", std::uint16_t(port));
    ASSERT_NO_FATAL_FAILURE(upgradeAndRelay(client, origin.port(), frames));

    // The events, fed to the app's flow log as the app does, with a cap of two messages' data.
    FlowLog log(100, 2 * kept);
    const auto request = e.waitFor(isRequest);
    const auto response = e.waitFor(isResponse);
    ASSERT_TRUE(request && response);
    log.apply({*request, *response});
    const auto id = *log.flowID(*request);
    ASSERT_EQ(log.byID().at(id).kind, Flow::Kind::websocket);
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE("message " + std::to_string(i));
        const auto ev = e.waitFor([](const ProxyEvent& ev) { return as<ProxyWSMessage>(ev) != nullptr; }, 60s);
        ASSERT_TRUE(ev);
        const auto& m = *as<ProxyWSMessage>(*ev);
        EXPECT_TRUE(m.compressed);
        if (i < whole) {
            EXPECT_EQ(m.length, inflated); // the whole message is counted
            EXPECT_EQ(m.compressedLength, 0);
        } else if (i == whole) {
            // Inflated up to the budget's end; the rest counted as it came.
            EXPECT_EQ(m.length - m.compressedLength, budget - whole * inflated);
            EXPECT_GT(m.compressedLength, 0);
            EXPECT_LT(m.compressedLength, std::int64_t(bomb.size()));
        } else {
            EXPECT_EQ(m.length, std::int64_t(bomb.size())); // nothing inflated past the budget
            EXPECT_EQ(m.compressedLength, m.length);
        }
        EXPECT_EQ(m.data.size(), i <= whole ? kept : 0u);
        EXPECT_EQ(std::count(m.data.begin(), m.data.end(), 'a'), std::ptrdiff_t(m.data.size()));
        // The line carries no more than what is kept of the message, as base64.
        ASSERT_FALSE(e.seen.empty());
        EXPECT_LT(e.seen.back().size(), m.data.size() / 3 * 4 + 1024);
        log.apply(*ev);
        EXPECT_LE(log.bodyBytes(), log.maxBodyBytes());
        const auto& held = log.byID().at(id).messages;
        // The cut is said: the first message's row while the log holds it, every row once it could not.
        if (i == 1) EXPECT_EQ(FlowDetailText::messageCut(held.front()), "Showing the first 1 MB of 20 MB.");
    }
    const auto& flow = log.byID().at(id);
    EXPECT_TRUE(flow.bodiesDropped);
    for (int i = 0; i < whole; ++i)
        EXPECT_EQ(FlowDetailText::messageCut(flow.messages[std::size_t(i)]), "Not kept: 20 MB.");
    const auto past = FlowDetailText::messageCut(flow.messages.back());
    EXPECT_EQ(past, "Not kept: " + Format::bytes(bomb.size()) + " compressed.");
}

// An origin past the connection's budget: nothing more is inflated, however much its messages would
// inflate to; they are counted as they come over the wire, and the client still gets every byte.
TEST(ProxyEngineWebSocket, pastTheBudgetNothingIsInflatedAndMessagesCountAsTheyCame) {
    constexpr std::size_t flowBytes = 8 * 1024 * 1024, events = 8, kept = 1024 * 1024;
    constexpr std::size_t small = 1'000'000, huge = 200'000'000;
    constexpr int later = 30;
    // One window across the messages, as a sender that keeps it: a whole one, one of 200 MB in four
    // frames that reaches the budget, then many past it.
    Deflater fromServer;
    std::vector<std::int64_t> wire; // each message's payload on the wire
    std::string frames;
    const std::string first = fromServer.zeros(small);
    frames += serverFrame(first, true);
    wire.push_back(std::int64_t(first.size()));
    const std::string big = fromServer.zeros(huge);
    const std::size_t quarter = big.size() / 4;
    for (int i = 0; i < 4; ++i) {
        const auto part = big.substr(i * quarter, i == 3 ? std::string::npos : quarter);
        frames += serverFrame(part, i == 0, i == 0 ? 1 : 0, i == 3);
    }
    wire.push_back(std::int64_t(big.size()));
    for (int i = 0; i < later; ++i) {
        const std::string m = fromServer.zeros(small);
        frames += serverFrame(m, true);
        wire.push_back(std::int64_t(m.size()));
    }
    ASSERT_LT(frames.size(), 1'000'000u);
    const auto origin = deflatingOrigin(frames);
    EngineProcess e({"SWEEPLY_PROXY_WS_FLOW_BYTES=" + std::to_string(flowBytes),
                     "SWEEPLY_PROXY_WS_FLOW_EVENTS=" + std::to_string(events), "SWEEPLY_PROXY_WS_TELL_INFLATED=1"});
    const auto port = startEngine(e);
    RawClient client("127.0.0.1", std::uint16_t(port));
    ASSERT_NO_FATAL_FAILURE(upgradeAndRelay(client, origin.port(), frames));
    // The client's own deflated message, past the budget too; then it leaves.
    const std::string out = Deflater().zeros(small);
    std::string clientFrame = wsClientFrame(2, out);
    clientFrame[0] = char(clientFrame[0] | 0x40);
    client.send(clientFrame);
    ::shutdown(client.fd(), SHUT_WR);

    FlowLog log(100, 500'000'000);
    const auto request = e.waitFor(isRequest);
    const auto response = e.waitFor(isResponse);
    ASSERT_TRUE(request && response);
    log.apply({*request, *response});
    const auto id = *log.flowID(*request);
    std::vector<ProxyWSMessage> in; // the server's messages with an event of their own
    std::int64_t told = 0, tallied = 0, talliedLength = 0, talliedCompressed = 0, outTold = 0, outLength = 0;
    const std::int64_t total = std::int64_t(wire.size());
    while (told < total || outTold < 1) {
        const auto ev = e.waitFor([](const ProxyEvent& ev) { return as<ProxyWSMessage>(ev) != nullptr; }, 30s);
        ASSERT_TRUE(ev) << told << " of " << total << " messages told";
        const auto& m = *as<ProxyWSMessage>(*ev);
        log.apply(*ev);
        if (m.outgoing) {
            outTold += std::max<std::int64_t>(m.omitted, 1);
            outLength += m.length;
            EXPECT_EQ(m.compressedLength, m.length) << "the client's message is counted as it came";
        } else if (m.omitted > 0) {
            told += m.omitted;
            tallied += m.omitted;
            talliedLength += m.length;
            talliedCompressed += m.compressedLength;
        } else {
            ++told;
            in.push_back(m);
        }
    }
    EXPECT_EQ(told, total);
    EXPECT_EQ(outTold, 1);
    EXPECT_EQ(outLength, std::int64_t(out.size()));

    // Events stay within the budget; the first message is whole, the big one inflated to the budget's end.
    ASSERT_EQ(in.size(), events);
    EXPECT_EQ(in[0].length, std::int64_t(small));
    EXPECT_EQ(in[0].compressedLength, 0);
    EXPECT_EQ(in[0].data.size(), small);
    EXPECT_EQ(in[1].length - in[1].compressedLength, std::int64_t(flowBytes - small));
    EXPECT_GT(in[1].compressedLength, 0);
    EXPECT_LT(in[1].compressedLength, wire[1]);
    EXPECT_EQ(in[1].data.size(), kept);
    for (std::size_t i = 2; i < in.size(); ++i) {
        SCOPED_TRACE("message " + std::to_string(i));
        EXPECT_EQ(in[i].length, wire[i]);
        EXPECT_EQ(in[i].compressedLength, wire[i]);
        EXPECT_TRUE(in[i].data.empty());
        EXPECT_TRUE(in[i].compressed);
    }
    // The tallies count every later message with its length on the wire, and say so.
    std::int64_t laterWire = 0;
    for (std::size_t i = events; i < wire.size(); ++i) laterWire += wire[i];
    EXPECT_EQ(tallied, total - std::int64_t(events));
    EXPECT_EQ(talliedLength, laterWire);
    EXPECT_EQ(talliedCompressed, laterWire);
    const auto& flow = log.byID().at(id);
    EXPECT_EQ(FlowDetailText::messagesNotKept(flow), std::to_string(tallied + 1) + " more messages not kept (" +
                                                         Format::bytes(std::uint64_t(laterWire) + out.size()) +
                                                         " compressed)");

    // The engine inflated no more than the budget, where it would have inflated 232 MB.
    std::string err;
    const auto until = Clock::now() + 10s;
    while ((err = e.stderrText()).find(" bytes inflated") == std::string::npos && Clock::now() < until)
        std::this_thread::sleep_for(20ms);
    unsigned long long flowId = 0, inflatedBytes = 0;
    const auto at = err.find("ws ");
    ASSERT_NE(at, std::string::npos) << err;
    ASSERT_EQ(std::sscanf(err.c_str() + at, "ws %llu: %llu bytes inflated", &flowId, &inflatedBytes), 2) << err;
    EXPECT_EQ(flowId, as<ProxyRequest>(*request)->id);
    EXPECT_LE(inflatedBytes, flowBytes);
    EXPECT_GE(inflatedBytes, small);
}

TEST(ProxyEngineWebSocket, manyEmptyAndControlFramesGetBoundedEventsAndTheRestIsCounted) {
    // Pings of 60,000 bytes around a flood of empty text frames (two bytes each on the wire): control
    // frames spend the same budget, of events and of bytes, as messages do.
    constexpr int pings = 100, empties = 20'000;
    constexpr std::size_t pingSize = 60'000, flowBytes = 1024 * 1024, events = 5000; // the engine's default
    const std::string ping = serverFrame(std::string(pingSize, 'p'), false, 9);
    const std::string empty = serverFrame("", false);
    std::string frames;
    for (int i = 0; i < pings; ++i) frames += ping;
    for (int i = 0; i < empties; ++i) frames += empty;
    for (int i = 0; i < pings; ++i) frames += ping;
    constexpr std::int64_t total = 2 * pings + empties;
    const ScriptedServer origin([&frames](int fd) {
        if (readHeadFrom(fd).empty()) return;
        sendAll(fd, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                    "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n");
        sendAll(fd, frames);
        char buf[256];
        while (::recv(fd, buf, sizeof buf, 0) > 0) {
        }
    });
    // The rest is told when the connection ends, and while it stays open once the traffic pauses.
    for (const bool closeAfter : {true, false}) {
        SCOPED_TRACE(closeAfter ? "closed after the flood" : "left open");
        EngineProcess e({"SWEEPLY_PROXY_WS_FLOW_BYTES=" + std::to_string(flowBytes)});
        const auto port = startEngine(e);
        RawClient client("127.0.0.1", std::uint16_t(port));
        client.send(upgradeThroughProxy(origin.port(), false));
        const auto got = readUpgradeAndFrames(client, frames);
        ASSERT_TRUE(got.starts_with("HTTP/1.1 101")) << got.substr(0, 200);
        EXPECT_TRUE(got.ends_with(frames)) << "the client gets every frame as sent";
        if (closeAfter) ::shutdown(client.fd(), SHUT_RDWR);

        // The events, fed to the app's flow log as the app does.
        FlowLog log(100, 500'000'000);
        const auto request = e.waitFor(isRequest);
        const auto response = e.waitFor(isResponse);
        ASSERT_TRUE(request && response);
        log.apply({*request, *response});
        const auto id = *log.flowID(*request);
        const auto linesBefore = e.seen.size();
        std::int64_t told = 0, omitted = 0, length = 0, tallies = 0;
        std::size_t kept = 0, lineBytes = 0, messageEvents = 0, pingEvents = 0;
        while (told < total) {
            const auto ev = e.waitFor([](const ProxyEvent& ev) { return as<ProxyWSMessage>(ev) != nullptr; }, 30s);
            ASSERT_TRUE(ev) << told << " of " << total << " messages told";
            const auto& m = *as<ProxyWSMessage>(*ev);
            EXPECT_FALSE(m.outgoing);
            length += m.length;
            kept += m.data.size();
            if (m.omitted > 0) {
                ++tallies;
                omitted += m.omitted;
                told += m.omitted;
                EXPECT_TRUE(m.data.empty());
            } else {
                ++messageEvents;
                if (m.opcode == "ping") ++pingEvents;
                ++told;
            }
            log.apply(*ev);
        }
        for (std::size_t i = linesBefore; i < e.seen.size(); ++i) lineBytes += e.seen[i].size();
        EXPECT_EQ(told, total);
        EXPECT_EQ(messageEvents, events);
        EXPECT_EQ(pingEvents, std::size_t(pings)) << "the first pings came before the budget was spent";
        EXPECT_EQ(omitted, total - std::int64_t(events));
        EXPECT_LE(tallies, 10) << "counted messages go out together";
        EXPECT_EQ(length, 2 * pings * std::int64_t(pingSize)) << "every length is told";
        EXPECT_LE(kept, flowBytes) << "control frames keep data within the connection's bytes";
        EXPECT_LT(lineBytes, events * 200 + flowBytes / 3 * 4 + 4096);

        const auto& flow = log.byID().at(id);
        EXPECT_EQ(flow.messages.size(), events);
        EXPECT_EQ(flow.messagesNotKept, total - std::int64_t(events));
        EXPECT_EQ(flow.messageLength, length);
        EXPECT_EQ(FlowDetailText::messagesNotKept(flow), std::to_string(total - std::int64_t(events)) +
                                                             " more messages not kept");
    }
}

// Messages told per direction of one WebSocket flow: each message event counts one, a tally its count.
struct Told {
    std::int64_t in = 0, out = 0;
    void add(const ProxyWSMessage& m) { (m.outgoing ? out : in) += m.omitted > 0 ? m.omitted : 1; }
};

// An origin that answers the upgrade, sends `frames` and counts the client's empty frames until it has
// `expected` of them or the client goes; then it closes.
ScriptedServer floodingOrigin(const std::string& frames, std::size_t expected, std::atomic<std::size_t>& got) {
    return ScriptedServer([&frames, expected, &got](int fd) {
        if (readHeadFrom(fd).empty()) return;
        sendAll(fd, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                    "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n");
        sendAll(fd, frames);
        const std::size_t frameSize = wsClientFrame(1, "").size();
        std::size_t bytes = 0;
        char buf[65536];
        for (ssize_t n; bytes / frameSize < expected && (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) {
            bytes += std::size_t(n);
            got = bytes / frameSize;
        }
    });
}

TEST(ProxyEngineWebSocket, messagesRelayedBeforeAStopAreAllToldBeforeStopped) {
    // Past the event budget both ways, then `stop` at once: the counts not yet told go out with the stop.
    constexpr std::size_t fromServer = 30'000, fromClient = 3'000;
    std::string frames;
    for (std::size_t i = 0; i < fromServer; ++i) frames += serverFrame("", false);
    std::string clientFrames;
    for (std::size_t i = 0; i < fromClient; ++i) clientFrames += wsClientFrame(1, "");
    std::atomic<std::size_t> originGot{0};
    const auto origin = floodingOrigin(frames, fromClient, originGot);
    EngineProcess e({"SWEEPLY_PROXY_WS_FLOW_EVENTS=1000"});
    const auto port = startEngine(e);
    RawClient client("127.0.0.1", std::uint16_t(port));
    client.send(upgradeThroughProxy(origin.port(), false));
    ASSERT_TRUE(readUpgradeAndFrames(client, frames).ends_with(frames));
    client.send(clientFrames);
    for (const auto until = Clock::now() + 30s; originGot < fromClient && Clock::now() < until;)
        std::this_thread::sleep_for(1ms);
    ASSERT_EQ(originGot, fromClient);

    e.send({EngineCommand::Stop{}});
    Told told;
    std::optional<ProxyEvent> ev;
    while ((ev = e.waitFor([](const ProxyEvent&) { return true; })) && !as<ProxyEvent::Stopped>(*ev))
        if (const auto* m = as<ProxyWSMessage>(*ev)) told.add(*m);
    ASSERT_TRUE(ev) << "no stopped event";
    EXPECT_EQ(told.in, std::int64_t(fromServer));
    EXPECT_EQ(told.out, std::int64_t(fromClient));
    EXPECT_EQ(e.nextLine(1s), std::nullopt) << "nothing after stopped";
    EXPECT_EQ(e.wait(), 0);
}

TEST(ProxyEngineWebSocket, countsAreKeptWhileTheAppIsNotReading) {
    // A 64 KiB queue and an app that reads nothing until the flow has ended: thousands of message events
    // and the tallies after them find the queue full. The flow's counts still come out whole.
    constexpr std::size_t count = 20'000;
    std::string frames;
    for (std::size_t i = 0; i < count; ++i) frames += serverFrame("", false);
    std::atomic<std::size_t> originGot{0};
    const auto origin = floodingOrigin(frames, SIZE_MAX, originGot);
    EngineProcess e({"SWEEPLY_PROXY_QUEUE_BYTES=65536"});
    const auto port = startEngine(e);
    {
        RawClient client("127.0.0.1", std::uint16_t(port));
        client.send(upgradeThroughProxy(origin.port(), false));
        ASSERT_TRUE(readUpgradeAndFrames(client, frames).ends_with(frames));
        // The client ends its side; the origin then closes, and the engine ends the flow and then the
        // client's connection: its last tally has been sent by then.
        ::shutdown(client.fd(), SHUT_WR);
        client.readUntil([](const std::string&) { return false; }, 30s);
        ASSERT_TRUE(client.closed());
    }

    FlowLog log(100, 500'000'000);
    const auto request = e.waitFor(isRequest);
    const auto response = e.waitFor(isResponse);
    ASSERT_TRUE(request && response);
    log.apply({*request, *response});
    const auto id = *log.flowID(*request);
    Told told;
    while (told.in < std::int64_t(count)) {
        const auto ev = e.waitFor([](const ProxyEvent& ev) { return as<ProxyWSMessage>(ev) != nullptr; });
        if (!ev) break;
        told.add(*as<ProxyWSMessage>(*ev));
        log.apply(*ev);
    }
    EXPECT_EQ(told.in, std::int64_t(count));
    EXPECT_EQ(e.waitFor([](const ProxyEvent& ev) { return as<ProxyWSMessage>(ev) != nullptr; }, 2s), std::nullopt);
    const auto& flow = log.byID().at(id);
    EXPECT_GT(flow.messagesNotKept, 0);
    EXPECT_EQ(std::int64_t(flow.messages.size()) + flow.messagesNotKept, std::int64_t(count));
}

} // namespace
} // namespace sweeply::test
