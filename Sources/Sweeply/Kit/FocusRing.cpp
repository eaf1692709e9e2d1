#include "Kit/FocusRing.hpp"

#include <QPainter>
#include <algorithm>
#include <QPen>
#include <QWidget>

#include "Kit/Theme.hpp"

namespace sweeply {

bool showsFocusRing(QStyle::State state) {
    return (state & QStyle::State_HasFocus) && (state & QStyle::State_KeyboardFocusChange);
}

bool showsFocusRing(const QWidget* w) {
    return w && w->hasFocus() && w->window()->testAttribute(Qt::WA_KeyboardFocusChange);
}

void paintFocusRing(QPainter& p, const QRectF& rect, double radius) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(1);
    p.setBrush(Qt::NoBrush);
    // The accent ring, and inside it a line of the card colour: on a dark-filled control (the primary
    // button, the picked sidebar row) the accent alone hardly shows, the card-coloured line does.
    p.setPen(QPen(Theme::shared().color(Palette::accent), 2));
    const QRectF ring = rect.adjusted(1, 1, -1, -1);
    p.drawRoundedRect(ring, std::max(0.0, radius - 1), std::max(0.0, radius - 1));
    p.setPen(QPen(Theme::shared().color(Palette::cardBG), 1.5));
    const QRectF inner = rect.adjusted(2.75, 2.75, -2.75, -2.75);
    p.drawRoundedRect(inner, std::max(0.0, radius - 2.75), std::max(0.0, radius - 2.75));
    p.restore();
}

} // namespace sweeply
