#pragma once
// The Qt side of the desktop notification centre: receives the service's signals and replies.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "Alerts/NotificationCenter.hpp"

namespace sweeply {

class NotificationBus : public QObject {
    Q_OBJECT
  public:
    explicit NotificationBus(QDBusConnection bus);
    ~NotificationBus() override;

    bool busConnected() const;
    const QString& owner() const { return owner_; }

    void capabilities(std::function<void(bool ok, bool actions)> done);
    void notify(const NotifyRequest&, std::function<void(bool)> done);
    NotificationCenter::Answer answer;
    std::function<void()> ownerChanged;

  public slots:
    void actionInvoked(const QDBusMessage&);
    void closed(const QDBusMessage&);

  private:
    void forget(std::uint32_t id);

    QDBusConnection bus_;
    QString owner_; // the unique name that owns the service; only its signals count
    bool actions_ = true;
    std::map<std::uint32_t, std::string> requestOf_; // ids the service returned for our requests
    std::map<std::string, std::uint32_t> idOf_;
};

} // namespace sweeply
