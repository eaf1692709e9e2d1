// The native-messaging host as browsers run it: a fake browser launches the real program with pipes on
// its standard input and output, and the app's bridge listens on a socket in a scratch runtime folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "Browser/BridgeWire.hpp"
#include "Browser/BrowserBridge.hpp"
#include "Browser/BrowserReader.hpp"

using namespace sweeply;
namespace fs = std::filesystem;
using nlohmann::json;

extern char** environ;

namespace {

bool eventually(const std::function<bool()>& condition, std::chrono::seconds bound = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

struct ScratchFolder {
    fs::path path;
    ScratchFolder() {
        std::string tmpl = (fs::temp_directory_path() / "sweeply-host-XXXXXX").string();
        path = ::mkdtemp(tmpl.data());
    }
    ~ScratchFolder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// Launches the host the way a browser does: its own pipes as the host's standard input and output, the
// extension's origin as the argument, the browser's environment.
struct FakeBrowser {
    pid_t host = -1;
    int toHost = -1;
    int fromHost = -1;

    explicit FakeBrowser(const fs::path& runtimeDir) {
        int in[2], out[2];
        EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "XDG_RUNTIME_DIR=", 16) != 0) env.emplace_back(*e);
        env.push_back("XDG_RUNTIME_DIR=" + runtimeDir.string());
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string program = SWEEPLY_BROWSER_HOST;
        std::string origin = "chrome-extension://" + std::string(BridgeWire::chromiumExtensionID) + "/";
        char* argv[] = {program.data(), origin.data(), nullptr};
        EXPECT_EQ(::posix_spawn(&host, program.c_str(), &actions, nullptr, argv, envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        toHost = in[1];
        fromHost = out[0];
    }
    ~FakeBrowser() {
        quit();
        if (host > 0) {
            ::kill(host, SIGKILL);
            ::waitpid(host, nullptr, 0);
        }
    }
    // What a browser does when it exits: its ends of the pipes close.
    void quit() {
        if (toHost >= 0) ::close(toHost);
        if (fromHost >= 0) ::close(fromHost);
        toHost = fromHost = -1;
    }
    bool send(std::string_view payload) const {
        return BridgeWire::writeFrame(toHost, payload, BridgeWire::maxFromBrowser);
    }
    void sendRaw(const std::string& bytes) const {
        ASSERT_EQ(::write(toHost, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    std::optional<json> receive() const {
        const auto f = BridgeWire::readFrame(fromHost, BridgeWire::maxToBrowser);
        if (f.status != BridgeWire::ReadStatus::message) return std::nullopt;
        return json::parse(f.payload);
    }
    std::optional<int> exitStatus(std::chrono::seconds bound) {
        int status = 0;
        if (!eventually([&] { return ::waitpid(host, &status, WNOHANG) == host; }, bound)) return std::nullopt;
        host = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

// Hosts started by this test process belong to the fake browser "chromium".
BrowserBridge::Identify ourHosts() {
    return [](pid_t) -> std::optional<std::string> { return "chromium"; };
}

struct Relay : ::testing::Test {
    ScratchFolder runtime;
    std::optional<BrowserBridge> bridge;

    void SetUp() override {
        std::signal(SIGPIPE, SIG_IGN); // a stand-in browser may write to a host that just ended
        bridge.emplace(runtime.path / "sweeply" / "browser-bridge.sock", ourHosts());
        ASSERT_TRUE(bridge->start());
    }
    std::optional<ShellResult> run(const std::string& request, double timeout = 10) {
        return BrowserReader::bridgeRunner(*bridge, request, timeout);
    }
    std::string showRequest() const {
        return *BrowserReader::showScript(
            BrowserTab{.browser = "chromium", .windowID = 3, .tabID = "41", .url = "http://127.0.0.1/"});
    }
};

} // namespace

TEST(BridgeFraming, lengthInNativeOrderThenPayload) {
    const auto f = BridgeWire::frame("{}");
    ASSERT_EQ(f.size(), 6u);
    std::uint32_t size = 0;
    std::memcpy(&size, f.data(), 4);
    EXPECT_EQ(size, 2u);
    EXPECT_EQ(f.substr(4), "{}");
}

TEST(BridgeFraming, capsEndsAndBrokenStreams) {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    constexpr std::size_t cap = 64;
    std::thread writer([&] {
        BridgeWire::writeFrame(p[1], "{\"a\":1}");
        // One byte over the cap, then a frame that must still be read in step.
        const std::string big(cap + 1, 'x');
        const auto framed = BridgeWire::frame(big);
        [[maybe_unused]] auto n = ::write(p[1], framed.data(), framed.size());
        BridgeWire::writeFrame(p[1], "{}");
        const std::string cut = BridgeWire::frame("{\"cut\":true}").substr(0, 7);
        n = ::write(p[1], cut.data(), cut.size());
        ::close(p[1]);
    });
    EXPECT_EQ(BridgeWire::readFrame(p[0], cap).payload, "{\"a\":1}");
    EXPECT_EQ(BridgeWire::readFrame(p[0], cap).status, BridgeWire::ReadStatus::tooLarge);
    EXPECT_EQ(BridgeWire::readFrame(p[0], cap).payload, "{}");
    EXPECT_EQ(BridgeWire::readFrame(p[0], cap).status, BridgeWire::ReadStatus::failed); // cut inside the payload
    EXPECT_EQ(BridgeWire::readFrame(p[0], cap).status, BridgeWire::ReadStatus::end);
    writer.join();
    ::close(p[0]);
    // Nothing over what a browser accepts goes towards one.
    EXPECT_FALSE(BridgeWire::writeFrame(p[1], std::string(BridgeWire::maxToBrowser + 1, 'x')));
}

TEST(BridgeFraming, onlyJsonObjectsInValidUtf8) {
    const std::pair<std::string, bool> cases[] = {
        {"{\"id\":1}", true}, {"[]", false}, {"1", false}, {"{\"id\":", false}, {"", false},
        {"{\"t\":\"\xff\"}", false}, {"{\"t\":\"é\"}", true},
    };
    for (const auto& [text, ok] : cases) EXPECT_EQ(BridgeWire::isJsonObject(text), ok) << text;
}

// Firefox writes a lone UTF-16 surrogate of a page title as an escape a parser refuses; only that one
// escape becomes U+FFFD, and whatever else the text holds stays as it was.
TEST(BridgeFraming, loneSurrogateEscapesBecomeReplacementCharacters) {
    const std::pair<std::string, std::string> cases[] = {
        {R"({"t":"a\ud800b"})", R"({"t":"a\ufffdb"})"},
        {R"({"t":"\uDBFF"})", R"({"t":"\ufffd"})"},
        {R"({"t":"\udc00\ud800"})", R"({"t":"\ufffd\ufffd"})"}, // the low one first is no pair
        {R"({"t":"\ud800\u0041"})", R"({"t":"\ufffd\u0041"})"}, // nor a high one before another unit
        {R"({"t":"\ud83d\ude00 \u00e9"})",
         R"({"t":"\ud83d\ude00 \u00e9"})"},           // a pair and a plain escape stay
        {R"({"t":"\\ud800"})", R"({"t":"\\ud800"})"}, // a backslash, then text
        {R"({"t":"\\\ud800"})", R"({"t":"\\\ufffd"})"},
        {R"({"t":"x"} \ud80)", R"({"t":"x"} \ud80)"}, // cut short: not an escape, and no read past the end
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(BridgeWire::withLoneSurrogatesReplaced(in), out) << in;
        if (out.back() == '}')
            EXPECT_TRUE(BridgeWire::isJsonObject(BridgeWire::withLoneSurrogatesReplaced(in))) << in;
    }
}

TEST(BridgeFolder, privateToThisUserOnly) {
    ScratchFolder scratch;
    const auto folder = scratch.path / "sweeply";
    ASSERT_TRUE(BridgeWire::preparePrivateFolder(folder));
    struct stat st {};
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(BridgeWire::preparePrivateFolder(folder)); // again: unchanged and accepted
    ::chmod(folder.c_str(), 0755);
    EXPECT_FALSE(BridgeWire::preparePrivateFolder(folder));
    const auto link = scratch.path / "link";
    fs::create_directory_symlink(folder, link);
    ::chmod(folder.c_str(), 0700);
    EXPECT_FALSE(BridgeWire::preparePrivateFolder(link));
    // Without a runtime folder the socket lives under the data directory.
    EXPECT_EQ(BridgeWire::socketPath({{"XDG_RUNTIME_DIR", "/run/user/5"}}), "/run/user/5/sweeply/browser-bridge.sock");
    EXPECT_EQ(BridgeWire::socketPath({{"XDG_RUNTIME_DIR", "relative"}, {"SWEEPLY_DATA", "/d"}}),
              "/d/run/browser-bridge.sock");
}

TEST_F(Relay, requestsReachTheBrowserAndAnswersComeBack) {
    EXPECT_EQ(run(showRequest())->err, BrowserReader::notConnected); // before any extension connected
    FakeBrowser browser(runtime.path);
    ASSERT_TRUE(browser.send(R"({"hello":1})"));
    ASSERT_TRUE(eventually([&] { return bridge->connected("chromium"); }));
    EXPECT_FALSE(bridge->connected("firefox-esr"));
    std::thread extension([&] {
        const auto req = browser.receive();
        ASSERT_TRUE(req);
        EXPECT_EQ((*req)["cmd"], "show");
        EXPECT_EQ((*req)["tab"], 41);
        EXPECT_FALSE(req->contains("browser"));
        browser.send(json{{"id", (*req)["id"]}, {"reply", "shown"}}.dump());
        const auto read = browser.receive();
        ASSERT_TRUE(read);
        browser.send(json{{"id", (*read)["id"]}, {"text", "3\x1f" "41\x1f" "1\x1ftrue\x1ftrue\x1fu\x1ft\x1e"}}.dump());
    });
    const auto shown = run(showRequest(), 5);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->status, 0);
    EXPECT_EQ(shown->out, "shown");
    const auto read = BrowserReader::read({"chromium"}, {"chromium"}, [&](const std::string& s, double t) {
        return BrowserReader::bridgeRunner(*bridge, s, t);
    });
    extension.join();
    ASSERT_EQ(read.tabs.size(), 1u);
    EXPECT_EQ(read.tabs[0].tabID, "41");
}

// A browser with two profiles runs the extension twice: reads add up, and an act is reported by the one
// that found its tab.
TEST_F(Relay, everyConnectionOfABrowserIsAsked) {
    FakeBrowser first(runtime.path), second(runtime.path);
    // Each stand-in answers every request until its host goes away.
    const auto answering = [](FakeBrowser& b, std::string text, std::string reply) {
        return std::thread([&b, text, reply] {
            while (const auto req = b.receive())
                b.send(json{{"id", (*req)["id"]}, {(*req)["cmd"] == "read" ? "text" : "reply",
                                                   (*req)["cmd"] == "read" ? text : reply}}.dump());
        });
    };
    auto one = answering(first, "1\x1f" "11\x1f" "1\x1ftrue\x1ftrue\x1f" "a\x1f" "A\x1e", "gone");
    auto two = answering(second, "2\x1f" "21\x1f" "1\x1ftrue\x1ftrue\x1f" "b\x1f" "B\x1e", "closed");
    std::vector<std::string> urls;
    EXPECT_TRUE(eventually([&] {
        const auto read = BrowserReader::read({"chromium"}, {"chromium"}, [&](const std::string& s, double t) {
            return BrowserReader::bridgeRunner(*bridge, s, t);
        });
        urls.clear();
        for (const auto& t : read.tabs) urls.push_back(t.url);
        std::sort(urls.begin(), urls.end());
        return urls.size() == 2;
    }));
    EXPECT_EQ(urls, (std::vector<std::string>{"a", "b"}));
    const auto closed = run(*BrowserReader::closeScript(
        BrowserTab{.browser = "chromium", .windowID = 2, .tabID = "21", .url = "b"}, false), 5);
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->out, "closed");
    for (auto* b : {&first, &second}) ::kill(b->host, SIGKILL); // ends the stand-ins' reads
    one.join();
    two.join();
}

// A tab list of thousands of tabs is far over 1 MB: read whole, up to what browsers send a host.
TEST_F(Relay, largeAnswersAreReadAndOversizedOnesRefusedAloud) {
    FakeBrowser browser(runtime.path);
    ASSERT_TRUE(eventually([&] { return bridge->connected("chromium"); }));
    std::string records;
    while (records.size() <= 3 * 1024 * 1024)
        records += "1\x1f" + std::to_string(records.size()) + "\x1f" "0\x1f" "false\x1f" "false\x1fhttp://127.0.0.1/" +
                   std::string(2000, 'p') + "\x1f" "t\x1e";
    std::thread extension([&] {
        const auto read = browser.receive();
        ASSERT_TRUE(read);
        browser.send(json{{"id", (*read)["id"]}, {"text", records}}.dump());
        // Over what the host takes: the app hears of it at once instead of waiting out the time-out.
        const auto again = browser.receive();
        ASSERT_TRUE(again);
        browser.sendRaw(BridgeWire::frame(
            json{{"id", (*again)["id"]}, {"text", std::string(BridgeWire::maxFromBrowser, 'x')}}.dump()));
        // Still in step: the next answer comes through and clears the refusal.
        const auto third = browser.receive();
        ASSERT_TRUE(third);
        browser.send(json{{"id", (*third)["id"]}, {"reply", "shown"}}.dump());
    });
    const auto read = BrowserReader::read({"chromium"}, {"chromium"}, [&](const std::string& s, double t) {
        return BrowserReader::bridgeRunner(*bridge, s, t);
    });
    EXPECT_GT(read.tabs.size(), 1000u);
    EXPECT_FALSE(bridge->refusal("chromium"));
    const auto start = std::chrono::steady_clock::now();
    const auto refused = run(BrowserReader::readScript("chromium"), 60);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 1);
    EXPECT_EQ(refused->err, BrowserBridge::answerRefused);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(50)); // not the time-out
    EXPECT_EQ(bridge->refusal("chromium"), "tooLarge");
    const auto shown = run(showRequest(), 10);
    extension.join();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->out, "shown");
    EXPECT_FALSE(bridge->refusal("chromium"));
}

TEST_F(Relay, malformedMessagesAreDropped) {
    FakeBrowser browser(runtime.path);
    ASSERT_TRUE(eventually([&] { return bridge->connected("chromium"); }));
    std::thread extension([&] {
        const auto req = browser.receive();
        ASSERT_TRUE(req);
        const auto id = (*req)["id"];
        // Not JSON, then invalid UTF-8: neither reaches the app; the last one does.
        browser.send("{\"id\":" + id.dump() + ",\"reply\":");
        browser.send("{\"id\":" + id.dump() + ",\"reply\":\"\xff\"}");
        browser.send(json{{"id", id}, {"reply", "closed"}}.dump());
    });
    const auto r = run(showRequest(), 10);
    extension.join();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->out, "closed");
    EXPECT_FALSE(browser.exitStatus(std::chrono::seconds(0))); // still relaying
}

// A page titled with a lone surrogate, as Firefox writes its tab list: that title reads with U+FFFD in its
// place, and every other tab of the list still shows.
TEST_F(Relay, aLoneSurrogateInOneTitleHidesNoOtherTab) {
    FakeBrowser browser(runtime.path);
    ASSERT_TRUE(eventually([&] { return bridge->connected("chromium"); }));
    std::thread extension([&] {
        const auto read = browser.receive();
        ASSERT_TRUE(read);
        const std::string tabs =
            "3\\u001f41\\u001f0\\u001ftrue\\u001ftrue\\u001fhttps://a/\\u001fbefore\\u001e"
            "3\\u001f42\\u001f1\\u001ffalse\\u001ftrue\\u001fhttps://b/\\u001fx\\ud800y\\u001e"
            "3\\u001f43\\u001f2\\u001ffalse\\u001ftrue\\u001fhttps://c/\\u001fafter\\u001e";
        browser.send(R"({"id":)" + (*read)["id"].dump() + R"(,"text":")" + tabs + R"("})");
    });
    const auto read = BrowserReader::read({"chromium"}, {"chromium"}, [&](const std::string& s, double t) {
        return BrowserReader::bridgeRunner(*bridge, s, t);
    });
    extension.join();
    ASSERT_EQ(read.tabs.size(), 3u);
    EXPECT_EQ(read.tabs[0].title, "before");
    EXPECT_EQ(read.tabs[1].title, "x\xEF\xBF\xBDy");
    EXPECT_EQ(read.tabs[2].title, "after");
}

// A same-user peer that starts a frame and holds the connection blinds nobody: the browsers' answers keep
// coming, and the peer is dropped once its frame's deadline passed.
TEST(BridgeStall, aStalledPeerHoldsUpNoOtherConnection) {
    std::signal(SIGPIPE, SIG_IGN);
    ScratchFolder runtime;
    std::atomic<int> peers = 0;
    BrowserBridge bridge(runtime.path / "sweeply" / "browser-bridge.sock",
                         [&](pid_t) -> std::optional<std::string> {
                             return peers++ == 0 ? std::nullopt : std::optional<std::string>("chromium");
                         },
                         2);
    ASSERT_TRUE(bridge.start());
    const int stalled = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, bridge.socketPath().c_str());
    ASSERT_EQ(::connect(stalled, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    const auto header = BridgeWire::frame(std::string(100, 'x')).substr(0, 6); // a header and two bytes
    ASSERT_EQ(::write(stalled, header.data(), header.size()), 6);
    ASSERT_TRUE(eventually([&] { return peers.load() == 1; }));

    FakeBrowser browser(runtime.path);
    ASSERT_TRUE(eventually([&] { return bridge.connected("chromium"); }));
    std::thread extension([&] {
        while (const auto req = browser.receive()) browser.send(json{{"id", (*req)["id"]}, {"reply", "shown"}}.dump());
    });
    const auto show = *BrowserReader::showScript(
        BrowserTab{.browser = "chromium", .windowID = 3, .tabID = "41", .url = "http://127.0.0.1/"});
    for (int i = 0; i < 3; ++i) {
        const auto r = BrowserReader::bridgeRunner(bridge, show, 10);
        ASSERT_TRUE(r);
        EXPECT_FALSE(r->timedOut) << i;
        EXPECT_EQ(r->out, "shown") << i;
    }
    // Past the deadline the stalled peer's connection is closed.
    char c;
    EXPECT_TRUE(eventually([&] { return ::recv(stalled, &c, 1, MSG_DONTWAIT) == 0; }));
    ::close(stalled);
    ::kill(browser.host, SIGKILL);
    extension.join();
}

TEST_F(Relay, browserGoneMidRequestIsATimeOutNotARefusal) {
    FakeBrowser browser(runtime.path);
    ASSERT_TRUE(eventually([&] { return bridge->connected("chromium"); }));
    std::thread extension([&] {
        ASSERT_TRUE(browser.receive()); // the request arrived; the browser quits without answering
        browser.quit();
    });
    const auto r = run(BrowserReader::readScript("chromium"), 10);
    extension.join();
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->timedOut);
    EXPECT_EQ(browser.exitStatus(std::chrono::seconds(20)), 0);
    EXPECT_TRUE(eventually([&] { return !bridge->connected("chromium"); }));
    const auto read = BrowserReader::read({"chromium"}, {"chromium"}, [&](const std::string& s, double t) {
        return BrowserReader::bridgeRunner(*bridge, s, t);
    });
    EXPECT_TRUE(read.denied == std::vector<std::string>{"chromium"}); // now simply not connected
}

TEST_F(Relay, hostWaitsForTheAppAndComesBackToANewOne) {
    FakeBrowser browser(runtime.path);
    ASSERT_TRUE(eventually([&] { return bridge->connected("chromium"); }));
    bridge.reset(); // the app quits
    EXPECT_FALSE(browser.exitStatus(std::chrono::seconds(1)));
    bridge.emplace(runtime.path / "sweeply" / "browser-bridge.sock", ourHosts());
    ASSERT_TRUE(bridge->start());
    EXPECT_TRUE(eventually([&] { return bridge->connected("chromium"); }));
    // A second app instance does not take the socket over.
    BrowserBridge second(runtime.path / "sweeply" / "browser-bridge.sock", ourHosts());
    EXPECT_FALSE(second.start());
}

// Another user's programs are refused at both ends: the app's socket and the host's connection.
using RelayAsRoot = Relay;
TEST_F(RelayAsRoot, peersOfAnotherUserAreRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    const uid_t nobody = 65534;
    const auto socket = bridge->socketPath();
    ::chmod(runtime.path.c_str(), 0711);
    ::chmod(socket.parent_path().c_str(), 0711);
    ::chmod(socket.c_str(), 0777);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(nobody) != 0 || ::setuid(nobody) != 0) ::_exit(2);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, socket.c_str());
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(3);
        char c;
        ::_exit(::read(fd, &c, 1) == 0 ? 0 : 4); // the app closes the connection at once
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_FALSE(bridge->connected("chromium"));

    // The host meets a socket that another user listens on.
    bridge.reset();
    ScratchFolder other;
    const auto folder = other.path / "sweeply";
    fs::create_directory(folder);
    ::chmod(other.path.c_str(), 0755);
    ::chmod(folder.c_str(), 0777);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t server = ::fork();
    if (server == 0) {
        if (::setgid(nobody) != 0 || ::setuid(nobody) != 0) ::_exit(2);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, (folder / "browser-bridge.sock").c_str());
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0) ::_exit(3);
        [[maybe_unused]] auto n = ::write(ready[1], "r", 1);
        const int c = ::accept(fd, nullptr, nullptr);
        char buf[16];
        ::_exit(::read(c, buf, sizeof buf) == 0 ? 0 : 4); // closed by the host before anything was relayed
    }
    char r;
    ASSERT_EQ(::read(ready[0], &r, 1), 1);
    FakeBrowser browser(other.path);
    ASSERT_TRUE(browser.send(R"({"hello":1})"));
    ::waitpid(server, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ::close(ready[0]);
    ::close(ready[1]);
}
