#include "Speed/NetworkManagerBus.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QTimer>

#include <atomic>

namespace sweeply {

namespace {

const QString service = QStringLiteral("org.freedesktop.NetworkManager");
const QString rootPath = QStringLiteral("/org/freedesktop/NetworkManager");
const QString rootInterface = QStringLiteral("org.freedesktop.NetworkManager");
const QString deviceInterface = QStringLiteral("org.freedesktop.NetworkManager.Device");
const QString wirelessInterface = QStringLiteral("org.freedesktop.NetworkManager.Device.Wireless");
const QString accessPointInterface = QStringLiteral("org.freedesktop.NetworkManager.AccessPoint");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

// A daemon that hangs must not hold a reader for the library's default 25 s.
constexpr int callTimeoutMs = 2000;

// NetworkManager's enumerations, as far as they are read here.
constexpr uint stateUnknown = 0, stateConnectedGlobal = 70;
constexpr uint connectivityUnknown = 0, connectivityFull = 4;
constexpr uint meteredYes = 1, meteredGuessYes = 3;
constexpr uint deviceTypeWifi = 2;

std::optional<QVariant> property(const QDBusConnection& bus, const QString& path, const QString& interface,
                                 const QString& name) {
    auto call = QDBusMessage::createMethodCall(service, path, propertiesInterface, QStringLiteral("Get"));
    call.setArguments({interface, name});
    const auto reply = bus.call(call, QDBus::Block, callTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
    return qvariant_cast<QDBusVariant>(reply.arguments().first()).variant();
}

std::optional<uint> uintProperty(const QDBusConnection& bus, const QString& path, const QString& interface,
                                 const QString& name) {
    auto v = property(bus, path, interface, name);
    if (!v) return std::nullopt;
    bool ok = false;
    const uint n = v->toUInt(&ok);
    return ok ? std::optional<uint>(n) : std::nullopt;
}

std::optional<QString> pathProperty(const QDBusConnection& bus, const QString& path, const QString& interface,
                                    const QString& name) {
    auto v = property(bus, path, interface, name);
    if (!v || !v->canConvert<QDBusObjectPath>()) return std::nullopt;
    return qvariant_cast<QDBusObjectPath>(*v).path();
}

std::atomic<int> connectionCount{0};

} // namespace

struct NetworkManagerBus::Impl {
    QDBusConnection bus{QString()};
    QString connectionName; // set for a private bus, which is ours to close
    std::unique_ptr<QTimer> pulse;
    std::unique_ptr<QDBusServiceWatcher> watcher;
    std::function<void()> changed;

    void unwatch() {
        if (!pulse) return;
        for (const auto& [interface, signal] :
             {std::pair{propertiesInterface, QStringLiteral("PropertiesChanged")},
              std::pair{rootInterface, QStringLiteral("PropertiesChanged")},
              std::pair{rootInterface, QStringLiteral("StateChanged")}})
            bus.disconnect(service, rootPath, interface, signal, pulse.get(), SLOT(start()));
        watcher.reset();
        pulse.reset();
    }
};

NetworkManagerBus::NetworkManagerBus(std::string address) : impl_(std::make_unique<Impl>()) {
    if (address.empty()) {
        impl_->bus = QDBusConnection::systemBus();
    } else {
        impl_->connectionName = QStringLiteral("sweeply-nm-%1").arg(++connectionCount);
        impl_->bus = QDBusConnection::connectToBus(QString::fromStdString(address), impl_->connectionName);
    }
}

NetworkManagerBus::~NetworkManagerBus() {
    impl_->unwatch();
    if (!impl_->connectionName.isEmpty()) {
        impl_->bus = QDBusConnection(QString());
        QDBusConnection::disconnectFromBus(impl_->connectionName);
    }
}

std::optional<NetPath> NetworkManagerBus::path() const {
    const auto& bus = impl_->bus;
    if (!bus.isConnected()) return std::nullopt;
    const auto state = uintProperty(bus, rootPath, rootInterface, QStringLiteral("State"));
    if (!state) return std::nullopt;
    const auto connectivity = uintProperty(bus, rootPath, rootInterface, QStringLiteral("Connectivity"))
                                  .value_or(connectivityUnknown);
    const auto metered = uintProperty(bus, rootPath, rootInterface, QStringLiteral("Metered")).value_or(0);
    NetPath out;
    // A finished connectivity check is the better witness; without one (checks switched off) the
    // global state says whether a default route is up.
    if (connectivity != connectivityUnknown)
        out.online = connectivity == connectivityFull;
    else if (*state != stateUnknown)
        out.online = *state == stateConnectedGlobal;
    else
        return std::nullopt;
    // NetworkManager guesses "metered" for a phone's shared connection; a plain "yes" is the user's
    // own mark on the connection, which is the desktop's metered connection.
    out.expensive = metered == meteredGuessYes;
    out.constrained = metered == meteredYes;
    return out;
}

std::optional<WifiLink> NetworkManagerBus::wifiLink(const std::string& interface) const {
    const auto& bus = impl_->bus;
    if (!bus.isConnected() || interface.empty()) return std::nullopt;
    auto call = QDBusMessage::createMethodCall(service, rootPath, rootInterface,
                                               QStringLiteral("GetDeviceByIpIface"));
    call.setArguments({QString::fromStdString(interface)});
    const auto reply = bus.call(call, QDBus::Block, callTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
    const QString device = qvariant_cast<QDBusObjectPath>(reply.arguments().first()).path();
    if (device.isEmpty()) return std::nullopt;
    if (uintProperty(bus, device, deviceInterface, QStringLiteral("DeviceType")) != deviceTypeWifi)
        return std::nullopt;
    const auto ap = pathProperty(bus, device, wirelessInterface, QStringLiteral("ActiveAccessPoint"));
    if (!ap || ap->isEmpty() || *ap == QStringLiteral("/")) return std::nullopt;
    const auto ssid = property(bus, *ap, accessPointInterface, QStringLiteral("Ssid"));
    if (!ssid) return std::nullopt;
    WifiLink link;
    const QByteArray bytes = ssid->toByteArray();
    link.name.assign(bytes.constData(), std::size_t(bytes.size()));
    // Reported in kbit/s; 0 means the driver does not say.
    if (auto kbits = uintProperty(bus, device, wirelessInterface, QStringLiteral("Bitrate"));
        kbits && *kbits > 0)
        link.rateMbps = *kbits / 1000.0;
    return link;
}

void NetworkManagerBus::watch(std::function<void()> changed) {
    impl_->unwatch();
    impl_->changed = std::move(changed);
    if (!impl_->changed || !impl_->bus.isConnected()) return;
    // Signals come in bursts while a link comes up; one short pulse folds them into one call. The bus
    // connects a signal to a slot that takes fewer arguments, so the timer's start() needs no adapter.
    impl_->pulse = std::make_unique<QTimer>();
    impl_->pulse->setSingleShot(true);
    impl_->pulse->setInterval(100);
    QObject::connect(impl_->pulse.get(), &QTimer::timeout, [impl = impl_.get()] {
        if (impl->changed) impl->changed();
    });
    // Newer daemons announce through the standard properties interface, older ones through their own.
    for (const auto& [interface, signal] :
         {std::pair{propertiesInterface, QStringLiteral("PropertiesChanged")},
          std::pair{rootInterface, QStringLiteral("PropertiesChanged")},
          std::pair{rootInterface, QStringLiteral("StateChanged")}})
        impl_->bus.connect(service, rootPath, interface, signal, impl_->pulse.get(), SLOT(start()));
    impl_->watcher =
        std::make_unique<QDBusServiceWatcher>(service, impl_->bus, QDBusServiceWatcher::WatchForOwnerChange);
    QObject::connect(impl_->watcher.get(), &QDBusServiceWatcher::serviceOwnerChanged, impl_->pulse.get(),
                     qOverload<>(&QTimer::start));
}

std::optional<WifiLink> wifiLink(const std::string& interface) {
    return NetworkManagerBus().wifiLink(interface);
}

} // namespace sweeply
