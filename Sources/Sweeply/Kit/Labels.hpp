#pragma once
// A label for text from anywhere: always plain text, in one of the theme's colours.
#include <QString>

#include "Kit/Theme.hpp"

class QFont;
class QLabel;

namespace sweeply {

QLabel* plainLabel(const QString& text, const QFont& font, Swatch colour, bool wrap = false);

} // namespace sweeply
