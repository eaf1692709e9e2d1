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

#include "Shared/FakeSway.hpp"
#include "Shared/Spawn.hpp"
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
