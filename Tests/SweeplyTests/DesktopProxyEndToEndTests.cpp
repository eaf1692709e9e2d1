// Capture reaches programs through the desktop's proxy settings: the app's side (controller, engine,
// helper client) with the real helper, in a private D-Bus session with a scratch home and a network
// namespace that has only loopback. GNOME's settings go through dconf; a KDE file sits beside them.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "Capture/ProxyCA.hpp"
#include "Capture/ProxyController.hpp"
#include "Capture/ProxyHelperClient.hpp"
#include "Capture/ProxyHelperXPC.hpp"
#include "CaptureFakes.hpp"
#include "FakeTimers.hpp"
#include "Model/Shell.hpp"
#include "RealEngineSetup.hpp"
#include "Shared/DesktopSession.hpp"
#include "Shared/GSettings.hpp"
#include "Shared/Loopback.hpp"
#include "Shared/Spawn.hpp"
#include "Shared/TempDir.hpp"

#if defined(SWEEPLY_HELPER_PROGRAM) && defined(SWEEPLY_PROXY_DIR)

using namespace sweeply;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Started again as the app by the crash case (SWEEPLY_TEST_APP_PORT set): runs the engine as its
// child, has the helper switch the desktop's proxy to port, says "enabled" and waits to be killed.
const bool startedAsApp = [] {
    const char* port = std::getenv("SWEEPLY_TEST_APP_PORT");
    if (!port) return false;
    int in[2];
    if (::pipe(in) != 0) ::_exit(20);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    ::posix_spawn_file_actions_addclose(&actions, in[1]);
    std::string engine = std::string(SWEEPLY_PROXY_DIR) + "/sweeply-proxy";
    char* argv[] = {engine.data(), nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, engine.c_str(), &actions, nullptr, argv, environ) != 0) ::_exit(21);
    const auto socket = ProxyHelperIDs::socketPath(std::getenv("XDG_RUNTIME_DIR"));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket.value_or("").c_str(), sizeof addr.sun_path - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(22);
    const std::string line = std::string(R"({"call":"enable","host":"127.0.0.1","port":)") + port + "}\n";
    if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) != ssize_t(line.size())) ::_exit(23);
    char reply[256] = {};
    if (::recv(fd, reply, sizeof reply - 1, 0) <= 0 || std::strncmp(reply, "{}", 2) != 0) ::_exit(24);
    [[maybe_unused]] auto w = ::write(1, "enabled\n", 8);
    for (;;) ::pause();
}();

// Serves every request on 127.0.0.1 with a small page, until destroyed.
class PageServer {
  public:
    PageServer() {
        const auto listener = Loopback::listen(16);
        fd_ = listener.fd;
        port_ = listener.port;
        if (port_ == 0) ADD_FAILURE() << "cannot listen on 127.0.0.1";
        thread_ = std::thread([this] {
            while (!stop_) {
                pollfd p{fd_, POLLIN, 0};
                if (::poll(&p, 1, 100) <= 0) continue;
                const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0) continue;
                Loopback::readRequestHead(c);
                const std::string body = "<html><head><title>through-sweeply</title></head><body>ok</body></html>";
                const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                                          std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
                [[maybe_unused]] auto w = ::write(c, reply.data(), reply.size());
                ::close(c);
            }
        });
    }
    ~PageServer() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    std::uint16_t port() const { return port_; }

  private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// This process's environment with the given variables added or replaced.
Environment environmentWith(const Environment& extra) {
    Environment env;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        const auto eq = entry.find('=');
        if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [k, v] : extra) env[k] = v;
    return env;
}

const std::string userKde = "[Proxy Settings]\nNoProxyFor=*.corp\nProxyType=0\nhttpProxy=http://corp.example 3128\n";

// An HTTPS origin for page.test on 127.0.0.1: openssl's own test server, answering "GET /" with a
// page of its own, under a certificate of its own that the engine is given to trust (SSL_CERT_FILE).
class HttpsOrigin {
  public:
    explicit HttpsOrigin(const fs::path& dir) {
        certFile = (dir / "page.pem").string();
        const auto key = (dir / "page.key").string();
        const auto made = Shell::run({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                                      key, "-out", certFile, "-days", "2", "-subj", "/CN=page.test", "-addext",
                                      "subjectAltName=DNS:page.test"},
                                     std::nullopt, 60);
        if (!made || made->status != 0) {
            ADD_FAILURE() << "openssl could not make the origin's certificate";
            return;
        }
        // Nothing else runs in this network namespace to take the port between here and the server.
        const auto free = Loopback::listen(1);
        port = free.port;
        ::close(free.fd);
        pid_ = spawnWithEnv({"/usr/bin/openssl", "s_server", "-quiet", "-www", "-accept", "127.0.0.1:" + std::to_string(port),
                             "-cert", certFile, "-key", key},
                            {});
        for (int i = 0; i < 200 && !answers(); ++i) std::this_thread::sleep_for(50ms);
        if (!answers()) ADD_FAILURE() << "openssl s_server did not start listening";
    }
    ~HttpsOrigin() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    std::string certFile;
    std::uint16_t port = 0;

  private:
    bool answers() const {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(fd);
        return ok;
    }
    pid_t pid_ = 0;
};

// Runs the main queue and the fake timers until `done` holds or the limit passes.
bool pumpUntil(ManualQueue& main, FakeTimers& timers, const std::function<bool()>& done,
               std::chrono::seconds limit, std::chrono::milliseconds pause) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < end) {
        main.drain();
        timers.advance(0.1);
        std::this_thread::sleep_for(pause);
    }
    return done();
}

} // namespace

// Root makes the session's loopback-only network, then the session runs as an ordinary account: the
// helper must serve the app as it would any user's.
TEST(DesktopProxyEndToEndAsRoot, programsFollowTheDesktopsSettingsIntoTheEngineAndGetTheirOwnBack) {
    // A name for the test's page that the engine resolves to loopback: loopback itself is bypassed.
    const std::string hosts = "127.0.0.1 localhost\n::1 localhost\n127.0.0.1 page.test\n";
    if (!DesktopSession::inside()) {
        if (auto why = DesktopSession::unavailable(true)) GTEST_SKIP() << *why;
        if (!DesktopSession::sessionAccount())
            GTEST_SKIP() << "needs root and the account sweeply-test: a network namespace of its own whose "
                            "system files still show as root's (the helper trusts only those and the user's)";
        TempDir dir;
        EXPECT_EQ(DesktopSession::run(dir.path, true, {}, hosts), 0);
        return;
    }
    ASSERT_NE(::geteuid(), 0u) << "the session runs as an ordinary account";
    const fs::path scratch = fs::path(std::getenv("HOME")).parent_path();
    ASSERT_TRUE(DesktopSession::prepareNetwork(scratch, hosts));

    // The user's own settings: some set, most never touched; and a KDE file.
    gsettings({"set", "org.gnome.system.proxy.http", "host", "old.proxy.test"});
    gsettings({"set", "org.gnome.system.proxy.http", "port", "8080"});
    gsettings({"set", "org.gnome.system.proxy", "ignore-hosts", "['localhost', '*.corp']"});
    const auto before = gsettingsList();
    const fs::path kioslaverc = fs::path(std::getenv("XDG_CONFIG_HOME")) / "kioslaverc";
    std::ofstream(kioslaverc) << userKde;

    auto main = std::make_shared<ManualQueue>();
    FakeTimers timers;
    HelperClientOptions options; // from this session's environment, as the app has them
    options.helperProgram = SWEEPLY_HELPER_PROGRAM;
    auto helper = std::make_shared<ProxyHelperClient>(main, options);
    const auto until = [&](const std::function<bool()>& done, std::chrono::seconds limit = 30s) {
        return pumpUntil(*main, timers, done, limit, 5ms);
    };
    // No user systemd here: "Install helper" starts it detached.
    ASSERT_EQ(helper->registerHelper(), std::nullopt);
    ASSERT_TRUE(until([&] { return helper->approval() == HelperApproval::enabled; }));

    // Firefox ESR, when installed, loads an HTTPS page that the engine decrypts; the engine trusts that
    // page's origin through SSL_CERT_FILE, which it inherits when it starts.
    const bool firefox = ::access("/usr/bin/firefox-esr", X_OK) == 0;
    std::optional<HttpsOrigin> origin;
    if (firefox) {
        origin.emplace(scratch);
        ::setenv("SSL_CERT_FILE", origin->certFile.c_str(), 1);
    } else {
        std::printf("firefox-esr is not installed: the decrypted-page step is left out\n");
    }

    auto ca = std::make_shared<KeychainProxyCA>(ProxyCASetup{.dir = scratch / "data",
                                                             .main = main,
                                                             .home = std::getenv("HOME"),
                                                             .roots = [] { return std::string("ROOTS\n"); },
                                                             .configHome = std::getenv("XDG_CONFIG_HOME")});
    const auto proxy = ProxyController::create(realEngineSetup(main, SWEEPLY_PROXY_DIR, helper, ca, timers));
    proxy->refreshHelperApproval();
    proxy->start();
    ASSERT_TRUE(until([&] { return proxy->state().capturingState() && proxy->systemProxyApplied(); }))
        << proxy->lastError().value_or("still starting");
    const std::int64_t port = proxy->state().capturingState()->port;
    const auto portText = std::to_string(port);

    // Enabled: what programs read points at the engine.
    EXPECT_EQ(gsettings({"get", "org.gnome.system.proxy", "mode"}), "'manual'");
    EXPECT_EQ(gsettings({"get", "org.gnome.system.proxy.http", "host"}), "'127.0.0.1'");
    EXPECT_EQ(gsettings({"get", "org.gnome.system.proxy.http", "port"}), portText);
    EXPECT_EQ(gsettings({"get", "org.gnome.system.proxy.https", "port"}), portText);
    EXPECT_EQ(gsettings({"get", "org.gnome.system.proxy", "ignore-hosts"}), "['localhost', '*.corp', '127.0.0.0/8', '::1']");
    const auto kdeOn = readText(kioslaverc);
    EXPECT_NE(kdeOn.find("ProxyType=1\n"), std::string::npos) << kdeOn;
    EXPECT_NE(kdeOn.find("httpProxy=http://127.0.0.1 " + portText + "\n"), std::string::npos) << kdeOn;

    // A browser with no proxy flags at all, in a GNOME session, goes through the engine.
    if (::access("/usr/bin/chromium", X_OK) == 0) {
        PageServer page;
        const std::string url = "http://page.test:" + std::to_string(page.port()) + "/";
        const auto r = Shell::run({"/usr/bin/chromium", "--headless=new", "--no-sandbox", "--no-first-run",
                                   "--disable-gpu", "--user-data-dir=" + (scratch / "chromium").string(),
                                   "--dump-dom", url},
                                  environmentWith({{"XDG_CURRENT_DESKTOP", "GNOME"}}), 120);
        ASSERT_TRUE(r);
        EXPECT_NE(r->out.find("through-sweeply"), std::string::npos) << r->err;
        EXPECT_TRUE(until([&] {
            for (const auto& [id, flow] : proxy->store().log().byID())
                if (flow.url == url && flow.response && flow.response->status == 200) return true;
            return false;
        })) << "the page's flow never reached the engine's events";
    } else {
        std::printf("chromium is not installed: the browser step is left out\n");
    }

    // A Firefox ESR profile where a recent release keeps a fresh one ($XDG_CONFIG_HOME/mozilla/firefox)
    // gets the authority from "Trust certificate", and Firefox, with no proxy settings of its own, loads
    // a page over HTTPS that the engine decrypts and records.
    if (firefox) {
        const fs::path profiles = fs::path(std::getenv("XDG_CONFIG_HOME")) / "mozilla" / "firefox";
        const fs::path profile = profiles / "e2e.default-esr";
        fs::create_directories(profile);
        std::ofstream(profiles / "profiles.ini") << "[Profile0]\nName=default-esr\nIsRelative=1\nPath=e2e.default-esr\n"
                                                    "Default=1\n\n[General]\nStartWithLastProfile=1\nVersion=2\n";
        const auto browse = [&](const std::string& url, const std::string& shot) {
            return Shell::run({"/usr/bin/firefox-esr", "--headless", "--no-remote", "--profile", profile.string(),
                               "--screenshot", (scratch / shot).string(), url},
                              std::nullopt, 120);
        };
        // Firefox makes the profile's certificate database on its first start.
        ASSERT_TRUE(browse("about:blank", "blank.png"));
        ASSERT_TRUE(fs::exists(profile / "cert9.db"));
        EXPECT_FALSE(proxy->certTrusted());
        proxy->trustCertificate();
        EXPECT_EQ(proxy->lastError(), std::nullopt);
        EXPECT_TRUE(proxy->certTrusted());
        EXPECT_EQ(proxy->certFirefoxStores(), 1u);

        proxy->setRules(ProxyRules{{"page.test"}, {}});
        const std::string url = "https://page.test:" + std::to_string(origin->port) + "/";
        const auto r = browse(url, "page.png");
        ASSERT_TRUE(r);
        EXPECT_TRUE(until([&] {
            for (const auto& [id, flow] : proxy->store().log().byID())
                if (flow.url == url && flow.response && flow.response->status == 200) return true;
            return false;
        })) << "Firefox's decrypted request never reached the engine's events: " << r->err;
    }

    // Disabled: every key as it was, including the ones never set; the KDE file byte for byte.
    proxy->setSystemProxy(false);
    ASSERT_TRUE(until([&] { return !proxy->systemProxyApplied(); }));
    EXPECT_EQ(gsettingsList(), before);
    EXPECT_EQ(readText(kioslaverc), userKde);

    // An app killed while capturing: its helper puts the settings back within a second.
    {
        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        ::posix_spawn_file_actions_addclose(&actions, out[0]);
        std::string self = fs::read_symlink("/proc/self/exe").string();
        std::string marker = "SWEEPLY_TEST_APP_PORT=" + std::to_string(port + 1);
        std::vector<char*> env;
        for (char** e = environ; *e; ++e) env.push_back(*e);
        env.push_back(marker.data());
        env.push_back(nullptr);
        char* argv[] = {self.data(), nullptr};
        pid_t app = 0;
        const int spawned = ::posix_spawn(&app, self.c_str(), &actions, nullptr, argv, env.data());
        ::posix_spawn_file_actions_destroy(&actions);
        ASSERT_EQ(spawned, 0);
        ::close(out[1]);
        std::string said;
        char buf[64];
        while (said.find('\n') == std::string::npos) {
            pollfd p{out[0], POLLIN, 0};
            if (::poll(&p, 1, 30000) <= 0) break;
            const auto n = ::read(out[0], buf, sizeof buf);
            if (n <= 0) break;
            said.append(buf, std::size_t(n));
        }
        ::close(out[0]);
        ASSERT_EQ(said, "enabled\n");
        ASSERT_EQ(gsettings({"get", "org.gnome.system.proxy.http", "port"}), std::to_string(port + 1));
        ::kill(app, SIGKILL);
        const auto killed = std::chrono::steady_clock::now();
        ::waitpid(app, nullptr, 0);
        // The port is written after the mode: once it is back, the restore is through.
        bool back = false;
        while (!back && std::chrono::steady_clock::now() - killed < 5s)
            back = gsettings({"get", "org.gnome.system.proxy.http", "port"}) == "8080";
        EXPECT_TRUE(back);
        EXPECT_LE(std::chrono::steady_clock::now() - killed, 1s) << "restored, but only after a second";
        EXPECT_EQ(gsettingsList(), before);
        EXPECT_EQ(readText(kioslaverc), userKde);
    }

    // The helper killed while the settings point at the engine: the app starts the installed helper
    // again, which puts the settings back before it answers, so that Stop leaves nothing on the dead
    // port; an app started after that finds nothing to undo.
    proxy->setSystemProxy(true);
    ASSERT_TRUE(until([&] { return proxy->systemProxyApplied(); })) << proxy->lastError().value_or("");
    ASSERT_EQ(gsettings({"get", "org.gnome.system.proxy.http", "port"}), portText);
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, options.socketPath.c_str(), sizeof addr.sun_path - 1);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ucred cred{};
        socklen_t len = sizeof cred;
        ASSERT_EQ(::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len), 0);
        ::close(fd);
        ASSERT_EQ(::kill(cred.pid, SIGKILL), 0);
    }
    bool stopped = false;
    proxy->stop([&] { stopped = true; });
    ASSERT_TRUE(until([&] { return stopped; }));
    EXPECT_EQ(gsettingsList(), before);
    EXPECT_FALSE(proxy->proxyLeftSwitched());
    {
        auto again = std::make_shared<ProxyHelperClient>(main, options);
        const auto restarted = ProxyController::create(realEngineSetup(main, SWEEPLY_PROXY_DIR, again, ca, timers));
        bool cleaned = false;
        restarted->launchCleanup([&] { cleaned = true; });
        ASSERT_TRUE(until([&] { return cleaned; }));
        EXPECT_EQ(again->approval(), HelperApproval::enabled);
        EXPECT_EQ(gsettingsList(), before);
        EXPECT_EQ(readText(kioslaverc), userKde);
    }

    EXPECT_EQ(helper->unregisterHelper(), std::nullopt);
}

// The process serving the helper's socket.
static pid_t helperPid(const std::string& socketPath) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socketPath.c_str(), sizeof addr.sun_path - 1);
    ucred cred{};
    socklen_t len = sizeof cred;
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                    ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0;
    ::close(fd);
    return ok ? cred.pid : 0;
}

// As an ordinary user in a GNOME session (dconf on a session bus of its own, no user systemd): the helper
// killed while the desktop's proxy points at the engine, then Stop. The app starts the installed helper
// again, which puts the user's settings back; where no helper can be started, stopping says the settings
// are still switched, and the one action offered puts them back.
TEST(DesktopProxyEndToEnd, aHelperKilledWhileCapturingThenStopLeavesNoProxyOnADeadPort) {
    if (!DesktopSession::inside()) {
        if (auto why = DesktopSession::unavailable(false)) GTEST_SKIP() << *why;
        TempDir dir;
        EXPECT_EQ(DesktopSession::run(dir.path, false), 0);
        return;
    }
    const fs::path scratch = fs::path(std::getenv("HOME")).parent_path();
    gsettings({"set", "org.gnome.system.proxy.http", "host", "old.proxy.test"});
    gsettings({"set", "org.gnome.system.proxy.http", "port", "8080"});
    const auto before = gsettingsList();

    auto main = std::make_shared<ManualQueue>();
    FakeTimers timers;
    const auto until = [&](const std::function<bool()>& done, std::chrono::seconds limit = 30s) {
        return pumpUntil(*main, timers, done, limit, 20ms);
    };
    // A copy of the helper in a folder of the user's, so that it can be taken away below.
    const fs::path bin = scratch / "bin";
    fs::create_directories(bin);
    const fs::path program = bin / "SweeplyProxyHelper";
    fs::copy_file(SWEEPLY_HELPER_PROGRAM, program);
    fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    HelperClientOptions options;
    options.helperProgram = program.string();
    auto helper = std::make_shared<ProxyHelperClient>(main, options);
    ASSERT_EQ(helper->registerHelper(), std::nullopt);
    ASSERT_TRUE(until([&] { return helper->approval() == HelperApproval::enabled; }));
    auto ca = std::make_shared<KeychainProxyCA>(ProxyCASetup{.dir = scratch / "data",
                                                             .main = main,
                                                             .home = std::getenv("HOME"),
                                                             .roots = [] { return std::string("ROOTS\n"); },
                                                             .configHome = std::getenv("XDG_CONFIG_HOME")});
    const auto proxy = ProxyController::create(realEngineSetup(main, SWEEPLY_PROXY_DIR, helper, ca, timers));
    proxy->refreshHelperApproval();
    const auto capture = [&] {
        proxy->start();
        return until([&] { return proxy->state().capturingState() && proxy->systemProxyApplied(); });
    };
    const auto stop = [&] {
        bool stopped = false;
        proxy->stop([&] { stopped = true; });
        return until([&] { return stopped; });
    };

    ASSERT_TRUE(capture()) << proxy->lastError().value_or("still starting");
    const auto port = std::to_string(proxy->state().capturingState()->port);
    ASSERT_EQ(gsettings({"get", "org.gnome.system.proxy", "mode"}), "'manual'");
    ASSERT_EQ(gsettings({"get", "org.gnome.system.proxy.http", "port"}), port);
    const pid_t first = helperPid(options.socketPath);
    ASSERT_GT(first, 0);
    ASSERT_EQ(::kill(first, SIGKILL), 0);
    // Found gone, started again: the new helper puts the settings back; Stop leaves them so.
    EXPECT_TRUE(until([&] {
        const pid_t now = helperPid(options.socketPath);
        return now > 0 && now != first && gsettingsList() == before;
    })) << gsettings({"get", "org.gnome.system.proxy", "mode"});
    ASSERT_TRUE(stop());
    EXPECT_EQ(gsettingsList(), before);
    EXPECT_FALSE(proxy->proxyLeftSwitched());

    // No helper to be had: the settings stay switched, and that is said, through Stop.
    ASSERT_TRUE(capture()) << proxy->lastError().value_or("still starting");
    const pid_t second = helperPid(options.socketPath);
    ASSERT_GT(second, 0);
    fs::rename(program, bin / "aside");
    ASSERT_EQ(::kill(second, SIGKILL), 0);
    EXPECT_TRUE(until([&] { return proxy->proxyLeftSwitched(); }));
    ASSERT_TRUE(stop());
    EXPECT_TRUE(proxy->proxyLeftSwitched());
    EXPECT_EQ(gsettings({"get", "org.gnome.system.proxy", "mode"}), "'manual'");
    // The banner's action, once the helper is back in place.
    fs::rename(bin / "aside", program);
    bool restored = false;
    proxy->restoreProxySettings([&] { restored = true; });
    ASSERT_TRUE(until([&] { return restored; }));
    EXPECT_FALSE(proxy->proxyLeftSwitched()) << proxy->lastError().value_or("");
    EXPECT_EQ(gsettingsList(), before);

    EXPECT_EQ(helper->unregisterHelper(), std::nullopt);
}

#endif
