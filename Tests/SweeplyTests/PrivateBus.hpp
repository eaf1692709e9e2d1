#pragma once
// A D-Bus daemon of the test's own, so that bus clients are tried against fake services and never
// against this machine's buses.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDeadlineTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <chrono>
#include <functional>
#include <future>
#include <string>

namespace sweeply::test {

class PrivateBus {
  public:
    // `listen`: a D-Bus address to listen on (a socket path that other namespaces reach); the daemon's
    // own choice when empty.
    explicit PrivateBus(const QString& listen = {}) {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty()) return;
        QStringList args{QStringLiteral("--session"), QStringLiteral("--nofork"),
                         QStringLiteral("--print-address")};
        if (!listen.isEmpty()) args << QStringLiteral("--address=") + listen;
        process_.start(daemon, args);
        if (!process_.waitForStarted(5000)) return;
        QDeadlineTimer deadline(10000);
        while (!process_.canReadLine() && !deadline.hasExpired()) process_.waitForReadyRead(100);
        address_ = process_.readLine().trimmed().toStdString();
    }
    ~PrivateBus() {
        for (const auto& name : names_) QDBusConnection::disconnectFromBus(name);
        process_.terminate();
        if (!process_.waitForFinished(5000)) process_.kill();
        process_.waitForFinished(5000);
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // Empty when no daemon could be started.
    const std::string& address() const { return address_; }
    // A further connection to the bus, for a fake service.
    QDBusConnection connect(const QString& name) {
        names_.push_back(name);
        return QDBusConnection::connectToBus(QString::fromStdString(address_), name);
    }

  private:
    QProcess process_;
    std::string address_;
    QStringList names_;
};

// Runs a blocking bus client on another thread while this one serves the fake services; bounded, so
// a hung call fails the test instead of stalling it.
template <class F> auto offMain(F work) {
    auto result = std::async(std::launch::async, std::move(work));
    QDeadlineTimer deadline(20000);
    while (result.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready &&
           !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return result.get();
}

// Lets the event loop run until `ready` holds or the time is up.
inline bool waitUntil(const std::function<bool()>& ready, int ms = 5000) {
    QDeadlineTimer deadline(ms);
    while (!ready()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

} // namespace sweeply::test
