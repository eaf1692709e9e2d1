#include "Kit/Timers.hpp"

#include <QCoreApplication>
#include <QTimer>
#include <cmath>

namespace sweeply {

namespace {
int milliseconds(double seconds) {
    return static_cast<int>(std::lround(seconds * 1000));
}
} // namespace

void QtTimerSource::every(double seconds, std::function<void()> job) {
    // Parented to the application: the jobs live as long as the process.
    auto* timer = new QTimer(QCoreApplication::instance());
    timer->setTimerType(Qt::CoarseTimer);
    QObject::connect(timer, &QTimer::timeout, timer, [job = std::move(job)] { job(); });
    timer->start(milliseconds(seconds));
}

void QtTimerSource::after(double seconds, std::function<void()> job) {
    QTimer::singleShot(milliseconds(seconds), QCoreApplication::instance(),
                       [job = std::move(job)] { job(); });
}

} // namespace sweeply
