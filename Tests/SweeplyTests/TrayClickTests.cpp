// A real tray host on a private X server: clicking the tray icon opens the popover beside it. The test
// program runs a copy of itself on that display for the app side, since this process's Qt runs offscreen.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QSystemTrayIcon>

#include <csignal>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

#include "Engine/Engine.hpp"
#include "KitApp.hpp"
#include "Shared/Spawn.hpp"
#include "Shared/TempDir.hpp"
#include "Shared/XDisplay.hpp"
#include "Shell/MenuBarView.hpp"
#include "Shell/TrayItem.hpp"

using namespace sweeply;

namespace {

bool executable(const std::string& path) {
    return ::access(path.c_str(), X_OK) == 0;
}

// The first tray host installed; stalonetray where the distribution has it, else trayer.
std::optional<std::vector<std::string>> trayHost() {
    if (executable("/usr/bin/stalonetray")) return std::vector<std::string>{"/usr/bin/stalonetray"};
    if (executable("/usr/bin/trayer"))
        return std::vector<std::string>{"/usr/bin/trayer", "--edge", "top", "--align", "center", "--widthtype",
                                        "request", "--height", "24"};
    return std::nullopt;
}

void stop(pid_t& pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    pid = 0;
}

bool waitUntil(const std::function<bool()>& done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        ::usleep(10000);
    }
    return true;
}

} // namespace

TEST(TrayClick, clickingTheIconOpensThePopover) {
    const auto host = trayHost();
    if (!sweeply::testing::XDisplay::available(false) || !host || !executable("/usr/bin/xdotool"))
        GTEST_SKIP() << "needs Xvfb, a tray host (stalonetray or trayer) and xdotool";
    // A bare server: the tray host below is its only other client.
    sweeply::testing::XDisplay x("1280x800x24", false);
    ASSERT_TRUE(x.name()) << "Xvfb did not start";
    const std::string display = *x.name();
    pid_t tray = spawnWithEnv(*host, {"DISPLAY=" + display});

    // The app side, on the test display, with no session bus so the tray icon embeds the X11 way.
    QProcess child;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", QString::fromStdString(display));
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("SWEEPLY_TRAY_CHILD", "1");
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/sweeply-test-bus");
    env.remove("WAYLAND_DISPLAY");
    env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":detect_leaks=0");
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QStringLiteral("/proc/self/exe"), {QStringLiteral("--gtest_filter=TrayClickChild.*")});
    const bool finished = child.waitForFinished(90000);
    const QString out = QString::fromLocal8Bit(child.readAll());
    if (!finished) child.kill();
    stop(tray);
    ASSERT_TRUE(finished) << out.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.toStdString();
}

// Runs only as the child of the test above.
TEST(TrayClickChild, iconClickShowsThePopoverAtTheIcon) {
    if (!std::getenv("SWEEPLY_TRAY_CHILD")) GTEST_SKIP() << "the app side of TrayClick";
    test::kitApp();
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    TempDir dir;
    const auto engine = Engine::create(Store{dir.path}, currentDate, [] { return Snapshot{}; }, nullptr,
                                       Calendar::system(), nullptr, std::make_shared<ManualQueue>());
    int dashboards = 0;
    TrayItem tray([&] { ++dashboards; }, [] {});
    MenuBarView popover(engine, nullptr, {});
    std::optional<QRect> clickedAt;
    tray.setClick([&](std::optional<QRect> at) {
        clickedAt = at;
        popover.popUp(at);
    });
    ASSERT_TRUE(waitUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 15000)) << "no tray host";
    tray.show();
    ASSERT_TRUE(waitUntil([&] { return !tray.icon()->geometry().isEmpty(); }, 15000)) << "the icon was not embedded";
    waitUntil([] { return false; }, 300); // let the host finish laying out its icons
    const QPoint centre = tray.icon()->geometry().center();
    const int rc = QProcess::execute(QStringLiteral("/usr/bin/xdotool"),
                                     {"mousemove", "--sync", QString::number(centre.x()), QString::number(centre.y()),
                                      "click", "1"});
    ASSERT_EQ(rc, 0);
    ASSERT_TRUE(waitUntil([&] { return popover.isVisible(); }, 10000)) << "the popover did not open";
    EXPECT_EQ(dashboards, 0);
    ASSERT_TRUE(clickedAt);
    const QRect icon = *clickedAt, shown = popover.frameGeometry();
    // Beside the icon: under a tray at the top of the screen, overlapping it horizontally.
    EXPECT_EQ(shown.top(), icon.bottom() + 1) << shown.top() << " " << icon.bottom();
    EXPECT_TRUE(shown.left() <= icon.center().x() && icon.center().x() <= shown.right());
    EXPECT_EQ(shown.width(), MenuBarView::width);
}
