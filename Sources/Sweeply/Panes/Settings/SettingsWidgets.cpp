#include "Panes/Settings/SettingsWidgets.hpp"

#include <QLabel>

#include "Kit/Tinted.hpp"

namespace sweeply {

QLabel* settingsText(const QString& s, Swatch color, const QFont& font) {
    auto* l = new QLabel(s);
    l->setTextFormat(Qt::PlainText);
    l->setFont(font);
    tint(l, QPalette::WindowText, color);
    return l;
}

} // namespace sweeply
