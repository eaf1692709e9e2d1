#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "Capture/FlowLog.hpp"
#include "Capture/UrlParts.hpp"

using namespace sweeply;

namespace {

ProxyEvent req(std::uint64_t id, std::string url = "http://h.com/p", std::string body = "", double at = 0,
               std::vector<ProxyHeader> headers = {}) {
    const auto length = std::int64_t(body.size());
    return {ProxyRequest{.id = id,
                         .method = "POST",
                         .url = std::move(url),
                         .headers = std::move(headers),
                         .body = toBytes(body),
                         .bodyLength = length,
                         .at = dateFromSeconds(at)}};
}
ProxyEvent resp(std::uint64_t id, std::string body = "", double at = 0) {
    const auto length = std::int64_t(body.size());
    return {ProxyResponse{
        .id = id, .status = 200, .body = toBytes(body), .bodyLength = length, .at = dateFromSeconds(at)}};
}
ProxyEvent err(std::uint64_t id) {
    return {ProxyEvent::Error{id, "reset"}};
}
ProxyEvent tunnel(std::uint64_t id, std::string host = "t.com") {
    return {ProxyTunnel{.id = id, .host = std::move(host), .port = 8443, .at = dateFromSeconds(5)}};
}
ProxyEvent ws(std::uint64_t id, std::string data) {
    const auto length = std::int64_t(data.size());
    return {ProxyWSMessage{.id = id, .opcode = "text", .data = toBytes(data), .length = length}};
}

std::vector<std::uint64_t> ids(const FlowLog& log) {
    std::vector<std::uint64_t> out;
    for (const auto& f : log.flows()) out.push_back(f.id);
    return out;
}

// What every operation keeps true.
void expectInvariants(const FlowLog& log, const std::string& where) {
    const auto flows = log.flows();
    ASSERT_EQ(flows.size(), log.byID().size()) << where;
    EXPECT_LE(std::int64_t(flows.size()), log.maxFlows()) << where;
    std::int64_t sum = 0, messages = 0;
    for (std::size_t i = 0; i < flows.size(); ++i) {
        sum += flows[i].bodyBytes();
        messages += std::int64_t(flows[i].messages.size());
        EXPECT_LE(flows[i].messages.size(), Flow::maxMessages) << where;
        if (i > 0) {
            EXPECT_LT(flows[i - 1].seq, flows[i].seq) << where;
        }
        std::int64_t held = 0;
        for (const auto& m : flows[i].messages) held += std::int64_t(m.data.size());
        EXPECT_EQ(held, flows[i].messageBytes) << where;
    }
    EXPECT_EQ(sum, log.bodyBytes()) << where;
    EXPECT_EQ(messages, log.messageCount()) << where;
    EXPECT_LE(messages, log.maxMessages()) << where;
    if (log.bodyBytes() > log.maxBodyBytes()) {
        for (std::size_t i = 0; i + 1 < flows.size(); ++i) EXPECT_EQ(flows[i].bodyBytes(), 0) << where;
    }
}

} // namespace

TEST(FlowLogFiling, responseFirstThenRequestFillsTheSameFlow) {
    FlowLog log(10, 1000);
    log.apply(resp(5, "ok", 10));
    auto f = log.byID().at(5);
    EXPECT_EQ(f.kind, Flow::Kind::http);
    EXPECT_EQ(f.method, "GET");
    EXPECT_EQ(f.url, "");
    EXPECT_EQ(f.host, "");
    EXPECT_EQ(f.started, dateFromSeconds(10));
    EXPECT_EQ(f.status(), 200);

    log.apply(req(5, "http://a.com/x", "", 8));
    f = log.byID().at(5);
    EXPECT_EQ(f.method, "POST");
    EXPECT_EQ(f.host, "a.com");
    EXPECT_EQ(f.started, dateFromSeconds(8));
    EXPECT_EQ(f.status(), 200);
    EXPECT_DOUBLE_EQ(*f.duration(), 2.0);
    EXPECT_EQ(ids(log), (std::vector<std::uint64_t>{5}));
}

TEST(FlowLogFiling, aConnectionThatFailedBeforeAnyRequestIsARowOnlyWithItsHost) {
    FlowLog log(10, 1000);
    // Nothing to say where it was going: no row at all.
    log.apply(err(3));
    EXPECT_TRUE(log.flows().empty());

    const auto before = currentDate();
    log.apply({ProxyEvent::Error{.id = 4,
                                 .message = "upstream a.com: Connection refused",
                                 .host = "a.com",
                                 .port = 8443,
                                 .pid = 77,
                                 .client = "127.0.0.1:5000"}});
    log.apply({ProxyEvent::Error{.id = 5, .message = "upstream b.com: Host not found", .host = "b.com"}});
    ASSERT_EQ(ids(log), (std::vector<std::uint64_t>{4, 5}));
    const auto& a = log.byID().at(4);
    EXPECT_EQ(a.kind, Flow::Kind::tunnel);
    EXPECT_EQ(a.method, "CONNECT");
    EXPECT_EQ(a.url, "a.com:8443");
    EXPECT_EQ(a.host, "a.com");
    EXPECT_EQ(a.pid, 77);
    EXPECT_EQ(a.client, "127.0.0.1:5000");
    EXPECT_EQ(a.error, "upstream a.com: Connection refused");
    EXPECT_GE(a.started, before);
    EXPECT_LE(a.started, currentDate());
    EXPECT_EQ(log.byID().at(5).url, "b.com:443");

    // An error for a known exchange fails that exchange, whatever it carries.
    log.apply(req(6, "http://c.com/x"));
    log.apply(err(6));
    EXPECT_EQ(log.byID().at(6).error, "reset");
    EXPECT_EQ(log.byID().at(6).url, "http://c.com/x");
}

TEST(FlowLogFiling, upgradeHeaderMakesAWebSocketFlow) {
    struct Case {
        std::vector<ProxyHeader> headers;
        Flow::Kind kind;
    };
    const Case cases[] = {
        {{{"Upgrade", "WebSocket"}}, Flow::Kind::websocket},
        {{{"a", "b"}, {"UPGRADE", "websocket"}}, Flow::Kind::websocket},
        {{{"upgrade", "h2c"}, {"upgrade", "websocket"}}, Flow::Kind::websocket},
        {{{"upgrade", "h2c"}}, Flow::Kind::http},
        {{{"upgrade", " websocket"}}, Flow::Kind::http},
        {{{"connection", "websocket"}}, Flow::Kind::http},
    };
    for (const auto& c : cases) {
        FlowLog log(10, 1000);
        log.apply(req(1, "http://h/", "", 0, c.headers));
        EXPECT_EQ(log.byID().at(1).kind, c.kind) << c.headers.front().name;
    }
}

TEST(FlowLogFiling, hostAndPathComeFromTheUrlAsWritten) {
    struct Case {
        std::string url, host, path;
    };
    const Case cases[] = {
        {"https://h.com/a/b?x=1&y", "h.com", "/a/b?x=1&y"},
        {"https://h.com", "h.com", ""},
        {"https://h.com?", "h.com", "?"},
        {"http://user:pw@H.com:8080/a%20b#frag", "H.com", "/a%20b"},
        {"http://[::1]:9/x", "[::1]", "/x"},
        {"/relative?q=1", "", "/relative?q=1"},
        {"not a url", "", ""},
        {"http://h.com/%zz", "", ""},
        {"http://h.com:80x/", "", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        FlowLog log(10, 1000);
        log.apply(req(1, c.url));
        const auto& f = log.byID().at(1);
        EXPECT_EQ(f.host, c.host) << c.url;
        EXPECT_EQ(f.path, c.path) << c.url;
        EXPECT_EQ(f.url, c.url);
    }
}

TEST(FlowLogFiling, tunnelReplacesAFlowWholeButKeepsItsPlace) {
    FlowLog log(10, 1000);
    log.apply({req(1, "http://h/", "abc"), resp(1, "de"), ws(1, "x"), err(1), req(2)});
    log.apply(tunnel(1));
    EXPECT_EQ(ids(log), (std::vector<std::uint64_t>{1, 2}));
    const auto& f = log.byID().at(1);
    EXPECT_EQ(f.kind, Flow::Kind::tunnel);
    EXPECT_EQ(f.method, "CONNECT");
    EXPECT_EQ(f.url, "t.com:8443");
    EXPECT_EQ(f.host, "t.com");
    EXPECT_EQ(f.path, "");
    EXPECT_FALSE(f.request || f.response || f.error);
    EXPECT_TRUE(f.messages.empty());
    EXPECT_EQ(log.bodyBytes(), 0);
    expectInvariants(log, "tunnel");
}

TEST(FlowLogFiling, webSocketMessagesCountEvenWhenNotHeld) {
    FlowLog log(10, 1000);
    log.apply(ws(9, "lost")); // no flow: dropped
    EXPECT_TRUE(log.flows().empty());
    log.apply({req(1), ws(1, "hello"), ws(1, "")});
    auto f = log.byID().at(1);
    EXPECT_EQ(f.messages.size(), 2u);
    EXPECT_EQ(f.messageBytes, 5);
    EXPECT_EQ(f.messageLength, 5);

    FlowLog small(10, 4);
    small.apply({req(1), ws(1, "abcde"), req(2)}); // flow 1 is stripped once flow 2 arrives
    small.apply(ws(1, "xyz"));
    f = small.byID().at(1);
    EXPECT_TRUE(f.bodiesDropped);
    EXPECT_TRUE(f.messages.back().data.empty());
    EXPECT_EQ(f.messageLength, 8);
    EXPECT_EQ(f.size(), 8);
    EXPECT_EQ(small.bodyBytes(), 0);
}

TEST(FlowLogFiling, reportedLengthsNeverOverflow) {
    constexpr auto top = std::numeric_limits<std::int64_t>::max();
    constexpr auto bottom = std::numeric_limits<std::int64_t>::min();
    FlowLog log(10, 1000);
    log.apply({req(1), ProxyEvent{ProxyResponse{.id = 1, .bodyLength = top}}});
    for (int i = 0; i < 2; ++i) log.apply(ProxyEvent{ProxyWSMessage{.id = 1, .length = top}});
    EXPECT_EQ(log.byID().at(1).messageLength, top);
    EXPECT_EQ(log.byID().at(1).size(), top);
    log.apply({req(2), ProxyEvent{ProxyResponse{.id = 2, .bodyLength = bottom}}});
    log.apply(ProxyEvent{ProxyWSMessage{.id = 2, .length = -1}});
    EXPECT_EQ(log.byID().at(2).size(), bottom);
}

TEST(FlowLogCaps, evictsTheOldestAndDropsTheirLateEvents) {
    FlowLog log(2, 1000);
    log.apply({req(1, "http://h/", "aaaa"), req(2), req(3)});
    EXPECT_EQ(ids(log), (std::vector<std::uint64_t>{2, 3}));
    EXPECT_EQ(log.bodyBytes(), 0);
    log.apply({resp(1, "late"), err(1)});
    EXPECT_EQ(ids(log), (std::vector<std::uint64_t>{2, 3}));
    log.apply(resp(3, "ok"));
    EXPECT_EQ(log.byID().at(3).status(), 200);
    // A request is never late: it files a new flow and evicts the oldest.
    log.apply(req(1));
    EXPECT_EQ(ids(log), (std::vector<std::uint64_t>{3, 1}));
    expectInvariants(log, "evict");

    FlowLog none(0, 1000);
    none.apply({req(1, "http://h/", "abc"), tunnel(2)});
    EXPECT_TRUE(none.flows().empty());
    EXPECT_EQ(none.bodyBytes(), 0);
}

// A connection still open may be receiving, and its messages on view; the exchanges around it are done.
TEST(FlowLogCaps, evictionPassesOverOpenWebSocketsWhileFinishedFlowsRemain) {
    const auto socket = [](std::uint64_t id) {
        return std::vector<ProxyEvent>{req(id, "http://h/ws", "", 0, {{"Upgrade", "websocket"}}),
                                       ProxyEvent{ProxyResponse{.id = id, .status = 101}}, ws(id, "hi")};
    };
    FlowLog log(4, 1000);
    for (const std::uint64_t id : {1, 2, 3}) log.apply(socket(id));
    log.apply(ProxyEvent{ProxyWSMessage{.id = 2, .opcode = "close"}}); // 2 has ended
    log.apply(err(3));                                                 // and 3 failed
    log.apply({req(4), resp(4), req(5), req(6)});
    EXPECT_EQ(ids(log), (std::vector<std::uint64_t>{1, 4, 5, 6})); // the ended ones went first
    log.apply(ws(1, "still here"));
    EXPECT_EQ(log.byID().at(1).messages.size(), 2u);
    log.apply({req(7), req(8)});
    EXPECT_EQ(ids(log), (std::vector<std::uint64_t>{1, 6, 7, 8}));
    expectInvariants(log, "open sockets kept");
    log.apply(resp(4)); // late for an evicted flow
    EXPECT_FALSE(log.byID().contains(4));

    // Only open ones left besides the newest: the oldest goes after all, never the flow just filed.
    FlowLog full(2, 1000);
    for (const std::uint64_t id : {1, 2}) full.apply(socket(id));
    full.apply(req(3));
    EXPECT_EQ(ids(full), (std::vector<std::uint64_t>{2, 3}));
    expectInvariants(full, "only sockets");

    // Stripping's cursor stays on the flows it had not passed when one before it goes.
    FlowLog cursor(3, 100);
    cursor.apply(socket(1));
    cursor.apply({req(2, "http://h/", std::string(60, 'a')), req(3, "http://h/", std::string(60, 'b'))});
    cursor.apply(req(4, "http://h/", std::string(60, 'c')));
    EXPECT_EQ(ids(cursor), (std::vector<std::uint64_t>{1, 3, 4}));
    expectInvariants(cursor, "cursor");
    EXPECT_TRUE(cursor.byID().at(3).bodiesDropped);
    EXPECT_EQ(cursor.bodyBytes(), 60);
}

// An export part way through a flow's bodies holds it: the caps pass it over until it is released, and
// then what it was spared happens.
TEST(FlowLogCaps, aHeldFlowIsNeitherEvictedNorEmptiedUntilReleased) {
    const std::string sixty(60, 'a');
    FlowLog log(2, 100);
    log.apply(req(1, "http://h/", sixty));
    log.hold(1);
    log.apply({req(2, "http://h/", sixty), req(3, "http://h/", sixty)});
    EXPECT_EQ(ids(log), (std::vector<std::uint64_t>{1, 3}));
    EXPECT_EQ(log.byID().at(1).request->body, toBytes(sixty));
    log.apply(resp(1, "late body")); // a change to it does not empty it either
    EXPECT_EQ(log.byID().at(1).request->body, toBytes(sixty));
    log.hold(std::nullopt);
    EXPECT_TRUE(log.byID().at(1).bodiesDropped);
    EXPECT_EQ(log.bodyBytes(), 60);
    expectInvariants(log, "released");
    log.hold(3);
    log.clear();
    EXPECT_EQ(log.held(), std::nullopt);
}

TEST(FlowLogCaps, stripsOlderBodiesButNeverTheNewest) {
    const std::string sixty(60, 'b');
    FlowLog log(10, 100);
    log.apply({req(1, "http://h/", sixty), req(2, "http://h/", sixty), req(3, "http://h/", sixty)});
    const auto flows = log.flows();
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(flows[i].bodiesDropped);
        EXPECT_TRUE(flows[i].request->body.empty());
        EXPECT_EQ(flows[i].size(), 60);
    }
    EXPECT_FALSE(flows[2].bodiesDropped);
    EXPECT_EQ(flows[2].bodyBytes(), 60);
    EXPECT_EQ(log.bodyBytes(), 60);

    FlowLog one(10, 100);
    one.apply(req(1, "http://h/", std::string(1000, 'x')));
    EXPECT_EQ(one.bodyBytes(), 1000);
    EXPECT_FALSE(one.byID().at(1).bodiesDropped);
}

TEST(FlowLogCaps, anOpenWebSocketThatStaysTheNewestFlowCountsAgainstTheCap) {
    const std::vector<ProxyHeader> upgrade{{"Upgrade", "websocket"}};
    const std::string forty(40, 'm');
    struct Case {
        std::string what;
        std::vector<ProxyEvent> before; // flows older than the connection
    };
    const Case cases[] = {
        {"alone", {}},
        {"behind an older body, which goes first", {req(1, "http://h/", std::string(30, 'a'))}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FlowLog log(10, 100);
        log.apply(c.before);
        log.apply(req(7, "http://h/ws", "", 0, upgrade));
        for (int i = 0; i < 50; ++i) {
            log.apply(ws(7, forty));
            ASSERT_LE(log.bodyBytes(), log.maxBodyBytes()) << "message " << i;
            expectInvariants(log, c.what);
            // Held whole while the cap allows (older bodies go first), dropped from the message past it on.
            EXPECT_EQ(log.byID().at(7).messageBytes, i < 2 ? 40 * (i + 1) : 0) << "message " << i;
        }
        const auto& f = log.byID().at(7);
        EXPECT_TRUE(f.bodiesDropped); // said as for bodies
        EXPECT_EQ(f.messages.size(), 50u);
        EXPECT_EQ(f.messageLength, 50 * 40); // the traffic is still counted whole
        EXPECT_EQ(f.messageBytes, 0);
        for (const auto& m : f.messages) EXPECT_TRUE(m.data.empty());
        for (const auto& older : log.flows())
            if (older.id != 7) EXPECT_TRUE(older.bodiesDropped);
    }

    // An HTTP exchange that is the newest flow still stays whole: its bodies are bounded by the engine.
    FlowLog http(10, 100);
    http.apply({req(7, "http://h/ws", "", 0, upgrade), ws(7, forty), req(8, "http://h/", std::string(500, 'x'))});
    EXPECT_TRUE(http.byID().at(7).bodiesDropped);
    EXPECT_FALSE(http.byID().at(8).bodiesDropped);
    EXPECT_EQ(http.bodyBytes(), 500);
}

TEST(FlowLogCaps, manySmallMessagesStayBoundedAndSayHowManyWereNotKept) {
    const std::vector<ProxyHeader> upgrade{{"Upgrade", "websocket"}};
    const auto one = [](std::uint64_t id) { return ProxyEvent{ProxyWSMessage{.id = id, .opcode = "text", .length = 1}}; };

    // One connection: the first messages are held, the rest counted, the engine's tally too.
    FlowLog log(10, 1000);
    log.apply(req(1, "http://h/ws", "", 0, upgrade));
    const auto extra = std::int64_t(Flow::maxMessages) + 7000;
    for (std::int64_t i = 0; i < extra; ++i) log.apply(one(1));
    log.apply(ProxyEvent{ProxyWSMessage{.id = 1, .opcode = "omitted", .length = 500, .omitted = 40'000}});
    auto f = log.byID().at(1);
    EXPECT_EQ(f.messages.size(), Flow::maxMessages);
    EXPECT_EQ(f.messagesNotKept, extra - std::int64_t(Flow::maxMessages) + 40'000);
    EXPECT_EQ(f.messageLength, extra + 500);
    EXPECT_EQ(f.size(), extra + 500);
    expectInvariants(log, "one connection");

    // Across flows, the oldest let go of theirs first; one passed drops late messages at once.
    FlowLog small(10, 1000, 10);
    for (std::uint64_t id = 1; id <= 5; ++id) {
        small.apply(req(id, "http://h/ws", "", 0, upgrade));
        for (int i = 0; i < 4; ++i) small.apply(ws(id, "ab"));
        expectInvariants(small, "flow " + std::to_string(id));
    }
    for (std::uint64_t id = 1; id <= 5; ++id) {
        const auto& g = small.byID().at(id);
        EXPECT_EQ(g.messages.size(), id <= 3 ? 0u : 4u) << id;
        EXPECT_EQ(g.messagesNotKept, id <= 3 ? 4 : 0) << id;
        EXPECT_EQ(g.messageLength, 8) << id;
    }
    EXPECT_EQ(small.bodyBytes(), 2 * 4 * 2);
    small.apply(ws(1, "late"));
    EXPECT_EQ(small.byID().at(1).messagesNotKept, 5);
    EXPECT_EQ(small.messageCount(), 8);
    expectInvariants(small, "late");

    // Any number of such connections: what is held stays level, and every message is accounted for.
    FlowLog many(10000, 500'000'000);
    constexpr int connections = 30, each = int(Flow::maxMessages) + 1000;
    for (std::uint64_t id = 1; id <= connections; ++id) {
        many.apply(req(id, "http://h/ws", "", 0, upgrade));
        for (int i = 0; i < each; ++i) many.apply(one(id));
        ASSERT_LE(many.messageCount(), many.maxMessages()) << id;
    }
    std::int64_t counted = 0;
    for (const auto& g : many.flows()) counted += std::int64_t(g.messages.size()) + g.messagesNotKept;
    EXPECT_EQ(counted, std::int64_t(connections) * each);
    EXPECT_EQ(many.flows().back().messages.size(), Flow::maxMessages);
    expectInvariants(many, "many");
}

TEST(FlowLogCaps, lengthsCountedCompressedFollowTheMessagesNotKept) {
    const std::vector<ProxyHeader> upgrade{{"Upgrade", "websocket"}};
    // A message whose inflating stopped at the engine's budget, and a tally of deflated ones counted as
    // they came.
    const auto cut = ProxyEvent{ProxyWSMessage{
        .id = 1, .opcode = "text", .data = toBytes("ab"), .length = 900, .compressed = true, .compressedLength = 400}};
    const auto tally = ProxyEvent{
        ProxyWSMessage{.id = 2, .opcode = "omitted", .length = 500, .omitted = 20, .compressedLength = 300}};
    FlowLog log(10, 1000, 3);
    log.apply({req(1, "http://h/ws", "", 0, upgrade), cut, ws(1, "cd")});
    EXPECT_EQ(log.byID().at(1).notKeptCompressedLength, 0) << "held messages say it themselves";
    log.apply({req(2, "http://h/ws", "", 0, upgrade), tally, ws(2, "x"), ws(2, "y")});
    // The log let go of the first flow's messages to hold the second's.
    const auto& first = log.byID().at(1);
    EXPECT_EQ(first.messagesNotKept, 2);
    EXPECT_EQ(first.notKeptCompressedLength, 400);
    EXPECT_EQ(first.messageLength, 902);
    const auto& second = log.byID().at(2);
    EXPECT_EQ(second.messages.size(), 2u);
    EXPECT_EQ(second.messagesNotKept, 20);
    EXPECT_EQ(second.notKeptCompressedLength, 300);
    EXPECT_EQ(second.messageLength, 502);
    expectInvariants(log, "compressed");
}

TEST(FlowLogCaps, lateBodiesForPassedFlowsAreEmptiedAtOnce) {
    FlowLog log(10, 100);
    log.apply({req(1, "http://h/", std::string(80, 'a')), req(2, "http://h/", std::string(80, 'b'))});
    ASSERT_TRUE(log.byID().at(1).bodiesDropped);
    const auto before = log.bodyBytes();
    log.apply(resp(1, std::string(50, 'r')));
    const auto& f = log.byID().at(1);
    EXPECT_TRUE(f.response->body.empty());
    EXPECT_EQ(f.response->bodyLength, 50);
    EXPECT_EQ(f.size(), 130);
    EXPECT_EQ(log.bodyBytes(), before);
    expectInvariants(log, "late body");
}

TEST(FlowLogSessions, newSessionFilesIdsAboveEverySeenId) {
    FlowLog log(10, 1000);
    log.apply({req(1), req(2), ws(7, "unknown flow")}); // the dropped message still counts
    log.newSession();
    const auto e = req(1);
    EXPECT_EQ(log.flowID(e), 8u);
    log.apply(e);
    EXPECT_EQ(ids(log), (std::vector<std::uint64_t>{1, 2, 8}));
    EXPECT_EQ(log.flowID(ProxyEvent{ProxyEvent::Ready{9091, std::nullopt}}), std::nullopt);
    EXPECT_EQ(log.flowID(ProxyEvent{ProxyEvent::Error{2, ""}}), 9u);

    // Events without a flow change nothing.
    const FlowLog copy = log;
    log.apply({ProxyEvent{ProxyEvent::Ca{"c", "k"}}, ProxyEvent{ProxyEvent::Device{"ip"}},
               ProxyEvent{ProxyEvent::Stopped{"x"}}});
    EXPECT_EQ(log, copy);
}

TEST(FlowLogSessions, clearDropsLateEventsButTakesNewFlows) {
    FlowLog log(10, 1000);
    log.apply({req(1), req(2, "http://h/", "abc"), req(3)});
    const auto lastSeq = log.flows().back().seq;
    log.clear();
    EXPECT_TRUE(log.flows().empty());
    EXPECT_EQ(log.bodyBytes(), 0);
    log.apply({resp(2, "x"), err(3), resp(1)});
    EXPECT_TRUE(log.flows().empty());
    log.apply({req(2), resp(4)});
    EXPECT_EQ(ids(log), (std::vector<std::uint64_t>{2, 4}));
    EXPECT_GT(log.flows().front().seq, lastSeq); // seq values are never reused
}

TEST(FlowLogCaps, invariantsHoldUnderAnyMixOfEvents) {
    std::mt19937 rng(3);
    for (int trial = 0; trial < 20; ++trial) {
        const std::int64_t maxFlows = rng() % 6;
        const std::int64_t maxBytes = rng() % 40;
        const std::int64_t maxMessages = rng() % 8;
        FlowLog log(maxFlows, maxBytes, maxMessages);
        for (int n = 0; n < 200; ++n) {
            const std::uint64_t id = 1 + rng() % 12;
            const std::string body(rng() % 15, 'z');
            ProxyEvent e = [&]() -> ProxyEvent {
                switch (rng() % 6) {
                case 0:
                    return req(id, "http://h/", body);
                case 1:
                    return resp(id, body);
                case 2:
                    return err(id);
                case 3:
                    return tunnel(id);
                case 4:
                    return ws(id, body);
                default:
                    return ProxyEvent{ProxyEvent::Ready{1, std::nullopt}};
                }
            }();
            log.apply(e);
            if (rng() % 50 == 0) log.newSession();
            if (rng() % 70 == 0) log.clear();
            expectInvariants(log, "trial " + std::to_string(trial) + " event " + std::to_string(n));
        }
    }
    // A batch gives the same log as its events one by one.
    std::vector<ProxyEvent> batch;
    for (std::uint64_t i = 1; i <= 50; ++i) {
        batch.push_back(req(i % 7 + 1, "http://h/", std::string(i % 9, 'q')));
        batch.push_back(resp(i % 5 + 1, std::string(i % 4, 'r')));
        batch.push_back(ws(i % 3 + 1, "m"));
        if (i % 11 == 0) batch.push_back(tunnel(i % 7 + 1));
    }
    FlowLog a(4, 20), b(4, 20);
    a.apply(batch);
    for (const auto& e : batch) b.apply(e);
    EXPECT_EQ(a, b);
}

TEST(UrlParts, queryItemsAreDecodedInOrder) {
    using Items = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        std::string url;
        Items items;
    };
    const Case cases[] = {
        {"http://h/p?a=1&b=x%20y&a=2", {{"a", "1"}, {"b", "x y"}, {"a", "2"}}},
        {"http://h/p?flag&e=&=v&k=a=b", {{"flag", ""}, {"e", ""}, {"", "v"}, {"k", "a=b"}}},
        {"http://h/p?a+b=c%2B", {{"a+b", "c+"}}},
        {"http://h/p?", {}},
        {"http://h/p", {}},
        {"http://h/p?a=%zz", {}},
        {"http://h/ p?a=1", {}},
    };
    for (const auto& c : cases) {
        const auto parts = UrlParts::parse(c.url);
        EXPECT_EQ(parts ? parts->queryItems() : Items{}, c.items) << c.url;
    }
}
