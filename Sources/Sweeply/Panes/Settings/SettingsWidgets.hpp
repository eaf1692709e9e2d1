#pragma once
#include <QFont>
#include <QString>

#include "Kit/Theme.hpp"

class QLabel;

namespace sweeply {

// A label of the Settings pane: always plain text, in a palette colour that follows the scheme.
QLabel* settingsText(const QString&, Swatch, const QFont& = Fonts::body());

} // namespace sweeply
