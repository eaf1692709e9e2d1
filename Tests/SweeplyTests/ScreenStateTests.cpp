#include <gtest/gtest.h>

#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>

#include "KitApp.hpp"
#include "PrivateBus.hpp"
#include "Speed/ScreenState.hpp"

using namespace sweeply;

namespace {

// A screensaver or login manager that answers one boolean, or a value of another type.
class Answer : public QDBusVirtualObject {
  public:
    QVariant value;
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& m, const QDBusConnection& c) override {
        const bool property = m.member() == QStringLiteral("Get");
        c.send(m.createReply(property ? QVariant::fromValue(QDBusVariant(value)) : value));
        return true;
    }
};

struct Service {
    const char* name;
    const char* path;
};
const Service freedesktop{"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver"};
const Service gnome{"org.gnome.ScreenSaver", "/org/gnome/ScreenSaver"};
const Service logind{"org.freedesktop.login1", "/org/freedesktop/login1/session/auto"};

} // namespace

// Any screensaver that is active, or the session's lock hint, turns the screen off; a service that is
// missing or answers something other than a boolean leaves it on.
TEST(ScreenState, screensaverOrSessionLockTurnsTheScreenOff) {
    test::kitApp();
    test::PrivateBus bus;
    if (bus.address().empty()) GTEST_SKIP() << "dbus-daemon is not installed";
    auto server = bus.connect(QStringLiteral("fake-screen"));
    Answer answers[3];
    const Service services[3] = {freedesktop, gnome, logind};
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(server.registerVirtualObject(services[i].path, &answers[i]));

    struct Case {
        const char* name;
        QVariant freedesktop, gnome, locked; // an invalid value: the service is not on the bus
        bool off;
    };
    const Case cases[] = {
        {"nobody answers", {}, {}, {}, false},
        {"screensaver idle, unlocked", false, false, false, false},
        {"shared screensaver active", true, {}, {}, true},
        {"desktop's own screensaver active", false, true, {}, true},
        {"session locked", false, false, true, true},
        {"session locked, no screensaver", {}, {}, true, true},
        {"not a boolean", 1u, QStringLiteral("yes"), 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QVariant values[3] = {c.freedesktop, c.gnome, c.locked};
        for (int i = 0; i < 3; ++i) {
            answers[i].value = values[i];
            if (values[i].isValid()) ASSERT_TRUE(server.registerService(services[i].name));
        }
        EXPECT_EQ(test::offMain([&] { return screenOff(bus.address(), bus.address()); }), c.off);
        for (int i = 0; i < 3; ++i)
            if (values[i].isValid()) server.unregisterService(services[i].name);
    }
}
