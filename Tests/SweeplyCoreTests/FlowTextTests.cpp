#include <gtest/gtest.h>

#include "Capture/FlowText.hpp"

using namespace sweeply;

namespace {

using Pairs = FlowText::Pairs;

Bytes bytes(std::initializer_list<int> values) {
    Bytes out;
    for (int v : values) out.push_back(std::uint8_t(v));
    return out;
}

} // namespace

TEST(FlowTextCookies, splitsRequestCookiesAndKeepsOnlyTheResponseCookie) {
    struct Case {
        std::vector<ProxyHeader> headers;
        bool response;
        Pairs pairs;
    };
    const Case cases[] = {
        {{{"Cookie", "a=1; b=2"}}, false, {{"a", "1"}, {"b", "2"}}},
        {{{"cookie", "a=1;;b"}}, false, {{"a", "1"}}},
        {{{"COOKIE", "x=1=2"}}, false, {{"x", "1=2"}}},
        {{{"cookie", "a="}}, false, {}},
        {{{"cookie", "=b=c"}}, false, {{"b", "c"}}},
        {{{"cookie", " =1"}}, false, {}},
        {{{"cookie", "\ta \t= v \t"}}, false, {{"a", "v"}}},
        {{{"cookie", "a=1"}, {"set-cookie", "s=1"}, {"Cookie", "c=3"}}, false, {{"a", "1"}, {"c", "3"}}},
        {{{"Set-Cookie", "id=7; Path=/; HttpOnly"}}, true, {{"id", "7"}}},
        {{{"set-cookie", "a=1"}, {"SET-COOKIE", "b=2; Secure"}, {"cookie", "c=3"}},
         true,
         {{"a", "1"}, {"b", "2"}}},
        {{{"set-cookie", ";;"}}, true, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FlowText::cookies(c.headers, c.response), c.pairs) << c.headers.front().value;
}

TEST(FlowTextHeaders, queryAndContentType) {
    EXPECT_EQ(FlowText::query("https://h/s?q=a%26b&x"), (Pairs{{"q", "a&b"}, {"x", ""}}));
    EXPECT_EQ(FlowText::query("https://h/s"), Pairs{});
    EXPECT_EQ(FlowText::query("https://h/s p?q=1"), Pairs{});
    EXPECT_EQ(FlowText::contentType(
                  {{"a", "b"}, {"Content-Type", "text/html; charset=UTF-8"}, {"content-type", "x"}}),
              "text/html; charset=UTF-8");
    EXPECT_EQ(FlowText::contentType({{"content-length", "3"}}), std::nullopt);
}

TEST(FlowTextRaw, rendersRequestsAsHttp1) {
    struct Case {
        ProxyRequest request;
        std::string text;
    };
    const Case cases[] = {
        {{.method = "GET", .url = "https://h.com", .version = "HTTP/1.1", .headers = {{"Accept", "*/*"}}},
         "GET / HTTP/1.1\nhost: h.com\nAccept: */*\n\n"},
        {{.method = "GET",
          .url = "https://h.com/a%20b?x=1&y",
          .version = "HTTP/1.1",
          .headers = {{"HOST", "h.com"}}},
         "GET /a%20b?x=1&y HTTP/1.1\nHOST: h.com\n\n"},
        {{.method = "GET", .url = "https://h.com?q", .version = "HTTP/2"}, "GET ?q HTTP/2\nhost: h.com\n\n"},
        {{.method = "GET",
          .url = "https://h.com:8443/p",
          .version = "HTTP/2",
          .headers = {{":authority", "h.com:8443"}, {":path", "/p"}, {"accept", "x"}}},
         "GET /p HTTP/2\nhost: h.com\naccept: x\n\n"},
        {{.method = "GET", .url = "bad url", .version = "HTTP/1.1"}, "GET / HTTP/1.1\nhost: \n\n"},
        {{.method = "POST",
          .url = "http://h/p",
          .version = "HTTP/1.1",
          .body = toBytes("{\"a\":1}"),
          .bodyLength = 7},
         "POST /p HTTP/1.1\nhost: h\n\n{\"a\":1}"},
        {{.method = "POST",
          .url = "http://h/p",
          .version = "HTTP/1.1",
          .body = bytes({0xff, 0xfe}),
          .bodyLength = 1234},
         "POST /p HTTP/1.1\nhost: h\n\n<1234 bytes>"},
        // A stripped body shows nothing, whatever the reported length.
        {{.method = "POST", .url = "http://h/p", .version = "HTTP/1.1", .bodyLength = 50},
         "POST /p HTTP/1.1\nhost: h\n\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(FlowText::raw(c.request), c.text) << c.request.url;
}

TEST(FlowTextRaw, rendersResponsesWithEveryHeader) {
    const ProxyResponse ok{.status = 200,
                           .version = "HTTP/1.1",
                           .headers = {{"Content-Type", "text/plain"}, {":status", "200"}},
                           .body = toBytes("hi"),
                           .bodyLength = 2};
    EXPECT_EQ(FlowText::raw(ok), "HTTP/1.1 200\nContent-Type: text/plain\n:status: 200\n\nhi");
    const ProxyResponse binary{.status = 404, .version = "HTTP/2", .body = bytes({0xc3}), .bodyLength = 9};
    EXPECT_EQ(FlowText::raw(binary), "HTTP/2 404\n\n<9 bytes>");
}

TEST(FlowTextKind, classifiesBodies) {
    struct Case {
        Bytes body;
        std::optional<std::string> type;
        BodyKind kind;
    };
    const Case cases[] = {
        {{}, "application/json", BodyKind::empty},
        {toBytes("[1,2]"), "", BodyKind::json},
        {toBytes("[1,2]"), std::nullopt, BodyKind::json},
        {toBytes("{\"a\":true}"), "text/plain", BodyKind::json},
        {toBytes("123"), std::nullopt, BodyKind::text},
        {toBytes(" [1]"), std::nullopt, BodyKind::text}, // leading space is not skipped
        {toBytes("[1,"), std::nullopt, BodyKind::text},
        {toBytes("hello"), "IMAGE/PNG", BodyKind::image},
        {toBytes("not json"), "application/problem+json", BodyKind::json},
        {bytes({0x89, 0x50, 0x4e, 0x47}), "application/octet-stream", BodyKind::binary},
        {bytes({0x5b, 0xff, 0x5d}), std::nullopt, BodyKind::binary},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FlowText::kind(c.body, c.type), c.kind) << toRaw(c.kind) << " " << c.type.value_or("-");
}

TEST(FlowTextHexDump, sixteenBytesALine) {
    Bytes seventeen;
    for (int i = 0; i < 17; ++i) seventeen.push_back(std::uint8_t(i == 16 ? 'A' : 0x30 + i));
    const std::string first = "00000000  30 31 32 33 34 35 36 37 38 39 3a 3b 3c 3d 3e 3f  0123456789:;<=>?";
    const std::string second = "00000010  41" + std::string(45, ' ') + "  A";
    EXPECT_EQ(FlowText::hexDump(seventeen, 65536), first + "\n" + second);
    EXPECT_EQ(FlowText::hexDump(bytes({0x00, 0x7f, 0x20, 0x7e, 0xff}), 100),
              "00000000  00 7f 20 7e ff" + std::string(33, ' ') + "  .. ~.");
    const Bytes hundred(100, 'x');
    EXPECT_EQ(FlowText::hexDump(hundred, 16).find('\n'), std::string::npos);
    EXPECT_EQ(FlowText::hexDump(hundred, 16).size(), 10u + 47 + 2 + 16);
    EXPECT_EQ(FlowText::hexDump(hundred, 0), "");
    EXPECT_EQ(FlowText::hexDump({}, 10), "");
}
