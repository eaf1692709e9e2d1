#include "Kit/TimeOfDay.hpp"

#include <QRegularExpression>
#include <QString>
#include <QTime>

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

} // namespace sweeply
