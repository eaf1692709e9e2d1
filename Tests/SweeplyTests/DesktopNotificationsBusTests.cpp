#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QThread>

#include <filesystem>

#include "Alerts/DesktopNotifications.hpp"
#include "Alerts/Notifier.hpp"
#include "KitApp.hpp"

using namespace sweeply;

namespace {

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");

// A notification server of our own: records what it is asked and answers like a real one.
class TestServer : public QDBusVirtualObject {
  public:
    struct Notify {
        QString app;
        quint32 replaces = 0;
        QString summary, body;
        QStringList actions;
    };
    explicit TestServer(QDBusConnection bus) : bus_(std::move(bus)) {}
    std::vector<Notify> notified;
    std::vector<quint32> closed;
    quint32 next = 7;

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& m, const QDBusConnection& c) override {
        const auto args = m.arguments();
        if (m.member() == QStringLiteral("GetCapabilities")) {
            c.send(m.createReply(QVariant(QStringList{QStringLiteral("actions"), QStringLiteral("body")})));
        } else if (m.member() == QStringLiteral("Notify") && args.size() == 8) {
            notified.push_back({args[0].toString(), args[1].toUInt(), args[3].toString(), args[4].toString(),
                                args[5].toStringList()});
            const quint32 id = args[1].toUInt() ? args[1].toUInt() : next++;
            c.send(m.createReply(QVariant::fromValue(id)));
        } else if (m.member() == QStringLiteral("CloseNotification") && args.size() == 1) {
            closed.push_back(args[0].toUInt());
            c.send(m.createReply());
        } else {
            return false;
        }
        return true;
    }
    void emitSignal(QDBusConnection& from, const QString& name, const QVariantList& args) {
        auto s = QDBusMessage::createSignal(path, service, name);
        s.setArguments(args);
        from.send(s);
    }
    QDBusConnection bus_;
};

class QuietEngine : public AlertEngine {
  public:
    Config cfg;
    std::optional<Snapshot> snap;
    std::vector<std::string> quiet;
    const Config& config() const override { return cfg; }
    const std::optional<Snapshot>& snapshot() const override { return snap; }
    void quietForToday(const std::string& k) override { quiet.push_back(k); }
    void keepRespawning(const std::string&) override {}
    std::optional<Engine::Refusals> actNow(const std::vector<Pick>&, bool, Engine::PicksDone) override { return {}; }
    bool diskPaused() const override { return false; }
};

// Every wait is bounded: a silent bus fails the test instead of hanging it.
bool waitFor(const std::function<bool()>& ready, int ms = 5000) {
    QDeadlineTimer deadline(ms);
    while (!ready()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}
void settle(int ms = 300) { waitFor([] { return false; }, ms); }

void runOnBus() {
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());
    // Nobody owns the name yet: the app starts all the same, and alerts go to its window meanwhile.
    const auto center = desktopNotifications();
    ASSERT_TRUE(center);
    auto engine = std::make_shared<QuietEngine>();
    auto inbox = std::make_shared<AlertInbox>();
    int clicks = 0;
    const auto notifier = Notifier::create(engine, inbox, center, [&] { ++clicks; });
    notifier->refreshStatus();
    ASSERT_TRUE(waitFor([&] { return inbox->unavailable(); }));
    const UsageAlert alert{.kind = UsageAlert::Kind::cpu(), .app = "org.example.Editor", .name = "Tom & <Jerry>",
                           .pid = 42, .cpu = 1.5};
    notifier->post({alert});
    ASSERT_TRUE(waitFor([&] { return inbox->latest().has_value(); }));
    inbox->setLatest(std::nullopt);

    // The service starts after the app: it is used from then on.
    auto serverBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("server"));
    TestServer server(serverBus);
    ASSERT_TRUE(serverBus.registerVirtualObject(path, &server));
    ASSERT_TRUE(serverBus.registerService(service));
    ASSERT_TRUE(waitFor([&] { return !inbox->unavailable(); }));

    notifier->post({alert});
    ASSERT_TRUE(waitFor([&] { return server.notified.size() == 1; }));
    const auto& first = server.notified[0];
    EXPECT_EQ(first.app, QStringLiteral("Sweeply"));
    EXPECT_EQ(first.replaces, 0u);
    EXPECT_EQ(first.summary, QStringLiteral("Tom &amp; &lt;Jerry&gt;: 150% CPU for 10 min"));
    EXPECT_EQ(first.actions, (QStringList{"default", "", "quit", "Quit", "keep", "Keep for today"}));
    ASSERT_TRUE(waitFor([&] { return notifier->infoFor("usage.org.example.Editor").has_value(); }));
    EXPECT_FALSE(inbox->latest());

    // Another client names our notification: nothing happens.
    auto spoofBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("spoof"));
    server.emitSignal(spoofBus, QStringLiteral("ActionInvoked"), {QVariant::fromValue(quint32(7)), QStringLiteral("keep")});
    // The real server names an id it never gave us: nothing happens either.
    server.emitSignal(serverBus, QStringLiteral("ActionInvoked"), {QVariant::fromValue(quint32(99)), QStringLiteral("keep")});
    settle();
    EXPECT_TRUE(engine->quiet.empty());

    // The owner answers for our id.
    server.emitSignal(serverBus, QStringLiteral("ActionInvoked"), {QVariant::fromValue(quint32(7)), QStringLiteral("keep")});
    ASSERT_TRUE(waitFor([&] { return !engine->quiet.empty(); }));
    server.emitSignal(serverBus, QStringLiteral("ActionInvoked"), {QVariant::fromValue(quint32(7)), QStringLiteral("default")});
    ASSERT_TRUE(waitFor([&] { return clicks == 1; }));
    settle();
    EXPECT_EQ(engine->quiet, std::vector<std::string>{"org.example.Editor"});

    // The same alert again replaces the notification.
    notifier->post({alert});
    ASSERT_TRUE(waitFor([&] { return server.notified.size() == 2; }));
    EXPECT_EQ(server.notified[1].replaces, 7u);

    // Once closed, the id no longer answers.
    server.emitSignal(serverBus, QStringLiteral("NotificationClosed"), {QVariant::fromValue(quint32(7)), QVariant::fromValue(quint32(2))});
    settle();
    server.emitSignal(serverBus, QStringLiteral("ActionInvoked"), {QVariant::fromValue(quint32(7)), QStringLiteral("keep")});
    settle();
    EXPECT_EQ(engine->quiet.size(), 1u);

    // The server leaves: the next alert cannot be shown and goes to the window.
    serverBus.unregisterService(service);
    serverBus.unregisterObject(path);
    notifier->post({alert});
    ASSERT_TRUE(waitFor([&] { return inbox->latest().has_value(); }, 10000));
    EXPECT_EQ(inbox->latest()->text,
              "Tom & <Jerry>: 150% CPU for 10 min · This computer may run hot and slow while it stays this busy.");
}

// The activated service: answers like a server, and right after its first notification answers it
// with "keep", as a user would.
void serveOnce() {
    auto bus = QDBusConnection::connectToBus(QString::fromLocal8Bit(qgetenv("DBUS_STARTER_ADDRESS")),
                                             QStringLiteral("activated"));
    ASSERT_TRUE(bus.isConnected());
    TestServer server(bus);
    ASSERT_TRUE(bus.registerVirtualObject(path, &server));
    ASSERT_TRUE(bus.registerService(service));
    ASSERT_TRUE(waitFor([&] { return !server.notified.empty(); }, 20000));
    server.emitSignal(bus, QStringLiteral("ActionInvoked"), {QVariant::fromValue(quint32(7)), QStringLiteral("keep")});
    settle(1000);
}

// No service runs, but the bus can start one: the first alert starts it and reaches it.
void runWithActivation() {
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());
    const auto center = desktopNotifications();
    ASSERT_TRUE(center);
    auto engine = std::make_shared<QuietEngine>();
    auto inbox = std::make_shared<AlertInbox>();
    const auto notifier = Notifier::create(engine, inbox, center, [] {});
    notifier->post({UsageAlert{.kind = UsageAlert::Kind::cpu(), .app = "org.example.Editor", .name = "Editor",
                               .pid = 42, .cpu = 1.5}});
    ASSERT_TRUE(waitFor([&] { return !engine->quiet.empty(); }, 20000));
    EXPECT_FALSE(inbox->latest());
    EXPECT_FALSE(inbox->unavailable());
}

// Runs one test of this program again under a private session bus of its own configuration: no
// service of this machine can be started there; with `activatable`, a notification service the bus
// starts on demand (this program again, serving once).
void runUnderOwnBus(const QString& test, bool activatable) {
    const QString runner = QStandardPaths::findExecutable(QStringLiteral("dbus-run-session"));
    if (runner.isEmpty()) GTEST_SKIP() << "dbus-run-session is not installed";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto self = QString::fromStdString(std::filesystem::read_symlink("/proc/self/exe").string());
    const QString services = dir.filePath(QStringLiteral("services"));
    ASSERT_TRUE(QDir().mkpath(services));
    if (activatable) {
        QFile file(services + QStringLiteral("/org.freedesktop.Notifications.service"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("[D-BUS Service]\nName=org.freedesktop.Notifications\n"
                                  "Exec=/usr/bin/env SWEEPLY_BUS_SERVER=1 QT_QPA_PLATFORM=offscreen %1 "
                                  "--gtest_filter=DesktopNotificationsBus.startsAServiceTheBusCanActivate\n")
                       .arg(self)
                       .toUtf8());
    }
    QFile config(dir.filePath(QStringLiteral("bus.conf")));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                                "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                "<busconfig><type>session</type><listen>unix:tmpdir=%1</listen>"
                                "<servicedir>%2</servicedir><policy context=\"default\">"
                                "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                "<allow own=\"*\"/></policy></busconfig>\n")
                     .arg(dir.path(), services)
                     .toUtf8());
    config.close();
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("SWEEPLY_BUS_CHILD"), QStringLiteral("1"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(runner, {QStringLiteral("--config-file=") + config.fileName(), QStringLiteral("--"), self,
                         QStringLiteral("--gtest_filter=DesktopNotificationsBus.") + test});
    ASSERT_TRUE(child.waitForStarted(10000));
    if (!child.waitForFinished(90000)) {
        child.kill();
        child.waitForFinished(5000);
        FAIL() << "the bus test did not finish: " << child.readAll().toStdString();
    }
    const auto out = child.readAll().toStdString();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << out;
    EXPECT_EQ(child.exitCode(), 0) << out;
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

} // namespace

// The D-Bus path for real: these tests run themselves again under a private session bus.
TEST(DesktopNotificationsBus, notifiesAndTakesAnswersOnlyFromTheServer) {
    test::kitApp();
    if (qEnvironmentVariableIsSet("SWEEPLY_BUS_CHILD")) return runOnBus();
    runUnderOwnBus(QStringLiteral("notifiesAndTakesAnswersOnlyFromTheServer"), false);
}

TEST(DesktopNotificationsBus, startsAServiceTheBusCanActivate) {
    test::kitApp();
    if (qEnvironmentVariableIsSet("SWEEPLY_BUS_SERVER")) return serveOnce();
    if (qEnvironmentVariableIsSet("SWEEPLY_BUS_CHILD")) return runWithActivation();
    runUnderOwnBus(QStringLiteral("startsAServiceTheBusCanActivate"), true);
}
