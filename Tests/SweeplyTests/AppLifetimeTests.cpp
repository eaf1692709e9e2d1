#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <thread>

#include "App/AppLifetime.hpp"
#include "Shared/TempDir.hpp"
#include "Shell/DashboardWindow.hpp"
#include "Shell/TrayItem.hpp"
#include "Shell/TrayPresence.hpp"

extern char** environ;

using namespace sweeply;

namespace {

QApplication& app() {
    static int argc = 1;
    static char name[] = "SweeplyTests";
    static char* argv[] = {name, nullptr};
    static QApplication* instance = QApplication::instance() ? nullptr : new QApplication(argc, argv);
    return instance ? *instance : *static_cast<QApplication*>(QApplication::instance());
}

// Runs the event loop until it quits or `limit` passes; the exit code, 99 when it had to be stopped.
int runLoop(int limitMs, const std::function<void()>& first) {
    QTimer::singleShot(0, first);
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QApplication::exit(99); });
    guard.start(limitMs);
    return QApplication::exec();
}

bool waitFor(const std::function<bool()>& ready, int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return ready();
}

pid_t spawn(std::vector<std::string> argv, const std::vector<std::string>& extraEnv) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string_view v(*e);
        const auto key = v.substr(0, v.find('='));
        bool replaced = false;
        for (const auto& x : extraEnv) replaced |= x.substr(0, x.find('=')) == key;
        if (!replaced) env.emplace_back(v);
    }
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> a, v;
    for (auto& s : argv) a.push_back(s.data());
    a.push_back(nullptr);
    for (auto& s : env) v.push_back(s.data());
    v.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, a[0], &fa, nullptr, a.data(), v.data());
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0 ? pid : 0;
}

// The exit status once the process ended within `seconds`; absent (and the process killed) otherwise.
std::optional<int> reap(pid_t pid, int seconds) {
    int status = 0;
    if (waitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, seconds)) return status;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return std::nullopt;
}

// The Sweeply program on a data folder and home of its own, ready once it saved its first settings.
class RunningApp {
  public:
    RunningApp(const TempDir& dir, std::vector<std::string> env) {
        std::filesystem::create_directories(dir.path / "home");
        env.push_back("SWEEPLY_DATA=" + dir / "data");
        env.push_back("HOME=" + dir / "home");
        env.push_back("ASAN_OPTIONS=detect_leaks=0");
        // No session bus: without one Qt would start a bus through the X display, which this test takes away.
        env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + dir / "no-bus");
        pid_ = spawn({SWEEPLY_APP}, env);
        ready_ = pid_ > 0 && waitFor([&] { return std::filesystem::exists(dir.path / "data/config.json"); }, 60);
    }
    ~RunningApp() {
        if (pid_ > 0) reap(pid_, 0);
    }
    bool ready() const { return ready_; }
    pid_t pid() const { return pid_; }
    std::optional<int> ended(int seconds) {
        const auto status = reap(pid_, seconds);
        pid_ = 0;
        return status;
    }

  private:
    pid_t pid_ = 0;
    bool ready_ = false;
};

} // namespace

// A logout (SIGTERM), Ctrl-C (SIGINT) or a closed terminal (SIGHUP) ends the app through its quit path,
// which writes the idle clocks and the screen time.
TEST(AppLifetime, quitSignalsEndTheAppAndSaveItsState) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        TempDir dir;
        RunningApp running(dir, {"QT_QPA_PLATFORM=offscreen"});
        ASSERT_TRUE(running.ready());
        ASSERT_EQ(::kill(running.pid(), signal), 0);
        const auto status = running.ended(30);
        ASSERT_TRUE(status) << "still running";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
        EXPECT_TRUE(std::filesystem::exists(dir.path / "data/activity.json"));
        EXPECT_TRUE(std::filesystem::exists(dir.path / "data/screen-time.json"));
    }
}

// When the display goes away, Qt ends the process itself; the state is written all the same.
TEST(AppLifetime, aLostDisplaySavesTheState) {
    if (::access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "no Xvfb";
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t xvfb = spawn({"/usr/bin/Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1024x768x24",
                        "-nolisten", "tcp"},
                       {});
    ::close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c;
    while (::poll(&p, 1, 10000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb did not start";

    TempDir dir;
    RunningApp running(dir, {"QT_QPA_PLATFORM=xcb", "DISPLAY=:" + number});
    const bool ready = running.ready();
    ::kill(xvfb, SIGKILL);
    ::waitpid(xvfb, nullptr, 0);
    ASSERT_TRUE(ready);
    const auto status = running.ended(30);
    ASSERT_TRUE(status) << "still running without its display";
    EXPECT_TRUE(std::filesystem::exists(dir.path / "data/activity.json"));
    EXPECT_TRUE(std::filesystem::exists(dir.path / "data/screen-time.json"));
}

TEST(AppLifetime, quitSignalsQuitTheEventLoopAndGiveBackTheHandlers) {
    app();
    struct sigaction before {};
    ::sigaction(SIGTERM, nullptr, &before);
    {
        QuitSignals quit;
        EXPECT_EQ(runLoop(5000, [] { ::kill(::getpid(), SIGTERM); }), 0);
        EXPECT_EQ(quit.received(), SIGTERM);
    }
    struct sigaction after {};
    ::sigaction(SIGTERM, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
}

// Without a tray host the dashboard is the only way back: closing it quits. A host that comes later gets
// the icon, and from then on closing the dashboard only hides it.
TEST(TrayPresenceTest, closingTheOnlyWindowQuitsUntilATrayAppears) {
    app();
    struct Case {
        const char* name;
        std::vector<bool> answers; // what each look for a tray host finds
        bool shown;
        int exitCode; // 0: the app quit when the dashboard closed; 99: it kept running
    };
    const Case cases[] = {
        {"never a tray", {false}, false, 0},
        {"a tray from the start", {true}, true, 99},
        {"a tray appears later", {false, false, true}, true, 99},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t looks = 0;
        const auto answers = c.answers;
        TrayItem tray([] {}, [] {});
        TrayPresence presence(tray, [&] { return answers[std::min(looks++, answers.size() - 1)]; }, 10);
        DashboardWindow dashboard([] { return DashboardFacts{}; });
        // Each step waits for the one before, so a slow machine changes only how long it takes: present,
        // leave time for every look the case describes, close, and if still running shortly after, it kept
        // running. The timers belong to the dashboard, so none outlives its case.
        QTimer::singleShot(200, &dashboard, [&] {
            dashboard.present();
            QTimer::singleShot(200, &dashboard, [&] {
                dashboard.close();
                QTimer::singleShot(300, &dashboard, [] { QApplication::exit(99); });
            });
        });
        const int code = runLoop(30000, [] {});
        EXPECT_EQ(presence.shown(), c.shown);
        EXPECT_EQ(code, c.exitCode);
        EXPECT_GE(looks, c.shown ? c.answers.size() : 2u);
    }
    QGuiApplication::setQuitOnLastWindowClosed(true);
}
