#include "Shell/TrayPresence.hpp"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <QTimer>

#include "Kit/BusSignal.hpp"
#include "Shell/TrayItem.hpp"
#include "TrayHost.hpp"

namespace sweeply {

namespace {
const QString watcherName = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString watcherPath = QStringLiteral("/StatusNotifierWatcher");

// A watcher shows items only once a host (the panel's tray) registered with it. Qt looks at this once, when
// the first icon is made, and keeps the answer: an icon made while a new watcher waits for its host would
// never be a StatusNotifierItem.
bool watcherHasHost(const QDBusConnection& bus) {
    auto call = QDBusMessage::createMethodCall(
        watcherName, watcherPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    call << watcherName << QStringLiteral("IsStatusNotifierHostRegistered");
    const QDBusMessage reply = bus.call(call, QDBus::Block, 2000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
    return reply.arguments().front().value<QDBusVariant>().variant().toBool();
}
} // namespace

TrayPresence::TrayPresence(TrayItem& tray, std::function<bool()> available, int intervalMs, QObject* parent)
    : QObject(parent), tray_(tray), available_(std::move(available)), timer_(new QTimer(this)),
      intervalMs_(intervalMs) {
    timer_->setInterval(intervalMs);
    QObject::connect(timer_, &QTimer::timeout, this, [this] {
        // The display is watched from the first look on, not during start-up: what came before is
        // seen by this look.
        if (displayWanted_ && !displayFollowed_ && !display_) watchDisplay();
        check();
        followed();
    });
    check();
    if (!shown_) timer_->start();
}

TrayPresence::~TrayPresence() {
    delete displayNews_; // before the connection whose descriptor it watches closes
}

void TrayPresence::check() {
    if (shown_ || !available_ || !available_()) {
        QGuiApplication::setQuitOnLastWindowClosed(!shown_);
        return;
    }
    tray_.show();
    shown_ = true;
    timer_->stop();
    unwatchDisplay();
    QGuiApplication::setQuitOnLastWindowClosed(false); // the tray item stays as the way back
}

void TrayPresence::followed() {
    // Without a tray each look is a bus call and a display request. Once the bus and the display report
    // new hosts by themselves, the look is a safety net.
    if (!shown_ && busFollowed_ && displayFollowed_ && timer_->interval() != followedIntervalMs)
        timer_->setInterval(followedIntervalMs);
}

void TrayPresence::followDisplay() {
    displayWanted_ = true;
}

void TrayPresence::watchDisplay() {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        displayFollowed_ = true; // no X11 tray is asked for
        return;
    }
    display_ = XembedTrayWatch::open();
    if (!display_) {
        displayWanted_ = false; // no display to watch: looking every few seconds stays the way
        return;
    }
    displayNews_ = new QSocketNotifier(display_->descriptor(), QSocketNotifier::Read, this);
    QObject::connect(displayNews_, &QSocketNotifier::activated, this, [this] {
        switch (display_->news()) {
        case XembedTrayWatch::News::none:
            return;
        case XembedTrayWatch::News::trayStarted:
            check();
            return;
        case XembedTrayWatch::News::lost:
            // Back to looking every few seconds.
            unwatchDisplay();
            displayWanted_ = displayFollowed_ = false;
            if (!shown_) timer_->setInterval(intervalMs_);
            return;
        }
    });
    displayFollowed_ = true;
}

void TrayPresence::unwatchDisplay() {
    if (displayNews_) {
        displayNews_->setEnabled(false);
        displayNews_->deleteLater();
        displayNews_ = nullptr;
    }
    display_.reset();
}

void TrayPresence::hostChanged() {
    if (shown_)
        tray_.renew();
    else
        check();
}

void TrayPresence::followWatcher() {
    auto bus = QDBusConnection::sessionBus();
    auto* watcher =
        new QDBusServiceWatcher(watcherName, bus, QDBusServiceWatcher::WatchForRegistration, this);
    QObject::connect(watcher, &QDBusServiceWatcher::serviceRegistered, this, [this] { hostChanged(); });
    // A new watcher often gets its host a moment after its name: the icon waits for the host.
    auto* registered =
        new BusSignal(bus, QString(), watcherPath, watcherName,
                      QStringLiteral("StatusNotifierHostRegistered"), [this](const QDBusMessage&) {
                          if (!shown_) check();
                      });
    registered->setParent(this);
    busFollowed_ = true;
}

bool TrayPresence::hostPresent() {
    // Asking Qt whether a tray is there would fix its choice of tray kind for good, before a watcher
    // that comes later could be used; the bus and the X selection are asked instead.
    const auto bus = QDBusConnection::sessionBus();
    if (bus.isConnected() && bus.interface() && bus.interface()->isServiceRegistered(watcherName).value() &&
        watcherHasHost(bus))
        return true;
    return QGuiApplication::platformName() == QLatin1String("xcb") && xembedTrayPresent();
}

} // namespace sweeply
