#include "Kit/Labels.hpp"

#include <QLabel>

#include "Kit/Tinted.hpp"

namespace sweeply {

QLabel* plainLabel(const QString& text, const QFont& font, Swatch colour, bool wrap) {
    auto* l = new QLabel(text);
    l->setTextFormat(Qt::PlainText);
    l->setFont(font);
    l->setWordWrap(wrap);
    tint(l, QPalette::WindowText, colour);
    return l;
}

} // namespace sweeply
