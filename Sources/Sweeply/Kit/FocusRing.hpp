#pragma once
// Keyboard focus drawn the way desktop styles draw it: a ring in the accent colour around the control
// that has the focus, only after the focus moved by keyboard (a click does not light it).
#include <QRectF>
#include <QStyle>

class QPainter;
class QWidget;

namespace sweeply {

bool showsFocusRing(QStyle::State);
bool showsFocusRing(const QWidget*);
// Two pixels wide, inside `rect`, following its rounded corners.
void paintFocusRing(QPainter&, const QRectF& rect, double radius);

} // namespace sweeply
