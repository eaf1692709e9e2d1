#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Base/Dates.hpp"
#include "Base/Json.hpp"
#include "Model/Config.hpp"
#include "Model/RunLog.hpp"
#include "Model/Store.hpp"
#include "Shared/FakeSway.hpp"
#include "Shared/Spawn.hpp"
#include "Shared/SwaySession.hpp"
#include "Shared/TempDir.hpp"
#include "Shared/XDisplay.hpp"
#include "WindowServer.hpp"
#include "linux/SwayIpc.hpp"

using namespace sweeply;
namespace fs = std::filesystem;
using sweeply::testing::FakeSway;

namespace {

bool within(std::chrono::milliseconds bound, const std::function<bool()>& ready) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < end) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return ready();
}

// The Sweeply program on an X display with a window manager and no tray, so that it shows its dashboard
// at start; a data folder, home and runtime folder of its own; its output in "output.txt".
class App {
  public:
    App(const TempDir& dir, const std::string& display, std::vector<std::string> env) : dir_(dir) {
        fs::create_directories(dir.path / "home");
        fs::create_directories(dir.path / "runtime");
        fs::permissions(dir.path / "runtime", fs::perms::owner_all);
        env.insert(env.end(),
                   {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + display, "XDG_RUNTIME_DIR=" + dir / "runtime",
                    "SWEEPLY_DATA=" + dir / "data", "HOME=" + dir / "home", "ASAN_OPTIONS=detect_leaks=0",
                    "SWEEPLY_SPEED_DIRECTORY=http://127.0.0.1:9",
                    "DBUS_SESSION_BUS_ADDRESS=unix:path=" + dir / "no-bus"});
        pid_ = spawnWithEnv({SWEEPLY_APP}, env, dir / "output.txt");
        x_ = connectX11(display);
    }
    ~App() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool dashboardShown() {
        const auto windows = x_->windows();
        return std::any_of(windows.begin(), windows.end(),
                           [&](const ServerWindow& w) { return w.pid == pid_ && w.name == "Sweeply"; });
    }
    bool running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }
    std::string output() const { return fileText(dir_.path / "output.txt"); }
    // The exit status after a logout's SIGTERM; absent when the app was still running after `bound`.
    std::optional<int> terminate(std::chrono::seconds bound) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        if (!within(bound, [&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; })) return std::nullopt;
        pid_ = 0;
        return status;
    }
    pid_t pid() const { return pid_; }

  private:
    const TempDir& dir_;
    pid_t pid_ = 0;
    std::unique_ptr<WindowServer> x_;
};

// Start-up with ASan takes its time; nothing here waits on the inputs under test.
constexpr std::chrono::seconds windowBound{60};
constexpr std::chrono::seconds quitBound{30};

bool exitedCleanly(const std::optional<int>& status) {
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

} // namespace

// A run log that is no log is neither waited on nor read: the window comes, the app says where the file
// went, the file is kept as found, and a logout ends the app.
TEST(AppStartInputs, aRunLogThatIsNoLogIsSetAsideAndTheWindowComes) {
    if (!sweeply::testing::XDisplay::available()) GTEST_SKIP() << "no Xvfb or openbox";
    sweeply::testing::XDisplay x;
    ASSERT_TRUE(x.name()) << "Xvfb did not start";
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> plant;
        fs::file_type kept;
        const char* said;
    };
    const Case cases[] = {
        {"a pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, fs::file_type::fifo,
         "runs.jsonl is not a regular file"},
        {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
         fs::file_type::symlink, "runs.jsonl is a symbolic link"},
        {"300 MB without line ends",
         [](const fs::path& p) {
             std::ofstream(p) << "{\"actions\":[";
             fs::resize_file(p, 300 << 20);
         },
         fs::file_type::regular, "runs.jsonl is larger than 256 MB"},
        {"70 MB without line ends",
         [](const fs::path& p) {
             std::ofstream(p) << "{\"actions\":[";
             fs::resize_file(p, 70 << 20);
         },
         fs::file_type::regular, "runs.jsonl has a line longer than 64 MB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        fs::create_directories(dir.path / "data");
        c.plant(dir.path / "data/runs.jsonl");
        const auto size = c.kept == fs::file_type::regular ? fs::file_size(dir.path / "data/runs.jsonl") : 0;
        App app(dir, *x.name(), {});
        ASSERT_GT(app.pid(), 0);
        EXPECT_TRUE(within(windowBound, [&] { return app.dashboardShown(); })) << app.output();
        EXPECT_NE(app.output().find(c.said), std::string::npos) << app.output();
        const auto copy = dir.path / "data/runs.jsonl.bad";
        EXPECT_NE(app.output().find("set aside as " + copy.string()), std::string::npos) << app.output();
        EXPECT_EQ(fs::symlink_status(copy).type(), c.kept);
        if (c.kept == fs::file_type::regular) EXPECT_EQ(fs::file_size(copy), size) << "kept whole";
        EXPECT_TRUE(exitedCleanly(app.terminate(quitBound)));
    }
}

// A compositor whose answers are nested past any real tree, claim more than any real answer, or drip:
// no crash, the window comes without waiting on them, and a logout ends the app.
TEST(AppStartInputs, aHostileCompositorNeitherCrashesNorHoldsTheStart) {
    if (!sweeply::testing::XDisplay::available()) GTEST_SKIP() << "no Xvfb or openbox";
    sweeply::testing::XDisplay x;
    ASSERT_TRUE(x.name()) << "Xvfb did not start";
    for (const auto answer :
         {FakeSway::Answer::nested, FakeSway::Answer::oversized, FakeSway::Answer::drip}) {
        SCOPED_TRACE(int(answer));
        TempDir dir;
        FakeSway sway(dir / "sway.sock", answer);
        ASSERT_TRUE(sway.listening());
        App app(dir, *x.name(),
                {"XDG_SESSION_TYPE=wayland", "XDG_CURRENT_DESKTOP=sway", "SWAYSOCK=" + sway.path(),
                 "WAYLAND_DISPLAY=" + dir / "no-wayland"});
        ASSERT_GT(app.pid(), 0);
        EXPECT_TRUE(within(windowBound, [&] { return app.dashboardShown(); })) << app.output();
        // The app asked for the tree, and does not end a whole answer's time later.
        EXPECT_TRUE(within(windowBound, [&] { return sway.requests() >= 2; }));
        EXPECT_FALSE(within(swayipc::answerTime + std::chrono::seconds(2), [&] { return !app.running(); }))
            << app.output();
        EXPECT_TRUE(exitedCleanly(app.terminate(quitBound))) << app.output();
    }
}

// The desktop's entries where a user's folders hold no plain file: an application entry that is a pipe,
// one whose program is a pipe, the desktop's autostart entry linked to /dev/zero and Sweeply's own
// autostart entry far past any real size. The window comes, the schedule's run is recorded (it waits for
// the entries), each such file is named once in the output, and a logout ends the app within 5 s.
TEST(AppStartInputs, entriesThatAreNoPlainFilesHoldNeitherTheStartNorTheEnd) {
    if (!sweeply::testing::XDisplay::available()) GTEST_SKIP() << "no Xvfb or openbox";
    sweeply::testing::XDisplay x;
    ASSERT_TRUE(x.name()) << "Xvfb did not start";
    TempDir dir;
    const auto apps = dir.path / "share/applications", autostart = dir.path / "xdg/autostart";
    fs::create_directories(apps);
    fs::create_directories(autostart);
    fs::create_directories(dir.path / "config/autostart");
    ASSERT_EQ(::mkfifo((apps / "pipe.desktop").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((dir.path / "program").c_str(), 0700), 0);
    std::ofstream(apps / "program.desktop")
        << "[Desktop Entry]\nType=Application\nName=P\nExec=" << dir / "program"
        << "\n";
    fs::create_symlink("/dev/zero", autostart / "zero.desktop");
    const auto own = dir.path / "config/autostart/Sweeply.desktop";
    std::ofstream(own) << "[Desktop Entry]\nType=Application\nExec=/nowhere/Sweeply\n";
    fs::resize_file(own, 300 << 20);
    // A run every minute, so that one comes while the test waits.
    auto config = Config::fresh(currentDate());
    config.scheduleMinutes = 1;
    Store{dir.path / "data"}.save(config, "config.json");

    App app(dir, *x.name(),
            {"XDG_DATA_HOME=" + dir / "share", "XDG_CONFIG_DIRS=" + dir / "xdg",
             "XDG_CONFIG_HOME=" + dir / "config"});
    ASSERT_GT(app.pid(), 0);
    EXPECT_TRUE(within(windowBound, [&] { return app.dashboardShown(); })) << app.output();
    EXPECT_TRUE(within(std::chrono::seconds(150), [&] { return !Store{dir.path / "data"}.runs({}).empty(); }))
        << "no run recorded\n"
        << app.output();
    const auto output = app.output();
    for (const auto& refused : {apps / "pipe.desktop", autostart / "zero.desktop", own}) {
        const auto said = "skipped " + refused.string() + ": it is ";
        EXPECT_NE(output.find(said), std::string::npos) << said << "\n" << output;
        EXPECT_EQ(output.find(said), output.rfind(said)) << "told more than once: " << said;
    }
    EXPECT_TRUE(exitedCleanly(app.terminate(std::chrono::seconds(5)))) << app.output();
}

// What sits where the one-copy folder in the data folder belongs is Sweeply's to mend: a folder others may
// enter is closed to them, a link or a file is set aside as it was (a link's target untouched) and a
// folder of its own made. The app starts, and a logout ends it.
TEST(AppStartInputs, aDamagedRuntimeFolderIsMendedAndTheAppStarts) {
    if (!sweeply::testing::XDisplay::available()) GTEST_SKIP() << "no Xvfb or openbox";
    sweeply::testing::XDisplay x;
    ASSERT_TRUE(x.name()) << "Xvfb did not start";
    struct Case {
        const char* name;
        std::function<void(const fs::path& run, const fs::path& elsewhere)> plant;
        std::optional<fs::file_type> setAside;
    };
    const Case cases[] = {
        {"a folder others may enter",
         [](const fs::path& run, const fs::path&) {
             fs::create_directories(run);
             fs::permissions(run, fs::perms(0755));
         },
         std::nullopt},
        {"a link to a folder elsewhere",
         [](const fs::path& run, const fs::path& elsewhere) {
             fs::create_directories(elsewhere);
             fs::permissions(elsewhere, fs::perms(0755));
             fs::create_symlink(elsewhere, run);
         },
         fs::file_type::symlink},
        {"a file", [](const fs::path& run, const fs::path&) { std::ofstream(run) << "x"; },
         fs::file_type::regular},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        fs::create_directories(dir.path / "data");
        fs::permissions(dir.path / "data", fs::perms::owner_all);
        const auto run = dir.path / "data/run", elsewhere = dir.path / "elsewhere";
        c.plant(run, elsewhere);
        App app(dir, *x.name(), {});
        ASSERT_GT(app.pid(), 0);
        EXPECT_TRUE(within(windowBound, [&] { return app.dashboardShown(); })) << app.output();
        struct stat st {};
        ASSERT_EQ(::lstat(run.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        if (c.setAside) {
            EXPECT_EQ(fs::symlink_status(dir.path / "data/run.bad").type(), *c.setAside);
            EXPECT_NE(app.output().find("set aside as " + dir / "data/run.bad"), std::string::npos)
                << app.output();
        }
        if (fs::exists(elsewhere))
            EXPECT_EQ(fs::status(elsewhere).permissions(), fs::perms(0755)) << "followed";
        EXPECT_TRUE(exitedCleanly(app.terminate(quitBound))) << app.output();
    }
}

// A compositor that floods the app with events does not hold a logout: the app ends within 5 s.
TEST(AppStartInputs, aCompositorsEventFloodDoesNotHoldTheEnd) {
    if (!sweeply::testing::XDisplay::available() || !sweeply::testing::SwaySession::available())
        GTEST_SKIP() << "no Xvfb, openbox, sway or unshare";
    sweeply::testing::XDisplay x;
    ASSERT_TRUE(x.name()) << "Xvfb did not start";
    // The real compositor gives the idle notices the focus watch needs; the flood comes on its own socket.
    sweeply::testing::SwaySession session;
    ASSERT_TRUE(session.ipc()) << session.log();
    TempDir dir;
    FakeSway flood(dir / "sway.sock", FakeSway::Answer::flood);
    ASSERT_TRUE(flood.listening());
    App app(dir, *x.name(),
            {"XDG_SESSION_TYPE=wayland", "XDG_CURRENT_DESKTOP=sway", "SWAYSOCK=" + flood.path(),
             "WAYLAND_DISPLAY=" + session.wayland()});
    ASSERT_GT(app.pid(), 0);
    EXPECT_TRUE(within(windowBound, [&] { return app.dashboardShown(); })) << app.output();
    // Far more events than the socket's buffers hold: the app's focus watch is reading the flood.
    ASSERT_TRUE(within(windowBound, [&] { return flood.events() > 10'000; })) << app.output();
    EXPECT_TRUE(exitedCleanly(app.terminate(std::chrono::seconds(5)))) << app.output();
}
