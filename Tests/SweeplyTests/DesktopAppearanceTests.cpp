#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QDeadlineTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <cstdlib>
#include <map>
#include <memory>

#include "Kit/DesktopAppearance.hpp"
#include "Kit/Theme.hpp"
#include "Kit/ThinScrollBar.hpp"
#include "KitApp.hpp"
#include "PrivateBus.hpp"
#include "Shared/TempDir.hpp"

using namespace sweeply;

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearance = QStringLiteral("org.freedesktop.appearance");
const QString gnome = QStringLiteral("org.gnome.desktop.interface");

// The portal's Settings interface, with the values the test sets; `readOne` false stands for a
// portal from before ReadOne, which answers only Read, with the value wrapped twice.
class FakePortal : public QDBusVirtualObject {
  public:
    std::map<std::pair<QString, QString>, QVariant> values;
    bool readOne = true;
    int reads = 0;

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& m, const QDBusConnection& c) override {
        if (m.interface() != settingsInterface || m.arguments().size() != 2) return false;
        ++reads;
        const auto it = values.find({m.arguments()[0].toString(), m.arguments()[1].toString()});
        if (m.member() == QStringLiteral("ReadOne") && !readOne) {
            c.send(m.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"), QStringLiteral("no")));
        } else if (m.member() != QStringLiteral("ReadOne") && m.member() != QStringLiteral("Read")) {
            return false;
        } else if (it == values.end()) {
            c.send(m.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"), QStringLiteral("none")));
        } else if (m.member() == QStringLiteral("ReadOne")) {
            c.send(m.createReply(QVariant::fromValue(QDBusVariant(it->second))));
        } else {
            c.send(m.createReply(QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(it->second))))));
        }
        return true;
    }
    void change(QDBusConnection& from, const QString& group, const QString& key, const QVariant& v) {
        values[{group, key}] = v;
        auto s = QDBusMessage::createSignal(portalPath, settingsInterface, QStringLiteral("SettingChanged"));
        s.setArguments({group, key, QVariant::fromValue(QDBusVariant(v))});
        from.send(s);
    }
};

bool waitFor(const std::function<bool()>& ready, int ms = 10000) {
    QDeadlineTimer deadline(ms);
    while (!ready() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return ready();
}

// Leaves the shared theme as the other tests expect it.
struct ThemeReset {
    ThemeReset() { reset(); }
    ~ThemeReset() { reset(); }
    static void reset() {
        auto& t = Theme::shared();
        t.setAppearance(Appearance::system);
        t.setDesktopPreference(std::nullopt);
        t.setDesktopAnimations(std::nullopt);
        t.setOverlayScrolling(std::nullopt);
        t.setReduceMotion(std::nullopt);
        t.setDesktopScheme(Scheme::light);
    }
};

} // namespace

TEST(DesktopLookValues, portalAndGnomeForms) {
    struct Case {
        QString group, key;
        QVariant value;
        std::optional<Scheme> scheme;
        std::optional<bool> animations, overlay;
    };
    const Case cases[] = {
        {appearance, "color-scheme", QVariant(uint(1)), Scheme::dark, {}, {}},
        {appearance, "color-scheme", QVariant(uint(2)), Scheme::light, {}, {}},
        {appearance, "color-scheme", QVariant(uint(0)), std::nullopt, {}, {}}, // no preference
        {appearance, "color-scheme", QVariant::fromValue(QDBusVariant(QVariant(uint(1)))), Scheme::dark, {}, {}},
        {gnome, "color-scheme", QVariant(QStringLiteral("prefer-dark")), Scheme::dark, {}, {}},
        {gnome, "color-scheme", QVariant(QStringLiteral("prefer-light")), Scheme::light, {}, {}},
        {gnome, "color-scheme", QVariant(QStringLiteral("default")), std::nullopt, {}, {}},
        {gnome, "color-scheme", QVariant(uint(1)), std::nullopt, {}, {}}, // wrong type: no preference
        {gnome, "enable-animations", QVariant(false), std::nullopt, false, {}},
        {gnome, "overlay-scrolling", QVariant(false), std::nullopt, {}, false},
        {gnome, "overlay-scrolling", QVariant(QStringLiteral("no")), std::nullopt, {}, {}},
    };
    for (const auto& c : cases) {
        DesktopLook look;
        EXPECT_TRUE(look.take(c.group, c.key, c.value));
        EXPECT_EQ(look.scheme(), c.scheme) << c.key.toStdString();
        EXPECT_EQ(look.animations, c.animations) << c.key.toStdString();
        EXPECT_EQ(look.overlayScrolling, c.overlay) << c.key.toStdString();
    }
    DesktopLook look;
    EXPECT_FALSE(look.take(gnome, QStringLiteral("gtk-theme"), QVariant(QStringLiteral("Adwaita"))));
    // The desktop-wide key wins over GNOME's own.
    look.take(gnome, QStringLiteral("color-scheme"), QVariant(QStringLiteral("prefer-light")));
    look.take(appearance, QStringLiteral("color-scheme"), QVariant(uint(1)));
    EXPECT_EQ(look.scheme(), Scheme::dark);
    // What `gsettings get` prints.
    DesktopLook printed;
    EXPECT_TRUE(printed.takePrinted(QStringLiteral("color-scheme"), QStringLiteral("'prefer-dark'\n")));
    EXPECT_TRUE(printed.takePrinted(QStringLiteral("enable-animations"), QStringLiteral("false\n")));
    EXPECT_TRUE(printed.takePrinted(QStringLiteral("overlay-scrolling"), QStringLiteral("true\n")));
    EXPECT_EQ(printed.scheme(), Scheme::dark);
    EXPECT_EQ(printed.animations, false);
    EXPECT_EQ(printed.overlayScrolling, true);
}

// A portal on a bus of the test's own: its scheme reaches the theme at once and again on every change;
// the app's own appearance setting still wins; an old portal is read through Read.
TEST(DesktopAppearancePortal, schemeFollowsThePortalLive) {
    test::kitApp();
    ::unsetenv("GTK_OVERLAY_SCROLLING");
    ThemeReset themeReset;
    for (const bool newPortal : {true, false}) {
        SCOPED_TRACE(newPortal ? "ReadOne" : "Read");
        test::PrivateBus bus;
        ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
        QDBusConnection server = bus.connect(QStringLiteral("portal"));
        FakePortal portal;
        portal.readOne = newPortal;
        portal.values = {{{appearance, "color-scheme"}, QVariant(uint(1))},
                         {{gnome, "color-scheme"}, QVariant(QStringLiteral("prefer-light"))},
                         {{gnome, "enable-animations"}, QVariant(false)},
                         {{gnome, "overlay-scrolling"}, QVariant(false)}};
        ASSERT_TRUE(server.registerVirtualObject(portalPath, &portal));
        ASSERT_TRUE(server.registerService(portalService));

        QObject owner;
        auto* desktop = Theme::followDesktop(&owner, bus.connect(QStringLiteral("app")), QString());
        auto& theme = Theme::shared();
        ASSERT_TRUE(waitFor([&] { return theme.scheme() == Scheme::dark; }));
        EXPECT_TRUE(desktop->fromPortal());
        EXPECT_TRUE(theme.reduceMotion());
        EXPECT_TRUE(ThinScrollBar::alwaysShown());

        portal.change(server, appearance, QStringLiteral("color-scheme"), QVariant(uint(2)));
        ASSERT_TRUE(waitFor([&] { return theme.scheme() == Scheme::light; })) << "flipped live";
        portal.change(server, gnome, QStringLiteral("enable-animations"), QVariant(true));
        ASSERT_TRUE(waitFor([&] { return !theme.reduceMotion(); }));

        // No desktop-wide preference: GNOME's own key decides.
        portal.values.erase({appearance, "color-scheme"});
        portal.change(server, gnome, QStringLiteral("color-scheme"), QVariant(QStringLiteral("prefer-dark")));
        ASSERT_TRUE(waitFor([&] { return theme.scheme() == Scheme::dark; }));

        // The app's own settings win over the desktop's.
        theme.setAppearance(Appearance::light);
        EXPECT_EQ(theme.scheme(), Scheme::light);
        theme.setReduceMotion(true);
        EXPECT_TRUE(theme.reduceMotion());
        ThemeReset::reset();
    }
}

// Without a portal, GNOME's settings are read with the real gsettings tool from a dconf database of
// the test's own, and a change written through dconf's service on the test's bus is followed.
TEST(DesktopAppearanceGnome, withoutAPortalDconfIsFollowed) {
    test::kitApp();
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
    if (tool.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
        GTEST_SKIP() << "gsettings or dbus-daemon missing";
    ThemeReset themeReset;
    TempDir home;
    std::filesystem::create_directories(home.path / "config");
    std::filesystem::create_directories(home.path / "run");
    std::filesystem::permissions(home.path / "run", std::filesystem::perms::owner_all);
    // The daemon, the dconf service it starts and the gsettings runs all see this home only.
    std::map<std::string, std::optional<std::string>> saved;
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "GSETTINGS_BACKEND", "DBUS_SESSION_BUS_ADDRESS"})
        saved[name] = std::getenv(name) ? std::optional<std::string>(std::getenv(name)) : std::nullopt;
    ::setenv("XDG_CONFIG_HOME", (home.path / "config").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (home.path / "run").c_str(), 1);
    ::setenv("GSETTINGS_BACKEND", "dconf", 1);
    {
        test::PrivateBus bus;
        ASSERT_FALSE(bus.address().empty());
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
        const auto set = [&](const char* key, const char* value) {
            QProcess p;
            p.start(tool, {QStringLiteral("set"), gnome, QString::fromLatin1(key), QString::fromLatin1(value)});
            return p.waitForFinished(20000) && p.exitCode() == 0;
        };
        ASSERT_TRUE(set("color-scheme", "prefer-dark"));
        ASSERT_TRUE(set("overlay-scrolling", "false"));

        QObject owner;
        auto* desktop = Theme::followDesktop(&owner, bus.connect(QStringLiteral("app")), tool);
        auto& theme = Theme::shared();
        ASSERT_TRUE(waitFor([&] { return theme.scheme() == Scheme::dark; }, 20000));
        EXPECT_FALSE(desktop->fromPortal());
        EXPECT_EQ(theme.overlayScrolling(), false);

        ASSERT_TRUE(set("color-scheme", "prefer-light"));
        ASSERT_TRUE(set("enable-animations", "false"));
        EXPECT_TRUE(waitFor([&] { return theme.scheme() == Scheme::light && theme.reduceMotion(); }, 20000));
    }
    for (const auto& [name, value] : saved) {
        if (value) ::setenv(name.c_str(), value->c_str(), 1);
        else ::unsetenv(name.c_str());
    }
}
