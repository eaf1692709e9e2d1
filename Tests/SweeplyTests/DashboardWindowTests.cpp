#include <gtest/gtest.h>

#include <QApplication>

#include "Shell/DashboardWindow.hpp"
#include "Shell/DockPresence.hpp"
#include "Shell/TrayItem.hpp"

using namespace sweeply;

namespace {
QApplication& app() {
    static int argc = 1;
    static char name[] = "SweeplyTests";
    static char* argv[] = {name, nullptr};
    static QApplication* instance = QApplication::instance() ? nullptr : new QApplication(argc, argv);
    return instance ? *instance : *static_cast<QApplication*>(QApplication::instance());
}
} // namespace

TEST(DashboardWindowTest, opensOnRequestAtItsSizesAndCountsPresence) {
    app();
    int asked = 0;
    DashboardWindow w([&] {
        ++asked;
        return QStringLiteral("<b>not markup</b>");
    });
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(w.windowTitle(), "Sweeply");
    EXPECT_EQ(w.minimumSize(), QSize(900, 600));
    const int before = DockPresence::open;
    w.present();
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(w.size(), QSize(1180, 820));
    EXPECT_EQ(DockPresence::open, before + 1);
    w.resize(100, 100);
    EXPECT_EQ(w.size(), QSize(900, 600)); // never smaller than its minimum
    w.hide();
    EXPECT_EQ(DockPresence::open, before);
    EXPECT_GE(asked, 2);
}

TEST(TrayItemTest, followsGlyphState) {
    app();
    TrayItem tray([] {}, [] {});
    tray.setState(GlyphState::paused);
    EXPECT_EQ(tray.state(), GlyphState::paused);
}
