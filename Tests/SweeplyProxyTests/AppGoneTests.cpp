// The engine outlives neither its input nor the app that started it, even with connections busy. The app
// here is a stand-in: a process of the test's own that starts the engine on pipes and then only waits.
// All traffic stays on 127.0.0.0/8; every process acted on is one this file started.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Harness.hpp"
#include "Shared/Spawn.hpp"

namespace sweeply::test {
namespace {

using Clock = std::chrono::steady_clock;

struct StandIn {
    pid_t app = -1, engine = -1;
    int input = -1, output = -1; // the test's copies of the app's ends of the engine's pipes
};

// Starts the app stand-in, which starts the engine. With `appHoldsPipes` false the stand-in lets go of its
// ends of the pipes, so that the test's are the only ones.
StandIn startUnderStandIn(bool appHoldsPipes) {
    int in[2], out[2], report[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(report, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> argv{SWEEPLY_PROXY}, env{"PATH=/usr/bin:/bin"};
    for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "HOME"})
        if (const char* v = std::getenv(keep)) env.push_back(std::string(keep) + "=" + v);
    auto a = cStrings(argv);
    auto e = cStrings(env);
    const pid_t app = ::fork();
    if (app == 0) {
        pid_t engine = -1;
        if (::posix_spawn(&engine, a[0], &fa, nullptr, a.data(), e.data()) != 0) engine = -1;
        (void)!::write(report[1], &engine, sizeof engine);
        if (!appHoldsPipes) {
            ::close(in[1]);
            ::close(out[0]);
        }
        for (;;) ::pause();
    }
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    ::close(report[1]);
    StandIn s{app, -1, in[1], out[0]};
    if (app < 0 || ::read(report[0], &s.engine, sizeof s.engine) != sizeof s.engine) s.engine = -1;
    ::close(report[0]);
    return s;
}

// Reads the engine's output until its `ready` event; the port, or absent.
std::optional<std::int64_t> readyPort(int output) {
    std::string got;
    const auto until = Clock::now() + 15s;
    while (Clock::now() < until) {
        for (std::size_t nl; (nl = got.find('\n')) != std::string::npos; got.erase(0, nl + 1))
            if (const auto ev = ProxyEvent::fromLine(got.substr(0, nl)))
                if (const auto* r = as<ProxyEvent::Ready>(*ev)) return r->port;
        pollfd p{output, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char buf[65536];
        const auto n = ::read(output, buf, sizeof buf);
        if (n <= 0) return std::nullopt;
        got.append(buf, std::size_t(n));
    }
    return std::nullopt;
}

bool accepting(std::int64_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(std::uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

TEST(ProxyEngineLifecycle, goesSoonAfterItsInputOrTheAppThatStartedItEvenWithConnectionsBusy) {
    struct Case {
        const char* what;
        bool killApp;       // else the app closes the engine's input and reads on
        bool inputElsewhere; // the engine's input stays open in another process (the test)
    };
    const Case cases[] = {
        {"input closed while the app reads on", false, false},
        {"app killed", true, false},
        {"app killed while another process holds the engine's input open", true, true},
    };
    // Origins that never finish: each answer is an endless chunked body.
    const ScriptedServer origin([](int fd) {
        if (readHeadFrom(fd).empty()) return;
        if (!sendAll(fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")) return;
        const std::string chunk = "4000\r\n" + std::string(0x4000, 'x') + "\r\n";
        while (sendAll(fd, chunk)) {
        }
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto s = startUnderStandIn(c.killApp);
        ASSERT_GT(s.app, 0);
        ASSERT_GT(s.engine, 0);
        const int pidfd = int(::syscall(SYS_pidfd_open, s.engine, 0));
        ASSERT_GE(pidfd, 0);
        const std::string start = EngineCommand{EngineCommand::Start{.port = 0}}.line();
        ASSERT_EQ(::write(s.input, start.data(), start.size()), ssize_t(start.size()));
        const auto port = readyPort(s.output);
        ASSERT_TRUE(port);

        // Busy: clients reading endless bodies through the engine.
        std::atomic<bool> over{false};
        std::atomic<int> reading{0};
        std::vector<std::thread> clients;
        for (int i = 0; i < 8; ++i)
            clients.emplace_back([&, port = *port] {
                RawClient client("127.0.0.1", std::uint16_t(port));
                client.send("GET http://127.0.0.1:" + std::to_string(origin.port()) + "/ HTTP/1.1\r\nHost: x\r\n\r\n");
                bool counted = false;
                client.readUntil(
                    [&](const std::string& got) {
                        if (!counted && got.size() > 100'000) {
                            counted = true;
                            ++reading;
                        }
                        return over.load();
                    },
                    60s);
            });
        // An app that lives on reads what the engine writes; one about to be killed reads nothing, and
        // only it holds the engine's output.
        std::thread app;
        if (c.killApp)
            ::close(std::exchange(s.output, -1));
        else
            app = std::thread([fd = s.output] {
                char buf[65536];
                while (::read(fd, buf, sizeof buf) > 0) {
                }
            });
        for (const auto until = Clock::now() + 30s; reading < 8 && Clock::now() < until;)
            std::this_thread::sleep_for(5ms);
        ASSERT_EQ(reading, 8);

        const auto began = Clock::now();
        if (c.killApp) {
            if (!c.inputElsewhere) ::close(std::exchange(s.input, -1));
            ::kill(s.app, SIGKILL);
        } else {
            ::close(std::exchange(s.input, -1));
        }
        std::optional<Clock::duration> closedAfter, goneAfter;
        for (const auto until = began + 10s; !goneAfter && Clock::now() < until;) {
            if (!closedAfter && !accepting(*port)) closedAfter = Clock::now() - began;
            pollfd p{pidfd, POLLIN, 0};
            if (::poll(&p, 1, 5) > 0) goneAfter = Clock::now() - began;
        }
        if (!closedAfter && goneAfter) closedAfter = goneAfter;
        const auto ms = [](std::optional<Clock::duration> d) {
            return d ? std::chrono::duration_cast<std::chrono::milliseconds>(*d).count() : -1;
        };
        std::printf("[ %s ] port closed after %lld ms, engine gone after %lld ms\n", c.what,
                    static_cast<long long>(ms(closedAfter)), static_cast<long long>(ms(goneAfter)));
        EXPECT_TRUE(goneAfter && *goneAfter < 3s) << "still running after " << ms(goneAfter) << " ms";
        EXPECT_TRUE(closedAfter && *closedAfter < 3s);

        over = true;
        for (auto& t : clients) t.join();
        if (!goneAfter) ::kill(s.engine, SIGKILL);
        ::kill(s.app, SIGKILL);
        ::waitpid(s.app, nullptr, 0);
        if (s.input >= 0) ::close(s.input);
        if (app.joinable()) app.join(); // ends with the engine, the last writer
        if (s.output >= 0) ::close(s.output);
        ::close(pidfd);
    }
}

} // namespace
} // namespace sweeply::test
