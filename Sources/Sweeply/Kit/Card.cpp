#include "Kit/Card.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "Kit/Theme.hpp"

namespace sweeply {

Card::Card(QWidget* parent) : QWidget(parent), content_(new QVBoxLayout(this)) {
    content_->setContentsMargins(padding, padding, padding, padding);
    content_->setSpacing(8);
}

void Card::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const auto& theme = Theme::shared();
    // Half a pixel in, so the 1 pt line lies wholly inside the shape.
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);
    p.fillPath(path, theme.color(Palette::cardBG));
    p.setPen(QPen(theme.color(Palette::cardLine), 1));
    p.drawPath(path);
}

Card* card(QWidget* content) {
    auto* c = new Card;
    c->content()->addWidget(content);
    return c;
}

} // namespace sweeply
