#pragma once
// The 12 pt open/close chevron of an expandable row: pointing down when open, right when closed.
class QColor;
class QPainter;

namespace sweeply {

void paintChevron(QPainter&, bool open, const QColor&);

} // namespace sweeply
