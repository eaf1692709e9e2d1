#pragma once
// The few named symbols the kit draws itself (the desktop has no symbol font of this kind):
// "checkmark", "checkmark.circle.fill", "exclamationmark.triangle.fill", "xmark".
#include <QColor>
#include <QRectF>
#include <string_view>

class QPainter;

namespace sweeply {

bool knownSymbol(std::string_view name);
// Draws the symbol centred in `box`; unknown names draw nothing.
void paintSymbol(QPainter&, const QRectF& box, std::string_view name, const QColor&);

} // namespace sweeply
