#include "Base/Calendar.hpp"

#include <QDateTime>
#include <QTimeZone>

namespace sweeply {

struct Calendar::Impl {
    QTimeZone zone;
};

Calendar::Calendar(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}

Calendar Calendar::system() {
    return Calendar(std::make_shared<Impl>(Impl{QTimeZone::systemTimeZone()}));
}

Calendar Calendar::zone(std::string_view id) {
    QTimeZone z(QByteArray(id.data(), qsizetype(id.size())));
    if (!z.isValid()) z = QTimeZone::utc();
    return Calendar(std::make_shared<Impl>(Impl{z}));
}

std::string Calendar::zoneID() const {
    return impl_->zone.id().toStdString();
}

namespace {

qint64 msOf(Date d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d.time_since_epoch()).count();
}

// Milliseconds of the wall-clock reading taken as if it were UTC.
qint64 wallMs(const LocalTime& t) {
    const QDate day = QDate(t.year, 1, 1).addMonths(t.month - 1).addDays(t.day - 1);
    const QDateTime utc(day, QTime(0, 0), Qt::UTC);
    return utc.toMSecsSinceEpoch() + ((qint64(t.hour) * 60 + t.minute) * 60 + t.second) * 1000;
}

} // namespace

LocalTime Calendar::local(Date d) const {
    const auto ms = msOf(d);
    const auto dt = QDateTime::fromMSecsSinceEpoch(ms, impl_->zone);
    const QDate day = dt.date();
    const QTime time = dt.time();
    return LocalTime{day.year(),
                     day.month(),
                     day.day(),
                     time.hour(),
                     time.minute(),
                     time.second(),
                     day.dayOfWeek() % 7 + 1}; // Qt: Monday 1 … Sunday 7
}

Date Calendar::date(const LocalTime& t) const {
    // Normalise overflowing fields (day 32, hour 25) through the wall-clock arithmetic.
    const qint64 wall = wallMs(t);
    const auto offsetAt = [&](qint64 utcMs) {
        return qint64(impl_->zone.offsetFromUtc(QDateTime::fromMSecsSinceEpoch(utcMs, Qt::UTC))) * 1000;
    };
    const qint64 before = offsetAt(wall - 86'400'000);
    const qint64 after = offsetAt(wall + 86'400'000);
    std::optional<qint64> best;
    for (qint64 off : {before, after}) {
        const qint64 cand = wall - off;
        if (cand + offsetAt(cand) == wall && (!best || cand < *best)) best = cand;
    }
    const qint64 ms = best ? *best : wall - before; // in a gap: keep the offset from before it
    return Date{std::chrono::milliseconds(ms)};
}

Date Calendar::startOfDay(Date d) const {
    auto t = local(d);
    t.hour = t.minute = t.second = 0;
    return date(t);
}

Date Calendar::addingDays(Date d, int days) const {
    auto t = local(d);
    t.day += days;
    const auto fraction = d - std::chrono::floor<std::chrono::seconds>(d);
    return date(t) + fraction;
}

} // namespace sweeply
