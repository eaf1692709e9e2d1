#include <gtest/gtest.h>

#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "Base/Json.hpp"
#include "HelperService.hpp"
#include "RootFileStore.hpp"
#include "SCPrefsStore.hpp"
#include "TempDir.hpp"

using namespace sweeply;
using namespace std::chrono_literals;

namespace {

const ProxiesDict corp{{"HTTPEnable", 1}, {"HTTPProxy", "corp.example"}, {"HTTPPort", 3128}};
const SettingsMap user{{"WIFI", corp}, {"ETH", {}}};

std::string selfExe() {
    return std::filesystem::read_symlink("/proc/self/exe").string();
}

// A client as the app makes one: it talks only to a helper running as root.
class Client {
  public:
    explicit Client(const std::string& path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) close();
        auto peer = fd_ >= 0 ? peerCred(fd_) : std::nullopt;
        if (!peer || peer->uid != 0) close();
    }
    ~Client() { close(); }
    bool connected() const { return fd_ >= 0; }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    // Absent when the helper ended the connection or did not answer.
    std::optional<HelperReply> call(const HelperRequest& r) {
        if (fd_ < 0) return std::nullopt;
        const auto line = encodeRecord(r) + "\n";
        if (::send(fd_, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size()))
            return std::nullopt;
        std::string in;
        while (in.find('\n') == std::string::npos) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 5000) != 1) return std::nullopt;
            char buf[512];
            auto n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) return std::nullopt;
            in.append(buf, static_cast<std::size_t>(n));
        }
        return decodeJson<HelperReply>(in.substr(0, in.find('\n')));
    }
    std::optional<HelperReply> enable(std::int64_t port, std::string host = "127.0.0.1") {
        return call({.call = HelperCall::enable, .host = host, .port = port});
    }
    std::optional<HelperReply> status() { return call({.call = HelperCall::status}); }

  private:
    int fd_ = -1;
};

// The helper in a child process, on a socket, stores and configuration inside a temporary folder.
class Daemon : public ::testing::Test {
  protected:
    TempDir dir;
    std::string socket = dir / "run/helper.sock";
    std::string prefsPath = dir / "etc/services.plist";
    std::string savedPath = dir / "Support/Sweeply/proxy-saved.plist";
    std::string config = dir / "etc/proxyhelper.json";
    std::string logPath = dir / "log";
    pid_t pid = -1;

    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "the helper runs as root";
        struct stat st {};
        if (::stat(selfExe().c_str(), &st) != 0 || st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)))
            GTEST_SKIP() << "the test program must be root-owned and closed to stand for the installed app";
        ::chmod(dir.path.c_str(), 0755); // other users' clients reach the socket
        std::filesystem::create_directories(dir / "etc");
        writeServices(user);
        configure(selfExe());
    }
    void TearDown() override {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }

    void writeServices(const SettingsMap& m) {
        PlistArray services;
        for (const auto& [id, d] : m) services.push_back(PlistDict{{"ServiceID", id}, {"Proxies", d}});
        writeText(prefsPath, *plist::encodeXml(services));
    }
    std::optional<SettingsMap> services() { return SCPrefsStore(prefsPath).read(); }
    void configure(const std::string& app) { writeText(config, R"({"app":")" + app + R"("})"); }
    bool saved() const { return std::filesystem::exists(savedPath); }

    void start(
        std::function<bool(std::int64_t, uid_t)> portAlive = [](std::int64_t, uid_t) { return true; },
        std::chrono::milliseconds tick = 10s) {
        pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const int term = termSignalFd();
            SCPrefsStore prefs(prefsPath);
            RootFileStore file(savedPath, 0);
            HelperService service(prefs, file,
                                  HelperOptions{.configFile = config,
                                                .owner = 0,
                                                .log =
                                                    [this](const std::string& line) {
                                                        std::ofstream(logPath, std::ios::app) << line << "\n";
                                                    },
                                                .portAlive = portAlive,
                                                .tickInterval = tick});
            const int listener = listenAt(socket, 0);
            ::_exit(listener < 0 || term < 0 ? 3 : service.run(listener, term));
        }
        for (int i = 0; i < 500; ++i) {
            if (Client(socket).connected()) return;
            std::this_thread::sleep_for(10ms);
        }
        FAIL() << "the helper did not start listening";
    }
    // Sends SIGTERM; the helper's exit status.
    int stop() {
        ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    bool eventually(const std::function<bool()>& done) {
        for (int i = 0; i < 500; ++i) {
            if (done()) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    std::string log() { return readText(logPath); }
};

} // namespace

TEST_F(Daemon, servesTheThreeCallsAndRestoresWhenTheClientGoesAway) {
    start();
    Client app(socket);
    ASSERT_TRUE(app.connected());
    EXPECT_EQ(app.status(), (HelperReply{.applied = false, .tampered = false}));
    EXPECT_EQ(app.enable(9095, "localhost"), HelperReply{.error = "Invalid proxy address"});
    EXPECT_EQ(app.enable(9095), HelperReply{});
    EXPECT_EQ(app.status(), (HelperReply{.applied = true, .tampered = false}));
    const auto switched = services();
    ASSERT_TRUE(switched);
    for (const auto& [id, d] : *switched) EXPECT_TRUE(ProxySettings::isOurs(d, "127.0.0.1", 9095)) << id;
    EXPECT_TRUE(saved());

    app.close(); // the app quit or crashed
    EXPECT_TRUE(eventually([&] { return !saved(); }));
    EXPECT_EQ(services(), user);
    EXPECT_EQ(log(), "");
    EXPECT_EQ(stop(), 0);
}

TEST_F(Daemon, onlyTheLastEnablingClientsEndRestores) {
    start();
    Client first(socket), second(socket);
    ASSERT_EQ(first.enable(9091), HelperReply{});
    ASSERT_EQ(second.enable(9095), HelperReply{});
    first.close();
    EXPECT_EQ(second.status(), (HelperReply{.applied = true, .tampered = false}));
    EXPECT_EQ(services()->at("WIFI").at("HTTPPort"), PlistValue(9095));
    EXPECT_EQ(second.call({.call = HelperCall::disable}), HelperReply{});
    EXPECT_FALSE(saved());
    EXPECT_EQ(services(), user);
    second.close(); // restores again, finding nothing to do
    Client later(socket);
    EXPECT_EQ(later.status(), (HelperReply{.applied = false, .tampered = false}));
}

TEST_F(Daemon, refusesOtherUsersAndOtherPrograms) {
    start();
    // A user who is not an administrator, running the right program.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(9);
        Client c(socket);
        if (!c.connected()) ::_exit(8);
        ::_exit(c.status() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(log(), "SweeplyProxyHelper: refusing a connection from a non-admin user\n");

    // Another program than the configured app: turned away without a line.
    const auto other = dir / "Sweeply";
    std::filesystem::copy_file(selfExe(), other);
    configure(other);
    Client foreign(socket);
    EXPECT_EQ(foreign.enable(9095), std::nullopt);
    EXPECT_EQ(services(), user);

    // No configured app: every client is refused.
    std::filesystem::remove(config);
    Client unconfigured(socket);
    EXPECT_EQ(unconfigured.status(), std::nullopt);
    EXPECT_EQ(log(), "SweeplyProxyHelper: refusing a connection from a non-admin user\n"
                     "SweeplyProxyHelper: refusing connections, the helper has no Team ID to match\n");

    // The app is also checked on each call, not only when it connects.
    configure(selfExe());
    Client app(socket);
    ASSERT_EQ(app.status(), (HelperReply{.applied = false, .tampered = false}));
    configure(other);
    EXPECT_EQ(app.status(), std::nullopt);
}

TEST_F(Daemon, sigtermRestoresAndTellsWhetherItCould) {
    start();
    {
        Client app(socket);
        ASSERT_EQ(app.enable(9095), HelperReply{});
        EXPECT_EQ(stop(), 0);
    }
    EXPECT_EQ(services(), user);
    EXPECT_FALSE(saved());

    start();
    Client app(socket);
    ASSERT_EQ(app.enable(9095), HelperReply{});
    const auto switched = readText(prefsPath);
    writeText(prefsPath, "unreadable"); // the restore cannot read the settings
    EXPECT_EQ(stop(), 1);
    EXPECT_TRUE(saved());

    // The next start restores before it serves anyone.
    writeText(prefsPath, switched);
    start();
    EXPECT_EQ(Client(socket).status(), (HelperReply{.applied = false, .tampered = false}));
    EXPECT_FALSE(saved());
    EXPECT_EQ(services(), user);
}

TEST_F(Daemon, watchdogRestoresWhenTheEngineFallsSilent) {
    start([](std::int64_t port, uid_t uid) { return uid == 0 && port == 9095; }, 20ms);
    Client app(socket);
    ASSERT_EQ(app.enable(9095), HelperReply{});
    std::this_thread::sleep_for(200ms); // ten ticks of an answering engine owned by the enabling user
    EXPECT_TRUE(saved());
    ASSERT_EQ(app.enable(9096), HelperReply{}); // nothing answers there
    EXPECT_TRUE(eventually([&] { return !saved(); }));
    EXPECT_EQ(services(), user);
}
