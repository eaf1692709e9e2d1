#include "Kit/ItemSymbols.hpp"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <tuple>

#include "Kit/Symbols.hpp"

namespace sweeply {

namespace {

// Every drawing is made in a 24 × 24 grid and scaled to the box.
void draw(QPainter& p, std::string_view n, const QColor& c) {
    const QBrush fill(c);
    auto roundRect = [&](double x, double y, double w, double h, double r) { p.drawRoundedRect(QRectF(x, y, w, h), r, r); };
    auto line = [&](double x1, double y1, double x2, double y2) { p.drawLine(QPointF(x1, y1), QPointF(x2, y2)); };
    auto dot = [&](double x, double y, double r) {
        p.save();
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawEllipse(QPointF(x, y), r, r);
        p.restore();
    };
    auto arrowDown = [&](double cx, double top, double bottom, double wing) {
        line(cx, top, cx, bottom);
        line(cx - wing, bottom - wing, cx, bottom);
        line(cx + wing, bottom - wing, cx, bottom);
    };

    if (n == "macwindow") {
        roundRect(3, 5, 18, 14, 2.5);
        line(3, 9, 21, 9);
        dot(5.8, 7, 0.8), dot(8.2, 7, 0.8);
    } else if (n == "square.on.square") {
        roundRect(8, 8, 13, 13, 2.5);
        p.drawPolyline(QPolygonF{{5, 16}, {3, 16}, {3, 3}, {16, 3}, {16, 5}});
    } else if (n == "app.dashed") {
        QPen pen = p.pen();
        pen.setDashPattern({2.0, 1.6});
        p.setPen(pen);
        roundRect(4, 4, 16, 16, 4.5);
    } else if (n == "terminal") {
        roundRect(3, 4, 18, 16, 2.5);
        p.drawPolyline(QPolygonF{{7, 9}, {10, 12}, {7, 15}});
        line(12, 15, 16, 15);
    } else if (n == "server.rack") {
        for (double y : {4.0, 10.0, 16.0}) {
            roundRect(3, y, 18, 5, 1.5);
            dot(6.5, y + 2.5, 0.8);
        }
    } else if (n == "gearshape.2") {
        for (auto [cx, cy, r] : {std::tuple{9.0, 10.0, 5.5}, std::tuple{17.0, 17.0, 3.5}}) {
            p.drawEllipse(QPointF(cx, cy), r * 0.45, r * 0.45);
            p.drawEllipse(QPointF(cx, cy), r * 0.85, r * 0.85);
            for (int i = 0; i < 8; ++i) {
                p.save();
                p.translate(cx, cy);
                p.rotate(i * 45);
                line(0, -r * 0.85, 0, -r * 1.15);
                p.restore();
            }
        }
    } else if (n == "flame") {
        QPainterPath f;
        f.moveTo(12, 21);
        f.cubicTo(6.5, 21, 5, 16.5, 6.5, 13);
        f.cubicTo(7.5, 10.5, 10, 9.5, 10, 6);
        f.cubicTo(10, 4.5, 9.5, 3.5, 9.5, 3);
        f.cubicTo(14, 4.5, 19, 9, 18, 15);
        f.cubicTo(17.5, 19, 15, 21, 12, 21);
        p.drawPath(f);
    } else if (n == "archivebox") {
        roundRect(3, 4, 18, 5, 1.5);
        p.drawPolyline(QPolygonF{{4.5, 9}, {4.5, 20}, {19.5, 20}, {19.5, 9}});
        line(10, 13, 14, 13);
    } else if (n == "doc.text") {
        p.drawPolygon(QPolygonF{{6, 3}, {14, 3}, {19, 8}, {19, 21}, {6, 21}});
        for (double y : {11.0, 14.0, 17.0}) line(9, y, 16, y);
    } else if (n == "hammer") {
        roundRect(5, 4, 12, 5, 1.5);
        line(17, 6.5, 20, 6.5);
        line(11, 9, 11, 21);
    } else if (n == "shippingbox" || n == "shippingbox.circle") {
        if (n == "shippingbox.circle") p.drawEllipse(QPointF(12, 12), 10.5, 10.5);
        const double s = n == "shippingbox" ? 1.0 : 0.6;
        p.save();
        p.translate(12, 12);
        p.scale(s, s);
        p.drawPolygon(QPolygonF{{0, -9}, {8, -5}, {8, 5}, {0, 9}, {-8, 5}, {-8, -5}});
        p.drawPolyline(QPolygonF{{-8, -5}, {0, -1}, {8, -5}});
        line(0, -1, 0, 9);
        p.restore();
    } else if (n == "arrow.down.circle") {
        p.drawEllipse(QPointF(12, 12), 9, 9);
        arrowDown(12, 7, 16.5, 3.5);
    } else if (n == "trash") {
        line(4, 6, 20, 6);
        p.drawPolyline(QPolygonF{{9, 6}, {9.5, 3.5}, {14.5, 3.5}, {15, 6}});
        p.drawPolyline(QPolygonF{{6, 6}, {7, 21}, {17, 21}, {18, 6}});
        line(10, 10, 10, 17), line(14, 10, 14, 17);
    } else if (n == "iphone") {
        roundRect(7, 2.5, 10, 19, 2.5);
        line(10.5, 5, 13.5, 5);
    } else if (n == "books.vertical") {
        p.drawRect(QRectF(3.5, 4, 4.5, 16));
        p.drawRect(QRectF(8, 6, 4.5, 14));
        p.save();
        p.translate(15, 6);
        p.rotate(-12);
        p.drawRect(QRectF(0, 0, 4.5, 14.5));
        p.restore();
    } else if (n == "doc.on.doc") {
        p.drawPolyline(QPolygonF{{5, 17}, {4, 17}, {4, 3}, {14, 3}, {14, 5}});
        p.drawPolygon(QPolygonF{{8, 7}, {15, 7}, {19, 11}, {19, 21}, {8, 21}});
    } else if (n == "globe") {
        p.drawEllipse(QPointF(12, 12), 9, 9);
        p.drawEllipse(QPointF(12, 12), 4, 9);
        line(3, 12, 21, 12);
        line(4.5, 7.5, 19.5, 7.5), line(4.5, 16.5, 19.5, 16.5);
    } else if (n == "magnifyingglass") {
        p.drawEllipse(QPointF(10, 10), 6, 6);
        line(14.5, 14.5, 20, 20);
    } else if (n == "person.2") {
        // Two heads and shoulders, the second behind the first.
        p.drawEllipse(QPointF(9, 8), 3.2, 3.2);
        p.drawArc(QRectF(3, 13, 12, 10), 0, 180 * 16);
        p.drawEllipse(QPointF(16.5, 7), 2.6, 2.6);
        p.drawArc(QRectF(13, 11.5, 9, 8), 0, 180 * 16);
    } else if (n == "dock.rectangle") {
        roundRect(3, 4, 18, 16, 2.5);
        roundRect(6, 15, 12, 3, 1);
    } else if (n == "square.stack.3d.up") {
        roundRect(4, 10, 16, 10, 2);
        line(6, 7, 18, 7);
        line(8, 4, 16, 4);
    } else if (n == "macwindow.badge.plus") {
        roundRect(3, 5, 15, 13, 2.5);
        line(3, 9, 18, 9);
        line(19, 14, 19, 21), line(15.5, 17.5, 22.5, 17.5);
    } else if (n == "questionmark.square.dashed") {
        QPen pen = p.pen();
        pen.setDashPattern({2.0, 1.6});
        p.save();
        p.setPen(pen);
        roundRect(3, 3, 18, 18, 3.5);
        p.restore();
        p.drawArc(QRectF(9, 7, 6, 6), -90 * 16, 270 * 16);
        line(12, 13, 12, 14.5);
        dot(12, 17.2, 0.9);
    } else if (n == "xmark.circle.fill") {
        // The cross is cut out of the disc, so whatever lies below shows through.
        QPainterPath disc, cross;
        disc.addEllipse(QPointF(12, 12), 9.5, 9.5);
        cross.moveTo(8.5, 8.5), cross.lineTo(15.5, 15.5);
        cross.moveTo(15.5, 8.5), cross.lineTo(8.5, 15.5);
        QPainterPathStroker stroker;
        stroker.setWidth(2);
        stroker.setCapStyle(Qt::RoundCap);
        p.save();
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawPath(disc.subtracted(stroker.createStroke(cross)));
        p.restore();
    } else {
        dot(12, 12, 3);
    }
}

} // namespace

void paintItemSymbol(QPainter& p, const QRectF& box, std::string_view name, const QColor& color, bool bold) {
    if (knownSymbol(name)) {
        paintSymbol(p, box, name, color);
        return;
    }
    const double side = std::min(box.width(), box.height());
    if (side <= 0) return;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(box.center().x() - side / 2, box.center().y() - side / 2);
    p.scale(side / 24, side / 24);
    QPen pen(color);
    // Thin lines stay visible at small sizes: at least about one device pixel.
    pen.setWidthF(std::max(bold ? 2.2 : 1.6, 24.0 / side));
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    draw(p, name, color);
    p.restore();
}

} // namespace sweeply
