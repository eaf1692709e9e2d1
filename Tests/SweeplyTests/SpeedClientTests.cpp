#include "Speed/SpeedClient.hpp"

#include "SpeedTestServer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace sweeply;
using sweeply::testing::SpeedTestServer;

namespace {

std::string directoryOf(const std::vector<const SpeedTestServer*>& servers) {
    std::string body = "[";
    for (auto* s : servers) body += (body.size() > 1 ? "," : "") + std::string(R"({"host":")") + s->host() + "\"}";
    return body + "]";
}

SpeedClient::Config quick(std::string body) {
    return {.directory = [body](const auto&) { return SpeedDirectoryAnswer{SpeedDirectoryAnswer::Kind::body, body}; },
            .interface = [] { return std::string("eth0"); },
            .phaseSecs = 2,
            .timeoutSecs = 20,
            .probeSecs = 1};
}

const SpeedTest::Failed* failure(const SpeedTest::Outcome& o) {
    return std::get_if<SpeedTest::Failed>(&o);
}

} // namespace

TEST(SpeedConnEndpoint, splitsHostAndPortAtEveryColon) {
    struct Case {
        const char* in;
        SpeedConn::Endpoint out;
    };
    const Case cases[] = {
        {"speed.example:5060", {"speed.example", 5060}},
        {"speed.example", {"speed.example", 8080}},
        {"speed.example:http", {"speed.example", 8080}},
        {"speed.example::5060", {"speed.example", 5060}},
        {"speed.example:5060:9", {"speed.example", 5060}},
        {"speed.example:70000", {"speed.example", 8080}},
        {"127.0.0.1:1", {"127.0.0.1", 1}},
    };
    for (const auto& c : cases) EXPECT_EQ(SpeedConn::endpoint(c.in), c.out) << c.in;
}

TEST(SpeedConnExchange, greetingIgnoredAndLinesSplitAcrossReads) {
    // The greeting reply is empty; two more lines arrive with it in one read, one with broken UTF-8.
    SpeedTestServer server({.greeting = "\nfirst\r\n\xff ok\n"});
    auto task = SpeedCancel::make();
    SpeedConn::with(server.host(), task, [](SpeedConn& c) {
        EXPECT_EQ(c.line(), "first\r");
        EXPECT_EQ(c.line(), "\xEF\xBF\xBD ok");
        EXPECT_GT(c.ping(), 0);
    });
    EXPECT_TRUE(server.allClosed());
}

TEST(SpeedConnExchange, pongIsACaseSensitivePrefix) {
    struct Case {
        const char* pong;
        bool ok;
    };
    for (auto c : {Case{"PONG", true}, Case{"PONGish", true}, Case{"pong", false}, Case{"OK", false}}) {
        SpeedTestServer server({.pong = c.pong});
        auto task = SpeedCancel::make();
        try {
            SpeedConn::with(server.host(), task, [](SpeedConn& conn) { conn.ping(); });
            EXPECT_TRUE(c.ok) << c.pong;
        } catch (const SpeedError& e) {
            EXPECT_FALSE(c.ok) << c.pong;
            EXPECT_EQ(e.kind, SpeedError::Kind::badResponse) << c.pong;
        }
    }
}

TEST(SpeedConnExchange, failuresOfTheServer) {
    struct Case {
        const char* name;
        SpeedTestServer::Script script;
        SpeedError::Kind kind;
    };
    const Case cases[] = {
        // Closed while a line is awaited.
        {"closed", {.closeAfterGreeting = true}, SpeedError::Kind::lost},
        // A line that never ends fails at the cap instead of growing the buffer.
        {"endless line", {.endlessLine = true}, SpeedError::Kind::badResponse},
        {"refused", {.refuseAfter = 0}, SpeedError::Kind::lost},
    };
    for (const auto& c : cases) {
        SpeedTestServer server(c.script);
        auto task = SpeedCancel::make();
        try {
            SpeedConn::with(server.host(), task, [](SpeedConn& conn) { conn.line(); });
            ADD_FAILURE() << c.name;
        } catch (const SpeedError& e) {
            EXPECT_EQ(e.kind, c.kind) << c.name << ": " << e.what();
        }
        EXPECT_TRUE(server.allClosed()) << c.name;
    }
}

TEST(SpeedConnExchange, cancellingTheTaskEndsTheWaitAndTheConnection) {
    SpeedTestServer server({.silent = true});
    auto task = SpeedCancel::make();
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        task->cancel();
    });
    try {
        SpeedConn::with(server.host(), task, [](SpeedConn&) {});
        ADD_FAILURE();
    } catch (const SpeedError& e) {
        EXPECT_EQ(e.kind, SpeedError::Kind::cancelled);
    }
    canceller.join();
    EXPECT_EQ(server.accepted(), 1);
    EXPECT_TRUE(server.allClosed());
}

TEST(SpeedConnExchange, connectionRefusedFails) {
    int port;
    {
        SpeedTestServer gone;
        port = std::stoi(gone.host().substr(10));
    }
    auto task = SpeedCancel::make();
    try {
        SpeedConn::with("127.0.0.1:" + std::to_string(port), task, [](SpeedConn&) {});
        ADD_FAILURE();
    } catch (const SpeedError& e) {
        EXPECT_EQ(e.kind, SpeedError::Kind::failed);
    }
}

TEST(SpeedMeasure, finishedTestAgainstTheLoopbackServer) {
    SpeedTestServer server;
    auto measured = SpeedClient(quick(directoryOf({&server}))).measureWithHost(true);
    auto* result = std::get_if<SpeedResult>(&measured.outcome);
    ASSERT_NE(result, nullptr) << failure(measured.outcome)->reason;
    EXPECT_EQ(measured.host, server.host());
    EXPECT_GT(result->down, 0);
    EXPECT_GT(result->up, 0);
    EXPECT_GT(result->latency, 0);
    EXPECT_GT(result->loadedLatency, 0);
    EXPECT_GT(result->bytes, 0);
    EXPECT_EQ(result->interface, "eth0");
    EXPECT_TRUE(result->auto_);
    EXPECT_TRUE(server.allClosed());
}

TEST(SpeedMeasure, failureTable) {
    SpeedTestServer silent({.silent = true});
    SpeedTestServer noAck({.ack = ""});
    SpeedTestServer badPong({.pong = "pong"});
    struct Case {
        const char* name;
        SpeedDirectoryAnswer answer;
        std::string reason;
        bool movedBytes;
    };
    const Case cases[] = {
        {"directory unreachable", {SpeedDirectoryAnswer::Kind::offline, "", "speed.example"}, "couldn't reach speed.example", false},
        {"unreachable, no host", {SpeedDirectoryAnswer::Kind::offline, ""}, "couldn't reach the server list", false},
        {"directory failed", {SpeedDirectoryAnswer::Kind::failed, ""}, "no server", false},
        {"no request could be made", {SpeedDirectoryAnswer::Kind::failed, "", "", "no HTTP module"}, "no HTTP module", false},
        {"body not a list", {SpeedDirectoryAnswer::Kind::body, "{}"}, "no server", false},
        {"empty list", {SpeedDirectoryAnswer::Kind::body, "[]"}, "no server", false},
        {"hosts unusable", {SpeedDirectoryAnswer::Kind::body, R"([{"host":""},{"host":":8080"}])"}, "no server", false},
        {"no probe answers", {SpeedDirectoryAnswer::Kind::body, directoryOf({&silent})}, "no server", false},
        {"no PONG", {SpeedDirectoryAnswer::Kind::body, directoryOf({&badPong})}, "no server", false},
        // Uploads never acknowledged: the upload rate is 0, the download still counts.
        {"no acknowledgement", {SpeedDirectoryAnswer::Kind::body, directoryOf({&noAck})}, "no result", true},
    };
    for (const auto& c : cases) {
        auto config = quick("");
        config.directory = [answer = c.answer](const auto&) { return answer; };
        auto outcome = SpeedClient(config).measure(true);
        auto* failed = failure(outcome);
        ASSERT_NE(failed, nullptr) << c.name;
        EXPECT_EQ(failed->reason, c.reason) << c.name;
        EXPECT_EQ(failed->bytes > 0, c.movedBytes) << c.name;
    }
    EXPECT_TRUE(silent.allClosed());
    EXPECT_TRUE(noAck.allClosed());
}

TEST(SpeedMeasure, overallTimeOutCancelsEveryConnectionAndKeepsTheBytes) {
    SpeedTestServer server;
    auto config = quick(directoryOf({&server}));
    config.phaseSecs = 30;
    config.timeoutSecs = 2.5;
    auto start = std::chrono::steady_clock::now();
    auto outcome = SpeedClient(config).measure(false);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    auto* failed = failure(outcome);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->reason, "timed out");
    EXPECT_GT(failed->bytes, 0);
    EXPECT_TRUE(server.allClosed()) << server.open() << " still open";
}

TEST(SpeedMeasure, nearestServerWinsAndSilentOnesAreDropped) {
    SpeedTestServer slow({.pongDelay = 0.05});
    SpeedTestServer fast;
    SpeedTestServer silent({.silent = true});
    SpeedClient client(quick(""));
    auto task = SpeedCancel::make();
    EXPECT_EQ(client.nearest({{slow.host()}, {silent.host()}, {fast.host()}}, task), fast.host());
    EXPECT_EQ(client.nearest({{silent.host()}}, task), std::nullopt);
    EXPECT_EQ(client.nearest({}, task), std::nullopt);
}

TEST(SpeedPhase, throttledRateComesBackWithinTenPercent) {
    constexpr double perConnection = 1'000'000; // bytes per second
    SpeedTestServer server({.bytesPerSecond = perConnection});
    auto task = SpeedCancel::make();
    SpeedTally tally, loaded;
    const double expected = perConnection * SpeedClient::streams * 8;
    for (bool upload : {false, true}) {
        double rate = SpeedClient::phase(server.host(), upload, 3, task, tally, loaded);
        EXPECT_NEAR(rate, expected, expected * 0.1) << (upload ? "upload" : "download");
    }
    EXPECT_FALSE(loaded.rtts().empty());
    EXPECT_TRUE(server.allClosed());
}

TEST(SpeedPhase, allStreamsFailingGivesZero) {
    SpeedTestServer server({.refuseAfter = 0});
    auto task = SpeedCancel::make();
    SpeedTally tally, loaded;
    EXPECT_EQ(SpeedClient::phase(server.host(), false, 1, task, tally, loaded), 0);
    EXPECT_EQ(tally.n(), 0);
    EXPECT_TRUE(loaded.rtts().empty());
}
