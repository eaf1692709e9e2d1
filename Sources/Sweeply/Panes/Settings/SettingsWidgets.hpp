#pragma once
#include <QFont>
#include <QString>

#include "Kit/Theme.hpp"

class QLabel;

namespace sweeply {

// A label of the Settings pane: always plain text, in a palette colour that follows the scheme.
QLabel* settingsText(const QString&, Swatch, const QFont& = Fonts::body());

} // namespace sweeply

namespace sweeply {

// One line of outside text (a path, an id) that shortens in the middle when the row is narrow; the
// whole text is its tooltip.
QLabel* elidedText(const QString&, Swatch);

} // namespace sweeply
