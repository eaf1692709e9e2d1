#pragma once
// Small label makers shared by the shell's cards, banners and popover.
#include <QFont>
#include <QString>

#include "Kit/Theme.hpp"

class QLabel;
class QWidget;

namespace sweeply {

// The bold line that opens a card or a banner.
QFont headlineFont();
// Plain text, never markup, in the given colour; wraps when asked.
QLabel* plainLabel(const QString& text, Swatch color = Palette::text, const QFont& font = Fonts::body(),
                   bool wrap = false);
// The warning title of a notice or card: the triangle and the text in closeText.
QWidget* warningTitle(const QString& text);

} // namespace sweeply
