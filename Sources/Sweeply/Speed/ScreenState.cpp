#include "Speed/ScreenState.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>

#include <atomic>
#include <optional>

namespace sweeply {

namespace {

constexpr int callTimeoutMs = 1000;
std::atomic<int> connectionCount{0};

// A connection to the named bus, or to a bus of the given address for as long as it lives.
class Bus {
  public:
    Bus(QDBusConnection::BusType type, const std::string& address) : bus_(QString()) {
        if (address.empty()) {
            bus_ = type == QDBusConnection::SessionBus ? QDBusConnection::sessionBus()
                                                       : QDBusConnection::systemBus();
        } else {
            name_ = QStringLiteral("sweeply-screen-%1").arg(++connectionCount);
            bus_ = QDBusConnection::connectToBus(QString::fromStdString(address), name_);
        }
    }
    ~Bus() {
        if (name_.isEmpty()) return;
        bus_ = QDBusConnection(QString());
        QDBusConnection::disconnectFromBus(name_);
    }
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    // The single boolean a call answers; absent when nobody answers.
    std::optional<bool> ask(const QString& service, const QString& path, const QString& interface,
                            const QString& member, const QVariantList& args = {}) const {
        if (!bus_.isConnected()) return std::nullopt;
        auto call = QDBusMessage::createMethodCall(service, path, interface, member);
        call.setArguments(args);
        // Asking must not start a screensaver that is not running.
        call.setAutoStartService(false);
        const auto reply = bus_.call(call, QDBus::Block, callTimeoutMs);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
        QVariant value = reply.arguments().first();
        if (value.canConvert<QDBusVariant>()) value = qvariant_cast<QDBusVariant>(value).variant();
        if (value.typeId() != QMetaType::Bool) return std::nullopt;
        return value.toBool();
    }

  private:
    QDBusConnection bus_;
    QString name_;
};

} // namespace

bool screenOff(const std::string& sessionBus, const std::string& systemBus) {
    {
        const Bus session(QDBusConnection::SessionBus, sessionBus);
        // The shared screensaver name; the desktops that keep their own name answer under it.
        const auto freedesktop = session.ask(
            QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("/org/freedesktop/ScreenSaver"),
            QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("GetActive"));
        if (freedesktop.value_or(false)) return true;
        const auto gnome =
            session.ask(QStringLiteral("org.gnome.ScreenSaver"), QStringLiteral("/org/gnome/ScreenSaver"),
                        QStringLiteral("org.gnome.ScreenSaver"), QStringLiteral("GetActive"));
        if (gnome.value_or(false)) return true;
    }
    const Bus system(QDBusConnection::SystemBus, systemBus);
    // "auto" is the caller's session, or the user's graphical one when the caller runs outside any.
    const auto locked = system.ask(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1/session/auto"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
        {QStringLiteral("org.freedesktop.login1.Session"), QStringLiteral("LockedHint")});
    return locked.value_or(false);
}

} // namespace sweeply
