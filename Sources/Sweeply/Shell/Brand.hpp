#pragma once
// The app's one picture, a ring with a swept quarter: the four tray glyphs and the full-colour mark,
// plus the small symbols of the sidebar's pane items.
#include <QColor>
#include <QImage>
#include <QRectF>

#include "Kit/Theme.hpp"
#include "Shell/Glyph.hpp"
#include "Shell/Panes.hpp"

class QPainter;

namespace sweeply {

// Draws the glyph of `state` in an 18 × 18 box at `box`. `ink` is the colour the tray would tint
// a template image with (and the label colour for needsYou); the needsYou badge stays amber.
void paintMenuGlyph(QPainter&, const QRectF& box, GlyphState state, const QColor& ink);
// The glyph as an image of 18·scale pixels square.
QImage menuGlyphImage(GlyphState, const QColor& ink, int scale = 1);
// Whether the tray would tint the image itself: every state but needsYou.
bool isTemplate(GlyphState);

// The brand mark filling the square `box`.
void paintSweeplyMark(QPainter&, const QRectF& box, Scheme);

// The small symbol of a pane item (the Overview uses the watching glyph), in an 18 × 18 box.
void paintPaneSymbol(QPainter&, const QRectF& box, Pane, const QColor&);

} // namespace sweeply
