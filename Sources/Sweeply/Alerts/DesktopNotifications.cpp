#include "Alerts/DesktopNotifications.hpp"

#include <QDBusConnectionInterface>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QStringList>
#include <QVariantMap>

#include "Alerts/NotificationBus.hpp"

namespace sweeply {

namespace {

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");
const QString iface = QStringLiteral("org.freedesktop.Notifications");
constexpr int callTimeoutMs = 5000; // a hung service must not hold an alert for the default 25 s

class DesktopCenter final : public NotificationCenter {
  public:
    explicit DesktopCenter(std::unique_ptr<NotificationBus> bus) : bus_(std::move(bus)) {}
    void requestAuthorization(std::function<void()> done) override { done(); } // nothing to ask
    void settings(std::function<void(NotifySettings)> done) override {
        // Answering is what being allowed means here; a service that went away leaves the alert to the window.
        bus_->capabilities([done = std::move(done)](bool ok, bool actions) {
            done({ok ? NotifyAuth::authorized : NotifyAuth::notDetermined, actions, ok});
        });
    }
    void add(const NotifyRequest& r, std::function<void(bool)> done) override { bus_->notify(r, std::move(done)); }
    void setAnswerHandler(Answer a) override { bus_->answer = std::move(a); }
    void setStatusHandler(std::function<void()> f) override { bus_->ownerChanged = std::move(f); }

  private:
    std::unique_ptr<NotificationBus> bus_;
};

template <class F> void whenDone(QObject* parent, const QDBusPendingCall& call, F&& f) {
    auto* watcher = new QDBusPendingCallWatcher(call, parent);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, parent,
                     [f = std::forward<F>(f)](QDBusPendingCallWatcher* w) {
                         w->deleteLater();
                         f(*w);
                     });
}

} // namespace

std::string notificationText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else out += c;
    }
    return out;
}

NotificationBus::NotificationBus(QDBusConnection bus) : bus_(std::move(bus)) {
    if (!bus_.isConnected()) return;
    if (auto* names = bus_.interface()) {
        const auto reply = names->serviceOwner(service);
        if (reply.isValid()) owner_ = reply.value();
    }
    auto* watcher = new QDBusServiceWatcher(service, bus_, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& now) {
                // A new server knows none of our ids.
                owner_ = now;
                requestOf_.clear();
                idOf_.clear();
                if (ownerChanged) ownerChanged();
            });
    // Any sender is let through here and checked against the owner in the slot, so the check is ours.
    bus_.connect(QString(), path, iface, QStringLiteral("ActionInvoked"), this, SLOT(actionInvoked(QDBusMessage)));
    bus_.connect(QString(), path, iface, QStringLiteral("NotificationClosed"), this, SLOT(closed(QDBusMessage)));
}

NotificationBus::~NotificationBus() {
    if (!bus_.isConnected()) return;
    bus_.disconnect(QString(), path, iface, QStringLiteral("ActionInvoked"), this, SLOT(actionInvoked(QDBusMessage)));
    bus_.disconnect(QString(), path, iface, QStringLiteral("NotificationClosed"), this, SLOT(closed(QDBusMessage)));
}

bool NotificationBus::busConnected() const { return bus_.isConnected(); }

void NotificationBus::capabilities(std::function<void(bool, bool)> done) {
    const auto call = QDBusMessage::createMethodCall(service, path, iface, QStringLiteral("GetCapabilities"));
    whenDone(this, bus_.asyncCall(call, callTimeoutMs), [this, done = std::move(done)](QDBusPendingCallWatcher& w) {
        const QDBusPendingReply<QStringList> reply = w;
        if (reply.isError()) return done(false, false);
        actions_ = reply.value().contains(QStringLiteral("actions"));
        done(true, actions_);
    });
}

void NotificationBus::notify(const NotifyRequest& r, std::function<void(bool)> done) {
    QStringList actions;
    if (actions_) {
        // "default" is a click on the notification itself.
        actions << QStringLiteral("default") << QString();
        for (const auto& a : r.actions) actions << QString::fromStdString(a.id) << QString::fromStdString(a.title);
    }
    const auto old = idOf_.find(r.id);
    const std::uint32_t replaces = old == idOf_.end() ? 0 : old->second;
    auto call = QDBusMessage::createMethodCall(service, path, iface, QStringLiteral("Notify"));
    call << QStringLiteral("Sweeply") << replaces << QString() << QString::fromStdString(notificationText(r.title))
         << QString::fromStdString(notificationText(r.body.value_or(""))) << actions << QVariantMap() << -1;
    whenDone(this, bus_.asyncCall(call, callTimeoutMs),
             [this, request = r.id, replaces, done = std::move(done)](QDBusPendingCallWatcher& w) {
                 const QDBusPendingReply<std::uint32_t> reply = w;
                 if (reply.isError()) return done(false);
                 const std::uint32_t id = reply.value();
                 // A server that did not replace the old one gets it closed, so one notification per request id stays.
                 if (replaces && id != replaces) {
                     auto close = QDBusMessage::createMethodCall(service, path, iface, QStringLiteral("CloseNotification"));
                     close << replaces;
                     bus_.asyncCall(close, callTimeoutMs);
                     forget(replaces);
                 }
                 if (const auto prev = idOf_.find(request); prev != idOf_.end() && prev->second != id) forget(prev->second);
                 requestOf_[id] = request;
                 idOf_[request] = id;
                 done(true);
             });
}

void NotificationBus::forget(std::uint32_t id) {
    const auto it = requestOf_.find(id);
    if (it == requestOf_.end()) return;
    if (const auto back = idOf_.find(it->second); back != idOf_.end() && back->second == id) idOf_.erase(back);
    requestOf_.erase(it);
}

void NotificationBus::actionInvoked(const QDBusMessage& m) {
    // Only the service's owner speaks for our notifications, and only for ids it gave us.
    if (owner_.isEmpty() || m.service() != owner_) return;
    const auto args = m.arguments();
    if (args.size() != 2 || args[0].metaType().id() != QMetaType::UInt || args[1].metaType().id() != QMetaType::QString)
        return;
    const auto it = requestOf_.find(args[0].toUInt());
    if (it == requestOf_.end() || !answer) return;
    const std::string request = it->second;
    answer(request, args[1].toString().toStdString());
}

void NotificationBus::closed(const QDBusMessage& m) {
    if (owner_.isEmpty() || m.service() != owner_) return;
    const auto args = m.arguments();
    if (args.empty() || args[0].metaType().id() != QMetaType::UInt) return;
    forget(args[0].toUInt());
}

std::shared_ptr<NotificationCenter> desktopNotifications() {
    // A service that starts later, or that the bus starts on the first call, is used too: calls go to
    // the well-known name with auto-start, and the owner is followed as it changes.
    auto bus = std::make_unique<NotificationBus>(QDBusConnection::sessionBus());
    if (!bus->busConnected()) return nullptr;
    return std::make_shared<DesktopCenter>(std::move(bus));
}

} // namespace sweeply
