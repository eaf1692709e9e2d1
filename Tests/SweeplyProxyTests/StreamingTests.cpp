// How the engine moves traffic: as it arrives, in both directions, never cutting what moves, with the
// head lines as sent and a bounded queue of events. Origins here are scripted on raw sockets; all
// traffic stays on 127.0.0.0/8.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Harness.hpp"

namespace sweeply::test {
namespace {

using Clock = std::chrono::steady_clock;

std::string origin(std::uint16_t port) {
    return "http://127.0.0.1:" + std::to_string(port);
}

bool hasHeadEnd(const std::string& s) {
    return s.find("\r\n\r\n") != std::string::npos;
}

// A latch the origin waits on until the test has seen what it needs.
class Gate {
  public:
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        cv_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, 30s, [this] { return open_; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
};

// Reads exactly `n` body bytes after a head already read; false when the peer goes first.
bool readBody(int fd, std::size_t n) {
    char buf[65536];
    while (n) {
        const auto got = ::recv(fd, buf, std::min(n, sizeof buf), 0);
        if (got <= 0) return false;
        n -= std::size_t(got);
    }
    return true;
}

std::size_t contentLengthOf(const std::string& head) {
    std::string lower = head;
    for (auto& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    const auto at = lower.find("\r\ncontent-length:");
    return at == std::string::npos ? 0 : std::size_t(std::atol(lower.c_str() + at + 17));
}

// ---- idle limit ----

TEST(ProxyEngineIdle, transfersThatMoveOutliveTheIdleLimitAndSilentOnesAreCut) {
    // One second of idle limit; every moving case below lasts about three.
    EngineProcess e({"SWEEPLY_PROXY_IDLE_MS=1000"});
    const auto port = startEngine(e);
    Gate release;
    ScriptedServer server([&](int fd) {
        const auto head = readHeadFrom(fd);
        if (head.starts_with("POST /upload")) {
            const auto n = contentLengthOf(head);
            if (!readBody(fd, n)) return;
            sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
        } else if (head.starts_with("GET /trickle")) {
            sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 30\r\nConnection: close\r\n\r\n");
            for (int i = 0; i < 30; ++i) {
                std::this_thread::sleep_for(100ms);
                if (!sendAll(fd, "x")) return;
            }
        } else if (head.starts_with("GET /late")) { // a long poll answered after twice the limit
            std::this_thread::sleep_for(2s);
            sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nConnection: close\r\n\r\nlate");
        } else if (head.starts_with("GET /stall")) {
            sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 30\r\nConnection: close\r\n\r\nxxxxx");
            release.wait();
        }
    });
    const std::string base = origin(server.port());
    struct Case {
        const char* name;
        std::string request;
        std::string trickle; // sent a byte every 100 ms after the request
        std::string wantEnd;
    };
    const Case cases[] = {
        {"download trickling past the limit", "GET " + base + "/trickle HTTP/1.1\r\nHost: x\r\n\r\n", "",
         std::string(30, 'x')},
        {"upload trickling past the limit",
         "POST " + base + "/upload HTTP/1.1\r\nHost: x\r\nContent-Length: 30\r\n\r\n", std::string(30, 'u'), "ok"},
        {"answer later than the limit", "GET " + base + "/late HTTP/1.1\r\nHost: x\r\n\r\n", "", "late"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawClient client("127.0.0.1", std::uint16_t(port));
        client.send(c.request);
        for (char ch : c.trickle) {
            std::this_thread::sleep_for(100ms);
            client.send(std::string(1, ch));
        }
        const auto got = client.readUntil([&](const std::string& s) { return s.ends_with(c.wantEnd); }, 20s);
        EXPECT_TRUE(got.starts_with("HTTP/1.1 200")) << got.substr(0, 40);
        EXPECT_TRUE(got.ends_with(c.wantEnd)) << got;
        const auto res = e.waitFor(isResponse);
        ASSERT_TRUE(res);
        EXPECT_EQ(as<ProxyResponse>(*res)->status, 200);
    }

    // A body that stops moving is cut after the limit, and the exchange ends in an error.
    RawClient client("127.0.0.1", std::uint16_t(port));
    client.send("GET " + base + "/stall HTTP/1.1\r\nHost: x\r\n\r\n");
    const auto got = client.readUntil([](const std::string&) { return false; }, 20s);
    EXPECT_TRUE(client.closed());
    EXPECT_TRUE(got.ends_with("xxxxx")) << got;
    EXPECT_TRUE(e.waitFor(isError));
    release.open();
}

// ---- Expect: 100-continue ----

TEST(ProxyEngineContinue, uploadsWaitingForContinueGetItAndThenTheFinalAnswer) {
    TempDir dir;
    EngineProcess e;
    const auto port = startEngine(e);
    struct Case {
        const char* name;
        bool http10; // an origin that knows nothing of 100-continue
    };
    for (const Case c : {Case{"HTTP/1.1 origin answers 100 itself", false}, Case{"HTTP/1.0 origin", true}}) {
        SCOPED_TRACE(c.name);
        std::atomic<std::size_t> received{0};
        ScriptedServer server([&](int fd) {
            const auto head = readHeadFrom(fd);
            if (head.empty()) return;
            if (!c.http10 && !sendAll(fd, "HTTP/1.1 100 Continue\r\n\r\n")) return;
            const auto n = contentLengthOf(head);
            if (!readBody(fd, n)) return;
            received = n;
            const std::string body = "stored " + std::to_string(n);
            sendAll(fd, std::string(c.http10 ? "HTTP/1.0" : "HTTP/1.1") + " 201 Created\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\n\r\n" + body);
        });
        const std::string upload(2 * 1024 * 1024, 'p'); // curl asks for 100-continue above 1 MiB
        std::ofstream(dir / "upload", std::ios::binary) << upload;
        // Longer than the test should take: the final answer must come because it was forwarded.
        const auto r = curl(dir, {"--proxy", proxyArg(port), "--expect100-timeout", "60", "--max-time", "30", "-w",
                                  "%{http_code}", "-H", "Expect: 100-continue", "--data-binary",
                                  "@" + (dir / "upload"), origin(server.port()) + "/store"});
        EXPECT_EQ(r.exit, 0);
        EXPECT_EQ(r.out, "201");
        EXPECT_EQ(r.body, "stored " + std::to_string(upload.size()));
        EXPECT_EQ(received.load(), upload.size());
        const auto req = e.waitFor(isRequest);
        ASSERT_TRUE(req);
        EXPECT_EQ(as<ProxyRequest>(*req)->bodyLength, std::int64_t(upload.size()));
        const auto res = e.waitFor(isResponse);
        ASSERT_TRUE(res);
        EXPECT_EQ(as<ProxyResponse>(*res)->status, 201);
    }
}

// ---- streaming ----

TEST(ProxyEngineStreaming, eventsAndPartialBodiesReachTheClientWhileTheOriginHoldsTheRest) {
    EngineProcess e;
    const auto port = startEngine(e, ProxyRules{{"localhost"}, {}});

    struct Case {
        const char* name;
        std::string head;  // the origin's head
        std::string first; // what it sends at once; the rest waits for the gate
        std::string rest;
        std::string seen; // what the client must see before the gate opens
    };
    const Case cases[] = {
        {"server-sent events, chunked",
         "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n",
         "b\r\ndata: one\n\n\r\n", "b\r\ndata: two\n\n\r\n0\r\n\r\n", "data: one\n\n"},
        {"length-delimited body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n", "first", "later",
         "first"},
    };
    for (const bool tunnelled : {false, true})
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (tunnelled ? ", through CONNECT to a decrypted host" : ", proxied"));
            Gate gate;
            ScriptedServer plain([&](int fd) {
                if (readHeadFrom(fd).empty()) return;
                sendAll(fd, c.head + c.first);
                gate.wait();
                sendAll(fd, c.rest);
            });
            RawClient client("127.0.0.1", std::uint16_t(port));
            std::string got;
            if (tunnelled) {
                // Plain HTTP inside a tunnel the engine sees into (how a browser sends ws:// or http://
                // through a proxy it reaches by CONNECT).
                client.send("CONNECT localhost:" + std::to_string(plain.port()) + " HTTP/1.1\r\nHost: x\r\n\r\n");
                const auto established = client.readUntil(hasHeadEnd);
                ASSERT_TRUE(established.starts_with("HTTP/1.1 200")) << established;
                client.send("GET /events HTTP/1.1\r\nHost: localhost\r\n\r\n");
            } else {
                client.send("GET " + origin(plain.port()) + "/events HTTP/1.1\r\nHost: x\r\n\r\n");
            }
            got = client.readUntil([&](const std::string& s) { return s.find(c.seen) != std::string::npos; }, 20s);
            EXPECT_NE(got.find(c.seen), std::string::npos) << got;
            gate.open();
            const auto all = client.readUntil([&](const std::string& s) {
                return s.find(c.rest.substr(c.rest.size() - 5)) != std::string::npos;
            });
            const auto res = e.waitFor(isResponse);
            ASSERT_TRUE(res);
            EXPECT_FALSE(as<ProxyResponse>(*res)->truncated);
        }
}

TEST(ProxyEngineStreaming, decryptedBodiesStreamBothWays) {
    TempDir dir;
    TestPki pki(dir);
    TestServer server(&pki);
    EngineProcess e({"SSL_CERT_FILE=" + pki.caFile});
    const auto port = startEngine(e, ProxyRules{{"localhost"}, {}});
    const auto caFile = engineCaFile(e, dir);
    ASSERT_FALSE(caFile.empty());
    // A chunked upload echoed back chunked, and a download past the capture limit, through one tunnel.
    const std::string upload(3 * 1024 * 1024 + 17, 'q');
    std::ofstream(dir / "upload", std::ios::binary) << upload;
    const std::string base = "https://localhost:" + std::to_string(server.port());
    auto r = curl(dir, {"--proxy", proxyArg(port), "--cacert", caFile, "-H", "Transfer-Encoding: chunked",
                        "--data-binary", "@" + (dir / "upload"), base + "/echo"});
    EXPECT_EQ(r.exit, 0);
    EXPECT_EQ(r.body.size(), upload.size()) << r.body.substr(0, 200);
    auto req = e.waitFor(isRequest);
    auto res = e.waitFor(isResponse);
    ASSERT_TRUE(req && res);
    EXPECT_EQ(as<ProxyRequest>(*req)->bodyLength, std::int64_t(upload.size()));
    EXPECT_EQ(as<ProxyResponse>(*res)->bodyLength, std::int64_t(upload.size()));

    constexpr std::size_t big = 12 * 1024 * 1024;
    r = curl(dir, {"--proxy", proxyArg(port), "--cacert", caFile, "-w", "%{size_download}",
                   base + "/big?n=" + std::to_string(big)});
    EXPECT_EQ(r.out, std::to_string(big));
    res = e.waitFor(isResponse);
    ASSERT_TRUE(res);
    EXPECT_EQ(as<ProxyResponse>(*res)->bodyLength, std::int64_t(big));
    EXPECT_TRUE(as<ProxyResponse>(*res)->truncated);
    EXPECT_EQ(as<ProxyResponse>(*res)->body.size(), 10u * 1024 * 1024);
}

// ---- memory ----

// The engine under ASan keeps freed memory in quarantine; a small one lets its resident size show what
// the engine itself holds.
const std::string kSmallQuarantine = [] {
    const char* base = std::getenv("ASAN_OPTIONS");
    return std::string("ASAN_OPTIONS=") + (base ? std::string(base) + ":" : "") + "quarantine_size_mb=4";
}();

TEST(ProxyEngineMemory, largeTransfersPassWithoutBeingHeldWhole) {
    EngineProcess e({kSmallQuarantine});
    const auto port = startEngine(e);
    constexpr std::size_t size = 256u * 1024 * 1024;
    ScriptedServer server([&](int fd) {
        const auto head = readHeadFrom(fd);
        if (head.starts_with("PUT")) {
            if (!readBody(fd, contentLengthOf(head))) return;
            sendAll(fd, "HTTP/1.1 204 No Content\r\n\r\n");
            return;
        }
        sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n");
        const std::string block(1024 * 1024, 'd');
        for (std::size_t i = 0; i < size / block.size(); ++i)
            if (!sendAll(fd, block)) return;
    });
    std::atomic<bool> done{false};
    std::thread drain([&] { // the app reads its events
        while (!done) e.nextLine(200ms);
    });
    {
        RawClient client("127.0.0.1", std::uint16_t(port));
        client.send("GET " + origin(server.port()) + "/big HTTP/1.1\r\nHost: x\r\n\r\n");
        const auto head = readHeadFrom(client.fd());
        ASSERT_TRUE(head.starts_with("HTTP/1.1 200")) << head;
        EXPECT_TRUE(readBody(client.fd(), size));
    }
    {
        RawClient client("127.0.0.1", std::uint16_t(port));
        client.send("PUT " + origin(server.port()) + "/big HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                    std::to_string(size) + "\r\n\r\n");
        const std::string block(1024 * 1024, 'u');
        for (std::size_t i = 0; i < size / block.size(); ++i) ASSERT_TRUE(sendAll(client.fd(), block));
        const auto answer = client.readUntil(hasHeadEnd, 60s);
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 204")) << answer;
    }
    // Two 10 MB captures and their lines at most, never the transfer.
    const auto peak = rssKiB(e.pid(), true);
    RecordProperty("engine_peak_kib", int(peak));
    EXPECT_LT(peak, 160 * 1024);
    done = true;
    drain.join();
}

TEST(ProxyEngineMemory, anAppThatStopsReadingCostsBodiesNotUnboundedMemory) {
    EngineProcess e({kSmallQuarantine});
    const auto port = startEngine(e);
    constexpr std::size_t body = 1024 * 1024;
    ScriptedServer server([&](int fd) {
        const std::string payload = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body) + "\r\n\r\n" +
                                    std::string(body, 'b');
        while (!readHeadFrom(fd).empty())
            if (!sendAll(fd, payload)) return;
    });
    // 300 exchanges of 1 MiB: about 400 MB of event lines if they were all kept.
    constexpr int exchanges = 300;
    {
        RawClient client("127.0.0.1", std::uint16_t(port));
        const std::string request = "GET " + origin(server.port()) + "/b HTTP/1.1\r\nHost: x\r\n\r\n";
        for (int i = 0; i < exchanges; ++i) {
            client.send(request);
            std::size_t left = 0;
            std::string head = client.readUntil(hasHeadEnd);
            ASSERT_TRUE(hasHeadEnd(head)) << i;
            left = body - (head.size() - head.find("\r\n\r\n") - 4);
            ASSERT_TRUE(readBody(client.fd(), left)) << i;
        }
    }
    const auto peak = rssKiB(e.pid(), true);
    RecordProperty("engine_peak_kib", int(peak));
    EXPECT_LT(peak, 200 * 1024);

    // Reading again: the events come, those that waited too long without their bodies (lengths kept).
    int responses = 0, withoutBody = 0;
    while (responses < exchanges) {
        const auto ev = e.waitFor([](const ProxyEvent& ev) { return isResponse(ev) || isError(ev); });
        if (!ev) break;
        const auto* res = as<ProxyResponse>(*ev);
        if (!res) continue;
        ++responses;
        EXPECT_EQ(res->bodyLength, std::int64_t(body));
        if (res->body.empty()) {
            EXPECT_TRUE(res->truncated);
            ++withoutBody;
        }
    }
    EXPECT_GT(withoutBody, 0);
    EXPECT_EQ(responses, exchanges); // nothing needed dropping: bodies went first
}

TEST(ProxyEngineMemory, pastTheWholeBudgetEventsAreDroppedAndCounted) {
    // A 64 KiB queue: a few hundred events fill it, with the pipe to the app full as well.
    EngineProcess e({"SWEEPLY_PROXY_QUEUE_BYTES=65536"});
    const auto port = startEngine(e);
    ScriptedServer server([&](int fd) {
        while (!readHeadFrom(fd).empty())
            if (!sendAll(fd, "HTTP/1.1 204 No Content\r\n\r\n")) return;
    });
    constexpr int exchanges = 1500;
    const std::string request = "GET " + origin(server.port()) + "/n HTTP/1.1\r\nHost: x\r\n\r\n";
    {
        RawClient client("127.0.0.1", std::uint16_t(port));
        for (int i = 0; i < exchanges; ++i) {
            client.send(request);
            ASSERT_TRUE(hasHeadEnd(client.readUntil(hasHeadEnd))) << i; // traffic goes on meanwhile
        }
    }
    int events = 0;
    while (e.waitFor([](const ProxyEvent& ev) { return isRequest(ev) || isResponse(ev); }, 2s)) ++events;
    EXPECT_GT(events, 0);
    EXPECT_LT(events, 2 * exchanges);
    // The app hears how many were lost once it reads again.
    const auto deadline = Clock::now() + 15s;
    while (e.stderrText().find("events were dropped") == std::string::npos && Clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    EXPECT_NE(e.stderrText().find("events were dropped"), std::string::npos) << e.stderrText();
}

// ---- WebSocket through CONNECT ----

TEST(ProxyEngineWebSocket, insideTunnelsToDecryptedHostsPlainAndTls) {
    TempDir dir;
    TestPki pki(dir);
    struct Case {
        const char* name;
        bool tls;
    };
    for (const Case c : {Case{"ws:// through CONNECT", false}, Case{"wss:// through CONNECT", true}}) {
        SCOPED_TRACE(c.name);
        TestServer server(c.tls ? &pki : nullptr);
        EngineProcess e({"SSL_CERT_FILE=" + pki.caFile});
        const auto port = startEngine(e, ProxyRules{{"localhost"}, {}});
        const auto caFile = engineCaFile(e, dir);
        RawClient client("127.0.0.1", std::uint16_t(port));
        const std::string authority = "localhost:" + std::to_string(server.port());
        client.send("CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n");
        ASSERT_TRUE(client.readUntil(hasHeadEnd).starts_with("HTTP/1.1 200"));
        if (c.tls) {
            ASSERT_TRUE(client.startTls(caFile, "localhost"));
        }
        client.send("GET /ws HTTP/1.1\r\nHost: " + authority +
                    "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
        const auto head = client.readUntil(hasHeadEnd);
        ASSERT_TRUE(head.starts_with("HTTP/1.1 101")) << head;
        client.send(wsClientFrame(1, "through the tunnel"));
        const auto echoed = client.readUntil([](const std::string& s) { return s.size() >= 2 + 18; });
        EXPECT_EQ(echoed.substr(2), "through the tunnel");

        const auto req = e.waitFor(isRequest);
        ASSERT_TRUE(req);
        EXPECT_EQ(as<ProxyRequest>(*req)->url, std::string(c.tls ? "https" : "http") + "://" + authority + "/ws");
        int seen = 0;
        for (const bool outgoing : {true, false}) {
            const auto ev = e.waitFor([&](const ProxyEvent& ev) {
                const auto* m = as<ProxyWSMessage>(ev);
                return m && m->outgoing == outgoing;
            });
            ASSERT_TRUE(ev);
            const auto& m = *as<ProxyWSMessage>(*ev);
            EXPECT_EQ(m.id, as<ProxyRequest>(*req)->id);
            EXPECT_EQ(m.opcode, "text");
            EXPECT_EQ(std::string(bytesView(m.data)), "through the tunnel");
            ++seen;
        }
        EXPECT_EQ(seen, 2);

        // The origin answers a close frame and ends: the client gets the end at once, over TLS with the
        // socket's own end too, and the connection closes though the client holds it open.
        ASSERT_TRUE(holdsPeerOf(e.pid(), client.fd()));
        client.send(wsClientFrame(8, "\x03\xe8"));
        const auto start = Clock::now();
        const auto closing = client.readUntil([](const std::string&) { return false; }, 5s);
        EXPECT_TRUE(client.closed());
        EXPECT_EQ(closing, std::string("\x88\x02\x03\xe8", 4));
        pollfd p{client.fd(), POLLIN, 0};
        char byte;
        EXPECT_TRUE(::poll(&p, 1, 5000) == 1 && ::recv(client.fd(), &byte, 1, MSG_DONTWAIT) == 0)
            << "the client's socket did not end";
        while (holdsPeerOf(e.pid(), client.fd()) && Clock::now() - start < 5s) std::this_thread::sleep_for(20ms);
        EXPECT_FALSE(holdsPeerOf(e.pid(), client.fd())) << "the engine still holds the connection";
    }
}

// ---- header lines ----

TEST(ProxyEngineHeaders, orderAndRepeatsStayAsSentOnTheWireAndInEvents) {
    EngineProcess e;
    const auto port = startEngine(e);
    std::mutex mutex;
    std::string seenByOrigin;
    ScriptedServer server([&](int fd) {
        const auto head = readHeadFrom(fd);
        {
            std::lock_guard lock(mutex);
            seenByOrigin = head;
        }
        sendAll(fd, "HTTP/1.1 200 OK\r\nX-A: 1\r\nSet-Cookie: a=1\r\nX-B: 2\r\nSet-Cookie: b=2\r\nx-a: 3\r\n"
                    "Content-Length: 0\r\n\r\n");
    });
    RawClient client("127.0.0.1", std::uint16_t(port));
    client.send("GET " + origin(server.port()) +
                "/h HTTP/1.1\r\nHost: x\r\nX-A: 1\r\nX-B: two  words\r\nx-a: 3\r\nProxy-Connection: keep-alive\r\n\r\n");
    const auto answer = client.readUntil(hasHeadEnd);
    EXPECT_EQ(answer, "HTTP/1.1 200 OK\r\nX-A: 1\r\nSet-Cookie: a=1\r\nX-B: 2\r\nSet-Cookie: b=2\r\nx-a: 3\r\n"
                      "Content-Length: 0\r\n\r\n");
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(seenByOrigin, "GET /h HTTP/1.1\r\nHost: x\r\nX-A: 1\r\nX-B: two  words\r\nx-a: 3\r\n\r\n");
    }
    const auto req = e.waitFor(isRequest);
    const auto res = e.waitFor(isResponse);
    ASSERT_TRUE(req && res);
    const std::vector<ProxyHeader> wantReq{
        {"Host", "x"}, {"X-A", "1"}, {"X-B", "two  words"}, {"x-a", "3"}, {"Proxy-Connection", "keep-alive"}};
    EXPECT_EQ(as<ProxyRequest>(*req)->headers, wantReq);
    const std::vector<ProxyHeader> wantRes{{"X-A", "1"}, {"Set-Cookie", "a=1"}, {"X-B", "2"},
                                           {"Set-Cookie", "b=2"}, {"x-a", "3"}, {"Content-Length", "0"}};
    EXPECT_EQ(as<ProxyResponse>(*res)->headers, wantRes);

    // Values the event line must escape, or replace where they are not UTF-8.
    client.send("GET " + origin(server.port()) +
                "/h HTTP/1.1\r\nHost: x\r\nX-Q: say \"hi\" \\ a/b\r\nX-C: \x01\x7f\r\nX-U: caf\xc3\xa9 \xff\xc3(\r\n\r\n");
    const auto odd = e.waitFor(isRequest);
    ASSERT_TRUE(odd);
    const std::vector<ProxyHeader> wantOdd{{"Host", "x"},
                                           {"X-Q", "say \"hi\" \\ a/b"},
                                           {"X-C", "\x01\x7f"},
                                           {"X-U", "caf\xc3\xa9 \xef\xbf\xbd\xef\xbf\xbd("}};
    EXPECT_EQ(as<ProxyRequest>(*odd)->headers, wantOdd);
}

} // namespace
} // namespace sweeply::test
