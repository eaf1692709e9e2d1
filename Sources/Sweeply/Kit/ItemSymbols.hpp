#pragma once
// Line drawings for the symbols of the item kinds and the kit's search and site controls: the
// desktop has no symbol font of this kind, so the kit draws the few it names.
#include <QColor>
#include <QRectF>
#include <string_view>

class QPainter;

namespace sweeply {

// Draws the symbol centred in `box` in `color`; names the kit does not draw fall back to a dot.
void paintItemSymbol(QPainter&, const QRectF& box, std::string_view name, const QColor&, bool bold = false);

} // namespace sweeply
