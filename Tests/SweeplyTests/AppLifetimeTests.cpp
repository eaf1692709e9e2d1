#include <gtest/gtest.h>

#include <fcntl.h>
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
#include "Shared/Spawn.hpp"
#include "Shared/TempDir.hpp"
#include "Shared/TestApp.hpp"
#include "Shared/XDisplay.hpp"
#include "Shell/DashboardWindow.hpp"
#include "Shell/TrayItem.hpp"
#include "Shell/TrayPresence.hpp"

using namespace sweeply;

namespace {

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
    return spawnWithEnv(std::move(argv), extraEnv);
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
        // A speed test, should one start, finds its directory on loopback and never the real host.
        env.push_back("SWEEPLY_SPEED_DIRECTORY=http://127.0.0.1:9");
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
    if (!sweeply::testing::XDisplay::available(false)) GTEST_SKIP() << "no Xvfb";
    sweeply::testing::XDisplay x("1024x768x24", false);
    ASSERT_TRUE(x.name()) << "Xvfb did not start";

    TempDir dir;
    RunningApp running(dir, {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + *x.name()});
    const bool ready = running.ready();
    x.kill();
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
