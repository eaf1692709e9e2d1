#include "Kit/Symbols.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QImage>
#include <QPaintDevice>
#include <algorithm>
#include <cmath>

namespace sweeply {

bool knownSymbol(std::string_view name) {
    return name == "checkmark" || name == "checkmark.circle.fill" || name == "exclamationmark.triangle.fill" ||
           name == "xmark";
}

namespace {
// Drawn on its own transparent layer so that the cut-out marks show what lies beneath.
void draw(QPainter& p, const QRectF& r, std::string_view name, const QColor& color) {
    const double s = r.width();
    const auto at = [&](double x, double y) { return QPointF(r.left() + x * s, r.top() + y * s); };
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QPen stroke(color, std::max(1.5, s * 0.13), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    if (name == "checkmark") {
        p.setPen(stroke);
        p.drawPolyline(QPolygonF{at(0.15, 0.55), at(0.4, 0.8), at(0.85, 0.22)});
    } else if (name == "xmark") {
        p.setPen(QPen(color, std::max(1.4, s * 0.1), Qt::SolidLine, Qt::RoundCap));
        p.drawLine(at(0.22, 0.22), at(0.78, 0.78));
        p.drawLine(at(0.78, 0.22), at(0.22, 0.78));
    } else if (name == "checkmark.circle.fill") {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(r.adjusted(s * 0.04, s * 0.04, -s * 0.04, -s * 0.04));
        // The mark is cut out of the disc.
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        p.setPen(QPen(Qt::black, s * 0.11, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPolyline(QPolygonF{at(0.3, 0.52), at(0.45, 0.67), at(0.72, 0.36)});
    } else { // exclamationmark.triangle.fill
        QPainterPath tri;
        tri.moveTo(at(0.5, 0.08));
        tri.lineTo(at(0.96, 0.9));
        tri.lineTo(at(0.04, 0.9));
        tri.closeSubpath();
        p.setPen(QPen(color, s * 0.06, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(color);
        p.drawPath(tri);
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        p.setPen(QPen(Qt::black, s * 0.1, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(at(0.5, 0.36), at(0.5, 0.62));
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        p.drawEllipse(at(0.5, 0.76), s * 0.055, s * 0.055);
    }
    p.restore();
}
} // namespace

void paintSymbol(QPainter& p, const QRectF& box, std::string_view name, const QColor& color) {
    if (!knownSymbol(name)) return;
    const double s = std::min(box.width(), box.height());
    if (s <= 0) return;
    const double dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    const int side = int(std::ceil(s * dpr));
    QImage layer(side, side, QImage::Format_ARGB32_Premultiplied);
    layer.setDevicePixelRatio(dpr);
    layer.fill(Qt::transparent);
    {
        QPainter lp(&layer);
        draw(lp, QRectF(0, 0, s, s), name, color);
    }
    p.drawImage(QRectF(box.center().x() - s / 2, box.center().y() - s / 2, s, s), layer);
}

} // namespace sweeply
