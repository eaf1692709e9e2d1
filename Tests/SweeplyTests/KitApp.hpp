#pragma once
// The one QApplication of the widget tests, with the kit's style installed.
#include <QApplication>

#include "Kit/Theme.hpp"
#include "Shared/TestSettings.hpp"

namespace sweeply::test {
inline QApplication& kitApp() {
    ownSettings();
    static int argc = 1;
    static char name[] = "SweeplyTests";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
    auto& app = *static_cast<QApplication*>(QApplication::instance());
    Theme::install(app);
    return app;
}
} // namespace sweeply::test
