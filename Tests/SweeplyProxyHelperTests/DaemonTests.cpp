#include <gtest/gtest.h>

#include <dlfcn.h>
#include <grp.h>
#include <plist/plist.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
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

// Started again as a peer by the tests below (with SWEEPLY_TEST_PEER naming the socket), the
// program makes one status call before anything else runs and exits 0 when it was answered.
const bool startedAsPeer = [] {
    if (const char* socket = std::getenv("SWEEPLY_TEST_PEER")) ::_exit(Client(socket).status() ? 0 : 1);
    return false;
}();

int exitStatus(pid_t child) {
    int status = 0;
    if (::waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// This program run as a peer of the helper at socket, with extra environment entries.
int runAsPeer(const std::string& socket, const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "ASAN_OPTIONS=", 13) != 0) env.emplace_back(*e);
    env.push_back("SWEEPLY_TEST_PEER=" + socket);
    // A preloaded library comes before the sanitizer runtime, which then must not object.
    env.push_back("ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0");
    env.insert(env.end(), extra.begin(), extra.end());
    const pid_t child = ::fork();
    if (child == 0) {
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        const auto exe = selfExe();
        char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
        ::execve(exe.c_str(), argv, envp.data());
        ::_exit(127);
    }
    return exitStatus(child);
}

// A shared library other than the program's own, for injecting: the one holding libplist.
std::string someLibrary() {
    Dl_info info{};
    ::dladdr(reinterpret_cast<void*>(&plist_new_dict), &info);
    return info.dli_fname ? info.dli_fname : "";
}

// A binary property list whose one dictionary key holds U+0000 (as UTF-16).
std::vector<std::uint8_t> nulKeyList() {
    auto bytes = *plist::encodeBinary(PlistDict{{"WIFI", corp}, {"\xC3\xA9\xC3\xA9", PlistDict{}}});
    const std::string from{0, '\xE9', 0, '\xE9'}, to{0, 'a', 0, 0};
    auto at = std::search(bytes.begin(), bytes.end(), from.begin(), from.end(),
                          [](std::uint8_t b, char c) { return b == static_cast<std::uint8_t>(c); });
    if (at != bytes.end()) std::copy(to.begin(), to.end(), at);
    return bytes;
}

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
    int spareDescriptors = -1; // when set, the helper may open only this many beyond what it needs

    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "the helper runs as root";
        struct stat st {};
        if (::stat(selfExe().c_str(), &st) != 0 || st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) ||
            !ClientCheck::trustedPath(selfExe(), 0))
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
            if (spareDescriptors >= 0) {
                // Descriptor numbers in use, plus the timer, the reserve and the spares.
                int highest = 0;
                for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
                    highest = std::max(highest, std::stoi(e.path().filename().string()));
                const rlim_t limit = highest + 2 + helperReservedDescriptors + spareDescriptors;
                const rlimit lim{limit, limit};
                if (::setrlimit(RLIMIT_NOFILE, &lim) != 0) ::_exit(4);
            }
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

TEST_F(Daemon, refusesTheAppWithInjectedLibraries) {
    const auto library = someLibrary();
    ASSERT_FALSE(library.empty());
    // A copy of the library that another user owns, and one that only root can change.
    const auto theirs = dir / "theirs.so", ours = dir / "ours.so";
    std::filesystem::copy_file(library, theirs);
    std::filesystem::copy_file(library, ours);
    ::chown(theirs.c_str(), 65534, 65534);
    ::chmod(ours.c_str(), 0644);
    start();

    EXPECT_EQ(runAsPeer(socket, {}), 0); // the app as installed
    EXPECT_EQ(runAsPeer(socket, {"LD_PRELOAD=" + theirs}), 1);
    EXPECT_EQ(runAsPeer(socket, {"LD_PRELOAD=" + ours}), 1); // a loader variable at all
    EXPECT_EQ(runAsPeer(socket, {"LD_AUDIT=" + ours}), 1);
    EXPECT_EQ(runAsPeer(socket, {"LD_LIBRARY_PATH=" + dir.path.string()}), 1);
    std::string refusals;
    for (int i = 0; i < 4; ++i) refusals += "SweeplyProxyHelper: refusing a client without the hardened runtime\n";
    EXPECT_EQ(log(), refusals);

    // A library loaded after admission is seen at the next call.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Client app(socket);
        const bool before = app.status().has_value();
        if (!::dlopen(theirs.c_str(), RTLD_NOW | RTLD_LOCAL)) ::_exit(5);
        const bool after = app.status().has_value();
        ::_exit(before && !after ? 0 : 1);
    }
    EXPECT_EQ(exitStatus(child), 0);
}

TEST_F(Daemon, configuredPathThroughAnotherUsersLinkIsRefused) {
    std::filesystem::create_directory(dir / "bin");
    std::filesystem::create_symlink(selfExe(), dir / "bin/Sweeply");
    configure(dir / "bin/Sweeply");
    start();
    EXPECT_EQ(Client(socket).status(), (HelperReply{.applied = false, .tampered = false}));

    // Whoever owns the link could point it at another program.
    ASSERT_EQ(::lchown((dir / "bin/Sweeply").c_str(), 65534, 65534), 0);
    EXPECT_EQ(Client(socket).status(), std::nullopt);
    EXPECT_EQ(log(), "SweeplyProxyHelper: the configured app is not trusted: " + dir / "bin/Sweeply" +
                         " is a link owned by another user\n"
                         "SweeplyProxyHelper: refusing connections, the helper has no Team ID to match\n");
}

TEST_F(Daemon, craftedPropertyListsAreRefusedAndTheHelperRuns) {
    const auto crafted = nulKeyList();
    // Settings left switched, with a saved file that does not decode: put back with the engine off.
    SettingsMap switched;
    for (const auto& [id, d] : user) switched.emplace(id, ProxySettings::applying(d, "127.0.0.1", 9095));
    writeServices(switched);
    std::filesystem::create_directories(dir / "Support/Sweeply");
    ::chmod((dir / "Support/Sweeply").c_str(), 0700);
    writeText(savedPath, std::string(crafted.begin(), crafted.end()));
    start();
    Client app(socket);
    EXPECT_EQ(app.status(), (HelperReply{.applied = false, .tampered = false}));
    EXPECT_FALSE(saved());
    EXPECT_EQ(readText(savedPath + ".bad"), std::string(crafted.begin(), crafted.end()));
    EXPECT_EQ(log(), "SweeplyProxyHelper: the saved proxy settings do not decode; kept aside as " + savedPath +
                         ".bad\n");
    const auto restored = services();
    ASSERT_TRUE(restored);
    for (const auto& [id, d] : *restored) EXPECT_FALSE(ProxySettings::isOurs(d, "127.0.0.1", 9095)) << id;

    // A network-services file that does not decode cannot be switched.
    writeText(prefsPath, std::string(crafted.begin(), crafted.end()));
    EXPECT_EQ(app.enable(9095), HelperReply{.error = "Can't open the network settings"});
    EXPECT_EQ(app.status(), (HelperReply{.applied = false, .tampered = false}));
    EXPECT_EQ(stop(), 0);
}

TEST_F(Daemon, sigtermWithASavedFileThatCannotBeReadFailsAndKeepsIt) {
    start();
    Client app(socket);
    ASSERT_EQ(app.enable(9095), HelperReply{});
    // Not root's any more: not to be believed, and not to be taken for "nothing saved" either.
    ASSERT_EQ(::chown(savedPath.c_str(), 65534, 65534), 0);
    EXPECT_EQ(app.status(), (HelperReply{.applied = true, .tampered = false}));
    EXPECT_EQ(stop(), 1);
    EXPECT_TRUE(saved());
    const auto still = services();
    ASSERT_TRUE(still);
    for (const auto& [id, d] : *still) EXPECT_TRUE(ProxySettings::isOurs(d, "127.0.0.1", 9095)) << id;
}

namespace {

bool within(std::chrono::milliseconds limit, const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Processes of another user that connect to the helper as fast as they can for a while, each
// keeping up to 200 connections open; stopped by the destructor.
struct Flood {
    std::vector<pid_t> children;
    Flood(const std::string& socket, int processes, std::chrono::seconds length) {
        for (int i = 0; i < processes; ++i) {
            const pid_t child = ::fork();
            if (child != 0) {
                children.push_back(child);
                continue;
            }
            if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(9);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
            std::deque<int> held;
            const auto until = std::chrono::steady_clock::now() + length;
            while (std::chrono::steady_clock::now() < until) {
                const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
                if (fd < 0) break;
                if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
                    ::close(fd);
                    std::this_thread::sleep_for(50us); // the queue is full: let the helper run
                    continue;
                }
                held.push_back(fd);
                if (held.size() > 200) {
                    ::close(held.front());
                    held.pop_front();
                }
            }
            ::_exit(0);
        }
    }
    ~Flood() {
        for (auto child : children) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
    }
};

} // namespace

TEST_F(Daemon, floodFromAnotherUserDelaysNeitherRestoreNorSigterm) {
    start();
    {
        // The flood starts first, so that its processes hold no copy of the app's connection.
        Flood flood(socket, 4, 20s);
        std::this_thread::sleep_for(300ms);
        Client app(socket);
        ASSERT_EQ(app.enable(9095), HelperReply{});
        app.close();
        EXPECT_TRUE(within(1s, [&] { return !saved(); }));
        EXPECT_EQ(services(), user);
    }
    Flood flood(socket, 4, 20s);
    std::this_thread::sleep_for(300ms);
    Client app(socket);
    ASSERT_EQ(app.enable(9095), HelperReply{});
    EXPECT_EQ(stop(), 0);
    EXPECT_EQ(services(), user);
    EXPECT_FALSE(saved());
}

TEST_F(Daemon, connectionsAreCappedAndDescriptorsKeptForTheRestore) {
    spareDescriptors = 4; // fewer than the per-user cap: the connections run the helper out
    start();
    Client app(socket);
    ASSERT_EQ(app.enable(9095), HelperReply{});
    std::vector<std::unique_ptr<Client>> others;
    for (int i = 0; i < 16; ++i) others.push_back(std::make_unique<Client>(socket));
    ASSERT_TRUE(others.front()->status());
    EXPECT_EQ(others.back()->status(), std::nullopt); // closed at once, not left waiting

    app.close();
    EXPECT_TRUE(within(1s, [&] { return !saved(); }));
    EXPECT_EQ(services(), user);

    ASSERT_EQ(others.front()->enable(9095), HelperReply{});
    EXPECT_EQ(stop(), 0);
    EXPECT_EQ(services(), user);
    EXPECT_FALSE(saved());
}

TEST_F(Daemon, eachUserHasAFewConnectionsAtOnce) {
    start();
    std::vector<std::unique_ptr<Client>> clients;
    clients.push_back(std::make_unique<Client>(socket));
    ASSERT_TRUE(clients.front()->status()); // the helper is done with the connection start() made
    for (std::size_t i = 1; i < helperMaxConnectionsPerUser + 1; ++i) {
        clients.push_back(std::make_unique<Client>(socket));
        ASSERT_TRUE(clients.back()->connected());
    }
    for (std::size_t i = 0; i < helperMaxConnectionsPerUser; ++i) EXPECT_TRUE(clients[i]->status()) << i;
    EXPECT_EQ(clients.back()->status(), std::nullopt);
    clients.front().reset();
    EXPECT_TRUE(eventually([&] { return Client(socket).status().has_value(); }));
}
