#include "Kit/TimeOfDay.hpp"

#include <QDate>
#include <QDateTime>
#include <QRegularExpression>
#include <QString>
#include <QTime>
#include <chrono>

namespace sweeply {

QLocale appLocale() {
    const QLocale system = QLocale::system();
    return system.language() == QLocale::C ? QLocale(QLocale::English, QLocale::UnitedStates) : system;
}

std::string shortTimeOfDay(int hour, int minute, const QLocale& locale) {
    // Read to the minute everywhere; a locale whose short form carries seconds loses them.
    QString format = locale.timeFormat(QLocale::ShortFormat);
    static const QRegularExpression seconds(QStringLiteral("[:.]s{1,2}"));
    format.remove(seconds);
    return locale.toString(QTime(hour, minute), format).toStdString();
}

std::string shortDateTime(Date d) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d.time_since_epoch()).count();
    const QDateTime dt = QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime);
    const QLocale locale = appLocale();
    const bool monthFirst = locale.dateFormat(QLocale::ShortFormat).trimmed().startsWith(QLatin1Char('M'));
    const QString date =
        locale.toString(dt.date(), monthFirst ? QStringLiteral("MMM d, yyyy") : QStringLiteral("d MMM yyyy"));
    return date.toStdString() + ", " + shortTimeOfDay(dt.time().hour(), dt.time().minute(), locale);
}

} // namespace sweeply
