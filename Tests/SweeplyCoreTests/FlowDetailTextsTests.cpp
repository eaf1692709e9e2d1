#include <gtest/gtest.h>

#include <chrono>

#include "Capture/FlowDetailTexts.hpp"

using namespace sweeply;
using namespace std::chrono_literals;
namespace T = FlowDetailText;

namespace {

const Date t0 = Date{} + 1000h;

Flow flowWith(std::optional<std::int64_t> status, std::optional<std::string> error = std::nullopt,
              Flow::Kind kind = Flow::Kind::http) {
    Flow f{.id = 1, .kind = kind, .method = "GET", .url = "https://api.test/v1", .host = "api.test", .started = t0};
    f.request = ProxyRequest{.method = "GET", .url = f.url, .version = "HTTP/1.1"};
    if (status) f.response = ProxyResponse{.status = *status, .at = t0 + 5ms};
    f.error = std::move(error);
    return f;
}

} // namespace

TEST(FlowDetailParts, theResponseOffersNoQuery) {
    using P = FlowDetailPart;
    EXPECT_EQ(flowDetailParts(FlowDetailSide::request), (std::vector{P::headers, P::query, P::cookies, P::body, P::raw}));
    EXPECT_EQ(flowDetailParts(FlowDetailSide::response), (std::vector{P::headers, P::cookies, P::body, P::raw}));
}

TEST(FlowDetailHeader, statusChipFirstMatchWins) {
    using Tone = T::ChipTone;
    struct Case {
        Flow flow;
        T::StatusChip chip;
    };
    const Case cases[] = {
        // drawn as the table's padlock, spoken as the table's cell
        {flowWith(200, std::nullopt, Flow::Kind::tunnel), {"\U0001F512", Tone::neutral, true}},
        {flowWith(200, "reset"), {"Failed", Tone::close}}, // an error wins over a response
        {flowWith(std::nullopt), {"…", Tone::neutral}},
        {flowWith(399), {"399", Tone::keep}},
        {flowWith(400), {"400", Tone::close}},
        {flowWith(101, std::nullopt, Flow::Kind::websocket), {"101", Tone::keep}},
    };
    for (const auto& c : cases) EXPECT_EQ(T::statusChip(c.flow), c.chip) << c.chip.text;
}

TEST(FlowDetailHeader, urlEmphasisesTheFirstOccurrenceOfTheHost) {
    struct Case {
        std::string url, host;
        T::UrlSplit split;
    };
    const Case cases[] = {
        {"https://a.test/p?next=a.test", "a.test", {"https://", "a.test", "/p?next=a.test"}},
        {"https://a.test/", "", {"https://a.test/", "", ""}},
        {"https://a.test/", "A.TEST", {"https://a.test/", "", ""}}, // case-sensitive
        {"a.test", "a.test", {"", "a.test", ""}},
    };
    for (const auto& c : cases) EXPECT_EQ(T::urlSplit(c.url, c.host), c.split) << c.url;
}

TEST(FlowDetailHeader, durationRoundsHalvesAwayAndSizeAddsDeclaredLengths) {
    struct Case {
        std::chrono::microseconds took;
        std::string text;
    };
    const Case cases[] = {{1500us, "2 ms"}, {400us, "0 ms"}, {2499us, "2 ms"}, {0us, "0 ms"}};
    for (const auto& c : cases) {
        auto f = flowWith(200);
        f.response->at = t0 + c.took;
        EXPECT_EQ(T::duration(f), c.text);
    }
    EXPECT_EQ(T::duration(flowWith(std::nullopt)), std::nullopt);

    auto pending = flowWith(std::nullopt);
    EXPECT_EQ(T::size(pending), std::nullopt);
    pending.request->bodyLength = 1;
    EXPECT_EQ(T::size(pending), "1 byte");

    // Declared lengths count, also of messages whose payloads were dropped.
    auto ws = flowWith(101, std::nullopt, Flow::Kind::websocket);
    ws.response->bodyLength = 200;
    ws.append(ProxyWSMessage{.opcode = "binary", .length = 1000000});
    ws.append(ProxyWSMessage{.opcode = "text", .data = toBytes("hi"), .length = 2});
    EXPECT_EQ(T::size(ws), "1 MB");
}

TEST(FlowDetailHeader, copyItemsForHttpAndTunnels) {
    const auto http = flowWith(200);
    const auto tunnel = flowWith(std::nullopt, std::nullopt, Flow::Kind::tunnel);
    std::vector<std::string> titles;
    for (auto item : T::copyItems) {
        titles.push_back(T::title(item));
        EXPECT_TRUE(T::enabled(item, http));
        EXPECT_EQ(T::enabled(item, tunnel), item == T::CopyItem::url);
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"Copy URL", "Copy as cURL", "Copy as fetch"}));
    EXPECT_EQ(T::copyText(T::CopyItem::url, http), "https://api.test/v1");
    EXPECT_TRUE(T::copyText(T::CopyItem::curl, http).starts_with("curl"));
    EXPECT_TRUE(T::copyText(T::CopyItem::fetch, http).starts_with("fetch("));
}

TEST(FlowDetailTunnel, threeVariantsNeverWinsOverHosts) {
    using A = T::TunnelExplanation::Action;
    struct Case {
        ProxyRules rules;
        std::string headline;
        std::string button;
        A action;
        std::string paragraphEnd;
    };
    const Case cases[] = {
        {{{"*.shop.test"}, {}}, "Opened before SSL Proxying was on", "Show api.shop.test requests", A::showHost,
         "Nothing new? Reload the page, or quit and reopen the app."},
        {{{"*.shop.test"}, {"api.shop.test"}}, "Not decrypted", "api.shop.test is in Never decrypt", A::none,
         "so Sweeply only passed the encrypted bytes through."},
        {{}, "Not decrypted", "Enable SSL Proxying for api.shop.test", A::enableSSL,
         "Sweeply closes the open ones so the app reconnects."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        const auto e = T::tunnelExplanation("api.shop.test", c.rules);
        EXPECT_EQ(e.headline, c.headline);
        EXPECT_EQ(e.button, c.button);
        EXPECT_EQ(e.action, c.action);
        EXPECT_TRUE(e.paragraph.ends_with(c.paragraphEnd)) << e.paragraph;
        EXPECT_NE(e.paragraph.find("api.shop.test"), std::string::npos);
    }
}

TEST(FlowDetailSideTexts, waitingAndMessageRows) {
    using S = FlowDetailSide;
    EXPECT_TRUE(T::waiting(flowWith(std::nullopt), S::response));
    EXPECT_FALSE(T::waiting(flowWith(std::nullopt), S::request));
    EXPECT_FALSE(T::waiting(flowWith(std::nullopt, "refused"), S::response));
    EXPECT_FALSE(T::waiting(flowWith(std::nullopt, std::nullopt, Flow::Kind::websocket), S::response));
    EXPECT_FALSE(T::waiting(flowWith(200), S::response));

    EXPECT_EQ(T::messageText(ProxyWSMessage{.opcode = "binary", .data = toBytes("ab"), .length = 12}), "binary, 12 bytes");
    EXPECT_EQ(T::messageText(ProxyWSMessage{.opcode = "text", .data = toBytes("ok \xFF!"), .length = 5}),
              "ok \xEF\xBF\xBD!");
    EXPECT_EQ(T::messageText(ProxyWSMessage{.opcode = "Text", .data = toBytes("x"), .length = 1}), "Text, 1 bytes");
    // Lengths the engine counted deflated, past its budget, are not passed off as inflated ones.
    EXPECT_EQ(T::messageText(ProxyWSMessage{.opcode = "binary", .length = 1'048'700, .compressed = true,
                                            .compressedLength = 124}),
              "binary, 1048576 bytes + 124 compressed");
    EXPECT_EQ(T::messageText(ProxyWSMessage{.opcode = "binary", .length = 8000, .compressed = true,
                                            .compressedLength = 8000}),
              "binary, 8000 compressed bytes");
}

TEST(FlowDetailSideTexts, aTextMessageHoldingLessThanItsLengthSaysSo) {
    struct Case {
        ProxyWSMessage message;
        std::optional<std::string> cut;
    };
    const Case cases[] = {
        {{.opcode = "text", .data = toBytes("whole"), .length = 5}, std::nullopt},
        {{.opcode = "text", .data = Bytes(1'048'576, 'a'), .length = 200'000'000}, "Showing the first 1 MB of 200 MB."},
        {{.opcode = "text", .length = 2'500'000}, "Not kept: 2.5 MB."}, // dropped to save memory
        {{.opcode = "text"}, std::nullopt},                              // empty, and whole
        {{.opcode = "binary", .data = toBytes("ab"), .length = 12}, std::nullopt}, // its row shows no data
        // Inflating stopped at the connection's budget: the rest is counted as it came, deflated.
        {{.opcode = "text", .data = Bytes(1'048'576, 'a'), .length = 7'500'000, .compressed = true,
          .compressedLength = 120'000},
         "Showing the first 1 MB of 7.4 MB + 120 KB compressed."},
        {{.opcode = "text", .length = 8000, .compressed = true, .compressedLength = 8000},
         "Not kept: 8 KB compressed."},
    };
    for (const auto& c : cases) EXPECT_EQ(T::messageCut(c.message), c.cut) << T::messageText(c.message);
}

TEST(FlowDetailSideTexts, messagesNotKeptAreCountedUnderTheList) {
    struct Case {
        std::size_t held;
        std::int64_t notKept;
        std::int64_t compressed; // of their lengths, counted deflated
        std::optional<std::string> text;
    };
    const Case cases[] = {
        {3, 0, 0, std::nullopt},
        {0, 0, 0, std::nullopt}, // "No messages yet" stands alone
        {5000, 1, 0, "1 more message not kept"},
        {5000, 3'995'000, 0, "3995000 more messages not kept"},
        {0, 7, 0, "7 messages not kept"}, // none held above it
        {5000, 3'995'000, 12'000'000, "3995000 more messages not kept (12 MB compressed)"},
        {0, 1, 900, "1 message not kept (900 bytes compressed)"},
    };
    for (const auto& c : cases) {
        auto f = flowWith(101, std::nullopt, Flow::Kind::websocket);
        f.messages.assign(c.held, ProxyWSMessage{.opcode = "text"});
        f.messagesNotKept = c.notKept;
        f.notKeptCompressedLength = c.compressed;
        EXPECT_EQ(T::messagesNotKept(f), c.text) << c.held << " held, " << c.notKept << " not kept";
    }
}

// A body the exchange carried but the flow does not hold says so and why, rather than "No body" under
// "Showing the first 10 MB.".
TEST(FlowDetailSideTexts, aBodyNotKeptSaysWhy) {
    const std::string behind = "Body not kept (1 MB): it came while Sweeply was behind on reading the traffic, so "
                               "the proxy passed it on without keeping it.";
    struct Case {
        const char* what;
        Bytes body;
        std::int64_t length;
        bool truncated;
        bool dropped; // emptied to save memory
        std::optional<std::string> text;
    };
    const Case cases[] = {
        {"left out by the engine", {}, 1'000'000, true, false, behind},
        {"cut, the first part held", Bytes(10, 'a'), 1'000'000, true, false, std::nullopt},
        {"whole", toBytes("ok"), 2, false, false, std::nullopt},
        {"none", {}, 0, false, false, std::nullopt},
        {"emptied to save memory", {}, 5000, false, true, "Body not kept (5 KB): dropped to save memory."},
        {"cut, then emptied", {}, 1'000'000, true, true, "Body not kept (1 MB): dropped to save memory."},
        {"empty yet counted, unmarked", {}, 7, false, false, std::nullopt},
    };
    for (const auto& c : cases) {
        auto f = flowWith(200);
        f.bodiesDropped = c.dropped;
        f.response->body = c.body;
        f.response->bodyLength = c.length;
        f.response->truncated = c.truncated;
        EXPECT_EQ(T::bodyNotKept(f, FlowDetailSide::response), c.text) << c.what;
        EXPECT_EQ(T::bodyNotKept(f, FlowDetailSide::request), std::nullopt) << c.what; // a GET carries none
        std::swap(f.request->body, f.response->body);
        std::swap(f.request->bodyLength, f.response->bodyLength);
        std::swap(f.request->truncated, f.response->truncated);
        EXPECT_EQ(T::bodyNotKept(f, FlowDetailSide::request), c.text) << c.what << ", request";
    }
    EXPECT_EQ(T::bodyNotKept(flowWith(std::nullopt), FlowDetailSide::response), std::nullopt); // no response yet
}
