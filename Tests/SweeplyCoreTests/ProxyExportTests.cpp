#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "Base/Json.hpp"
#include "Base/Text.hpp"
#include "Capture/FlowText.hpp"
#include "Capture/ProxyExport.hpp"
#include "Shared/Loopback.hpp"

using namespace sweeply;

namespace {

Flow httpFlow(ProxyRequest r, std::optional<ProxyResponse> resp = std::nullopt) {
    Flow f{.id = r.id, .method = r.method, .url = r.url, .started = r.at, .request = std::move(r)};
    f.response = std::move(resp);
    return f;
}

ProxyRequest post() {
    return {.id = 1,
            .method = "POST",
            .url = "https://api.example.com/v1/items?x=1&y=a%20b",
            .version = "HTTP/1.1",
            .headers = {{"Host", "api.example.com"},
                        {"Content-Length", "9"},
                        {"Content-Type", "application/json"},
                        {"Cookie", "s=1; t=2"},
                        {"X-Note", "it's"}},
            .body = toBytes("{\"a\":\"b\"}"),
            .bodyLength = 9,
            .at = dateFromSeconds(1740832496.789)};
}

// Runs a generated line through sh with a stub curl that prints each argument, and stdin when told "@-".
class ExportShellRun : public testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/sweeply-export-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        write(dir / "curl", "#!/bin/sh\n"
                            "stdin=\n"
                            "for a; do printf '<%s>\\n' \"$a\"; [ \"$a\" = @- ] && stdin=1; done\n"
                            "[ -n \"$stdin\" ] && { printf 'stdin:'; od -An -v -tx1 | tr -d ' \\n'; echo; }\n"
                            "exit 0\n");
        std::filesystem::permissions(dir / "curl", std::filesystem::perms::owner_all);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    static void write(const std::filesystem::path& p, const std::string& text) {
        std::ofstream(p, std::ios::binary) << text;
    }

    std::string run(const std::string& script) {
        write(dir / "script.sh", script + "\n");
        const std::string cmd =
            "PATH='" + dir.string() + "':\"$PATH\" sh '" + (dir / "script.sh").string() + "'";
        FILE* p = popen(cmd.c_str(), "r");
        std::string out;
        char buf[4096];
        for (std::size_t n; p && (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        EXPECT_EQ(p ? pclose(p) : -1, 0);
        return out;
    }

    std::filesystem::path dir;
};

// A one-request-per-connection HTTP server on 127.0.0.1 that records each request line. It answers HEAD
// with a Content-Length and no body, as real servers do. Stops by itself after a few seconds.
class LoopbackServer {
  public:
    LoopbackServer() {
        const auto listener = Loopback::listen(8);
        fd_ = listener.fd;
        port_ = listener.port;
        if (port_ == 0) return;
        thread_ = std::thread([this] { serve(); });
    }
    ~LoopbackServer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    std::uint16_t port() const { return port_; }
    std::vector<std::string> requests() {
        std::lock_guard hold(lock_);
        return lines_;
    }
    std::vector<std::string> heads() { // request line and headers, lower-cased
        std::lock_guard hold(lock_);
        return heads_;
    }

  private:
    void serve() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!stop_ && std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            std::string head;
            char buf[1024];
            pollfd q{c, POLLIN, 0};
            while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536 && ::poll(&q, 1, 2000) > 0) {
                const auto n = ::read(c, buf, sizeof buf);
                if (n <= 0) break;
                head.append(buf, std::size_t(n));
            }
            const auto line = head.substr(0, head.find("\r\n"));
            {
                std::lock_guard hold(lock_);
                lines_.push_back(line);
                heads_.push_back(asciiLowercased(head.substr(0, head.find("\r\n\r\n") + 2)));
            }
            const std::string reply = line.starts_with("HEAD ")
                                          ? "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\n"
                                          : "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
            (void)!::write(c, reply.data(), reply.size());
            ::shutdown(c, SHUT_WR);
            ::close(c);
        }
    }

    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_ = false;
    std::thread thread_;
    std::mutex lock_;
    std::vector<std::string> lines_;
    std::vector<std::string> heads_;
};

bool keysSorted(const nlohmann::ordered_json& j) {
    if (j.is_object()) {
        std::string last;
        bool first = true;
        for (const auto& [k, v] : j.items()) {
            if (!first && !(last < k)) return false;
            first = false;
            last = k;
            if (!keysSorted(v)) return false;
        }
    }
    if (j.is_array())
        for (const auto& e : j)
            if (!keysSorted(e)) return false;
    return true;
}

} // namespace

TEST(HarExport, exportsRequestFlowsOnly) {
    auto rq = post();
    const ProxyResponse rs{.id = 1,
                           .status = 201,
                           .version = "HTTP/1.1",
                           .headers = {{"Content-Type", "text/plain"}, {"Set-Cookie", "id=7; Path=/"}},
                           .body = toBytes("done/ok"),
                           .bodyLength = 7,
                           .at = dateFromSeconds(1740832497.039)};
    Flow tunnel{.id = 2, .kind = Flow::Kind::tunnel, .method = "CONNECT", .url = "t:443"};
    Flow responseOnly{.id = 3, .response = rs};
    const std::string text = HAR::exportDocument({tunnel, httpFlow(rq, rs), responseOnly}, "1.4.2");
    EXPECT_NE(text.find("https:\\/\\/api.example.com\\/v1\\/items"), std::string::npos);
    EXPECT_NE(text.find('\n'), std::string::npos); // pretty-printed
    const auto ordered = nlohmann::ordered_json::parse(text);
    EXPECT_TRUE(keysSorted(ordered));

    const Json doc = Json::parse(text);
    EXPECT_EQ(doc["log"]["version"], "1.2");
    EXPECT_EQ(doc["log"]["creator"], (Json{{"name", "Sweeply"}, {"version", "1.4.2"}}));
    ASSERT_EQ(doc["log"]["entries"].size(), 1u);
    const Json& e = doc["log"]["entries"][0];
    EXPECT_EQ(e["startedDateTime"], "2025-03-01T12:34:56.789Z");
    EXPECT_DOUBLE_EQ(e["time"].get<double>(), 250.0);
    EXPECT_EQ(e["timings"], (Json{{"send", 0}, {"wait", 250.0}, {"receive", 0}}));
    EXPECT_EQ(e["cache"], Json::object());
    const Json& r = e["request"];
    EXPECT_EQ(r["method"], "POST");
    EXPECT_EQ(r["httpVersion"], "HTTP/1.1");
    EXPECT_EQ(r["headers"].size(), 5u);
    EXPECT_EQ(r["headers"][0], (Json{{"name", "Host"}, {"value", "api.example.com"}}));
    EXPECT_EQ(r["queryString"], Json::parse(R"([{"name":"x","value":"1"},{"name":"y","value":"a b"}])"));
    EXPECT_EQ(r["cookies"], Json::parse(R"([{"name":"s","value":"1"},{"name":"t","value":"2"}])"));
    EXPECT_EQ(r["headersSize"], -1);
    EXPECT_EQ(r["bodySize"], 9);
    EXPECT_EQ(r["postData"], (Json{{"mimeType", "application/json"}, {"text", "{\"a\":\"b\"}"}}));
    const Json& s = e["response"];
    EXPECT_EQ(s["status"], 201);
    EXPECT_EQ(s["statusText"], "");
    EXPECT_EQ(s["cookies"], Json::parse(R"([{"name":"id","value":"7"}])"));
    EXPECT_EQ(s["content"], (Json{{"size", 7}, {"mimeType", "text/plain"}, {"text", "done/ok"}}));
    EXPECT_EQ(s["redirectURL"], "");
    EXPECT_EQ(s["bodySize"], 7);
}

TEST(HarExport, missingResponseAndBinaryOrDroppedBodies) {
    const ProxyRequest binary{.method = "PUT",
                              .url = "http://h/",
                              .version = "HTTP/2",
                              .body = {0xff, 0x00, 0x01},
                              .bodyLength = 3};
    const ProxyRequest get{.method = "GET", .url = "http://h/", .version = "HTTP/1.1"};
    const ProxyRequest dropped{
        .method = "POST", .url = "http://h/", .version = "HTTP/1.1", .bodyLength = 5000};
    const Json doc =
        Json::parse(HAR::exportDocument({httpFlow(binary), httpFlow(get), httpFlow(dropped)}, "1"));
    const Json& entries = doc["log"]["entries"];
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0]["request"]["postData"],
              (Json{{"mimeType", "application/octet-stream"}, {"text", "/wAB"}, {"encoding", "base64"}}));
    const Json& none = entries[0]["response"];
    EXPECT_EQ(none["status"], 0);
    EXPECT_EQ(none["httpVersion"], "HTTP/2");
    EXPECT_EQ(none["bodySize"], -1);
    EXPECT_EQ(none["headers"], Json::array());
    EXPECT_EQ(none["content"], (Json{{"size", 0}, {"mimeType", ""}}));
    EXPECT_EQ(entries[0]["time"], 0.0);
    EXPECT_FALSE(entries[1]["request"].contains("postData"));
    EXPECT_FALSE(entries[2]["request"].contains("postData"));
    EXPECT_EQ(entries[2]["request"]["bodySize"], 5000);

    EXPECT_EQ(Json::parse(HAR::exportDocument({}, "1"))["log"]["entries"], Json::array());
}

// A body the engine left out (the app fell behind) or the log emptied is exported by its size, and the
// entry's comment says it was not kept and why; an entry missing nothing has no comment.
TEST(HarExport, anEntryMissingABodySaysWhyInItsComment) {
    const ProxyRequest upload{.method = "POST", .url = "http://h/", .version = "HTTP/1.1", .bodyLength = 5000,
                              .truncated = true};
    const ProxyResponse answer{.status = 200, .version = "HTTP/1.1", .bodyLength = 1'000'000, .truncated = true};
    const ProxyRequest get{.method = "GET", .url = "http://h/", .version = "HTTP/1.1"};
    Flow stripped = httpFlow(get, answer);
    stripped.bodiesDropped = true;
    const Json entries = Json::parse(HAR::exportDocument(
        {httpFlow(upload, answer), httpFlow(get, answer), stripped, httpFlow(get, ProxyResponse{.status = 204})},
        "1"))["log"]["entries"];
    ASSERT_EQ(entries.size(), 4u);
    const std::string behind = "it came while Sweeply was behind on reading the traffic, so the proxy passed it "
                               "on without keeping it.";
    EXPECT_EQ(entries[0]["comment"],
              "Request body not kept (5 KB): " + behind + " Response body not kept (1 MB): " + behind);
    EXPECT_EQ(entries[1]["comment"], "Response body not kept (1 MB): " + behind);
    EXPECT_EQ(entries[2]["comment"], "Response body not kept (1 MB): dropped to save memory.");
    EXPECT_FALSE(entries[3].contains("comment"));
    EXPECT_EQ(entries[0]["response"]["content"], (Json{{"size", 1'000'000}, {"mimeType", ""}}));
    EXPECT_FALSE(entries[0]["request"].contains("postData"));
}

namespace {

// The document as it was built before it was written as it goes: one JSON value dumped whole, then every
// "/" escaped. The streamed bytes must stay exactly these; other programs read the files.
Json referencePairs(const FlowText::Pairs& list) {
    Json a = Json::array();
    for (const auto& [name, value] : list) a.push_back({{"name", name}, {"value", value}});
    return a;
}
Json referenceHeaders(const std::vector<ProxyHeader>& headers) {
    Json a = Json::array();
    for (const auto& h : headers) a.push_back({{"name", h.name}, {"value", h.value}});
    return a;
}
void referenceBody(Json& o, const Bytes& body) {
    if (auto text = FlowText::utf8(body)) {
        o["text"] = std::move(*text);
    } else {
        o["text"] = base64(body);
        o["encoding"] = "base64";
    }
}
Json referenceEntry(const Flow& f) {
    const ProxyRequest& rq = *f.request;
    const ProxyResponse* rs = f.response ? &*f.response : nullptr;
    const double time = rs ? secondsBetween(f.started, rs->at) * 1000.0 : 0.0;
    Json request = {{"method", rq.method},
                    {"url", rq.url},
                    {"httpVersion", rq.version},
                    {"headers", referenceHeaders(rq.headers)},
                    {"queryString", referencePairs(FlowText::query(rq.url))},
                    {"cookies", referencePairs(FlowText::cookies(rq.headers, false))},
                    {"headersSize", -1},
                    {"bodySize", rq.bodyLength}};
    if (!rq.body.empty()) {
        Json postData = {{"mimeType", FlowText::contentType(rq.headers).value_or("application/octet-stream")}};
        referenceBody(postData, rq.body);
        request["postData"] = std::move(postData);
    }
    Json content = {{"size", rs ? rs->bodyLength : 0},
                    {"mimeType", rs ? FlowText::contentType(rs->headers).value_or("") : ""}};
    if (rs && !rs->body.empty()) referenceBody(content, rs->body);
    Json response = {{"status", rs ? rs->status : 0},
                     {"statusText", ""},
                     {"httpVersion", rs ? rs->version : rq.version},
                     {"headers", rs ? referenceHeaders(rs->headers) : Json::array()},
                     {"cookies", rs ? referencePairs(FlowText::cookies(rs->headers, true)) : Json::array()},
                     {"content", std::move(content)},
                     {"redirectURL", ""},
                     {"headersSize", -1},
                     {"bodySize", rs ? rs->bodyLength : -1}};
    return {{"startedDateTime", isoMillis(f.started)},
            {"time", time},
            {"request", std::move(request)},
            {"response", std::move(response)},
            {"cache", Json::object()},
            {"timings", {{"send", 0}, {"wait", time}, {"receive", 0}}}};
}
std::string referenceDocument(const std::vector<Flow>& flows, std::string_view version) {
    Json entries = Json::array();
    for (const auto& f : flows)
        if (f.kind != Flow::Kind::tunnel && f.request) entries.push_back(referenceEntry(f));
    const Json doc = {{"log",
                       {{"version", "1.2"},
                        {"creator", {{"name", "Sweeply"}, {"version", std::string(version)}}},
                        {"entries", std::move(entries)}}}};
    std::string out;
    for (char c : doc.dump(2, ' ', false, Json::error_handler_t::replace)) {
        if (c == '/')
            out += "\\/";
        else
            out += c;
    }
    return out;
}

// A body of `size` bytes repeating `unit`, so that characters of every length fall across the writer's
// slices.
Bytes repeated(std::string_view unit, std::size_t size) {
    Bytes out;
    if (unit.empty()) return out;
    out.reserve(size);
    while (out.size() < size) out.insert(out.end(), unit.begin(), unit.end());
    out.resize(size);
    return out;
}

} // namespace

// The document written as it goes is byte for byte the one built whole, whatever the flows hold: text
// bodies with characters of every length and the escapes JSON needs across the writer's slices, binary
// and nearly-UTF-8 bodies, invalid UTF-8 and slashes in headers and URLs, flows without a response,
// tunnels and WebSocket flows; and a document far larger than a piece reaches the sink in bounded pieces.
TEST(HarExport, writtenAsItGoesIsTheDocumentBuiltWhole) {
    const Date t0 = dateFromSeconds(1740832496.789);
    const std::string mixed = "a/\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"\\\n\t\x01\x7F<\xE2\x80\xA8>";
    auto flow = [&](std::uint64_t id, ProxyRequest rq, std::optional<ProxyResponse> rs = std::nullopt) {
        rq.id = id;
        rq.at = t0;
        if (rs) rs->at = t0 + std::chrono::microseconds(1234567 * id);
        Flow f = httpFlow(std::move(rq), std::move(rs));
        f.id = id;
        f.started = t0;
        return f;
    };
    const ProxyRequest get{.method = "GET", .url = "https://h.test/a/b?x=1&y=%2F", .version = "HTTP/1.1"};
    ProxyRequest odd = get;
    odd.url = "http://h.test/\xFF\xFE/\xC3";
    odd.headers = {{"X-Bad", "\xC0\xAF/\xED\xA0\x80"}, {"Cookie", "a=\xE9; b=/"}, {"Ctl", std::string("\0\x1F", 2)}};
    ProxyRequest upload = get;
    upload.method = "POST";
    upload.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
    upload.body = repeated(mixed, 3 * 48 * 1024 + 7);
    upload.bodyLength = std::int64_t(upload.body.size());
    ProxyRequest binary = upload;
    binary.headers.clear();
    binary.body = repeated(std::string_view("\x00\xFF\x80/+", 5), 48 * 1024 * 2 + 2);
    ProxyRequest almost = upload; // valid all the way but its last byte
    almost.body = repeated("\xE2\x82\xAC", 48 * 1024 + 3);
    almost.body.back() = 'x';
    const ProxyResponse page{.status = 200,
                             .version = "HTTP/2",
                             .headers = {{"Content-Type", "text/html"}, {"Set-Cookie", "id=7; Path=/"}},
                             .body = repeated("<p>\xF0\x9F\x98\x80/</p>", 400 * 1024),
                             .bodyLength = 400 * 1024};
    ProxyResponse image = page;
    image.headers = {{"Content-Type", "image/png"}};
    image.body = repeated("\x89PNG\r\n\x1A\n", 100 * 1024 + 1);
    Flow socket = flow(7, get, ProxyResponse{.status = 101, .version = "HTTP/1.1"});
    socket.kind = Flow::Kind::websocket;
    socket.messages.push_back({});
    const Flow tunnel{.id = 8, .kind = Flow::Kind::tunnel, .method = "CONNECT", .url = "t:443", .started = t0};
    const Flow responseOnly{.id = 9, .started = t0, .response = page};

    const std::vector<std::vector<Flow>> cases = {
        {},
        {tunnel, responseOnly},
        {flow(1, get)},
        {flow(1, get, page), flow(2, odd, image), flow(3, upload), flow(4, binary, page), flow(5, almost),
         socket, tunnel, responseOnly, flow(10, get, ProxyResponse{.status = 204, .version = "HTTP/1.1"})},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        std::string streamed;
        std::size_t pieces = 0, largest = 0;
        HAR::Writer writer(
            [&](std::string_view piece) {
                ++pieces;
                largest = std::max(largest, piece.size());
                streamed += piece;
                return true;
            },
            "1.4 \"beta\"/\xFF");
        for (const auto& f : cases[i]) ASSERT_TRUE(writer.add(f)) << i;
        ASSERT_TRUE(writer.finish()) << i;
        const std::string whole = referenceDocument(cases[i], "1.4 \"beta\"/\xFF");
        ASSERT_EQ(streamed.size(), whole.size()) << i;
        EXPECT_TRUE(streamed == whole) << i << ": first difference at "
                                       << std::distance(streamed.begin(),
                                                        std::mismatch(streamed.begin(), streamed.end(), whole.begin()).first);
        EXPECT_EQ(HAR::exportDocument(cases[i], "1.4 \"beta\"/\xFF"), whole) << i;
        if (whole.size() > 4 * HAR::Writer::pieceBytes) {
            EXPECT_GT(pieces, whole.size() / (2 * HAR::Writer::pieceBytes)) << i;
            EXPECT_LT(largest, 2 * HAR::Writer::pieceBytes) << i;
        }
    }
}

// A large flow is written over many turns of the main loop, paused between slices of its bodies: the bytes
// are the same wherever it pauses, also when the flow is emptied (or gone) while the entry waits.
TEST(HarExport, anEntryPausedWithinItsBodiesIsWrittenTheSame) {
    const std::size_t MB = 1024 * 1024;
    // A text body with characters of every length and escapes across slices, and a binary one. A 20 MB flow
    // is written the same way, only over more turns (bench/ has the figures).
    ProxyRequest upload{.id = 2, .method = "POST", .url = "http://h.test/up", .version = "HTTP/1.1",
                        .headers = {{"Content-Type", "text/plain"}},
                        .body = repeated("a/\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"\n", MB)};
    upload.bodyLength = std::int64_t(upload.body.size());
    ProxyResponse image{.status = 200, .version = "HTTP/1.1", .headers = {{"Content-Type", "image/png"}},
                        .body = repeated(std::string_view("\x89PNG\r\n\x1A\n\xFF", 9), 3 * MB + 1)};
    image.bodyLength = std::int64_t(image.body.size());
    const ProxyRequest get{.id = 1, .method = "GET", .url = "http://h.test/", .version = "HTTP/1.1"};
    const std::vector<Flow> flows = {httpFlow(get), httpFlow(upload, image), httpFlow(get)};
    const std::string whole = HAR::exportDocument(flows, "1");

    struct Case {
        int every;      // timeUp says yes at every such question
        int detachAt;   // the pause at which the flow is about to go: the entry takes a copy; 0 never
    };
    for (const auto& c : {Case{1, 0}, Case{9, 3}}) {
        auto copies = flows;
        std::string out;
        HAR::Writer writer([&out](std::string_view piece) { return (out += piece), true; }, "1");
        int asked = 0, turns = 0, pauses = 0;
        const auto timeUp = [&] { return ++asked % c.every == 0; };
        for (auto& f : copies) {
            auto step = writer.add(f, timeUp);
            ++turns;
            const Flow* source = &f;
            while (step == HAR::Writer::Step::paused) {
                EXPECT_TRUE(writer.pending());
                EXPECT_EQ(writer.add(flows[0], timeUp), HAR::Writer::Step::failed); // one entry at a time
                if (++pauses == c.detachAt) {
                    writer.detach();
                    f.request->body = Bytes{}; // emptied, as the log does to save memory
                    if (f.response) f.response->body = Bytes{};
                    source = nullptr;
                }
                step = writer.resume(source, timeUp);
                ++turns;
            }
            ASSERT_EQ(step, HAR::Writer::Step::done) << c.every;
        }
        ASSERT_TRUE(writer.finish()) << c.every;
        ASSERT_EQ(out.size(), whole.size()) << c.every;
        EXPECT_TRUE(out == whole) << c.every;
        // Each turn writes one slice of a body at least: the 4 MB flow took dozens of them.
        EXPECT_GT(turns, int(4 * MB / (48 * 1024) / c.every)) << c.every;
    }

    // A flow whose bodies changed under a paused entry is not mixed into it: the writing fails.
    auto changed = flows[1];
    HAR::Writer writer([](std::string_view) { return true; }, "1");
    ASSERT_EQ(writer.add(changed, [] { return true; }), HAR::Writer::Step::paused);
    changed.response->body = Bytes(changed.response->body.size(), 0);
    EXPECT_EQ(writer.resume(&changed, {}), HAR::Writer::Step::failed);
    EXPECT_FALSE(writer.finish());
}

// A sink that refuses ends the writing: no more pieces, and the writer says it failed.
TEST(HarExport, aRefusingSinkEndsTheWriting) {
    const ProxyRequest big{.method = "POST", .url = "http://h/", .version = "HTTP/1.1",
                           .body = Bytes(3 * HAR::Writer::pieceBytes, 'a'), .bodyLength = 1};
    int pieces = 0;
    HAR::Writer writer([&](std::string_view) { return ++pieces < 2; }, "1");
    EXPECT_FALSE(writer.add(httpFlow(big)));
    EXPECT_FALSE(writer.add(httpFlow(big)));
    EXPECT_FALSE(writer.finish());
    EXPECT_EQ(pieces, 2);
}

TEST_F(ExportShellRun, curlCommandRepeatsTheRequest) {
    const auto cmd = Curl::command(httpFlow(post()));
    EXPECT_EQ(cmd,
              "curl -X 'POST' 'https://api.example.com/v1/items?x=1&y=a%20b' -H 'Content-Type: "
              "application/json' -H 'Cookie: s=1; t=2' -H 'X-Note: it'\\''s' --data-raw '{\"a\":\"b\"}'");
    EXPECT_EQ(run(cmd),
              "<-X>\n<POST>\n<https://api.example.com/v1/items?x=1&y=a%20b>\n"
              "<-H>\n<Content-Type: application/json>\n<-H>\n<Cookie: s=1; t=2>\n<-H>\n<X-Note: it's>\n"
              "<--data-raw>\n<{\"a\":\"b\"}>\n");

    // Text a shell would act on stays data.
    const ProxyRequest hostile{.method = "GET",
                               .url = "http://h/$(touch pwned)`id`';x",
                               .headers = {{":path", "/"}, {"A", "$HOME \\n \"q\""}}};
    EXPECT_EQ(run(Curl::command(httpFlow(hostile))),
              "<-X>\n<GET>\n<http://h/$(touch pwned)`id`';x>\n<-H>\n<A: $HOME \\n \"q\">\n");
    EXPECT_FALSE(std::filesystem::exists("pwned"));

    EXPECT_EQ(Curl::command(Flow{.url = "http://o/'x"}), "curl 'http://o/'\\''x'");
}

// The copied command, run by the real curl, must deliver exactly the captured request: curl would otherwise
// expand globs into several requests, drop dot segments, or wait for a HEAD response's announced body.
TEST(CurlReplay, realCurlSendsOneRequestWithTheCapturedPath) {
    if (::access("/usr/bin/curl", X_OK) != 0) GTEST_SKIP() << "no curl";
    LoopbackServer server;
    ASSERT_NE(server.port(), 0);
    const std::string origin = "http://127.0.0.1:" + std::to_string(server.port());
    struct Case {
        std::string method, path, options, requestLine;
    };
    const Case cases[] = {
        {"GET", "/a[1-2]/x", "--globoff ", "GET /a[1-2]/x HTTP/1.1"},
        {"GET", "/q?x={a,b}", "--globoff ", "GET /q?x={a,b} HTTP/1.1"},
        {"GET", "/a/./b/../c", "--path-as-is ", "GET /a/./b/../c HTTP/1.1"},
        {"GET", "/..", "--path-as-is ", "GET /.. HTTP/1.1"},
        {"GET", "/[x]/../y", "--globoff --path-as-is ", "GET /[x]/../y HTTP/1.1"},
        {"GET", "/a.b/..c/?p=/../#f", "", "GET /a.b/..c/?p=/../ HTTP/1.1"}, // dots inside names or the query
        {"HEAD", "/h", "", "HEAD /h HTTP/1.1"},
    };
    char pattern[] = "/tmp/sweeply-curl-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path dir = pattern;
    std::size_t seen = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.path);
        const auto cmd = Curl::command(httpFlow(ProxyRequest{.method = c.method, .url = origin + c.path}));
        const std::string method = c.method == "HEAD" ? "--head" : "-X '" + c.method + "'";
        EXPECT_EQ(cmd, "curl " + method + " " + c.options + "'" + origin + c.path + "'");
        // Only loopback, never through a proxy from the environment, bounded in time.
        std::ofstream(dir / "run.sh") << "unset http_proxy HTTP_PROXY all_proxy ALL_PROXY\n"
                                      << cmd << " -s -o /dev/null --max-time 5 --noproxy '*'\n";
        const std::string run = "sh '" + (dir / "run.sh").string() + "'";
        EXPECT_EQ(std::system(run.c_str()), 0) << cmd;
        const auto got = server.requests();
        ASSERT_EQ(got.size(), seen + 1) << cmd;
        EXPECT_EQ(got.back(), c.requestLine);
        seen = got.size();
    }
    std::filesystem::remove_all(dir);

    // A flow without a request and a HEAD that carries a body keep the options their URL needs.
    EXPECT_EQ(Curl::command(Flow{.url = "http://h/{a}"}), "curl --globoff 'http://h/{a}'");
    EXPECT_EQ(Curl::command(httpFlow(ProxyRequest{.method = "HEAD", .url = "http://h/./", .body = toBytes("x")})),
              "curl -X 'HEAD' --path-as-is 'http://h/./' --data-raw 'x'");
}

// Headers of the captured connection (to the proxy, or the proxy's own) are no part of the request: the
// real curl, given the copied command, must send none of them.
TEST(CurlReplay, hopByHopHeadersStayOutOfTheCommandAndTheFetchCall) {
    if (::access("/usr/bin/curl", X_OK) != 0) GTEST_SKIP() << "no curl";
    LoopbackServer server;
    ASSERT_NE(server.port(), 0);
    const ProxyRequest captured{.method = "POST",
                                .url = "http://127.0.0.1:" + std::to_string(server.port()) + "/form",
                                .headers = {{"Host", "127.0.0.1"},
                                            {"Proxy-Connection", "keep-alive"},
                                            {"Connection", "keep-alive, X-Hop"},
                                            {"Keep-Alive", "timeout=5"},
                                            {"X-Hop", "1"},
                                            {"TE", "trailers"},
                                            {"Trailer", "X-Sum"},
                                            {"Transfer-Encoding", "chunked"},
                                            {"Upgrade", "h2c"},
                                            {"Proxy-Authorization", "Basic dTpw"},
                                            {"Content-Type", "text/plain"},
                                            {"X-Keep", "yes"}},
                                .body = toBytes("a=1"),
                                .bodyLength = 3};
    const auto cmd = Curl::command(httpFlow(captured));
    const std::string dropped[] = {"proxy-connection", "connection", "keep-alive", "x-hop", "te",
                                   "trailer",          "transfer-encoding", "upgrade", "proxy-authorization"};
    for (const auto& name : dropped) EXPECT_EQ(asciiLowercased(cmd).find("'" + name + ":"), std::string::npos) << name;

    char pattern[] = "/tmp/sweeply-curl-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path dir = pattern;
    std::ofstream(dir / "run.sh") << "unset http_proxy HTTP_PROXY all_proxy ALL_PROXY\n"
                                  << cmd << " -s -o /dev/null --max-time 5 --noproxy '*'\n";
    const std::string run = "sh '" + (dir / "run.sh").string() + "'";
    EXPECT_EQ(std::system(run.c_str()), 0) << cmd;
    std::filesystem::remove_all(dir);
    const auto heads = server.heads();
    ASSERT_EQ(heads.size(), 1u);
    const std::string& head = heads[0];
    EXPECT_TRUE(head.starts_with("post /form http/1.1\r\n")) << head;
    for (const auto& name : dropped)
        EXPECT_EQ(head.find("\r\n" + name + ":"), std::string::npos) << name << "\n" << head;
    EXPECT_NE(head.find("\r\nx-keep: yes\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\ncontent-type: text/plain\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\ncontent-length: 3\r\n"), std::string::npos) << head;

    const auto fetch = asciiLowercased(Fetch::command(httpFlow(captured)));
    for (const auto& name : dropped) EXPECT_EQ(fetch.find("\"" + name + "\":"), std::string::npos) << name;
    EXPECT_NE(fetch.find("\"x-keep\": \"yes\""), std::string::npos) << fetch;
}

TEST_F(ExportShellRun, curlPipesBinaryBodiesThroughBase64) {
    auto rq = post();
    rq.headers = {};
    rq.body = {'a', 0x00, 'b', 0xff};
    const auto cmd = Curl::command(httpFlow(rq));
    EXPECT_TRUE(cmd.starts_with("printf %s 'YQBi/w==' | base64 -d | curl -X 'POST' ")) << cmd;
    EXPECT_TRUE(cmd.ends_with(" --data-binary @-")) << cmd;
    EXPECT_EQ(run(cmd),
              "<-X>\n<POST>\n<https://api.example.com/v1/items?x=1&y=a%20b>\n<--data-binary>\n<@->\n"
              "stdin:610062ff\n");
}

TEST_F(ExportShellRun, environmentLinePointsToolsAtTheProxy) {
    const auto line = ProxyEnv::exports(9091, "/data/it's/proxy-ca.pem", "/data/a b/$(x)-bundle.pem");
    EXPECT_EQ(line,
              "export HTTP_PROXY=http://127.0.0.1:9091 HTTPS_PROXY=http://127.0.0.1:9091 "
              "http_proxy=http://127.0.0.1:9091 https_proxy=http://127.0.0.1:9091 "
              "NO_PROXY=localhost,127.0.0.1,::1 no_proxy=localhost,127.0.0.1,::1 "
              "NODE_EXTRA_CA_CERTS='/data/it'\\''s/proxy-ca.pem' SSL_CERT_FILE='/data/a b/$(x)-bundle.pem' "
              "REQUESTS_CA_BUNDLE='/data/a b/$(x)-bundle.pem' CURL_CA_BUNDLE='/data/a b/$(x)-bundle.pem'");
    const auto out =
        run(line + "\ncurl \"$HTTP_PROXY\" \"$HTTPS_PROXY\" \"$http_proxy\" \"$https_proxy\" \"$NO_PROXY\" \"$no_proxy\" "
                   "\"$NODE_EXTRA_CA_CERTS\" \"$SSL_CERT_FILE\" \"$REQUESTS_CA_BUNDLE\" \"$CURL_CA_BUNDLE\"");
    const std::string proxy = "<http://127.0.0.1:9091>\n";
    const std::string loopback = "<localhost,127.0.0.1,::1>\n";
    const std::string bundle = "</data/a b/$(x)-bundle.pem>\n";
    EXPECT_EQ(out, proxy + proxy + proxy + proxy + loopback + loopback + "</data/it's/proxy-ca.pem>\n" + bundle + bundle +
                       bundle);
}

TEST(FetchCommand, repeatsTheRequestWithoutCookies) {
    auto rq = post();
    rq.headers.push_back({"Referer", "https://a/1"});
    rq.headers.push_back({"referer", "https://a/2"});
    rq.headers.push_back({"Accept", "text/html"});
    rq.headers.push_back({"accept", "*/*"});
    rq.headers.push_back({"Connection", "keep-alive"});
    rq.headers.push_back({":authority", "api.example.com"});
    EXPECT_EQ(Fetch::command(httpFlow(rq)),
              "fetch(\"https://api.example.com/v1/items?x=1&y=a%20b\", {\n"
              "  \"headers\": { \"content-type\": \"application/json\", \"x-note\": \"it's\", \"accept\": "
              "\"text/html, */*\" },\n"
              "  \"body\": \"{\\\"a\\\":\\\"b\\\"}\",\n"
              "  \"referrer\": \"https://a/2\",\n"
              "  \"method\": \"POST\",\n"
              "  \"credentials\": \"include\"\n"
              "});");
}

TEST(FetchCommand, bodiesOnlyForMethodsThatCarryThem) {
    const ProxyRequest get{.method = "get", .url = "http://h/", .body = toBytes("ignored")};
    EXPECT_EQ(Fetch::command(httpFlow(get)), "fetch(\"http://h/\", {\n"
                                             "  \"headers\": {},\n"
                                             "  \"method\": \"get\",\n"
                                             "  \"credentials\": \"omit\"\n"
                                             "});");
    const ProxyRequest binary{.method = "PUT", .url = "http://h/", .body = {'a', 0x00}};
    EXPECT_NE(Fetch::command(httpFlow(binary))
                  .find("  \"body\": Uint8Array.from(atob(\"YQA=\"), c => c.charCodeAt(0)),\n"),
              std::string::npos);
    EXPECT_EQ(Fetch::command(Flow{.url = "http://o/\"x"}), "fetch(\"http://o/\\\"x\");");
}
