#include "Kit/Labels.hpp"

#include <QLabel>

namespace sweeply {

QLabel* plainLabel(const QString& text, const QFont& font, Swatch colour, bool wrap) {
    auto* l = new QLabel(text);
    l->setTextFormat(Qt::PlainText);
    l->setFont(font);
    l->setWordWrap(wrap);
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, Theme::shared().color(colour));
    l->setPalette(pal);
    return l;
}

} // namespace sweeply
