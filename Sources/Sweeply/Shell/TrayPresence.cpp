#include "Shell/TrayPresence.hpp"

#include <QGuiApplication>
#include <QTimer>

#include "Shell/TrayItem.hpp"

namespace sweeply {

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

} // namespace sweeply
