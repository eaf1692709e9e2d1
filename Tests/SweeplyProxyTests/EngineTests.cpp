// The capture engine driven through its pipes, with curl and raw clients against local servers.
// All traffic stays on 127.0.0.0/8.
#include <gtest/gtest.h>

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "Harness.hpp"
#include "Shared/Loopback.hpp"

namespace sweeply::test {
namespace {

std::string text(const Bytes& b) {
    return std::string(bytesView(b));
}

// The engine's authority as a file for curl; a test that needs it fails without it.
std::string caFileFrom(const EngineProcess& e, const TempDir& dir) {
    auto path = engineCaFile(e, dir);
    if (path.empty()) ADD_FAILURE() << "no ca event";
    return path;
}

TEST(ProxyEngineLifecycle, makesItsAuthorityThenReportsReadyAndStops) {
    EngineProcess e;
    e.send({EngineCommand::Start{.port = 0}});
    const auto first = e.nextLine();
    ASSERT_TRUE(first);
    const auto caEvent = ProxyEvent::fromLine(*first);
    ASSERT_TRUE(caEvent && as<ProxyEvent::Ca>(*caEvent)) << *first;
    const auto& ca = *as<ProxyEvent::Ca>(*caEvent);

    BIO* bio = BIO_new_mem_buf(ca.certPEM.data(), int(ca.certPEM.size()));
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    ASSERT_TRUE(cert);
    char cn[128] = {};
    X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, cn, sizeof cn);
    EXPECT_STREQ(cn, "Sweeply Proxy CA");
    EXPECT_EQ(X509_check_ca(cert), 1);
    int days = 0, secs = 0;
    ASN1_TIME_diff(&days, &secs, X509_get0_notBefore(cert), X509_get0_notAfter(cert));
    EXPECT_GE(days, 3650);
    EXPECT_LE(days, 3660);
    X509_free(cert);
    EXPECT_NE(ca.keyPEM.find("PRIVATE KEY"), std::string::npos);

    const auto ready = e.nextLine();
    ASSERT_TRUE(ready);
    const auto port = ProxyEvent::fromLine(*ready);
    ASSERT_TRUE(port && as<ProxyEvent::Ready>(*port));
    const auto p = as<ProxyEvent::Ready>(*port)->port;
    EXPECT_GE(p, 9091);
    EXPECT_LE(p, 9111);
    EXPECT_EQ(*ready, R"({"port":)" + std::to_string(p) + R"(,"type":"ready"})");

    e.send({EngineCommand::Stop{}});
    EXPECT_EQ(e.nextLine(), R"({"reason":"","type":"stopped"})");
    EXPECT_EQ(e.nextLine(1s), std::nullopt);
    EXPECT_EQ(e.wait(), 0);
    // Neither the key nor any command comes back on the other stream.
    EXPECT_EQ(e.stderrText().find("PRIVATE KEY"), std::string::npos);
    EXPECT_EQ(e.stderrText().find("cmd"), std::string::npos);
}

TEST(ProxyEngineLifecycle, endOfInputStopsItLikeStop) {
    EngineProcess e;
    startEngine(e);
    e.closeInput();
    EXPECT_EQ(e.nextLine(), R"({"reason":"","type":"stopped"})");
    EXPECT_EQ(e.wait(), 0);
}

TEST(ProxyEngineLifecycle, answersWithAnotherPortInRangeWhenTheAskedOneIsTaken) {
    // Hold a port, then ask the engine for it.
    const auto held = Loopback::listen(1);
    ASSERT_NE(held.port, 0);
    const int taken = held.port;

    EngineProcess e;
    e.send({EngineCommand::Start{.port = taken}});
    const auto ready = e.waitFor([](const ProxyEvent& ev) { return as<ProxyEvent::Ready>(ev) != nullptr; });
    ::close(held.fd);
    ASSERT_TRUE(ready);
    const auto port = as<ProxyEvent::Ready>(*ready)->port;
    EXPECT_NE(port, taken);
    EXPECT_GE(port, 9091);
    EXPECT_LE(port, 9111);
}

TEST(ProxyEngineLifecycle, unreadableAuthorityStopsWithAReason) {
    EngineProcess e;
    e.send({EngineCommand::Start{.port = 0, .caCertPEM = "not a certificate", .caKeyPEM = "not a key"}});
    const auto line = e.nextLine();
    ASSERT_TRUE(line);
    const auto ev = ProxyEvent::fromLine(*line);
    ASSERT_TRUE(ev && as<ProxyEvent::Stopped>(*ev)) << *line;
    EXPECT_FALSE(as<ProxyEvent::Stopped>(*ev)->reason.empty());
    EXPECT_EQ(e.wait(), 1);
}

TEST(ProxyEngineHttp, plainRequestBecomesRequestAndResponseEvents) {
    TempDir dir;
    TestServer server;
    EngineProcess e;
    const auto port = startEngine(e);
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/hello";
    const auto r = curl(dir, {"--proxy", proxyArg(port), "-H", "X-Test: one", url});
    EXPECT_EQ(r.exit, 0);
    EXPECT_EQ(r.body, "hello");

    const auto reqEvent = e.waitFor(isRequest);
    ASSERT_TRUE(reqEvent);
    const auto& req = *as<ProxyRequest>(*reqEvent);
    EXPECT_EQ(req.id, 1u); // engine flow ids start at 1
    EXPECT_EQ(req.method, "GET");
    EXPECT_EQ(req.url, url);
    EXPECT_EQ(req.version, "HTTP/1.1");
    EXPECT_TRUE(req.client.starts_with("127.0.0.1:")) << req.client;
    // Found through the socket's owner while curl waited for its answer.
    EXPECT_EQ(req.pid, r.pid);
    EXPECT_NE(std::find(req.headers.begin(), req.headers.end(), ProxyHeader{"X-Test", "one"}), req.headers.end());
    EXPECT_EQ(req.bodyLength, 0);
    EXPECT_GT(req.at, Date{});

    const auto resLine = e.nextLine();
    ASSERT_TRUE(resLine);
    // Keys sorted, body as base64, lengths as integers.
    EXPECT_TRUE(resLine->starts_with(R"({"at":)")) << *resLine;
    EXPECT_NE(resLine->find(R"("body_b64":"aGVsbG8=","body_len":5,)"), std::string::npos) << *resLine;
    EXPECT_NE(resLine->find(R"("id":1,"status":200,"truncated":false,"type":"response","version":"HTTP\/1.1"})"),
              std::string::npos)
        << *resLine;

    // The server saw an origin-form request without the proxy's own header.
    const auto got = server.received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].target, "/hello");
    EXPECT_EQ(got[0].header("Proxy-Connection"), "");
}

TEST(ProxyEngineHttp, shortLivedClientsAreEachNamedByTheirProcess) {
    // Each curl has its answer within milliseconds and exits at once: its process must be found, and its
    // program named, while it is there; the app reads the event only later.
    TempDir dir;
    TestServer server;
    EngineProcess e;
    const auto port = startEngine(e);
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/hello";
    for (int i = 0; i < 20; ++i) {
        const auto r = curl(dir, {"--proxy", proxyArg(port), url});
        ASSERT_EQ(r.exit, 0);
        const auto ev = e.waitFor(isRequest);
        ASSERT_TRUE(ev);
        const auto& req = *as<ProxyRequest>(*ev);
        EXPECT_EQ(req.pid, r.pid) << "run " << i;
        EXPECT_EQ(req.process, "curl") << "run " << i;
    }
}

// On a busy machine the quick look's listing of the processes can outlast the moment a request waits for
// its client: the request waits on while the quick look has it, so a short-lived client is still there to
// be found. Here the quick look is held that long.
TEST(ProxyEngineHttp, aShortLivedClientIsNamedWhenTheQuickLookOutlastsTheGrace) {
    TempDir dir;
    const std::string gate = dir / "quick-gate";
    std::ofstream(gate).close();
    TestServer server;
    EngineProcess e({"SWEEPLY_PROXY_QUICK_GATE=" + gate});
    const auto port = startEngine(e);
    CurlResult r;
    std::thread client([&] { r = curl(dir, {"--proxy", proxyArg(port), "http://127.0.0.1:" + std::to_string(server.port()) + "/hello"}); });
    std::this_thread::sleep_for(400ms); // a listing slower than the grace
    std::filesystem::remove(gate);
    client.join();
    ASSERT_EQ(r.exit, 0);
    const auto ev = e.waitFor(isRequest);
    ASSERT_TRUE(ev);
    EXPECT_EQ(as<ProxyRequest>(*ev)->pid, r.pid);
    EXPECT_EQ(as<ProxyRequest>(*ev)->process, "curl");
}

TEST(ProxyEngineHttp, bodiesBothWaysChunkedAndBeyondTheCaptureLimit) {
    constexpr std::size_t limit = 10 * 1024 * 1024;
    TempDir dir;
    TestServer server;
    EngineProcess e;
    const auto port = startEngine(e);
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port());

    struct Case {
        const char* name;
        std::size_t upload;  // bytes sent chunked to /echo, or 0 for a GET of /big
        std::size_t download;
    };
    const Case cases[] = {
        {"chunked upload echoed chunked", 25'000, 25'000},
        {"download over the limit", 0, limit + 1'000'000},
        {"upload over the limit", limit + 5, limit + 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args{"--proxy", proxyArg(port), "-w", "%{size_download}"};
        std::string sent;
        if (c.upload) {
            sent.assign(c.upload, 'u');
            for (std::size_t i = 0; i < sent.size(); i += 777) sent[i] = char('A' + i % 26);
            std::ofstream(dir / "upload", std::ios::binary) << sent;
            args.insert(args.end(), {"-H", "Transfer-Encoding: chunked", "--data-binary", "@" + (dir / "upload"),
                                     base + "/echo"});
        } else {
            args.push_back(base + "/big?n=" + std::to_string(c.download));
        }
        const auto r = curl(dir, args);
        EXPECT_EQ(r.exit, 0);
        EXPECT_EQ(r.out, std::to_string(c.download));
        if (c.upload) {
            EXPECT_EQ(r.body, sent);
        }

        const auto reqEvent = e.waitFor(isRequest);
        ASSERT_TRUE(reqEvent);
        const auto& req = *as<ProxyRequest>(*reqEvent);
        EXPECT_EQ(req.bodyLength, std::int64_t(c.upload));
        EXPECT_EQ(req.truncated, c.upload > limit);
        EXPECT_EQ(req.body.size(), std::min(c.upload, limit));
        if (c.upload) {
            EXPECT_EQ(text(req.body), sent.substr(0, limit));
        }

        const auto resEvent = e.waitFor(isResponse);
        ASSERT_TRUE(resEvent);
        const auto& res = *as<ProxyResponse>(*resEvent);
        EXPECT_EQ(res.id, req.id);
        EXPECT_EQ(res.bodyLength, std::int64_t(c.download));
        EXPECT_EQ(res.truncated, c.download > limit);
        EXPECT_EQ(res.body.size(), std::min(c.download, limit));
        if (c.upload) {
            const bool chunked = std::find(res.headers.begin(), res.headers.end(),
                                           ProxyHeader{"Transfer-Encoding", "chunked"}) != res.headers.end();
            EXPECT_TRUE(chunked);
        }
    }
    const auto got = server.received();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_TRUE(got[0].chunked); // passed on chunked, as the client sent it
    EXPECT_EQ(got[2].body.size(), limit + 5);
}

TEST(ProxyEngineHttp, badRequestsGet400AndAnErrorEventAndTheEngineGoesOn) {
    TempDir dir;
    TestServer server;
    EngineProcess e;
    const auto port = startEngine(e);
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"not HTTP", "GARBAGE GARBAGE\r\n\r\n"},
        {"not a proxy request", "GET /relative HTTP/1.1\r\nHost: x\r\n\r\n"},
        {"header block over 64 KiB", "GET http://127.0.0.1/ HTTP/1.1\r\nX-Big: " + std::string(70 * 1024, 'b') + "\r\n\r\n"},
        {"CONNECT without a port number", "CONNECT host:port HTTP/1.1\r\n\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawClient client("127.0.0.1", std::uint16_t(port));
        client.send(c.bytes);
        const auto answer = client.readUntil([](const std::string& s) { return s.find("\r\n\r\n") != std::string::npos; });
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 400")) << answer.substr(0, 80);
        EXPECT_TRUE(e.waitFor(isError));
    }
    const auto r = curl(dir, {"--proxy", proxyArg(port), "http://127.0.0.1:" + std::to_string(server.port()) + "/hello"});
    EXPECT_EQ(r.body, "hello");
}

TEST(ProxyEngineHttp, unreachableUpstreamIsAnErrorEventAnd502) {
    TempDir dir;
    EngineProcess e;
    const auto port = startEngine(e);
    // A port nobody listens on: take one and let it go.
    const auto r = curl(dir, {"--proxy", proxyArg(port), "-w", "%{http_code}",
                              "http://127.0.0.1:" + std::to_string(Loopback::refusedPort()) + "/"});
    EXPECT_EQ(r.out, "502");
    const auto req = e.waitFor(isRequest);
    const auto err = e.waitFor(isError);
    ASSERT_TRUE(req && err);
    EXPECT_EQ(as<ProxyEvent::Error>(*err)->id, as<ProxyRequest>(*req)->id);
    EXPECT_NE(as<ProxyEvent::Error>(*err)->message.find("cannot connect"), std::string::npos);
}

TEST(ProxyEngineHttp, connectionsThatFailBeforeAnyRequestSayWhereTheyWereGoing) {
    TempDir dir;
    EngineProcess e;
    const auto port = startEngine(e, {.hosts = {"*.test"}});
    const std::uint16_t closed = Loopback::refusedPort();

    // curl's CONNECT to a port nobody listens on: the target, and the client as tunnels name it.
    const auto r =
        curl(dir, {"--proxy", proxyArg(port), "https://127.0.0.1:" + std::to_string(closed) + "/"});
    EXPECT_NE(r.exit, 0);
    const auto ev =
        e.waitFor([](const ProxyEvent& ev) { return isError(ev) || isRequest(ev) || as<ProxyTunnel>(ev); });
    ASSERT_TRUE(ev);
    const auto* err = as<ProxyEvent::Error>(*ev);
    ASSERT_TRUE(err);
    EXPECT_NE(err->message.find("cannot connect"), std::string::npos) << err->message;
    EXPECT_EQ(err->host, "127.0.0.1");
    EXPECT_EQ(err->port, closed);
    // Found while curl waited for the answer to its CONNECT.
    EXPECT_EQ(err->pid, r.pid);
    EXPECT_TRUE(err->client.starts_with("127.0.0.1:")) << err->client;

    // Raw clients: what each leaves in the events before the engine answers 400.
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<std::string> requestUrl; // a request event comes first, with this URL
        std::optional<std::string> host;       // the error's target
        std::optional<std::int64_t> port;
    };
    const Case cases[] = {
        {"decrypted host no certificate can name",
         "CONNECT a~b.test:8443 HTTP/1.1\r\n\r\n",
         {},
         "a~b.test",
         8443},
        {"absolute target inside a decrypted tunnel",
         "CONNECT plain.test:80 HTTP/1.1\r\n\r\nGET http://other.test/ HTTP/1.1\r\nHost: other.test\r\n\r\n",
         {},
         "plain.test",
         80},
        {"origin-form request with a Host",
         "GET /relative?q=1 HTTP/1.1\r\nHost: site.test:8080\r\n\r\n",
         "http://site.test:8080/relative?q=1",
         {},
         {}},
        {"origin-form request without a Host", "GET /relative HTTP/1.1\r\n\r\n", {}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawClient client("127.0.0.1", std::uint16_t(port));
        client.send(c.bytes);
        const auto answer =
            client.readUntil([](const std::string& s) { return s.find("400 ") != std::string::npos; });
        EXPECT_NE(answer.find("HTTP/1.1 400"), std::string::npos) << answer.substr(0, 120);
        const auto first = e.waitFor([](const ProxyEvent& ev) { return isError(ev) || isRequest(ev); });
        ASSERT_TRUE(first);
        std::optional<std::uint64_t> requestId;
        if (c.requestUrl) {
            const auto* req = as<ProxyRequest>(*first);
            ASSERT_TRUE(req);
            EXPECT_EQ(req->url, *c.requestUrl);
            requestId = req->id;
        }
        const auto errEvent = requestId ? e.waitFor(isError) : first;
        ASSERT_TRUE(errEvent);
        const auto* e2 = as<ProxyEvent::Error>(*errEvent);
        ASSERT_TRUE(e2);
        if (requestId) EXPECT_EQ(e2->id, *requestId);
        EXPECT_EQ(e2->host, c.host);
        EXPECT_EQ(e2->port, c.port);
        if (c.host) EXPECT_FALSE(e2->client.empty());
    }
}

TEST(ProxyEngineHttps, decryptsOnlyWhatTheRulesSayAndTunnelsTheRest) {
    TempDir dir;
    TestPki pki(dir);
    TestServer server(&pki);
    const std::string url = "https://localhost:" + std::to_string(server.port()) + "/hello";
    struct Case {
        const char* name;
        ProxyRules rules;
        bool decrypted;
    };
    const Case cases[] = {
        {"listed host", {.hosts = {" LOCALHOST. "}}, true},
        {"wildcard does not cover the bare name's sibling", {.hosts = {"*.host"}}, false},
        {"never wins over hosts", {.hosts = {"localhost"}, .never = {"localhost"}}, false},
        {"no rules", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EngineProcess e({"SSL_CERT_FILE=" + pki.caFile});
        const auto port = startEngine(e, c.rules);
        const std::string engineCa = caFileFrom(e, dir);
        // The client trusts the engine's authority when decrypting, the server's own when tunnelled.
        const auto r = curl(dir, {"--proxy", proxyArg(port), "--cacert", c.decrypted ? engineCa : pki.caFile, url});
        EXPECT_EQ(r.exit, 0);
        EXPECT_EQ(r.body, "hello");
        const auto ev = e.waitFor([](const ProxyEvent& ev) { return isRequest(ev) || as<ProxyTunnel>(ev); });
        ASSERT_TRUE(ev);
        if (c.decrypted) {
            const auto* req = as<ProxyRequest>(*ev);
            ASSERT_TRUE(req);
            EXPECT_EQ(req->url, url);
            EXPECT_EQ(req->pid, r.pid);
            const auto res = e.waitFor(isResponse);
            ASSERT_TRUE(res);
            EXPECT_EQ(text(as<ProxyResponse>(*res)->body), "hello");
        } else {
            const auto* t = as<ProxyTunnel>(*ev);
            ASSERT_TRUE(t);
            EXPECT_EQ(t->host, "localhost");
            EXPECT_EQ(t->port, server.port());
            EXPECT_EQ(t->pid, r.pid); // found before the server's first bytes reached curl
        }
    }
}

TEST(ProxyEngineHttps, usesTheAuthorityItIsGivenForLeafCertificates) {
    TempDir dir;
    TestPki pki(dir);
    TestServer server(&pki);
    EngineProcess e({"SSL_CERT_FILE=" + pki.caFile});
    // The test's own authority stands in for the pair the app stored.
    const auto port = startEngine(e, {.hosts = {"127.0.0.1"}}, {}, std::pair{pki.caPEM, pki.caKeyPEM});
    for (const auto& line : e.seen) EXPECT_EQ(line.find(R"("type":"ca")"), std::string::npos);
    // An address literal gets a leaf with that address as its alternative name.
    const auto r = curl(dir, {"--proxy", proxyArg(port), "--cacert", pki.caFile,
                              "https://127.0.0.1:" + std::to_string(server.port()) + "/hello"});
    EXPECT_EQ(r.exit, 0);
    EXPECT_EQ(r.body, "hello");
    EXPECT_TRUE(e.waitFor(isResponse));
}

TEST(ProxyEngineHttps, untrustedUpstreamCertificateIsAnErrorNeverAccepted) {
    TempDir dir;
    TestPki pki(dir);
    TestServer server(&pki);
    std::ofstream(dir / "empty.pem") << "";
    EngineProcess e({"SSL_CERT_FILE=" + (dir / "empty.pem")}); // the server's authority is unknown
    const auto port = startEngine(e, {.hosts = {"localhost"}});
    const auto r = curl(dir, {"--proxy", proxyArg(port), "--cacert", caFileFrom(e, dir), "-w", "%{http_code}",
                              "https://localhost:" + std::to_string(server.port()) + "/hello"});
    EXPECT_EQ(r.out, "502");
    const auto err = e.waitFor(isError);
    ASSERT_TRUE(err);
    EXPECT_NE(as<ProxyEvent::Error>(*err)->message.find("certificate"), std::string::npos)
        << as<ProxyEvent::Error>(*err)->message;
    EXPECT_TRUE(server.received().empty());
}

TEST(ProxyEngineWebSocket, reportsEachMessageInBothDirections) {
    TempDir dir;
    TestServer server;
    EngineProcess e;
    const auto port = startEngine(e);
    RawClient client("127.0.0.1", std::uint16_t(port));
    client.send("GET http://127.0.0.1:" + std::to_string(server.port()) +
                "/ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    const auto head = client.readUntil([](const std::string& s) { return s.find("\r\n\r\n") != std::string::npos; });
    ASSERT_TRUE(head.starts_with("HTTP/1.1 101")) << head;
    client.send(wsClientFrame(1, "hello there") + wsClientFrame(2, std::string("\x00\x01\x02", 3)));
    const auto echoed = client.readUntil([](const std::string& s) { return s.size() >= 13 + 5; });
    EXPECT_EQ(echoed.substr(2, 11), "hello there");

    const auto req = e.waitFor(isRequest);
    ASSERT_TRUE(req);
    const auto id = as<ProxyRequest>(*req)->id;
    struct Want {
        bool outgoing;
        std::string opcode;
        std::string data;
    };
    const Want wants[] = {
        {true, "text", "hello there"},
        {false, "text", "hello there"},
        {true, "binary", std::string("\x00\x01\x02", 3)},
        {false, "binary", std::string("\x00\x01\x02", 3)},
    };
    std::vector<ProxyWSMessage> got;
    while (got.size() < 4) {
        const auto ev = e.waitFor([](const ProxyEvent& ev) { return as<ProxyWSMessage>(ev) != nullptr; });
        if (!ev) break;
        got.push_back(*as<ProxyWSMessage>(*ev));
    }
    ASSERT_EQ(got.size(), 4u);
    for (const auto& w : wants) {
        const auto it = std::find_if(got.begin(), got.end(), [&](const ProxyWSMessage& m) {
            return m.outgoing == w.outgoing && m.opcode == w.opcode && text(m.data) == w.data;
        });
        ASSERT_NE(it, got.end()) << w.opcode << (w.outgoing ? " out" : " in");
        EXPECT_EQ(it->id, id);
        EXPECT_EQ(it->length, std::int64_t(w.data.size()));
    }
}

TEST(ProxyEngineLan, refusesUnknownDevicesServesTheCertificateAndKeepsLoopbackPrivate) {
    TempDir dir;
    TestServer server;
    EngineProcess e;
    // 127.0.0.2 stands in for the LAN address and 127.0.0.3 for a phone: both stay on loopback.
    const auto port = startEngine(e, {}, "127.0.0.2");
    ASSERT_EQ(e.seen.back(), R"({"lan":"127.0.0.2","port":)" + std::to_string(port) + R"(,"type":"ready"})");
    const std::string lanProxy = proxyArg(port, "127.0.0.2");
    const std::string local = "http://127.0.0.1:" + std::to_string(server.port()) + "/hello";

    auto r = curl(dir, {"--interface", "127.0.0.3", "--proxy", lanProxy, "-w", "%{http_code}", local});
    EXPECT_EQ(r.out, "403");
    EXPECT_EQ(e.nextLine(), R"({"ip":"127.0.0.3","type":"device"})");

    // A pending device can fetch the certificate to install.
    r = curl(dir, {"--interface", "127.0.0.3", lanProxy + "/cert"});
    EXPECT_EQ(r.exit, 0);
    EXPECT_TRUE(r.body.starts_with("-----BEGIN CERTIFICATE-----")) << r.body.substr(0, 40);
    const auto caEvent = ProxyEvent::fromLine(e.seen.front());
    ASSERT_TRUE(caEvent && as<ProxyEvent::Ca>(*caEvent));
    EXPECT_EQ(r.body, as<ProxyEvent::Ca>(*caEvent)->certPEM);

    e.send({EngineCommand::Devices{{"127.0.0.3"}}});
    std::this_thread::sleep_for(200ms); // commands and connections travel different roads
    // Allowed now, but never to what only this machine can reach: by address or by a name resolving to it.
    for (const std::string& target :
         {local, "http://localhost:" + std::to_string(server.port()) + "/hello", std::string("http://169.254.1.1/")}) {
        SCOPED_TRACE(target);
        r = curl(dir, {"--interface", "127.0.0.3", "--proxy", lanProxy, "-w", "%{http_code}", target});
        EXPECT_EQ(r.out, "403");
        const auto err = e.waitFor(isError);
        ASSERT_TRUE(err);
        EXPECT_NE(as<ProxyEvent::Error>(*err)->message.find("refused"), std::string::npos);
    }
    EXPECT_TRUE(server.received().empty());

    // The same request from this machine's own listener goes through.
    r = curl(dir, {"--proxy", proxyArg(port), local});
    EXPECT_EQ(r.body, "hello");

    // Without a LAN address the device listener is gone.
    e.send({EngineCommand::Lan{std::nullopt}});
    std::this_thread::sleep_for(200ms);
    r = curl(dir, {"--interface", "127.0.0.3", "--connect-timeout", "5", lanProxy + "/cert"});
    EXPECT_NE(r.exit, 0);
}

} // namespace
} // namespace sweeply::test
