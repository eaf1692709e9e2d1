#pragma once
#include <QSettings>
#include <QTemporaryDir>

namespace sweeply::test {
// ctest runs each test in its own process, side by side; without this they would all read and
// write one settings file and undo each other's stored choices mid-test.
inline void ownSettings() {
    static QTemporaryDir dir;
    static const bool done = [] {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.path());
        return true;
    }();
    (void)done;
}
} // namespace sweeply::test
