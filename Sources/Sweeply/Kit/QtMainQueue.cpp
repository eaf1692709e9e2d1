#include "Kit/QtMainQueue.hpp"

#include <QCoreApplication>
#include <QMetaObject>

namespace sweeply {

void QtMainQueue::post(std::function<void()> work) {
    auto* app = QCoreApplication::instance();
    if (!app) return; // shutting down: nothing is left to receive it
    QMetaObject::invokeMethod(
        app, [work = std::move(work)] { work(); }, Qt::QueuedConnection);
}

} // namespace sweeply
