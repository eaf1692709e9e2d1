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
#include <netinet/in.h>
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
#include "DesktopStores.hpp"
#include "EngineWatch.hpp"
#include "SavedFileStore.hpp"
#include "TempDir.hpp"

using namespace sweeply;
using namespace std::chrono_literals;

namespace {

// The user's own KDE settings: a proxy set up but switched off, with a bypass list.
const ProxiesDict corp{{"ProxyType", "0"}, {"httpProxy", "http://corp.example 3128"}, {"NoProxyFor", "*.corp"}};
const SettingsMap user{{"kde", corp}};
const std::string userFile = "[General]\nfoo=bar\n\n[Proxy Settings]\nNoProxyFor=*.corp\nProxyType=0\n"
                             "httpProxy=http://corp.example 3128\n\n[Other]\nx=1\n";

std::string selfExe() {
    return std::filesystem::read_symlink("/proc/self/exe").string();
}

// A client as the app makes one: it talks only to a helper running as its own user.
class Client {
  public:
    explicit Client(const std::string& path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) close();
        auto peer = fd_ >= 0 ? peerCred(fd_) : std::nullopt;
        if (!peer || peer->uid != ::geteuid()) close();
    }
    ~Client() { close(); }
    bool connected() const { return fd_ >= 0; }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    // Absent when the helper ended the connection or did not answer. A helper that turned the client
    // away may have said so and closed before the request went out: its line is read all the same.
    std::optional<HelperReply> call(const HelperRequest& r) {
        if (fd_ < 0) return std::nullopt;
        const auto line = encodeRecord(r) + "\n";
        [[maybe_unused]] auto sent = ::send(fd_, line.data(), line.size(), MSG_NOSIGNAL);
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

const std::string injected = "Sweeply runs with a debugger or injected libraries";

// Started again as a peer by the tests below (with SWEEPLY_TEST_PEER naming the socket), the
// program makes one status call before anything else runs and exits 0 when it was answered, 2 when
// it was told it runs injected, else 1.
const bool startedAsPeer = [] {
    if (const char* socket = std::getenv("SWEEPLY_TEST_PEER")) {
        const auto reply = Client(socket).status();
        ::_exit(reply && reply->applied ? 0 : reply && reply->refused == injected ? 2 : 1);
    }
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
    auto bytes = *plist::encodeBinary(PlistDict{{"kde", corp}, {"\xC3\xA9\xC3\xA9", PlistDict{}}});
    const std::string from{0, '\xE9', 0, '\xE9'}, to{0, 'a', 0, 0};
    auto at = std::search(bytes.begin(), bytes.end(), from.begin(), from.end(),
                          [](std::uint8_t b, char c) { return b == static_cast<std::uint8_t>(c); });
    if (at != bytes.end()) std::copy(to.begin(), to.end(), at);
    return bytes;
}

// A stand-in for the capture engine: a sleeping child whose end the watchdog must notice.
struct FakeEngine {
    pid_t pid = -1;
    FakeEngine() {
        pid = ::fork();
        if (pid == 0) {
            char* argv[] = {const_cast<char*>("/bin/sleep"), const_cast<char*>("120"), nullptr};
            ::execv(argv[0], argv);
            ::_exit(127);
        }
    }
    ~FakeEngine() { stop(); }
    void stop() {
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        pid = -1;
    }
    ProcessMark mark() const { return EngineWatch::mark(pid).value_or(ProcessMark{}); }
};

// The helper in a child process, on a socket, with the KDE store and the saved file inside a
// temporary folder; the test program stands for the installed app.
class Daemon : public ::testing::Test {
  protected:
    TempDir dir;
    std::string socket = dir / "run/sweeply/proxyhelper.sock";
    std::string prefsPath = dir / "config/kioslaverc";
    std::string savedPath = dir / "state/Sweeply/proxy-saved.plist";
    std::string app = selfExe();
    std::string logPath = dir / "log";
    FakeEngine engine;
    std::optional<ProcessMark> engineMark; // what the helper finds as the app's engine
    pid_t pid = -1;
    int spareDescriptors = -1; // when set, the helper may open only this many beyond what it needs

    void SetUp() override {
        struct stat st {};
        if (::stat(selfExe().c_str(), &st) != 0 || (st.st_uid != 0 && st.st_uid != ::geteuid()) ||
            (st.st_mode & (S_IWGRP | S_IWOTH)) || !ClientCheck::trustedPath(selfExe(), ::geteuid()))
            GTEST_SKIP() << "the test program must be this user's or root's and closed to stand for the app";
        std::filesystem::create_directories(dir / "config");
        writeText(prefsPath, userFile);
        engineMark = engine.mark();
        ASSERT_GT(engineMark->pid, 0);
    }
    void TearDown() override {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }

    void writeServices(const SettingsMap& m) { writeText(prefsPath, KioslavercStore::edited(userFile, m.at("kde"))); }
    std::optional<SettingsMap> services() { return KioslavercStore(prefsPath, false).read(); }
    bool saved() const { return std::filesystem::exists(savedPath); }

    void start(std::chrono::milliseconds tick = 10s) {
        pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const int term = termSignalFd();
            // Wired as the helper's main wires it: the KDE file's own copy beside the saved settings.
            SavedFileStore kdeOriginal(savedPath + ".kioslaverc", ::geteuid());
            KioslavercStore prefs(prefsPath, false, &kdeOriginal);
            SavedFileStore file(savedPath, ::geteuid());
            HelperService service(prefs, file,
                                  HelperOptions{.app = app,
                                                .owner = ::geteuid(),
                                                .log =
                                                    [this](const std::string& line) {
                                                        std::ofstream(logPath, std::ios::app) << line << "\n";
                                                    },
                                                .engineOf = [this](pid_t) { return engineMark; },
                                                .tickInterval = tick});
            const int listener = listenAt(socket, ::geteuid());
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
    for (const auto& [id, d] : *switched) EXPECT_TRUE(ProxySettings::isOurs(id, d, "127.0.0.1", 9095)) << id;
    EXPECT_TRUE(saved());

    app.close(); // the app quit or crashed
    EXPECT_TRUE(eventually([&] { return !saved(); }));
    EXPECT_EQ(readText(prefsPath), userFile); // byte for byte
    EXPECT_EQ(log(), "");

    // Without an engine of the app's there is nothing for the watchdog to guard: nothing is switched.
    engineMark.reset();
    EXPECT_EQ(stop(), 0);
    start();
    EXPECT_EQ(Client(socket).enable(9095), HelperReply{.error = "Sweeply's capture engine is not running"});
    EXPECT_FALSE(saved());
    EXPECT_EQ(readText(prefsPath), userFile);
}

TEST_F(Daemon, onlyTheLastEnablingClientsEndRestores) {
    start();
    Client first(socket), second(socket);
    ASSERT_EQ(first.enable(9091), HelperReply{});
    ASSERT_EQ(second.enable(9095), HelperReply{});
    first.close();
    EXPECT_EQ(second.status(), (HelperReply{.applied = true, .tampered = false}));
    EXPECT_EQ(services()->at("kde").at("httpProxy"), PlistValue("http://127.0.0.1 9095"));
    EXPECT_EQ(second.call({.call = HelperCall::disable}), HelperReply{});
    EXPECT_FALSE(saved());
    EXPECT_EQ(services(), user);
    second.close(); // restores again, finding nothing to do
    Client later(socket);
    EXPECT_EQ(later.status(), (HelperReply{.applied = false, .tampered = false}));
}

// The cases that act as another user; the test script runs suites named so as root.
class DaemonAsRoot : public Daemon {};

TEST_F(DaemonAsRoot, refusesOtherUsersAndOtherPrograms) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    start();
    // Another user cannot reach the socket in its closed folder; opened up, it is still refused.
    auto asNobody = [&] {
        const pid_t child = ::fork();
        if (child == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(9);
            Client c(socket);
            if (!c.connected()) ::_exit(8);
            ::_exit(c.status() ? 0 : 1);
        }
        return exitStatus(child);
    };
    EXPECT_EQ(asNobody(), 8);
    EXPECT_EQ(log(), "");
    for (const auto& open : {dir.path, dir.path / "run", dir.path / "run/sweeply"}) ::chmod(open.c_str(), 0755);
    ::chmod(socket.c_str(), 0666);
    EXPECT_EQ(asNobody(), 8); // its client believes only a helper of its own user
    // The helper turns it away when it takes the connection in, which may be after the client left.
    EXPECT_TRUE(eventually([&] { return log() == "SweeplyProxyHelper: refusing a connection from another user\n"; }))
        << log();
    EXPECT_EQ(stop(), 0);

    // Another program than the installed app: turned away without a line.
    const auto other = dir / "Sweeply";
    std::filesystem::copy_file(selfExe(), other);
    app = other;
    start();
    Client foreign(socket);
    EXPECT_EQ(foreign.enable(9095), HelperReply{.refused = "it serves only the Sweeply installed at " + other});
    EXPECT_EQ(services(), user);
    EXPECT_EQ(stop(), 0);

    // The app is also checked on each call, not only when it connects.
    std::filesystem::create_directory(dir / "bin");
    std::filesystem::create_symlink(selfExe(), dir / "bin/Sweeply");
    app = dir / "bin/Sweeply";
    start();
    Client installed(socket);
    ASSERT_EQ(installed.status(), (HelperReply{.applied = false, .tampered = false}));
    std::filesystem::remove(dir / "bin/Sweeply");
    std::filesystem::create_symlink(other, dir / "bin/Sweeply");
    EXPECT_EQ(installed.status(), HelperReply{.refused = "it serves only the Sweeply installed at " + app});
    EXPECT_EQ(installed.status(), std::nullopt); // and the connection ended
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
    std::filesystem::remove(prefsPath);
    std::filesystem::create_directory(prefsPath); // the restore cannot read the settings
    EXPECT_EQ(stop(), 1);
    EXPECT_TRUE(saved());

    // The next start restores before it serves anyone.
    std::filesystem::remove(prefsPath);
    writeText(prefsPath, switched);
    start();
    EXPECT_EQ(Client(socket).status(), (HelperReply{.applied = false, .tampered = false}));
    EXPECT_FALSE(saved());
    EXPECT_EQ(services(), user);
}

TEST_F(Daemon, watchdogJudgesTheEnginesProcessNotWhoeverListensOnItsPort) {
    // Another user listens on every address at the engine's port; the engine itself runs and listens
    // nowhere the watchdog could see. (Without root the port simply stays silent.)
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t squatter = ::fork();
    if (squatter == 0) {
        const bool asAnother = ::geteuid() == 0;
        if (asAnother && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(9);
        const int s = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in6 any{};
        any.sin6_family = AF_INET6;
        any.sin6_port = htons(9095);
        const bool listening = asAnother && s >= 0 &&
                               ::bind(s, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0 && ::listen(s, 4) == 0;
        [[maybe_unused]] auto w = ::write(ready[1], listening ? "y" : "n", 1);
        for (;;) ::pause();
    }
    char said = 0;
    ASSERT_EQ(::read(ready[0], &said, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    start(20ms);
    Client app(socket);
    ASSERT_EQ(app.enable(9095), HelperReply{});
    // The tamper scan comes every third tick: once it reports, the watchdog has judged three times.
    auto settings = services()->at("kde");
    settings["ProxyType"] = "0";
    writeServices({{"kde", settings}});
    EXPECT_TRUE(eventually([&] { return app.status() == HelperReply{.applied = true, .tampered = true}; }))
        << "restored while the engine ran" << (said == 'y' ? ", another user listening on its port" : "");
    EXPECT_TRUE(saved());

    engine.stop(); // the engine ends: restored on the third silent tick
    EXPECT_TRUE(eventually([&] { return !saved(); }));
    EXPECT_EQ(readText(prefsPath), userFile);
    ::kill(squatter, SIGKILL);
    ::waitpid(squatter, nullptr, 0);
}

TEST_F(Daemon, refusesTheAppWithInjectedLibraries) {
    const auto library = someLibrary();
    ASSERT_FALSE(library.empty());
    // A copy of the library that others may change (and, as root, another user owns), and one that
    // only its owner can change.
    const auto theirs = dir / "theirs.so", ours = dir / "ours.so";
    std::filesystem::copy_file(library, theirs);
    std::filesystem::copy_file(library, ours);
    ::chmod(theirs.c_str(), 0646);
    if (::geteuid() == 0) ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    ::chmod(ours.c_str(), 0644);
    start();

    EXPECT_EQ(runAsPeer(socket, {}), 0); // the app as installed
    // Each is told why before the connection ends.
    EXPECT_EQ(runAsPeer(socket, {"LD_PRELOAD=" + theirs}), 2);
    EXPECT_EQ(runAsPeer(socket, {"LD_PRELOAD=" + ours}), 2); // a loader variable at all
    EXPECT_EQ(runAsPeer(socket, {"LD_AUDIT=" + ours}), 2);
    EXPECT_EQ(runAsPeer(socket, {"LD_LIBRARY_PATH=" + dir.path.string()}), 2);
    std::string refusals;
    for (int i = 0; i < 4; ++i) refusals += "SweeplyProxyHelper: refusing a client with a debugger or injected libraries\n";
    EXPECT_EQ(log(), refusals);

    // A library loaded after admission is seen at the next call.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Client app(socket);
        const bool before = app.status().value_or(HelperReply{}).applied.has_value();
        if (!::dlopen(theirs.c_str(), RTLD_NOW | RTLD_LOCAL)) ::_exit(5);
        const bool after = app.status() == HelperReply{.refused = injected};
        ::_exit(before && after ? 0 : 1);
    }
    EXPECT_EQ(exitStatus(child), 0);
}

TEST_F(DaemonAsRoot, installedPathThroughAnotherUsersLinkIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a link to another user";
    std::filesystem::create_directory(dir / "bin");
    std::filesystem::create_symlink(selfExe(), dir / "bin/Sweeply");
    app = dir / "bin/Sweeply";
    start();
    EXPECT_EQ(Client(socket).status(), (HelperReply{.applied = false, .tampered = false}));

    // Whoever owns the link could point it at another program.
    ASSERT_EQ(::lchown((dir / "bin/Sweeply").c_str(), 65534, 65534), 0);
    EXPECT_EQ(Client(socket).status(), HelperReply{.refused = "the installed app is not trusted: " + dir / "bin/Sweeply" +
                                                              " is a link owned by another user"});
    EXPECT_EQ(log(), "SweeplyProxyHelper: refusing connections, the installed app is not trusted: " + dir / "bin/Sweeply" +
                         " is a link owned by another user\n");
}

TEST_F(Daemon, craftedPropertyListsAreRefusedAndTheHelperRuns) {
    const auto crafted = nulKeyList();
    // Settings left switched, with a saved file that does not decode: put back with the engine off.
    SettingsMap switched;
    for (const auto& [id, d] : user) switched.emplace(id, ProxySettings::applying(id, d, "127.0.0.1", 9095));
    writeServices(switched);
    std::filesystem::create_directories(dir / "state/Sweeply");
    ::chmod((dir / "state/Sweeply").c_str(), 0700);
    writeText(savedPath, std::string(crafted.begin(), crafted.end()));
    start();
    Client app(socket);
    EXPECT_EQ(app.status(), (HelperReply{.applied = false, .tampered = false}));
    EXPECT_FALSE(saved());
    EXPECT_EQ(readText(savedPath + ".bad"), std::string(crafted.begin(), crafted.end()));
    EXPECT_EQ(log(), "SweeplyProxyHelper: the saved proxy settings do not decode (not a property list); kept aside as " + savedPath +
                         ".bad\n");
    const auto restored = services();
    ASSERT_TRUE(restored);
    for (const auto& [id, d] : *restored) EXPECT_FALSE(ProxySettings::isOurs(id, d, "127.0.0.1", 9095)) << id;

    // Settings that cannot be read cannot be switched.
    std::filesystem::remove(prefsPath);
    std::filesystem::create_directory(prefsPath);
    EXPECT_EQ(app.enable(9095), HelperReply{.error = "Can't open the network settings"});
    EXPECT_EQ(app.status(), (HelperReply{.applied = false, .tampered = false}));
    EXPECT_EQ(stop(), 0);
}

TEST_F(Daemon, damagedSavedFilesAtStartAreSetAsideAndTheProxyPutBack) {
    std::string deep = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
    for (int i = 0; i < 50'000; ++i) deep += "<dict><key>k</key>"; // under the size cap
    const auto evil = *ProxySettings::encode(
        SettingsMap{{"kde", ProxiesDict{{"ProxyType", "0"}, {"NoProxyFor", "*.corp\n[Evil]\nExec=boom"}}}});
    const auto badPort = *ProxySettings::encode(
        SettingsMap{{"kde", ProxiesDict{{"ProxyType", "1"}, {"httpProxy", "http://corp.example 99999"}}}});
    struct Case {
        const char* name;
        std::function<void()> plant;
        std::string why;
    };
    const Case cases[] = {
        {"nested 50,000 levels", [&] { writeText(savedPath, deep); },
         "do not decode (nested deeper than 512 levels)"},
        {"a line break in a KDE value", [&] { writeText(savedPath, std::string(evil.begin(), evil.end())); },
         "hold values the desktop does not accept (kde: NoProxyFor)"},
        {"a port out of range", [&] { writeText(savedPath, std::string(badPort.begin(), badPort.end())); },
         "hold values the desktop does not accept (kde: httpProxy)"},
        {"a pipe", [&] { ASSERT_EQ(::mkfifo(savedPath.c_str(), 0600), 0); }, "are not a regular file"},
        {"300 MB",
         [&] {
             writeText(savedPath, "bplist00");
             std::filesystem::resize_file(savedPath, 300 << 20);
         },
         "are larger than 1048576 bytes"},
    };
    SettingsMap switched;
    for (const auto& [id, d] : user) switched.emplace(id, ProxySettings::applying(id, d, "127.0.0.1", 9095));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dir / "state");
        std::filesystem::remove(logPath);
        std::filesystem::create_directories(dir / "state/Sweeply");
        ::chmod((dir / "state/Sweeply").c_str(), 0700);
        writeServices(switched);
        c.plant();
        start();
        EXPECT_EQ(Client(socket).status(), (HelperReply{.applied = false, .tampered = false}));
        EXPECT_EQ(log(), "SweeplyProxyHelper: the saved proxy settings " + c.why + "; kept aside as " + savedPath +
                             ".bad\n");
        EXPECT_FALSE(saved());
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(savedPath + ".bad")));
        const auto restored = services();
        ASSERT_TRUE(restored);
        for (const auto& [id, d] : *restored) EXPECT_FALSE(ProxySettings::isOurs(id, d, "127.0.0.1", 9095)) << id;
        EXPECT_EQ(readText(prefsPath).find("[Evil]"), std::string::npos);
        // No trace of the engine, and no manual proxy left without its server.
        const auto kde = KioslavercStore::parsed(readText(prefsPath));
        EXPECT_EQ(readText(prefsPath).find("127.0.0.1"), std::string::npos) << readText(prefsPath);
        ASSERT_TRUE(kde.contains("ProxyType")) << readText(prefsPath);
        EXPECT_EQ(*kde.at("ProxyType").string(), "0") << readText(prefsPath);
        EXPECT_EQ(stop(), 0);
    }
}

// The state folder reached through a symbolic link, as dotfile managers keep such folders: the helper does
// not follow it, but never leaves the desktop on the engine for it either. What was saved behind the link
// is not restored; the proxy is switched off with the engine's address gone, and the log says why, once.
TEST_F(Daemon, aLinkedStateFolderNeverLeavesTheProxyOnTheEngine) {
    namespace fs = std::filesystem;
    const fs::path folder = dir / "state/Sweeply", elsewhere = dir / "dotfiles/Sweeply";
    const auto linkFolder = [&] {
        fs::create_directories(elsewhere.parent_path());
        fs::rename(folder, elsewhere);
        fs::create_directory_symlink(elsewhere, folder);
    };
    const auto offWithoutEngine = [&] {
        const auto text = readText(prefsPath);
        const auto kde = KioslavercStore::parsed(text);
        EXPECT_EQ(text.find("127.0.0.1"), std::string::npos) << text;
        ASSERT_TRUE(kde.contains("ProxyType")) << text;
        EXPECT_EQ(*kde.at("ProxyType").string(), "0") << text;
        EXPECT_NE(text.find("[Other]\nx=1"), std::string::npos) << "the rest of the file is kept: " << text;
    };
    const std::string said =
        "SweeplyProxyHelper: the saved proxy settings are behind " + folder.string() +
        ", a symbolic link the helper does not follow, and could not be kept aside\n"
        "SweeplyProxyHelper: the proxy settings are not restored; the proxy is switched off, "
        "without the engine's address\n";

    // Linked while the proxy is switched: the app's end, then SIGTERM.
    start();
    {
        Client app(socket);
        ASSERT_EQ(app.enable(9095), HelperReply{});
        linkFolder();
        EXPECT_EQ(app.status(), (HelperReply{.applied = true, .tampered = false}));
    }
    ASSERT_TRUE(eventually([&] { return readText(prefsPath).find("127.0.0.1") == std::string::npos; }));
    offWithoutEngine();
    EXPECT_EQ(Client(socket).status(), (HelperReply{.applied = false, .tampered = false}));
    EXPECT_EQ(log(), said);
    EXPECT_TRUE(fs::exists(elsewhere / "proxy-saved.plist")) << "what lies behind the link is not touched";
    EXPECT_EQ(stop(), 0);
    EXPECT_EQ(log(), said);

    // Found so at start, with the desktop on the engine: switched off before anyone is served.
    fs::remove(logPath);
    SettingsMap switched;
    for (const auto& [id, d] : user) switched.emplace(id, ProxySettings::applying(id, d, "127.0.0.1", 9095));
    writeServices(switched);
    start();
    EXPECT_EQ(Client(socket).status(), (HelperReply{.applied = false, .tampered = false}));
    offWithoutEngine();
    EXPECT_EQ(log(), said);

    // Nothing is switched through a linked folder: the copy of the user's settings could not be kept.
    fs::remove(elsewhere / "proxy-saved.plist");
    writeText(prefsPath, userFile);
    EXPECT_EQ(Client(socket).enable(9095), HelperReply{.error = "Can't save the current proxy settings"});
    EXPECT_EQ(readText(prefsPath), userFile);
    EXPECT_EQ(stop(), 0);
    EXPECT_EQ(readText(prefsPath), userFile);
}

TEST_F(DaemonAsRoot, sigtermWithASavedFileThatCannotBeReadFailsAndKeepsIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the file to another user";
    start();
    Client app(socket);
    ASSERT_EQ(app.enable(9095), HelperReply{});
    // Not the user's any more: not to be believed, and not to be taken for "nothing saved" either.
    ASSERT_EQ(::chown(savedPath.c_str(), 65534, 65534), 0);
    EXPECT_EQ(app.status(), (HelperReply{.applied = true, .tampered = false}));
    EXPECT_EQ(stop(), 1);
    EXPECT_TRUE(saved());
    const auto still = services();
    ASSERT_TRUE(still);
    for (const auto& [id, d] : *still) EXPECT_TRUE(ProxySettings::isOurs(id, d, "127.0.0.1", 9095)) << id;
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
        // Well under a second on a quiet machine; the margin is for a loaded sanitizer run. Without the
        // cap the restore never came while the flood lasted.
        EXPECT_TRUE(within(3s, [&] { return !saved(); }));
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
