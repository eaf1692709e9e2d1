#pragma once
// A D-Bus signal delivered to a function: QDBusConnection delivers signals only to slots named at run time,
// and a lambda has no name.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <functional>
#include <utility>

namespace sweeply {

class BusSignal : public QObject {
    Q_OBJECT
  public:
    using Handler = std::function<void(const QDBusMessage&)>;
    // Follows `member` of `interface` at `path`, sent by `service` (empty: by anyone), until destroyed.
    BusSignal(QDBusConnection bus, const QString& service, const QString& path, const QString& interface,
              const QString& member, Handler handler)
        : bus_(std::move(bus)), service_(service), path_(path), interface_(interface), member_(member),
          handler_(std::move(handler)) {
        connected_ = bus_.connect(service_, path_, interface_, member_, this, SLOT(received(QDBusMessage)));
    }
    ~BusSignal() override {
        if (connected_) bus_.disconnect(service_, path_, interface_, member_, this, SLOT(received(QDBusMessage)));
    }
    BusSignal(const BusSignal&) = delete;
    BusSignal& operator=(const BusSignal&) = delete;

    bool connected() const { return connected_; }

  public slots:
    void received(const QDBusMessage& message) { handler_(message); }

  private:
    QDBusConnection bus_;
    QString service_, path_, interface_, member_;
    Handler handler_;
    bool connected_ = false;
};

} // namespace sweeply
