#pragma once
#include <QPalette>

#include "Kit/Theme.hpp"

class QWidget;

namespace sweeply {

// Gives one colour role of a widget a palette colour and keeps it in step with the scheme.
void tint(QWidget*, QPalette::ColorRole, Swatch);

} // namespace sweeply
