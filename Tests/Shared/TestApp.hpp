#pragma once
#include <QApplication>

#include "TestSettings.hpp"

// The one QApplication of a test program, made on first use (or the one that already exists).
inline QApplication& app() {
    sweeply::test::ownSettings();
    static int argc = 1;
    static char name[] = "SweeplyTests";
    static char* argv[] = {name, nullptr};
    static QApplication* instance = QApplication::instance() ? nullptr : new QApplication(argc, argv);
    return instance ? *instance : *static_cast<QApplication*>(QApplication::instance());
}
