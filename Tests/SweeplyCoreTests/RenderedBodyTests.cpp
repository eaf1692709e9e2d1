#include <gtest/gtest.h>

#include <algorithm>

#include "Capture/RenderedBody.hpp"

using namespace sweeply;

namespace {

using Side = FlowDetailSide;
using Part = FlowDetailPart;

const RenderedBody::Key key{.id = 7, .side = Side::response, .part = Part::body, .length = 1, .count = 1, .status = 200};
const std::string note256 = "Showing the first 256 KB.";
const std::string note64 = "Showing the first 64 KB.";
const std::string json = "application/json";

Bytes text(std::string_view s) {
    return toBytes(s);
}

// "[1" padded with spaces to `size` bytes and closed: a JSON document of an exact size.
Bytes paddedArray(std::size_t size) {
    std::string s = "[1";
    s.append(size - 3, ' ');
    s += ']';
    return toBytes(s);
}

RenderedBody render(const Bytes& body, const std::optional<std::string>& type) {
    auto out = RenderedBody::body(key, body, type);
    EXPECT_TRUE(out.has_value());
    return out.value_or(RenderedBody{});
}

std::size_t lines(const std::string& s) {
    return s.empty() ? 0 : std::count(s.begin(), s.end(), '\n') + 1;
}

} // namespace

TEST(RenderedBodyCaps, jsonLimitsHoldExactlyAtTheirBoundaries) {
    struct Case {
        std::size_t size;
        bool pretty;
        bool tree;
    };
    const Case cases[] = {
        {262144, true, true},
        {262145, true, false},
        {4194304, true, false},
        {4194305, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const auto out = render(paddedArray(c.size), json);
        EXPECT_EQ(out.kind, BodyKind::json);
        EXPECT_EQ(out.tree.has_value(), c.tree);
        if (c.pretty) {
            EXPECT_EQ(out.text, "[\n  1\n]");
            EXPECT_EQ(out.note, std::nullopt);
        } else {
            // Too large to format: the first 256 KiB as they came, always with the note.
            EXPECT_EQ(out.text.size(), 262144u);
            EXPECT_TRUE(out.text.starts_with("[1    "));
            EXPECT_EQ(out.note, note256);
        }
    }
}

TEST(RenderedBodyCaps, textAndHexNotesStartOneByteOverTheCap) {
    struct Case {
        Bytes body;
        BodyKind kind;
        std::optional<std::string> note;
        std::size_t shown; // text bytes, or hex dump lines
    };
    const Case cases[] = {
        {Bytes(262144, 'a'), BodyKind::text, std::nullopt, 262144},
        {Bytes(262145, 'a'), BodyKind::text, note256, 262144},
        {Bytes(65536, 0xFF), BodyKind::binary, std::nullopt, 4096},
        {Bytes(65537, 0xFF), BodyKind::binary, note64, 4096},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.size());
        const auto out = render(c.body, std::nullopt);
        EXPECT_EQ(out.kind, c.kind);
        EXPECT_EQ(out.note, c.note);
        EXPECT_EQ(c.kind == BodyKind::text ? out.text.size() : lines(out.text), c.shown);
        EXPECT_EQ(out.tree, std::nullopt);
    }
}

TEST(RenderedBodyCaps, aCutInsideACharacterEndsWithOneReplacement) {
    std::string body(262143, 'a');
    body += "\xC3\xA9\xC3\xA9"; // "éé": the cap falls after the first lead byte
    const auto out = render(text(body), "text/plain");
    EXPECT_EQ(out.text, std::string(262143, 'a') + "\xEF\xBF\xBD");
    EXPECT_EQ(out.note, note256);
}

TEST(RenderedBodyCaps, smallJsonWithALongPrettyFormIsCutButKeepsItsTree) {
    std::string body = "[0";
    for (int i = 1; i < 70000; ++i) body += ",0";
    body += "]";
    const auto out = render(text(body), json);
    EXPECT_EQ(out.text.size(), 262144u);
    EXPECT_TRUE(out.text.starts_with("[\n  0,\n  0,\n"));
    EXPECT_EQ(out.note, note256);
    ASSERT_TRUE(out.tree && out.tree->children);
    EXPECT_EQ(out.tree->children->size(), 70000u);
}

TEST(RenderedBodyKinds, jsonTextImageAndEmptyBodies) {
    struct Case {
        std::string body;
        std::optional<std::string> type;
        BodyKind kind;
        std::string text;
        std::optional<std::string> treeValue;
    };
    const Case cases[] = {
        {"{nope", json, BodyKind::json, "{nope", std::nullopt},            // labelled JSON, not JSON
        {"\"hi\"", json, BodyKind::json, "\"hi\"", "\"hi\""},              // a top-level fragment
        {"{\"a\":1}", std::nullopt, BodyKind::json, "{\n  \"a\" : 1\n}", "{1}"}, // recognised by its bytes
        {"\x89PNG", "image/png", BodyKind::image, "", std::nullopt},
        {"", json, BodyKind::empty, "", std::nullopt},
        {"plain words", "text/plain", BodyKind::text, "plain words", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const auto out = render(text(c.body), c.type);
        EXPECT_EQ(out.key, key);
        EXPECT_EQ(out.kind, c.kind);
        EXPECT_EQ(out.text, c.text);
        EXPECT_EQ(out.note, std::nullopt);
        EXPECT_EQ(out.tree ? std::optional(out.tree->value) : std::nullopt, c.treeValue);
        if (out.tree) EXPECT_EQ(out.tree->id, "root");
    }
}

TEST(RenderedBodyPretty, keepsDocumentOrderIndentsAndEscapesLikeThePlatformSerializer) {
    const auto body = text(R"({"b":[1,{"c/d":"x\"y\n"}],"a":{},"e":[],"n":1.0,"f":1.5,"t":true,"z":null,"é":-3})");
    EXPECT_EQ(RenderedBody::pretty(body),
              "{\n"
              "  \"b\" : [\n"
              "    1,\n"
              "    {\n"
              "      \"c\\/d\" : \"x\\\"y\\n\"\n"
              "    }\n"
              "  ],\n"
              "  \"a\" : {},\n"
              "  \"e\" : [],\n"
              "  \"n\" : 1,\n"
              "  \"f\" : 1.5,\n"
              "  \"t\" : true,\n"
              "  \"z\" : null,\n"
              "  \"é\" : -3\n"
              "}");
    // A repeated name keeps its first place and its last value, in the text and in the tree.
    const auto repeated = render(text(R"({"z":1,"a":2,"z":3})"), json);
    EXPECT_EQ(repeated.text, "{\n  \"z\" : 3,\n  \"a\" : 2\n}");
    ASSERT_TRUE(repeated.tree && repeated.tree->children);
    ASSERT_EQ(repeated.tree->children->size(), 2u);
    EXPECT_EQ(repeated.tree->children->at(0).label, "z");
    EXPECT_EQ(repeated.tree->children->at(0).value, "3");
    EXPECT_EQ(repeated.tree->children->at(1).label, "a");
    // Not JSON: every byte as text, invalid UTF-8 replaced.
    EXPECT_EQ(RenderedBody::pretty(text("{oops \xFF")), "{oops \xEF\xBF\xBD");
}

TEST(RenderedBodyPretty, nestingBeyondTheLimitIsNotJson) {
    const auto nested = [](std::size_t depth, bool closed) {
        std::string s(depth, '[');
        if (closed) s.append(depth, ']');
        return toBytes(s);
    };
    const auto ok = render(nested(512, true), json);
    EXPECT_TRUE(ok.tree.has_value());
    EXPECT_TRUE(ok.text.starts_with("[\n  [\n    [\n"));

    const auto over = render(nested(513, true), json);
    EXPECT_EQ(over.tree, std::nullopt);
    EXPECT_EQ(over.text, std::string(513, '[') + std::string(513, ']'));

    // Hostile bodies: a hundred thousand levels, labelled JSON or recognised by their bytes.
    for (const bool closed : {false, true})
        for (const auto& type : {std::optional<std::string>(json), std::optional<std::string>()}) {
            SCOPED_TRACE(closed);
            const auto deep = render(nested(100000, closed), type);
            EXPECT_EQ(deep.tree, std::nullopt);
            EXPECT_EQ(deep.text.substr(0, 4), "[[[[");
        }
}

TEST(RenderedBodyRaw, missingMessagesAndTheCap) {
    ProxyRequest request{.method = "POST", .url = "https://a.test/x", .version = "HTTP/1.1",
                         .headers = {{"host", "a.test"}}, .body = Bytes(300000, 'b'), .bodyLength = 300000};
    ProxyResponse response{.status = 204, .version = "HTTP/1.1", .headers = {{"server", "t"}}};
    auto requestKey = key;
    requestKey.side = Side::request;
    requestKey.part = Part::raw;
    auto responseKey = requestKey;
    responseKey.side = Side::response;

    struct Case {
        RenderedBody::Key key;
        std::optional<ProxyRequest> request;
        std::optional<ProxyResponse> response;
        std::string prefix;
        std::optional<std::string> note;
    };
    const Case cases[] = {
        {responseKey, request, std::nullopt, "Waiting for the response…", std::nullopt},
        {requestKey, std::nullopt, response, "", std::nullopt},
        {responseKey, std::nullopt, response, "HTTP/1.1 204\nserver: t\n\n", std::nullopt},
        {requestKey, request, response, "POST /x HTTP/1.1\nhost: a.test\n\nbbb", note256},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prefix);
        const auto out = RenderedBody::raw(c.key, c.request, c.response);
        ASSERT_TRUE(out);
        EXPECT_EQ(out->key, c.key);
        EXPECT_EQ(out->kind, BodyKind::text);
        EXPECT_TRUE(out->text.starts_with(c.prefix)) << out->text.substr(0, 60);
        if (c.prefix.empty()) EXPECT_EQ(out->text, "");
        EXPECT_EQ(out->note, c.note);
        EXPECT_LE(out->text.size(), 262144u);
    }
}

TEST(RenderedBodyCancel, aCancelAtAnyCheckReturnsNothing) {
    struct Case {
        Bytes body;
        std::optional<std::string> type;
    };
    const Case cases[] = {
        {text("{\"a\":[1,2]}"), json},
        {Bytes(5000000, '['), json},
        {text("words"), std::nullopt},
        {Bytes{0, 1, 2}, std::nullopt},
        {text("\x89PNG"), "image/png"},
        {Bytes{}, std::nullopt},
    };
    for (const auto& c : cases) {
        // Let the first k checks pass and cancel at the next; past the last check the result comes.
        for (int k = 0;; ++k) {
            SCOPED_TRACE(testing::Message() << c.body.size() << " after " << k);
            int calls = 0;
            const auto out = RenderedBody::body(key, c.body, c.type, [&] { return calls++ >= k; });
            if (calls > k) {
                EXPECT_EQ(out, std::nullopt);
            } else {
                EXPECT_TRUE(out.has_value());
                break;
            }
        }
    }
    EXPECT_EQ(RenderedBody::raw(key, std::nullopt, std::nullopt, [] { return true; }), std::nullopt);
}

TEST(RenderedBodyKey, followsTheShownFlowPartAndBodySize) {
    Flow http{.id = 9, .kind = Flow::Kind::http};
    http.request = ProxyRequest{.body = Bytes(3, 'x'), .bodyLength = 10};
    Flow answered = http;
    answered.response = ProxyResponse{.status = 404, .body = Bytes(2, 'y'), .bodyLength = 2};
    Flow tunnel = http;
    tunnel.kind = Flow::Kind::tunnel;
    Flow ws = answered;
    ws.kind = Flow::Kind::websocket;
    using Key = RenderedBody::Key;

    struct Case {
        Flow flow;
        Side side;
        Part part;
        std::optional<Key> key;
    };
    const Case cases[] = {
        {http, Side::request, Part::body, Key{9, Side::request, Part::body, 10, 3, 0}},
        {http, Side::response, Part::raw, Key{9, Side::response, Part::raw, 0, 0, -1}},
        {answered, Side::response, Part::body, Key{9, Side::response, Part::body, 2, 2, 404}},
        {http, Side::request, Part::headers, std::nullopt},
        {http, Side::request, Part::query, std::nullopt},
        {http, Side::response, Part::cookies, std::nullopt},
        {tunnel, Side::request, Part::body, std::nullopt},
        {ws, Side::response, Part::body, std::nullopt}, // its messages are listed instead
        {ws, Side::response, Part::raw, Key{9, Side::response, Part::raw, 2, 2, 404}},
        {ws, Side::request, Part::body, Key{9, Side::request, Part::body, 10, 3, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << toRaw(c.side) << " " << toRaw(c.part));
        EXPECT_EQ(RenderedBody::keyFor(c.flow, c.side, c.part), c.key);
    }
}
