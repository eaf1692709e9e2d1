#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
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
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Base/MainQueue.hpp"
#include "Capture/ProxyHelperClient.hpp"
#include "Shared/DesktopSession.hpp"
#include "Shared/Spawn.hpp"
#include "Shared/TempDir.hpp"

using namespace sweeply;
using namespace std::chrono_literals;

namespace {

using Text = std::optional<std::string>;

constexpr uid_t nobody = 65534;

int listenOn(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ADD_FAILURE() << "bind " << path;
    return fd;
}

// A helper on a socket of our own: each request line is answered by `answer` (nothing when it returns
// none; "drop" closes the connection instead), on one thread.
class FakeHelper {
  public:
    using Answer = std::function<std::optional<std::string>(const std::string& request)>;

    FakeHelper(const std::string& path, Answer answer) : answer_(std::move(answer)) {
        listen_ = listenOn(path);
        ::listen(listen_, 8);
        if (::pipe2(wake_, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe";
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeHelper() {
        [[maybe_unused]] auto w = ::write(wake_[1], "x", 1);
        thread_.join();
        for (const int fd : {listen_, wake_[0], wake_[1]}) ::close(fd);
        for (const int fd : clients_) ::close(fd);
    }

    std::vector<std::string> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    int connections() const { return connections_; }

  private:
    void serve() {
        std::vector<std::string> pending;
        for (;;) {
            std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listen_, POLLIN, 0}};
            for (const int c : clients_) fds.push_back({c, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), -1) < 0) continue;
            if (fds[0].revents) return;
            if (fds[1].revents) {
                clients_.push_back(::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC));
                pending.emplace_back();
                ++connections_;
            }
            for (std::size_t i = 2; i < fds.size(); ++i) {
                if (!fds[i].revents) continue;
                const std::size_t at = i - 2;
                char buf[4096];
                const auto n = ::recv(clients_[at], buf, sizeof buf, 0);
                if (n <= 0) {
                    ::shutdown(clients_[at], SHUT_RDWR);
                    continue;
                }
                pending[at].append(buf, std::size_t(n));
                for (auto lf = pending[at].find('\n'); lf != std::string::npos; lf = pending[at].find('\n')) {
                    const auto line = pending[at].substr(0, lf);
                    pending[at].erase(0, lf + 1);
                    {
                        std::lock_guard lock(mutex_);
                        requests_.push_back(line);
                    }
                    const auto reply = answer_(line);
                    if (reply == "drop") {
                        ::shutdown(clients_[at], SHUT_RDWR);
                    } else if (reply) {
                        const auto text = *reply + "\n";
                        [[maybe_unused]] auto s = ::send(clients_[at], text.data(), text.size(), MSG_NOSIGNAL);
                    }
                }
            }
        }
    }

    Answer answer_;
    int listen_ = -1;
    int wake_[2] = {-1, -1};
    std::vector<int> clients_;
    std::mutex mutex_;
    std::vector<std::string> requests_;
    std::atomic<int> connections_{0};
    std::thread thread_;
};

const std::string injectedReason = "Sweeply runs with a debugger or injected libraries";

// Started again by the detached-helper test with a loader variable set (SWEEPLY_TEST_REFUSED_PEER),
// the program asks the real helper for its status as the app does and exits 0 when the client then
// shows the helper refusing it with the helper's reason.
const bool startedAsRefusedPeer = [] {
    if (!std::getenv("SWEEPLY_TEST_REFUSED_PEER")) return false;
    auto main = std::make_shared<ManualQueue>();
    ProxyHelperClient client(main);
    bool answered = false;
    client.status([&](std::optional<HelperStatus>) { answered = true; });
    for (int i = 0; i < 2000 && !answered; ++i) {
        main->drain();
        std::this_thread::sleep_for(5ms);
    }
    const auto approval = client.approval();
    const auto why = client.refusal();
    std::fprintf(stderr, "refused peer: approval %d, reason \"%s\"\n", int(approval), why.value_or("").c_str());
    ::_exit(approval == HelperApproval::refusing && why == injectedReason ? 0 : 1);
}();

// This program, run with the extra environment entries; its exit status.
int runSelf(const std::vector<std::string>& extra) {
    const pid_t child = spawnWithEnv({"/proc/self/exe"}, extra);
    int status = 0;
    if (child <= 0 || ::waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool isCall(const std::string& request, const char* call) {
    return request.find(std::string("\"call\":\"") + call + "\"") != std::string::npos;
}

struct HelperFixture : ::testing::Test {
    TempDir dir;
    std::shared_ptr<ManualQueue> main = std::make_shared<ManualQueue>();

    HelperClientOptions options() {
        std::filesystem::create_directories(dir / "units");
        HelperClientOptions o;
        o.socketPath = dir / "helper.sock";
        o.unitDir = dir / "units";
        o.helperProgram = dir / "no-helper-here";
        o.userSystemd = [] { return false; };
        o.desktopProxy = [] { return true; };
        o.timeout = 200ms;
        o.owner = ::geteuid();
        return o;
    }
    void installUnit() {
        std::filesystem::create_directories(dir / "units");
        std::ofstream(dir / "units/" + std::string(ProxyHelperIDs::unitName)) << "[Service]\n";
    }

    bool until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            main->drain();
            if (done()) return true;
            std::this_thread::sleep_for(5ms);
        }
        return done();
    }

    // Runs one plain call to its end.
    Text finish(const std::function<void(ProxyHelping::Done)>& start) {
        std::optional<Text> got;
        start([&](Text t) { got = std::move(t); });
        EXPECT_TRUE(until([&] { return got.has_value(); }));
        return got.value_or("(no answer)");
    }
};

} // namespace

TEST(HelperApprovalMapping, desktopSettingsThenAnAnsweringHelperThenTheUnit) {
    struct Case {
        bool desktop, unit, answers;
        HelperApproval approval;
    };
    const Case cases[] = {
        {true, true, true, HelperApproval::enabled},
        {true, false, true, HelperApproval::enabled}, // started detached, where no user systemd runs
        {true, true, false, HelperApproval::requiresApproval},
        {true, false, false, HelperApproval::notRegistered},
        {false, true, true, HelperApproval::unavailable},
        {false, false, false, HelperApproval::unavailable},
    };
    for (const auto& c : cases)
        EXPECT_EQ(helperApproval(c.desktop, c.unit, c.answers), c.approval) << c.desktop << c.unit << c.answers;
}

// GNOME's settings count only where another program would read them: GIO's memory backend, which
// it falls back to without dconf, keeps a change inside the process that made it.
TEST(HelperDesktopSettings, onlyABackendOtherProgramsRead) {
    TempDir withDconf, without;
    std::filesystem::create_directories(withDconf.path / "modules");
    std::ofstream(withDconf.path / "modules/libdconfsettings.so") << "module";
    const auto dconf = (withDconf.path / "modules").string(), none = without.path.string();
    struct Case {
        const char* backend;
        std::vector<std::string> dirs;
        bool persistent;
    };
    const Case cases[] = {
        {"", {none, dconf}, true},
        {"", {none + ":" + dconf}, true}, // a list, as in GIO_EXTRA_MODULES
        {"dconf", {dconf}, true},
        {"", {none}, false}, // no dconf: GIO keeps the values in memory
        {"dconf", {none}, false},
        {"memory", {dconf}, false},
        {"keyfile", {}, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HelperClientOptions::persistentGSettings(c.backend, c.dirs), c.persistent)
            << c.backend << " " << (c.dirs.empty() ? "" : c.dirs.front());
}

TEST_F(HelperFixture, callsAreAnsweredAsTheHelperReplies) {
    FakeHelper helper(dir / "helper.sock", [](const std::string& r) -> std::optional<std::string> {
        if (isCall(r, "enable")) return R"({"error":"Proxy settings could not be changed."})";
        return "{}";
    });
    ProxyHelperClient client(main, options());
    EXPECT_EQ(finish([&](auto done) { client.enable(9095, done); }), "Proxy settings could not be changed.");
    EXPECT_EQ(finish([&](auto done) { client.disable(done); }), std::nullopt);
    EXPECT_EQ(helper.requests(),
              (std::vector<std::string>{R"({"call":"enable","host":"127.0.0.1","port":9095})", R"({"call":"disable"})"}));
    EXPECT_EQ(helper.connections(), 1); // one connection for every call
}

TEST_F(HelperFixture, enableTimingOutAsksForADisableAndStillReportsNoAnswer) {
    struct Case {
        const char* name;
        std::optional<std::string> disableReply;
    };
    const Case cases[] = {{"disable answers", "{}"}, {"disable is silent too", std::nullopt}};
    for (const auto& c : cases) {
        TempDir here;
        FakeHelper helper(here / "helper.sock", [&](const std::string& r) -> std::optional<std::string> {
            return isCall(r, "disable") ? c.disableReply : std::nullopt;
        });
        auto o = options();
        o.socketPath = here / "helper.sock";
        ProxyHelperClient client(main, o);
        EXPECT_EQ(finish([&](auto done) { client.enable(9095, done); }), std::string(helperNoAnswer)) << c.name;
        const auto requests = helper.requests();
        ASSERT_EQ(requests.size(), 2u) << c.name;
        EXPECT_TRUE(isCall(requests[1], "disable")) << c.name;
    }
}

TEST_F(HelperFixture, aLateReplyIsMatchedToItsOwnCallAndIgnored) {
    std::atomic<int> seen{0};
    FakeHelper helper(dir / "helper.sock", [&](const std::string& r) -> std::optional<std::string> {
        if (seen++ == 0) {
            std::this_thread::sleep_for(400ms); // past the client's time-out
            return R"({"error":"late"})";
        }
        return isCall(r, "disable") ? "{}" : R"({"error":"second"})";
    });
    ProxyHelperClient client(main, options());
    EXPECT_EQ(finish([&](auto done) { client.enable(9095, done); }), std::string(helperNoAnswer));
    EXPECT_EQ(finish([&](auto done) { client.enable(9095, done); }), "second");
}

TEST_F(HelperFixture, aDroppedConnectionFailsTheCallInterruptsOnceAndReconnects) {
    FakeHelper helper(dir / "helper.sock", [](const std::string& r) -> std::optional<std::string> {
        return isCall(r, "enable") ? "drop" : "{}";
    });
    ProxyHelperClient client(main, options());
    int interrupted = 0;
    std::thread::id on;
    client.setOnInterrupted([&] {
        ++interrupted;
        on = std::this_thread::get_id();
    });
    EXPECT_EQ(finish([&](auto done) { client.enable(9095, done); }), std::string(helperConnectionLost));
    ASSERT_TRUE(until([&] { return interrupted > 0; }));
    EXPECT_EQ(on, std::this_thread::get_id()); // delivered through the main queue
    EXPECT_EQ(finish([&](auto done) { client.disable(done); }), std::nullopt);
    main->drain();
    EXPECT_EQ(interrupted, 1);
    EXPECT_EQ(helper.connections(), 2);
    // No disable follows a failed enable that was answered.
    EXPECT_EQ(helper.requests().size(), 2u);
}

TEST_F(HelperFixture, statusAsksOnlyAnEnabledHelper) {
    FakeHelper helper(dir / "helper.sock",
                      [](const std::string&) -> std::optional<std::string> { return R"({"applied":true,"tampered":false})"; });
    ProxyHelperClient client(main, options());
    auto status = [&] {
        std::optional<std::optional<HelperStatus>> got;
        client.status([&](std::optional<HelperStatus> s) { got = s; });
        EXPECT_TRUE(until([&] { return got.has_value(); }));
        return got.value_or(std::nullopt);
    };
    // Without the desktop's proxy settings there is nothing to ask about.
    auto o = options();
    o.desktopProxy = [] { return false; };
    ProxyHelperClient bare(main, o);
    EXPECT_EQ(bare.approval(), HelperApproval::unavailable);
    std::optional<std::optional<HelperStatus>> got;
    bare.status([&](std::optional<HelperStatus> s) { got = s; });
    EXPECT_TRUE(until([&] { return got.has_value(); }));
    EXPECT_EQ(*got, std::nullopt);
    EXPECT_TRUE(helper.requests().empty());
    EXPECT_EQ(client.approval(), HelperApproval::enabled);
    EXPECT_EQ(status(), (HelperStatus{.applied = true, .tampered = false}));
}

// A helper that turns the app away says why; the client shows it as refusing, with that reason, until a
// call is answered again or the helper is gone.
TEST_F(HelperFixture, aRefusingHelperIsReportedAsRefusingWithItsReason) {
    const std::string why = injectedReason;
    std::atomic<bool> refuse{true};
    auto helper = std::make_unique<FakeHelper>(dir / "helper.sock", [&](const std::string&) -> std::optional<std::string> {
        if (refuse) return R"({"refused":")" + why + R"("})";
        return R"({"applied":false,"tampered":false})";
    });
    auto o = options();
    o.firstBackoff = 0ms; // each call here asks the helper again
    ProxyHelperClient client(main, o);
    int interrupted = 0;
    client.setOnInterrupted([&] { ++interrupted; });
    EXPECT_EQ(client.approval(), HelperApproval::enabled); // nothing asked yet
    EXPECT_EQ(finish([&](auto done) { client.enable(9095, done); }), helperRefused(why));
    EXPECT_EQ(client.approval(), HelperApproval::refusing);
    EXPECT_EQ(client.refusal(), why);
    EXPECT_TRUE(until([&] { return interrupted == 1; })); // so that whoever shows the state looks again

    // Still refusing at the next status; answered again, it is simply enabled.
    std::optional<std::optional<HelperStatus>> got;
    client.status([&](std::optional<HelperStatus> s) { got = s; });
    ASSERT_TRUE(until([&] { return got.has_value(); }));
    EXPECT_EQ(*got, std::nullopt);
    EXPECT_EQ(client.approval(), HelperApproval::refusing);
    refuse = false;
    got.reset();
    client.status([&](std::optional<HelperStatus> s) { got = s; });
    ASSERT_TRUE(until([&] { return got.has_value(); }));
    EXPECT_EQ(*got, (HelperStatus{.applied = false, .tampered = false}));
    EXPECT_EQ(client.approval(), HelperApproval::enabled);
    EXPECT_EQ(client.refusal(), std::nullopt);

    // Refused again, then the helper is gone: no longer refusing, just not running.
    refuse = true;
    EXPECT_EQ(finish([&](auto done) { client.disable(done); }), helperRefused(why));
    EXPECT_EQ(client.approval(), HelperApproval::refusing);
    helper.reset();
    std::filesystem::remove(dir / "helper.sock");
    installUnit();
    EXPECT_EQ(client.approval(), HelperApproval::requiresApproval);
    EXPECT_EQ(client.refusal(), std::nullopt);
}

TEST_F(HelperFixture, noHelperMeansNotAvailableAtOnce) {
    ProxyHelperClient client(main, options());
    installUnit();
    EXPECT_EQ(client.approval(), HelperApproval::requiresApproval);
    EXPECT_EQ(finish([&](auto done) { client.disable(done); }), std::string(helperNotAvailable));
    EXPECT_FALSE(client.registerHelper()->empty());
}

// The folders and the serving user that must make the client refuse.
using HelperFixtureAsRoot = HelperFixture;
TEST_F(HelperFixtureAsRoot, refusesAHelperInAnOpenFolderOrServedByAnotherUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    installUnit();
    struct Case {
        const char* name;
        std::function<void(const std::string& folder)> spoil;
    };
    const Case cases[] = {
        {"folder writable by others", [](const std::string& f) { ::chmod(f.c_str(), 0777); }},
        {"folder writable by its group", [](const std::string& f) { ::chmod(f.c_str(), 0775); }},
        {"folder of another user", [](const std::string& f) { [[maybe_unused]] int r = ::chown(f.c_str(), nobody, 0); }},
    };
    for (const auto& c : cases) {
        TempDir here;
        const auto folder = here / "run";
        std::filesystem::create_directory(folder);
        ::chmod(folder.c_str(), 0755);
        FakeHelper helper(folder + "/helper.sock", [](const std::string&) { return std::optional<std::string>("{}"); });
        auto o = options();
        o.socketPath = folder + "/helper.sock";
        ProxyHelperClient client(main, o);
        EXPECT_EQ(client.approval(), HelperApproval::enabled) << c.name; // trusted before the change
        c.spoil(folder);
        ProxyHelperClient spoiled(main, o);
        EXPECT_EQ(spoiled.approval(), HelperApproval::requiresApproval) << c.name;
        EXPECT_EQ(finish([&](auto done) { spoiled.disable(done); }), std::string(helperNotAvailable)) << c.name;
        EXPECT_TRUE(helper.requests().empty()) << c.name;
    }

    // Listening as another user in a trusted folder: the peer's credentials give it away.
    const auto path = dir / "helper.sock";
    const int fd = listenOn(path);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(nobody) != 0 || ::setuid(nobody) != 0 || ::listen(fd, 4) != 0) ::_exit(1);
        for (;;) {
            const int c = ::accept(fd, nullptr, nullptr);
            if (c < 0) ::_exit(0);
            [[maybe_unused]] auto s = ::send(c, "{}\n", 3, MSG_NOSIGNAL);
        }
    }
    ::close(fd);
    ProxyHelperClient client(main, options());
    // Connecting waits for the child's listen; until then the socket does not answer either.
    EXPECT_EQ(finish([&](auto done) { client.disable(done); }), std::string(helperNotAvailable));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(finish([&](auto done) { client.disable(done); }), std::string(helperNotAvailable));
    EXPECT_EQ(client.approval(), HelperApproval::requiresApproval);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

namespace {

// A helper that turns the app away, as one installed for another user would: each connection is
// accepted and closed at once.
class RefusingHelper {
  public:
    explicit RefusingHelper(const std::string& path) : listen_(listenOn(path)) {
        ::listen(listen_, 64);
        if (::pipe2(wake_, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe";
        thread_ = std::thread([this] {
            for (;;) {
                pollfd fds[] = {{wake_[0], POLLIN, 0}, {listen_, POLLIN, 0}};
                if (::poll(fds, 2, -1) < 0) continue;
                if (fds[0].revents) return;
                const int c = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c >= 0) ::close(c), ++connections_;
            }
        });
    }
    ~RefusingHelper() {
        [[maybe_unused]] auto w = ::write(wake_[1], "x", 1);
        thread_.join();
        for (const int fd : {listen_, wake_[0], wake_[1]}) ::close(fd);
    }
    int connections() const { return connections_; }

  private:
    int listen_ = -1;
    int wake_[2] = {-1, -1};
    std::atomic<int> connections_{0};
    std::thread thread_;
};

} // namespace

TEST_F(HelperFixture, aHelperThatRefusesIsAskedAgainOnlyAfterABackOff) {
    RefusingHelper helper(dir / "helper.sock");
    auto now = std::chrono::steady_clock::time_point{} + 1h;
    auto o = options();
    o.now = [&] { return now; };
    ProxyHelperClient client(main, o);
    // Asking again on every hang-up, the way the capture controller once did, must not become a loop.
    int interruptions = 0;
    client.setOnInterrupted([&] {
        ++interruptions;
        client.disable([](Text) {});
    });
    for (int i = 0; i < 20; ++i) {
        const auto got = finish([&](auto done) { client.disable(done); });
        EXPECT_TRUE(got == std::string(helperConnectionLost) || got == std::string(helperNotAvailable)) << *got;
    }
    ASSERT_TRUE(until([&] { return helper.connections() == 2; }));
    main->drain();
    EXPECT_EQ(helper.connections(), 2); // one retry at once (a helper may just have restarted), then a pause
    EXPECT_LE(interruptions, 2);

    // After the pause one more try, then a pause twice as long.
    now += 2s;
    finish([&](auto done) { client.disable(done); });
    ASSERT_TRUE(until([&] { return helper.connections() == 3; }));
    now += 3s;
    EXPECT_EQ(finish([&](auto done) { client.disable(done); }), std::string(helperNotAvailable));
    EXPECT_EQ(helper.connections(), 3);
    now += 1s;
    finish([&](auto done) { client.disable(done); });
    EXPECT_TRUE(until([&] { return helper.connections() == 4; }));
}

TEST_F(HelperFixture, installThroughTheUsersSystemdWritesAndEnablesTheUnitUninstallTakesItAway) {
    // systemctl stands in as a program that records its arguments.
    const auto calls = dir / "systemctl.log";
    const auto systemctl = dir / "systemctl";
    std::ofstream(systemctl) << "#!/bin/sh\necho \"$@\" >> '" << calls << "'\n";
    ::chmod(systemctl.c_str(), 0755);
    const auto program = dir / "lib dir/SweeplyProxyHelper";
    std::filesystem::create_directories(dir / "lib dir");
    std::ofstream(program) << "";
    ::chmod(program.c_str(), 0755);
    auto o = options();
    o.unitDir = dir / "config/systemd/user";
    o.systemctl = systemctl;
    o.helperProgram = program;
    o.appProgram = dir / "bin/Sweeply 100%";
    o.userSystemd = [] { return true; };
    o.startWait = 100ms; // nothing will answer here
    ProxyHelperClient client(main, o);
    EXPECT_EQ(client.approval(), HelperApproval::notRegistered);

    ASSERT_EQ(client.registerHelper(), std::nullopt);
    const auto unit = o.unitDir + "/" + std::string(ProxyHelperIDs::unitName);
    std::ifstream in(unit);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_NE(text.find("ExecStart=\"" + program + "\" --app \"" + dir / "bin/Sweeply 100%%\"\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("WantedBy=default.target"), std::string::npos);
    EXPECT_EQ(client.approval(), HelperApproval::requiresApproval); // installed; nothing answers here

    ASSERT_EQ(client.unregisterHelper(), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(unit));
    EXPECT_EQ(client.approval(), HelperApproval::notRegistered);
    std::ifstream log(calls);
    const std::string ran{std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>()};
    EXPECT_EQ(ran, "--user daemon-reload\n"
                   "--user enable --now " + std::string(ProxyHelperIDs::unitName) + "\n"
                   "--user disable --now " + std::string(ProxyHelperIDs::unitName) + "\n"
                   "--user daemon-reload\n");
}

// An installed helper whose program is missing or not executable is not started at launch: nothing would
// answer, and the start would only be waited for.
TEST_F(HelperFixture, anInstalledHelperWhoseProgramCannotRunIsNotStarted) {
    const auto calls = dir / "systemctl.log";
    const auto systemctl = dir / "systemctl";
    std::ofstream(systemctl) << "#!/bin/sh\necho \"$@\" >> '" << calls << "'\n";
    ::chmod(systemctl.c_str(), 0755);
    const auto notExecutable = dir / "SweeplyProxyHelper";
    std::ofstream(notExecutable) << "";
    ::chmod(notExecutable.c_str(), 0644);
    for (const auto& program : {dir / "no-helper-here", notExecutable}) {
        auto o = options();
        o.systemctl = systemctl;
        o.helperProgram = program;
        o.userSystemd = [] { return true; };
        installUnit();
        ProxyHelperClient client(main, o);
        EXPECT_EQ(client.missingProgram(), program);
        bool done = false;
        client.startInstalled([&] { done = true; });
        EXPECT_TRUE(until([&] { return done; })) << program;
        EXPECT_FALSE(std::filesystem::exists(calls)) << program << ": systemctl was asked to start it";
    }
}

#ifdef SWEEPLY_HELPER_PROGRAM
// Where no user systemd runs, install starts the real helper detached; it serves this program, the
// installed app, until uninstall stops it. In a scratch session of its own.
TEST_F(HelperFixture, installWithoutUserSystemdStartsTheHelperDetachedUninstallStopsIt) {
    if (!DesktopSession::inside()) {
        if (auto why = DesktopSession::unavailable(false)) GTEST_SKIP() << *why;
        EXPECT_EQ(DesktopSession::run(dir.path, false), 0);
        return;
    }
    HelperClientOptions o; // as the app has them, from this session's environment
    o.helperProgram = SWEEPLY_HELPER_PROGRAM;
    o.timeout = 5s;
    ASSERT_FALSE(HelperClientOptions::userSystemdRuns());
    ProxyHelperClient client(main, o);
    EXPECT_EQ(client.approval(), HelperApproval::notRegistered);
    ASSERT_EQ(client.registerHelper(), std::nullopt);
    EXPECT_TRUE(std::filesystem::exists(o.unitDir + "/" + std::string(ProxyHelperIDs::unitName)));
    // Judged once the helper had its moment to open the socket, not before.
    ASSERT_EQ(client.approval(), HelperApproval::enabled);
    std::optional<std::optional<HelperStatus>> got;
    client.status([&](std::optional<HelperStatus> s) { got = s; });
    ASSERT_TRUE(until([&] { return got.has_value(); }));
    EXPECT_EQ(*got, (HelperStatus{.applied = false, .tampered = false}));
    // The app started with injected libraries is turned away and told why.
    EXPECT_EQ(runSelf({"SWEEPLY_TEST_REFUSED_PEER=1", "LD_LIBRARY_PATH=" + dir.path.string()}), 0);
    // The socket's folder is the user's alone.
    struct stat st {};
    ASSERT_EQ(::stat(std::filesystem::path(o.socketPath).parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A helper that was killed is started again at the app's start, from the installed unit.
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, o.socketPath.c_str(), o.socketPath.size() + 1);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ucred cred{};
        socklen_t len = sizeof cred;
        ASSERT_EQ(::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len), 0);
        ::close(fd);
        ASSERT_EQ(::kill(cred.pid, SIGKILL), 0);
    }
    ProxyHelperClient restarted(main, o);
    ASSERT_TRUE(until([&] { return restarted.approval() == HelperApproval::requiresApproval; }));
    bool started = false;
    restarted.startInstalled([&] { started = true; });
    ASSERT_TRUE(until([&] { return started; }));
    EXPECT_EQ(restarted.approval(), HelperApproval::enabled);

    ASSERT_EQ(client.unregisterHelper(), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(o.unitDir + "/" + std::string(ProxyHelperIDs::unitName)));
    EXPECT_TRUE(until([&] { return client.approval() == HelperApproval::notRegistered; }));
}
#endif
