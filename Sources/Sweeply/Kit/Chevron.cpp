#include "Kit/Chevron.hpp"

#include <QPainter>
#include <QPainterPath>

#include "Kit/Theme.hpp"

namespace sweeply {

void paintChevron(QPainter& p, bool open, const QColor& colour) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(colour, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    QPainterPath path;
    if (open) {
        path.moveTo(2.5, 4.5);
        path.lineTo(6, 8);
        path.lineTo(9.5, 4.5);
    } else {
        path.moveTo(4.5, 2.5);
        path.lineTo(8, 6);
        path.lineTo(4.5, 9.5);
    }
    p.drawPath(path);
}

ChevronButton::ChevronButton(bool open, QWidget* parent) : QAbstractButton(parent), open_(open) {
    setFixedSize(12, 12);
    setCursor(Qt::PointingHandCursor);
}

void ChevronButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintChevron(p, open_, Theme::shared().color(Palette::textSecondary));
}

} // namespace sweeply
