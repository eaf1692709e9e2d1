#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <cmath>

#include "KitApp.hpp"
#include "Shell/Brand.hpp"

using namespace sweeply;

namespace {
// Drawn at 10× so that a point is ten pixels; returns the alpha at a point of the 18 × 18 glyph.
struct Glyph {
    QImage img;
    explicit Glyph(GlyphState s, QColor ink = Qt::black) : img(menuGlyphImage(s, ink, 10)) {}
    int alpha(double x, double y) const { return qAlpha(img.pixel(int(x * 10), int(y * 10))); }
    QColor color(double x, double y) const { return QColor::fromRgba(img.pixel(int(x * 10), int(y * 10))); }
};
// The point on the ring's centre line at `deg` (0 = right, 90 = down).
QPointF onRing(double deg, double r = 6.6) {
    const double a = deg * M_PI / 180;
    return {9 + r * std::cos(a), 9 + r * std::sin(a)};
}
} // namespace

TEST(MenuGlyphImages, sweptQuarterFillsOnlyTheUpperRight) {
    const Glyph g(GlyphState::watching);
    EXPECT_EQ(g.img.size(), QSize(180, 180));
    EXPECT_GT(g.alpha(11.5, 6.5), 200);  // inside the swept quarter
    EXPECT_LT(g.alpha(6.5, 11.5), 20);   // the opposite quarter is open
    EXPECT_LT(g.alpha(6.5, 6.5), 20);
    for (const double deg : {45.0, 135.0, 225.0, 315.0}) EXPECT_GT(g.alpha(onRing(deg).x(), onRing(deg).y()), 150) << deg;
    EXPECT_LT(g.alpha(0.5, 0.5), 5);
}

TEST(MenuGlyphImages, statesDifferWhereTheirMarksAre) {
    const Glyph paused(GlyphState::paused), learning(GlyphState::learning);
    EXPECT_GT(paused.alpha(7.2, 9), 200); // the two bars
    EXPECT_GT(paused.alpha(10.8, 9), 200);
    EXPECT_LT(paused.alpha(9, 9), 40); // between them
    // The learning ring is dashed: walking round it finds both ink and gaps.
    int inked = 0, gaps = 0;
    for (int deg = 0; deg < 360; deg += 3) {
        const auto p = onRing(deg);
        (learning.alpha(p.x(), p.y()) > 128 ? inked : gaps)++;
    }
    EXPECT_GT(inked, 20);
    EXPECT_GT(gaps, 20);
    EXPECT_LT(learning.alpha(11, 6.5), 60); // the wedge is outlined, not filled
}

TEST(MenuGlyphImages, needsYouKeepsAnAmberBadgeWithAGap) {
    for (const QColor ink : {QColor(Qt::black), QColor(Qt::white)}) {
        const Glyph g(GlyphState::needsYou, ink);
        const QColor badge = g.color(14.5, 14.5);
        EXPECT_EQ(badge.red(), 245);
        EXPECT_EQ(badge.green(), 165);
        EXPECT_EQ(badge.blue(), 36);
        // At 17.5° the ring passes 3.6 from the badge's centre: past the badge, inside the gap.
        EXPECT_LT(g.alpha(onRing(17.5).x(), onRing(17.5).y()), 20);
        EXPECT_GT(Glyph(GlyphState::watching, ink).alpha(onRing(17.5).x(), onRing(17.5).y()), 200);
        const QColor ring = g.color(onRing(200).x(), onRing(200).y());
        EXPECT_EQ(ring.rgb() & 0xFFFFFF, ink.rgb() & 0xFFFFFF); // ring follows the label colour
    }
    EXPECT_FALSE(isTemplate(GlyphState::needsYou));
    EXPECT_TRUE(isTemplate(GlyphState::watching));
}

TEST(SweeplyMarkDrawing, scalesWithItsSizeAndFollowsTheScheme) {
    test::kitApp();
    for (const int size : {64, 32}) {
        const double u = size / 64.0;
        for (const auto& [scheme, ring, accent] : {std::tuple{Scheme::light, 0x0F1716, 0x0B6B63},
                                                  std::tuple{Scheme::dark, 0x3A4A46, 0x5FE0CC}}) {
            QImage img(size, size, QImage::Format_ARGB32);
            img.fill(Qt::transparent);
            {
                QPainter p(&img);
                paintSweeplyMark(p, QRectF(0, 0, size, size), scheme);
            }
            // Left of the ring (the untouched quarter) shows the ring colour; the hub the accent.
            EXPECT_EQ(img.pixel(int(8 * u), int(32 * u + 6 * u)) & 0xFFFFFF, QRgb(ring)) << size;
            EXPECT_EQ(img.pixel(int(32 * u), int(32 * u)) & 0xFFFFFF, QRgb(accent)) << size;
            EXPECT_EQ(qAlpha(img.pixel(1, 1)), 0);
        }
    }
}
