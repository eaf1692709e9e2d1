// Saving an export over the user's chosen file: a valid HAR 1.2 document, written so that a failure
// at any step leaves the file that was there untouched and no temporary behind.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "Base/Json.hpp"
#include "Capture/HarFile.hpp"
#include "Shared/TempDir.hpp"

using namespace sweeply;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> names(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// A short session: a JSON POST answered, a GET still pending, a request that failed, an upgraded
// WebSocket, and a tunnel (which a HAR leaves out).
std::vector<Flow> session() {
    const Date t0 = dateFromSeconds(1740832496.5);
    const ProxyRequest post{.id = 1,
                            .method = "POST",
                            .url = "https://api.example.com/v1/items?q=a%20b",
                            .version = "HTTP/1.1",
                            .headers = {{"Content-Type", "application/json"}, {"Cookie", "s=1"}},
                            .body = toBytes("{\"a\":1}"),
                            .bodyLength = 7,
                            .at = t0};
    const ProxyResponse created{.id = 1,
                                .status = 201,
                                .version = "HTTP/1.1",
                                .headers = {{"Content-Type", "application/json"}, {"Set-Cookie", "id=7"}},
                                .body = toBytes("{}"),
                                .bodyLength = 2,
                                .at = t0 + std::chrono::milliseconds(40)};
    Flow answered{.id = 1, .client = "127.0.0.1:50000", .method = "POST", .url = post.url,
                  .host = "api.example.com", .started = t0, .request = post, .response = created};
    Flow pending{.id = 2, .method = "GET", .url = "http://example.org/", .host = "example.org", .started = t0,
                 .request = ProxyRequest{.id = 2, .method = "GET", .url = "http://example.org/", .version = "HTTP/1.1",
                                         .at = t0}};
    Flow failed = pending;
    failed.id = 3;
    failed.request->id = 3;
    failed.error = "connection reset";
    Flow socket{.id = 4, .kind = Flow::Kind::websocket, .method = "GET", .url = "wss://ws.example.com/live",
                .host = "ws.example.com", .started = t0,
                .request = ProxyRequest{.id = 4, .method = "GET", .url = "wss://ws.example.com/live",
                                        .version = "HTTP/1.1", .at = t0},
                .response = ProxyResponse{.id = 4, .status = 101, .version = "HTTP/1.1",
                                          .at = t0 + std::chrono::milliseconds(5)}};
    Flow tunnel{.id = 5, .kind = Flow::Kind::tunnel, .method = "CONNECT", .url = "bank.test:443",
                .host = "bank.test", .started = t0};
    return {answered, pending, failed, socket, tunnel};
}

// The fields HAR 1.2 requires, with their types; `where` names the first that is missing or mistyped.
void expectHar12(const Json& doc) {
    auto need = [](const Json& o, const char* key, auto is, const std::string& where) {
        ASSERT_TRUE(o.is_object()) << where;
        ASSERT_TRUE(o.contains(key)) << where << "." << key;
        EXPECT_TRUE(is(o.at(key))) << where << "." << key << " = " << o.at(key).dump();
    };
    const auto str = [](const Json& v) { return v.is_string(); };
    const auto num = [](const Json& v) { return v.is_number(); };
    const auto arr = [](const Json& v) { return v.is_array(); };
    const auto obj = [](const Json& v) { return v.is_object(); };
    const auto pairs = [](const Json& v) {
        if (!v.is_array()) return false;
        for (const auto& p : v)
            if (!p.is_object() || !p.contains("name") || !p["name"].is_string() || !p.contains("value") ||
                !p["value"].is_string())
                return false;
        return true;
    };
    need(doc, "log", obj, "");
    const Json& log = doc["log"];
    need(log, "version", [](const Json& v) { return v == "1.2"; }, "log");
    need(log, "creator", obj, "log");
    need(log["creator"], "name", str, "log.creator");
    need(log["creator"], "version", str, "log.creator");
    need(log, "entries", arr, "log");
    for (std::size_t i = 0; i < log["entries"].size(); ++i) {
        const Json& e = log["entries"][i];
        const std::string at = "entries[" + std::to_string(i) + "]";
        need(e, "startedDateTime", [](const Json& v) {
            return v.is_string() && v.get<std::string>().size() >= 20 && v.get<std::string>()[10] == 'T';
        }, at);
        need(e, "time", num, at);
        need(e, "cache", obj, at);
        need(e, "timings", obj, at);
        for (const char* t : {"send", "wait", "receive"}) need(e["timings"], t, num, at + ".timings");
        need(e, "request", obj, at);
        const Json& rq = e["request"];
        for (const char* k : {"method", "url", "httpVersion"}) need(rq, k, str, at + ".request");
        for (const char* k : {"headers", "queryString", "cookies"}) need(rq, k, pairs, at + ".request");
        for (const char* k : {"headersSize", "bodySize"}) need(rq, k, num, at + ".request");
        if (rq.contains("postData")) need(rq["postData"], "mimeType", str, at + ".request.postData");
        need(e, "response", obj, at);
        const Json& rs = e["response"];
        need(rs, "status", num, at + ".response");
        for (const char* k : {"statusText", "httpVersion", "redirectURL"}) need(rs, k, str, at + ".response");
        for (const char* k : {"headers", "cookies"}) need(rs, k, pairs, at + ".response");
        for (const char* k : {"headersSize", "bodySize"}) need(rs, k, num, at + ".response");
        need(rs, "content", obj, at + ".response");
        need(rs["content"], "size", num, at + ".response.content");
        need(rs["content"], "mimeType", str, at + ".response.content");
    }
}

// Lets writes fail past `bytes` (EFBIG instead of a signal) while it lives, like a disk filling up.
struct FileSizeLimit {
    rlimit before{};
    void (*handler)(int);
    explicit FileSizeLimit(rlim_t bytes) {
        handler = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &before);
        rlimit capped = before;
        capped.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &capped);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &before);
        std::signal(SIGXFSZ, handler);
    }
};

} // namespace

TEST(HarFile, savedSessionIsValidHar12WithEveryRequestFlow) {
    TempDir dir;
    const fs::path target = dir.path / "Sweeply.har";
    ASSERT_TRUE(HAR::save(target, session(), "2.0.1"));
    const Json doc = Json::parse(fileText(target));
    expectHar12(doc);
    EXPECT_EQ(doc["log"]["creator"]["version"], "2.0.1");
    std::vector<std::string> urls;
    for (const auto& e : doc["log"]["entries"]) urls.push_back(e["request"]["url"]);
    EXPECT_EQ(urls, (std::vector<std::string>{"https://api.example.com/v1/items?q=a%20b", "http://example.org/",
                                              "http://example.org/", "wss://ws.example.com/live"}));
    EXPECT_EQ(doc["log"]["entries"][0]["response"]["status"], 201);
    EXPECT_EQ(doc["log"]["entries"][3]["response"]["status"], 101);
}

// Captured headers carry cookies and tokens: the file is the owner's alone, also when it replaces a
// file that others could read.
TEST(HarFile, replacesAnExistingFileWithAPrivateOne) {
    TempDir dir;
    const fs::path target = dir.path / "Sweeply.har";
    std::ofstream(target) << "old";
    fs::permissions(target, fs::perms(0644));
    ASSERT_TRUE(writeFileReplacing(target, "new contents"));
    EXPECT_EQ(fileText(target), "new contents");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(names(dir.path), std::vector<std::string>{"Sweeply.har"});
}

TEST(HarFile, aFailedSaveLeavesTheOldFileAndNoTemporary) {
    struct Case {
        const char* name;
        std::function<fs::path(const fs::path& dir)> target; // set up inside dir
        std::size_t bytes;
        std::optional<rlim_t> limit;
    };
    const Case cases[] = {
        {"the disk fills up mid-write",
         [](const fs::path& d) {
             std::ofstream(d / "Sweeply.har") << "old";
             return d / "Sweeply.har";
         },
         1 << 16, 4096},
        {"a folder stands where the file goes",
         [](const fs::path& d) {
             fs::create_directories(d / "Sweeply.har" / "inside");
             return d / "Sweeply.har";
         },
         10, std::nullopt},
        {"the folder does not exist", [](const fs::path& d) { return d / "gone" / "Sweeply.har"; }, 10, std::nullopt},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const fs::path target = c.target(dir.path);
        const auto before = names(dir.path);
        const std::string oldText = fs::is_regular_file(target) ? fileText(target) : "";
        bool ok = true;
        {
            std::optional<FileSizeLimit> limit;
            if (c.limit) limit.emplace(*c.limit);
            ok = writeFileReplacing(target, std::string(c.bytes, 'x'));
        }
        EXPECT_FALSE(ok) << c.name;
        EXPECT_EQ(names(dir.path), before) << c.name;
        if (fs::is_regular_file(target)) EXPECT_EQ(fileText(target), oldText) << c.name;
    }
}
