#include "Shell/Brand.hpp"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>

namespace sweeply {

bool isTemplate(GlyphState s) { return s != GlyphState::needsYou; }

void paintMenuGlyph(QPainter& p, const QRectF& box, GlyphState s, const QColor& ink) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(box.topLeft());
    p.scale(box.width() / 18, box.height() / 18);
    p.save();
    if (s == GlyphState::needsYou) {
        // Leave a gap round the badge.
        QPainterPath clip;
        clip.setFillRule(Qt::OddEvenFill);
        clip.addRect(0, 0, 18, 18);
        clip.addEllipse(QRectF(10.3, 10.3, 8.4, 8.4));
        p.setClipPath(clip, Qt::IntersectClip);
    }
    const QRectF ring(2.4, 2.4, 13.2, 13.2);
    QPen pen(ink, 1.6);
    pen.setCapStyle(Qt::FlatCap);
    p.setBrush(Qt::NoBrush);
    switch (s) {
    case GlyphState::learning: {
        // Qt measures dashes in line widths.
        pen.setDashPattern({2.1 / 1.6, 2.05 / 1.6});
        p.setPen(pen);
        p.drawEllipse(ring);
        QPainterPath wedge;
        wedge.moveTo(9, 9);
        wedge.lineTo(9, 4.6);
        wedge.arcTo(QRectF(4.6, 4.6, 8.8, 8.8), 90, -90);
        wedge.closeSubpath();
        QPen w(ink, 1.3);
        w.setJoinStyle(Qt::RoundJoin);
        p.setPen(w);
        p.drawPath(wedge);
        break;
    }
    case GlyphState::paused: {
        p.setPen(pen);
        p.drawEllipse(ring);
        QPen bars(ink, 1.8);
        bars.setCapStyle(Qt::RoundCap);
        p.setPen(bars);
        p.drawLine(QPointF(7.2, 6.4), QPointF(7.2, 11.6));
        p.drawLine(QPointF(10.8, 6.4), QPointF(10.8, 11.6));
        break;
    }
    case GlyphState::watching:
    case GlyphState::needsYou: {
        p.setPen(pen);
        p.drawEllipse(ring);
        QPainterPath sweep;
        sweep.moveTo(9, 9);
        sweep.lineTo(9, 2.4);
        sweep.arcTo(ring, 90, -90);
        sweep.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(ink);
        p.drawPath(sweep);
        break;
    }
    }
    p.restore();
    if (s == GlyphState::needsYou) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(245, 165, 36));
        p.drawEllipse(QRectF(11.5, 11.5, 6, 6));
    }
    p.restore();
}

QImage menuGlyphImage(GlyphState s, const QColor& ink, int scale) {
    QImage img(18 * scale, 18 * scale, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    paintMenuGlyph(p, QRectF(0, 0, 18 * scale, 18 * scale), s, ink);
    return img;
}

void paintSweeplyMark(QPainter& p, const QRectF& box, Scheme scheme) {
    const bool dark = scheme == Scheme::dark;
    const QColor ring(dark ? 0x3A4A46 : 0x0F1716);
    const QColor sweepFill(dark ? 0x154B44 : 0xD3EFEA);
    const QColor accent(dark ? 0x5FE0CC : 0x0B6B63);
    const QColor amber(dark ? 0xF5A524 : 0xE0901A);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const double side = std::min(box.width(), box.height());
    p.translate(box.center().x() - side / 2, box.center().y() - side / 2);
    const double u = side / 64;
    const QRectF circle(8 * u, 8 * u, 48 * u, 48 * u);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(ring, 5 * u));
    p.drawEllipse(circle);
    QPainterPath sweep;
    sweep.moveTo(32 * u, 32 * u);
    sweep.lineTo(32 * u, 8 * u);
    sweep.arcTo(circle, 90, -90);
    sweep.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(sweepFill);
    p.drawPath(sweep);
    QPen arc(accent, 5 * u, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin);
    arc.setMiterLimit(10);
    p.setPen(arc);
    p.setBrush(Qt::NoBrush);
    p.drawArc(circle, 90 * 16, -90 * 16);
    p.drawLine(QPointF(32 * u, 32 * u), QPointF(53 * u, 32 * u));
    p.setPen(Qt::NoPen);
    p.setBrush(accent);
    p.drawEllipse(QRectF(27.5 * u, 27.5 * u, 9 * u, 9 * u));
    p.setBrush(amber);
    p.drawEllipse(QRectF(19 * u, 40 * u, 6 * u, 6 * u));
    p.drawEllipse(QRectF(35.6 * u, 43.6 * u, 4.8 * u, 4.8 * u));
    p.drawEllipse(QRectF(17.8 * u, 23.8 * u, 4.4 * u, 4.4 * u));
    p.restore();
}

void paintPaneSymbol(QPainter& p, const QRectF& box, Pane pane, const QColor& c) {
    if (pane == Pane::overview) {
        paintMenuGlyph(p, box, GlyphState::watching, c);
        return;
    }
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(box.topLeft());
    p.scale(box.width() / 18, box.height() / 18);
    QPen pen(c, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (pane) {
    case Pane::windows: // a window with a title bar
        p.drawRoundedRect(QRectF(2, 3.5, 14, 11), 2, 2);
        p.drawLine(QPointF(2, 6.8), QPointF(16, 6.8));
        break;
    case Pane::processes: // a prompt
        p.drawRoundedRect(QRectF(2, 3.5, 14, 11), 2, 2);
        p.drawPolyline(QPolygonF({QPointF(5, 7), QPointF(7.2, 9), QPointF(5, 11)}));
        p.drawLine(QPointF(8.5, 11.2), QPointF(12, 11.2));
        break;
    case Pane::disk: // a drive with its light
        p.drawRoundedRect(QRectF(2, 5, 14, 8), 2, 2);
        p.drawLine(QPointF(2, 10), QPointF(16, 10));
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawEllipse(QPointF(13, 11.5), 0.8, 0.8);
        break;
    case Pane::network: // a globe
        p.drawEllipse(QRectF(2.5, 2.5, 13, 13));
        p.drawEllipse(QRectF(6, 2.5, 6, 13));
        p.drawLine(QPointF(2.5, 9), QPointF(15.5, 9));
        break;
    case Pane::rules: { // a gear
        p.drawEllipse(QPointF(9, 9), 2.2, 2.2);
        for (int i = 0; i < 8; ++i) {
            p.save();
            p.translate(9, 9);
            p.rotate(45 * i);
            p.drawLine(QPointF(0, -5), QPointF(0, -6.6));
            p.restore();
        }
        p.drawEllipse(QPointF(9, 9), 5, 5);
        break;
    }
    case Pane::overview:
        break;
    }
    p.restore();
}

} // namespace sweeply
