#include <gtest/gtest.h>

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>

#include <map>

#include "KitApp.hpp"
#include "PrivateBus.hpp"
#include "Speed/NetworkManagerBus.hpp"
#include "Speed/PathWatch.hpp"

using namespace sweeply;
using sweeply::test::offMain;
using sweeply::test::waitUntil;

namespace {

const QString nmService = QStringLiteral("org.freedesktop.NetworkManager");
const QString nmPath = QStringLiteral("/org/freedesktop/NetworkManager");
const QString nmInterface = QStringLiteral("org.freedesktop.NetworkManager");
const QString nmDevice = QStringLiteral("org.freedesktop.NetworkManager.Device");
const QString nmWireless = QStringLiteral("org.freedesktop.NetworkManager.Device.Wireless");
const QString nmAccessPoint = QStringLiteral("org.freedesktop.NetworkManager.AccessPoint");

// A NetworkManager of our own: answers property reads and device look-ups from its tables.
class FakeNetworkManager : public QDBusVirtualObject {
  public:
    std::map<QString, QVariant> properties; // "path interface.Name" -> value
    std::map<QString, QString> devices;     // interface name -> device path

    void set(const QString& path, const QString& interface, const QString& name, QVariant value) {
        properties[path + ' ' + interface + '.' + name] = std::move(value);
    }
    void setRoot(uint state, uint connectivity, uint metered) {
        set(nmPath, nmInterface, "State", state);
        set(nmPath, nmInterface, "Connectivity", connectivity);
        set(nmPath, nmInterface, "Metered", metered);
    }
    // A device of the given NetworkManager type; Wi-Fi ones joined to `ssid` unless it is absent.
    void addDevice(const QString& iface, uint type, std::optional<QByteArray> ssid = std::nullopt,
                   uint kbits = 0) {
        const QString path = nmPath + "/Devices/" + QString::number(devices.size() + 1);
        devices[iface] = path;
        set(path, nmDevice, "DeviceType", type);
        if (type != 2) return;
        const QString ap =
            ssid ? nmPath + "/AccessPoint/" + QString::number(devices.size()) : QStringLiteral("/");
        set(path, nmWireless, "ActiveAccessPoint", QVariant::fromValue(QDBusObjectPath(ap)));
        set(path, nmWireless, "Bitrate", kbits);
        if (ssid) set(ap, nmAccessPoint, "Ssid", *ssid);
    }

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& m, const QDBusConnection& c) override {
        const auto args = m.arguments();
        if (m.interface() == QStringLiteral("org.freedesktop.DBus.Properties") &&
            m.member() == QStringLiteral("Get") && args.size() == 2) {
            const auto it = properties.find(m.path() + ' ' + args[0].toString() + '.' + args[1].toString());
            c.send(it == properties.end()
                       ? m.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownProperty"),
                                            "no such property")
                       : m.createReply(QVariant::fromValue(QDBusVariant(it->second))));
            return true;
        }
        if (m.member() == QStringLiteral("GetDeviceByIpIface") && args.size() == 1) {
            const auto it = devices.find(args[0].toString());
            c.send(it == devices.end()
                       ? m.createErrorReply(QStringLiteral("org.freedesktop.NetworkManager.UnknownDevice"),
                                            "no device")
                       : m.createReply(QVariant::fromValue(QDBusObjectPath(it->second))));
            return true;
        }
        return false;
    }
};

struct NetworkManagerFixture {
    test::PrivateBus bus;
    QDBusConnection server{QString()};
    FakeNetworkManager nm;

    NetworkManagerFixture() { test::kitApp(); }
    bool start() {
        if (bus.address().empty()) return false;
        server = bus.connect(QStringLiteral("fake-nm"));
        return server.registerVirtualObject(nmPath, &nm, QDBusConnection::SubPath) &&
               server.registerService(nmService);
    }
    void announce(const QVariantMap& changed) {
        auto s = QDBusMessage::createSignal(nmPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                            QStringLiteral("PropertiesChanged"));
        s.setArguments({nmInterface, changed, QStringList{}});
        server.send(s);
    }
};

#define START_OR_SKIP(f)                                                                                     \
    if (f.bus.address().empty()) GTEST_SKIP() << "dbus-daemon is not installed";                             \
    ASSERT_TRUE(f.start())

} // namespace

// State and connectivity decide online (a finished connectivity check wins over the state), the
// metering decides the rest: a guessed metered connection is a phone's hotspot, one the user marked
// metered is constrained.
TEST(NetworkManagerBus, pathFromConnectivityStateAndMetering) {
    NetworkManagerFixture f;
    START_OR_SKIP(f);
    NetworkManagerBus client(f.bus.address());
    struct Case {
        const char* name;
        uint state, connectivity, metered;
        std::optional<NetPath> path;
    };
    const Case cases[] = {
        {"full, not metered", 70, 4, 2, NetPath{.online = true, .expensive = false}},
        {"metered", 70, 4, 1, NetPath{.online = true, .expensive = false, .constrained = true}},
        {"guessed metered", 70, 4, 3, NetPath{.online = true, .expensive = true}},
        {"guessed not metered", 70, 4, 4, NetPath{.online = true, .expensive = false}},
        {"metering unknown", 70, 4, 0, NetPath{.online = true, .expensive = false}},
        {"captive portal", 60, 2, 2, NetPath{.online = false}},
        {"limited", 60, 3, 2, NetPath{.online = false}},
        {"disconnected", 20, 1, 0, NetPath{.online = false}},
        {"checks off, global route", 70, 0, 2, NetPath{.online = true}},
        {"checks off, site only", 60, 0, 2, NetPath{.online = false}},
        {"checks off, asleep", 10, 0, 0, NetPath{.online = false}},
        {"nothing known", 0, 0, 1, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        f.nm.setRoot(c.state, c.connectivity, c.metered);
        EXPECT_EQ(offMain([&] { return client.path(); }), c.path);
    }
    // Where it answers, NetworkManager's view stands and the routes are not asked.
    f.nm.setRoot(20, 1, 0);
    bool asked = false;
    EXPECT_FALSE(offMain([&] { return currentPath(client, [&] { return asked = true; }); }).online);
    EXPECT_FALSE(asked);
}

// Without NetworkManager the readers answer nothing and the default routes decide the path.
TEST(NetworkManagerBus, withoutTheServiceTheRoutesDecide) {
    test::kitApp();
    test::PrivateBus bus;
    if (bus.address().empty()) GTEST_SKIP() << "dbus-daemon is not installed";
    NetworkManagerBus client(bus.address());
    EXPECT_EQ(offMain([&] { return client.path(); }), std::nullopt);
    EXPECT_EQ(offMain([&] { return client.wifiLink("wlan0"); }), std::nullopt);
    for (const bool route : {false, true}) {
        const auto path = offMain([&] { return currentPath(client, [route] { return route; }); });
        EXPECT_EQ(path, NetPath{.online = route});
    }
    // A bus that cannot be reached at all behaves the same.
    NetworkManagerBus nowhere("unix:path=/nonexistent/sweeply-bus");
    EXPECT_EQ(nowhere.path(), std::nullopt);
    EXPECT_EQ(nowhere.wifiLink("wlan0"), std::nullopt);
}

TEST(NetworkManagerBus, wifiLinkReadsTheActiveAccessPoint) {
    NetworkManagerFixture f;
    f.nm.setRoot(70, 4, 2);
    f.nm.addDevice("wlan0", 2,
                   QByteArray("Caf\xc3\xa9 n\xc2\xb0"
                              "5"),
                   866700);
    f.nm.addDevice("wlan1", 2, QByteArray("Upstairs"), 0);
    f.nm.addDevice("wlan2", 2);                      // not associated
    f.nm.addDevice("wlan3", 2, QByteArray(), 54000); // hidden network
    f.nm.addDevice("eth0", 1);
    START_OR_SKIP(f);
    NetworkManagerBus client(f.bus.address());
    struct Case {
        const char* iface;
        std::optional<WifiLink> link;
    };
    const Case cases[] = {
        {"wlan0", WifiLink{"Caf\xc3\xa9 n\xc2\xb0"
                           "5",
                           866.7}},
        {"wlan1", WifiLink{"Upstairs", std::nullopt}},
        {"wlan2", std::nullopt},
        {"wlan3", WifiLink{"", 54.0}},
        {"eth0", std::nullopt},
        {"wwan9", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.iface);
        EXPECT_EQ(offMain([&] { return client.wifiLink(c.iface); }), c.link);
    }
}

// Announced changes and the service coming or going call the watcher back; an empty function stops it.
TEST(NetworkManagerBus, watchCallsBackOnChangesAndOnTheServiceComingAndGoing) {
    NetworkManagerFixture f;
    if (f.bus.address().empty()) GTEST_SKIP() << "dbus-daemon is not installed";
    f.nm.setRoot(70, 4, 2);
    NetworkManagerBus client(f.bus.address());
    int calls = 0;
    client.watch([&] { ++calls; });

    ASSERT_TRUE(f.start()); // the service appears
    ASSERT_TRUE(waitUntil([&] { return calls >= 1; }));
    const int appeared = calls;
    f.announce({{QStringLiteral("Metered"), 1u}});
    ASSERT_TRUE(waitUntil([&] { return calls > appeared; }));
    const int changed = calls;
    f.server.unregisterService(nmService); // the service leaves
    ASSERT_TRUE(waitUntil([&] { return calls > changed; }));

    ASSERT_TRUE(f.server.registerService(nmService));
    client.watch({});
    const int stopped = calls;
    f.announce({{QStringLiteral("State"), 20u}});
    waitUntil([] { return false; }, 400);
    EXPECT_EQ(calls, stopped);
}

// The watch polls where nothing announces changes: no NetworkManager, and the kernel's notices refused.
TEST(NetworkManagerBus, pathWatchPollsWithoutTheServiceOrTheKernelsNotices) {
    test::kitApp();
    test::PrivateBus bus;
    if (bus.address().empty()) GTEST_SKIP() << "dbus-daemon is not installed";
    int calls = 0;
    auto watch = watchNetPath([&] { ++calls; }, bus.address(), 20, false);
    EXPECT_TRUE(waitUntil([&] { return calls >= 3; }));
    watch.reset();
    const int stopped = calls;
    waitUntil([] { return false; }, 100);
    EXPECT_EQ(calls, stopped);
}
