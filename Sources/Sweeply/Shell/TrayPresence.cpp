#include "Shell/TrayPresence.hpp"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>
#include <QGuiApplication>
#include <QTimer>

#include "Shell/TrayItem.hpp"
#include "TrayHost.hpp"

namespace sweeply {

namespace {
const QString watcherName = QStringLiteral("org.kde.StatusNotifierWatcher");
}

TrayPresence::TrayPresence(TrayItem& tray, std::function<bool()> available, int intervalMs, QObject* parent)
    : QObject(parent), tray_(tray), available_(std::move(available)), timer_(new QTimer(this)) {
    timer_->setInterval(intervalMs);
    QObject::connect(timer_, &QTimer::timeout, this, [this] { check(); });
    check();
    if (!shown_) timer_->start();
}

void TrayPresence::check() {
    if (shown_ || !available_ || !available_()) {
        QGuiApplication::setQuitOnLastWindowClosed(!shown_);
        return;
    }
    tray_.show();
    shown_ = true;
    timer_->stop();
    QGuiApplication::setQuitOnLastWindowClosed(false); // the tray item stays as the way back
}

void TrayPresence::hostChanged() {
    if (shown_)
        tray_.renew();
    else
        check();
}

void TrayPresence::followWatcher() {
    auto* watcher = new QDBusServiceWatcher(watcherName, QDBusConnection::sessionBus(),
                                            QDBusServiceWatcher::WatchForRegistration, this);
    QObject::connect(watcher, &QDBusServiceWatcher::serviceRegistered, this, [this] { hostChanged(); });
}

bool TrayPresence::hostPresent() {
    // Asking Qt whether a tray is there would fix its choice of tray kind for good, before a watcher
    // that comes later could be used; the bus and the X selection are asked instead.
    const auto bus = QDBusConnection::sessionBus();
    if (bus.isConnected() && bus.interface() && bus.interface()->isServiceRegistered(watcherName).value()) return true;
    return QGuiApplication::platformName() == QLatin1String("xcb") && xembedTrayPresent();
}

} // namespace sweeply
