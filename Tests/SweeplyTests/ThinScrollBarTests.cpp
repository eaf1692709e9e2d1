#include <gtest/gtest.h>

#include <QEventLoop>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include "Kit/ThinScrollBar.hpp"
#include "KitApp.hpp"

using namespace sweeply;
using Thumb = ThinScrollBar::Thumb;

TEST(ThinScrollBarThumb, placesAtLeast28PointsInsideA4PointMargin) {
    struct Case {
        double offset, visible, content;
        std::optional<Thumb> thumb;
    };
    const Case cases[] = {
        {0, 200, 200.5, std::nullopt},     // fits within half a point
        {0, 200, 200, std::nullopt},
        {0, 8, 1000, std::nullopt},        // no track left
        {0, 200, 10000, Thumb{4, 28}},     // never shorter than 28
        {9800, 200, 10000, Thumb{168, 28}},
        {0, 400, 800, Thumb{4, 196}},
        {200, 400, 800, Thumb{102, 196}},
        {-50, 400, 800, Thumb{4, 196}},    // overscroll keeps the ends
        {900, 400, 800, Thumb{200, 196}},
        {500, 20, 1000, Thumb{4, 12}},     // a track shorter than 28 is the limit
    };
    for (const auto& c : cases) {
        const auto t = ThinScrollBar::thumb(c.offset, c.visible, c.content);
        ASSERT_EQ(t.has_value(), c.thumb.has_value()) << c.offset << " " << c.visible << " " << c.content;
        if (t) {
            EXPECT_NEAR(t->y, c.thumb->y, 1e-9) << c.offset << " " << c.visible << " " << c.content;
            EXPECT_NEAR(t->length, c.thumb->length, 1e-9) << c.offset << " " << c.visible << " " << c.content;
        }
    }
    EXPECT_TRUE(ThinScrollBar::thumb(0, 200, 200.6).has_value());
}

TEST(ThinScrollBarDrag, mapsThumbTravelOntoContentFromWhereTheDragBegan) {
    struct Case {
        double start, dy, visible, content, target;
    };
    // 400 over 800: thumb 196, free travel 196, scroll range 400.
    const Case cases[] = {
        {0, 98, 400, 800, 200},     // half the free travel scrolls half the range
        {100, 49, 400, 800, 200},   // relative to the start of this drag
        {0, 1000, 400, 800, 400},   // past the track: exactly the end
        {100, -500, 400, 800, 0},
        {100, 0, 400, 800, 100},
        {100, 50, 400, 400, 0},     // content fits
        {100, 50, 8, 1000, 0},      // no track
        {50, 30, 20, 1000, 50},     // thumb fills the track: nothing moves
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(ThinScrollBar::dragTarget(c.start, c.dy, c.visible, c.content), c.target)
            << c.start << " " << c.dy << " " << c.visible << " " << c.content;
}

namespace {
struct Area {
    QScrollArea area;
    QWidget content;
    explicit Area(int contentHeight) {
        area.resize(300, 200);
        content.setFixedSize(280, contentHeight);
        area.setWidget(&content);
    }
    ~Area() { area.takeWidget(); }
};

void spin(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}
} // namespace

TEST(ThinScrollBarWidget, showsWhileScrollingAndFadesASecondAfter) {
    test::kitApp();
    Area a(2000);
    auto* bar = ThinScrollBar::apply(&a.area, false);
    a.area.show();
    EXPECT_EQ(a.area.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(a.area.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_TRUE(bar->scrolling()); // first second on screen
    EXPECT_FALSE(bar->isHidden());
    spin(1150);
    EXPECT_FALSE(bar->scrolling());
    EXPECT_EQ(bar->targetOpacity(), 0);

    a.area.verticalScrollBar()->setValue(300);
    EXPECT_TRUE(bar->scrolling());
    EXPECT_EQ(bar->targetOpacity(), 0.35);
    spin(600);
    a.area.verticalScrollBar()->setValue(310); // keeps it visible
    spin(600);
    EXPECT_TRUE(bar->scrolling());
    spin(600);
    EXPECT_FALSE(bar->scrolling());
}

TEST(ThinScrollBarWidget, permanentScrollBarsKeepTheThumbAndAMargin) {
    test::kitApp();
    Area a(2000);
    auto* bar = ThinScrollBar::apply(&a.area, true);
    a.area.show();
    EXPECT_EQ(a.area.viewport()->width(), 300 - 2 * a.area.frameWidth() - 10);
    spin(1150);
    EXPECT_EQ(bar->targetOpacity(), 0.35);

    Area fits(100);
    auto* none = ThinScrollBar::apply(&fits.area, false);
    fits.area.show();
    EXPECT_TRUE(none->isHidden());
}
