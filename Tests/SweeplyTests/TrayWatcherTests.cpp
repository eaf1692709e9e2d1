// A StatusNotifierItem tray that appears after Sweeply started still gets its icon. One test plays the
// watcher on a private bus, another starts a real panel with a tray (waybar on a headless Sway) late; the
// app side runs as a copy of this program on a private X display, since this process's Qt runs offscreen,
// which has no tray of either kind.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <unistd.h>

#include <fstream>

#include <cstdio>
#include <cstdlib>

#include "KitApp.hpp"
#include "PrivateBus.hpp"
#include "Shared/Namespaces.hpp"
#include "Shared/SwaySession.hpp"
#include "Shared/XDisplay.hpp"
#include "Shell/TrayItem.hpp"
#include "Shell/TrayPresence.hpp"
#include "linux/SwayIpc.hpp"

using namespace sweeply;

namespace {

// org.kde.StatusNotifierWatcher, enough of it for an item to register.
class FakeWatcher final : public QDBusVirtualObject {
  public:
    QStringList registered;

    QString introspect(const QString&) const override {
        return QStringLiteral(R"(<interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
</interface>)");
    }

    bool handleMessage(const QDBusMessage& m, const QDBusConnection& bus) override {
        if (m.member() == QLatin1String("RegisterStatusNotifierItem")) {
            registered << (m.arguments().isEmpty() ? QString() : m.arguments().front().toString());
            bus.send(m.createReply());
            return true;
        }
        if (m.member() == QLatin1String("RegisterStatusNotifierHost")) {
            bus.send(m.createReply());
            return true;
        }
        const auto value = [&](const QString& name) -> QVariant {
            if (name == QLatin1String("IsStatusNotifierHostRegistered")) return true;
            if (name == QLatin1String("ProtocolVersion")) return 0;
            if (name == QLatin1String("RegisteredStatusNotifierItems")) return registered;
            return {};
        };
        if (m.member() == QLatin1String("Get") && m.arguments().size() == 2) {
            const auto v = value(m.arguments().at(1).toString());
            bus.send(v.isValid() ? m.createReply(QVariant::fromValue(QDBusVariant(v)))
                                 : m.createErrorReply(QDBusError::UnknownProperty, {}));
            return true;
        }
        if (m.member() == QLatin1String("GetAll")) {
            QVariantMap all;
            for (const char* n : {"IsStatusNotifierHostRegistered", "ProtocolVersion", "RegisteredStatusNotifierItems"})
                all.insert(QLatin1String(n), value(QLatin1String(n)));
            bus.send(m.createReply(QVariant::fromValue(all)));
            return true;
        }
        return false;
    }
};

} // namespace

namespace {

// The app side, started as a copy of this program on a bare X server: no X11 tray, so only a
// StatusNotifierWatcher can take the icon.
class AppSide {
  public:
    AppSide(const std::string& display, const std::string& bus) {
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", QString::fromStdString(display));
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("SWEEPLY_TRAY_WATCHER_CHILD", "1");
        env.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromStdString(bus));
        env.remove("WAYLAND_DISPLAY");
        env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":detect_leaks=0");
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QStringLiteral("/proc/self/exe"), {QStringLiteral("--gtest_filter=TrayWatcherChild.*")});
    }
    ~AppSide() {
        if (child.state() != QProcess::NotRunning) child.kill();
        child.waitForFinished(5000);
    }
    // Up without a tray and waiting.
    bool waiting() {
        return child.waitForStarted(10000) && test::waitUntil(
                                                  [&] {
                                                      child.waitForReadyRead(10);
                                                      out += child.readAll();
                                                      return out.contains("no tray yet");
                                                  },
                                                  60000);
    }
    bool passed() {
        const bool finished = child.waitForFinished(60000);
        out += child.readAll();
        return finished && out.contains("[  PASSED  ] 1 test");
    }

    QProcess child;
    QByteArray out;
};

// The items a watcher on the bus lists; empty while there is none.
QStringList registeredItems(const QDBusConnection& bus) {
    auto call = QDBusMessage::createMethodCall("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                               "org.freedesktop.DBus.Properties", "Get");
    call << QStringLiteral("org.kde.StatusNotifierWatcher")
         << QStringLiteral("RegisteredStatusNotifierItems");
    const auto reply = bus.call(call, QDBus::Block, 2000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    return reply.arguments().front().value<QDBusVariant>().variant().toStringList();
}

} // namespace

// A panel whose tray comes up after Sweeply: waybar takes the watcher's name, then registers its host a
// moment later; the icon must wait for the host, and then be listed by the real watcher.
TEST(TrayWatcher, aRealTrayStartedAfterTheAppListsTheIcon) {
    if (!sweeply::testing::XDisplay::available(false) || !sweeply::testing::SwaySession::available() ||
        ::access("/usr/bin/waybar", X_OK) != 0)
        GTEST_SKIP() << sweeply::testing::namespacesRefused().value_or("needs Xvfb, sway, unshare and waybar");
    if (::geteuid() == 0) GTEST_SKIP() << "the panel shares the test's bus, and sway refuses root";
    test::kitApp();
    // The bus on a socket path, which the session's own network namespace still reaches.
    QTemporaryDir folder(QStringLiteral("/var/tmp/sweeply-tray-XXXXXX"));
    ASSERT_TRUE(folder.isValid());
    const QString socket = folder.filePath(QStringLiteral("bus"));
    test::PrivateBus bus(QStringLiteral("unix:path=") + socket);
    if (bus.address().empty()) GTEST_SKIP() << "no dbus-daemon";
    sweeply::testing::SwaySession sway;
    ASSERT_TRUE(sway.ipc()) << sway.log();
    sweeply::testing::XDisplay x("800x600x24", false);
    ASSERT_TRUE(x.name());

    AppSide app(*x.name(), bus.address());
    ASSERT_TRUE(app.waiting()) << app.out.toStdString();

    const std::string config = folder.filePath(QStringLiteral("waybar.json")).toStdString();
    std::ofstream(config)
        << R"({"layer": "top", "height": 24, "modules-right": ["tray"], "tray": {"spacing": 4}})";
    swayipc::Connection ipc(*sway.ipc());
    ASSERT_TRUE(ipc.ask(swayipc::runCommand, "exec env DBUS_SESSION_BUS_ADDRESS=unix:path=" +
                                                 socket.toStdString() + " /usr/bin/waybar -c " + config));
    auto watcherBus = bus.connect(QStringLiteral("reader"));
    QStringList items;
    EXPECT_TRUE(test::waitUntil(
        [&] {
            items = registeredItems(watcherBus);
            return !items.isEmpty();
        },
        60000))
        << "the real watcher never listed the icon\n"
        << sway.log();
    EXPECT_TRUE(app.passed()) << app.out.toStdString();
}

TEST(TrayWatcher, aWatcherStartedAfterTheAppGetsTheIcon) {
    if (!sweeply::testing::XDisplay::available(false)) GTEST_SKIP() << "needs Xvfb";
    test::kitApp();
    test::PrivateBus bus;
    if (bus.address().empty()) GTEST_SKIP() << "no dbus-daemon";
    // A bare server: no X11 tray either, so only the watcher can take the icon.
    sweeply::testing::XDisplay x("800x600x24", false);
    ASSERT_TRUE(x.name());

    QProcess child;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", QString::fromStdString(*x.name()));
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("SWEEPLY_TRAY_WATCHER_CHILD", "1");
    env.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromStdString(bus.address()));
    env.remove("WAYLAND_DISPLAY");
    env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":detect_leaks=0");
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QStringLiteral("/proc/self/exe"), {QStringLiteral("--gtest_filter=TrayWatcherChild.*")});
    ASSERT_TRUE(child.waitForStarted(10000));
    // The app is up without a tray and waiting: then the watcher comes.
    QByteArray out;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            child.waitForReadyRead(10);
            out += child.readAll();
            return out.contains("no tray yet");
        },
        60000))
        << out.toStdString();

    auto watcherBus = bus.connect(QStringLiteral("watcher"));
    FakeWatcher watcher;
    ASSERT_TRUE(watcherBus.registerVirtualObject(QStringLiteral("/StatusNotifierWatcher"), &watcher));
    ASSERT_TRUE(watcherBus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher")));
    EXPECT_TRUE(test::waitUntil([&] { return !watcher.registered.isEmpty(); }, 30000))
        << "the icon never registered with the watcher";

    const bool finished = child.waitForFinished(30000);
    out += child.readAll();
    if (!finished) child.kill();
    EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.toStdString();
    watcherBus.unregisterObject(QStringLiteral("/StatusNotifierWatcher"));
}

// Runs only as the child of the test above.
TEST(TrayWatcherChild, showsTheIconOnceAHostAppears) {
    if (!std::getenv("SWEEPLY_TRAY_WATCHER_CHILD")) GTEST_SKIP() << "the app side of TrayWatcher";
    test::kitApp();
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    TrayItem tray([] {}, [] {});
    TrayPresence presence(tray, [] { return TrayPresence::hostPresent(); }, 60000);
    presence.followWatcher();
    ASSERT_FALSE(presence.shown());
    std::printf("no tray yet\n");
    std::fflush(stdout);
    ASSERT_TRUE(test::waitUntil([&] { return presence.shown(); }, 40000)) << "the watcher was not noticed";
    // Time for the registration to reach the watcher.
    test::waitUntil([] { return false; }, 3000);
}
