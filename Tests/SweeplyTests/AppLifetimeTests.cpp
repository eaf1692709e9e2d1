#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <chrono>
#include <csignal>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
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
#include "WindowServer.hpp"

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
class AppProcess {
  public:
    AppProcess(const TempDir& dir, std::vector<std::string> env) {
        std::filesystem::create_directories(dir.path / "home");
        // One copy runs per runtime folder: each test has its own unless it shares one on purpose.
        if (std::none_of(env.begin(), env.end(), [](const std::string& e) { return e.starts_with("XDG_RUNTIME_DIR="); })) {
            std::filesystem::create_directories(dir.path / "runtime");
            std::filesystem::permissions(dir.path / "runtime", std::filesystem::perms::owner_all);
            env.push_back("XDG_RUNTIME_DIR=" + dir / "runtime");
        }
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
    ~AppProcess() {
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
        AppProcess running(dir, {"QT_QPA_PLATFORM=offscreen"});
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
    AppProcess running(dir, {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + *x.name()});
    const bool ready = running.ready();
    x.kill();
    ASSERT_TRUE(ready);
    const auto status = running.ended(30);
    ASSERT_TRUE(status) << "still running without its display";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "ended by signal or failure: " << *status;
    EXPECT_TRUE(std::filesystem::exists(dir.path / "data/activity.json"));
    EXPECT_TRUE(std::filesystem::exists(dir.path / "data/screen-time.json"));
}

// A second start hands over to the running copy, which shows its dashboard, and ends without touching
// the settings; the lock goes with the copy that held it, however it ended.
TEST(AppLifetime, oneCopyPerUser) {
    if (!sweeply::testing::XDisplay::available() || ::access("/usr/bin/trayer", X_OK) != 0)
        GTEST_SKIP() << "no Xvfb, openbox or trayer";
    sweeply::testing::XDisplay x;
    ASSERT_TRUE(x.name()) << "Xvfb did not start";
    // A tray to live in, so the first copy starts without a window of its own.
    const pid_t tray = spawnWithEnv({"/usr/bin/trayer", "--edge", "top"}, {"DISPLAY=" + *x.name()});
    auto server = connectX11(*x.name());
    ASSERT_TRUE(waitFor([&] { return !server->desktopSelections().owners.empty(); }, 30)) << "no tray";
    const auto dashboardOf = [&](pid_t pid) {
        const auto windows = server->windows();
        return std::any_of(windows.begin(), windows.end(), [&](const ServerWindow& w) {
            return w.pid == pid && w.layer == 0 && w.name == "Sweeply";
        });
    };

    TempDir dir;
    std::filesystem::create_directories(dir.path / "runtime");
    std::filesystem::permissions(dir.path / "runtime", std::filesystem::perms::owner_all);
    const std::vector<std::string> env{"QT_QPA_PLATFORM=xcb", "DISPLAY=" + *x.name(),
                                       "XDG_RUNTIME_DIR=" + dir / "runtime"};
    AppProcess first(dir, env);
    ASSERT_TRUE(first.ready());
    EXPECT_FALSE(dashboardOf(first.pid()));
    const auto config = [&] {
        std::ifstream in(dir.path / "data/config.json", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const auto settings = config();

    const pid_t second = spawnWithEnv({SWEEPLY_APP}, {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + *x.name(),
                                                      "XDG_RUNTIME_DIR=" + dir / "runtime",
                                                      "SWEEPLY_DATA=" + dir / "data", "HOME=" + dir / "home",
                                                      "ASAN_OPTIONS=detect_leaks=0",
                                                      "DBUS_SESSION_BUS_ADDRESS=unix:path=" + dir / "no-bus"});
    const auto status = reap(second, 30);
    ASSERT_TRUE(status) << "the second copy kept running";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    EXPECT_TRUE(waitFor([&] { return dashboardOf(first.pid()); }, 30)) << "the first copy showed nothing";
    EXPECT_EQ(::waitpid(first.pid(), nullptr, WNOHANG), 0) << "the first copy ended";
    EXPECT_EQ(config(), settings);

    // A copy that crashed leaves its lock file and socket behind, and no lock.
    ::kill(first.pid(), SIGKILL);
    first.ended(30);
    std::filesystem::remove(dir.path / "data/config.json");
    AppProcess after(dir, env);
    EXPECT_TRUE(after.ready()) << "a crashed copy kept the next one from starting";
    ::kill(tray, SIGTERM);
    ::waitpid(tray, nullptr, 0);
}

// Started from cron, su - or ssh, a copy has no runtime folder. It still finds the copy that has one, and
// the other way round, by the data folder: a second start ends and the first goes on alone.
TEST(AppLifetime, oneCopyWhateverTheEnvironment) {
    struct Case {
        const char* name;
        bool firstHasRuntime, secondHasRuntime;
    };
    const Case cases[] = {
        {"the second without a runtime folder", true, false},
        {"the first without a runtime folder", false, true},
        {"neither with one", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::filesystem::create_directories(dir.path / "runtime");
        std::filesystem::permissions(dir.path / "runtime", std::filesystem::perms::owner_all);
        // An empty value stands for none: the test's own runtime folder must not leak in.
        AppProcess first(dir, {"QT_QPA_PLATFORM=offscreen",
                               "XDG_RUNTIME_DIR=" + (c.firstHasRuntime ? dir / "runtime" : std::string())});
        ASSERT_TRUE(first.ready());
        std::vector<std::string> argv{"/usr/bin/env"};
        if (!c.secondHasRuntime) argv.insert(argv.end(), {"-u", "XDG_RUNTIME_DIR"});
        argv.push_back(SWEEPLY_APP);
        std::vector<std::string> env{"QT_QPA_PLATFORM=offscreen", "SWEEPLY_DATA=" + dir / "data",
                                     "HOME=" + dir / "home", "ASAN_OPTIONS=detect_leaks=0",
                                     "DBUS_SESSION_BUS_ADDRESS=unix:path=" + dir / "no-bus"};
        if (c.secondHasRuntime) env.push_back("XDG_RUNTIME_DIR=" + dir / "runtime");
        const pid_t second = spawnWithEnv(argv, env);
        ASSERT_GT(second, 0);
        const auto status = reap(second, 30);
        ASSERT_TRUE(status) << "the second copy kept running beside the first";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
        EXPECT_EQ(::waitpid(first.pid(), nullptr, WNOHANG), 0) << "the first copy ended";
    }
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
