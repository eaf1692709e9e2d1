#include "Panes/Network/Requests/RequestsSymbols.hpp"

#include <QEnterEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <optional>
#include <utility>

#include "Kit/ItemSymbols.hpp"
#include "Kit/Symbols.hpp"

namespace sweeply {

namespace {

// Drawn in the box itself, not the grid: a thinner shackle over a solid body reads at 14 px.
void padlock(QPainter& p, const QRectF& box, const QColor& colour) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const double w = box.width();
    const QRectF body(box.left() + w * 0.15, box.top() + box.height() * 0.45, w * 0.7, box.height() * 0.5);
    p.setPen(QPen(colour, 1.4));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(box.left() + w * 0.3, box.top() + box.height() * 0.08, w * 0.4, box.height() * 0.7), 0, 180 * 16);
    p.drawLine(QPointF(box.left() + w * 0.3, box.top() + box.height() * 0.43), QPointF(box.left() + w * 0.3, body.top()));
    p.drawLine(QPointF(box.left() + w * 0.7, box.top() + box.height() * 0.43), QPointF(box.left() + w * 0.7, body.top()));
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawRoundedRect(body, 1.5, 1.5);
    p.restore();
}

// Drawn in a 24 × 24 grid scaled to the box, like the kit's symbols. False for names not drawn here.
bool draw(QPainter& p, std::string_view n, const QColor& c) {
    auto line = [&](double x1, double y1, double x2, double y2) { p.drawLine(QPointF(x1, y1), QPointF(x2, y2)); };
    auto filled = [&](const QPainterPath& path) {
        p.save();
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawPath(path);
        p.restore();
    };
    if (n == "sidebar.left") {
        p.drawRoundedRect(QRectF(3, 5, 18, 14), 2.5, 2.5);
        line(9, 5, 9, 19);
        line(5, 8.5, 7, 8.5), line(5, 11, 7, 11);
    } else if (n == "square.and.arrow.up") {
        p.drawPolyline(QPolygonF{{8.5, 9.5}, {5.5, 9.5}, {5.5, 21}, {18.5, 21}, {18.5, 9.5}, {15.5, 9.5}});
        line(12, 2.5, 12, 14.5);
        p.drawPolyline(QPolygonF{{8.5, 6}, {12, 2.5}, {15.5, 6}});
    } else if (n == "lock") {
        p.drawRoundedRect(QRectF(5, 10.5, 14, 10.5), 2, 2);
        QPainterPath shackle;
        shackle.moveTo(8, 10.5);
        shackle.lineTo(8, 7.5);
        shackle.arcTo(QRectF(8, 3.5, 8, 8), 180, -180);
        shackle.lineTo(16, 10.5);
        p.drawPath(shackle);
    } else if (n == "stop.fill") {
        QPainterPath sq;
        sq.addRoundedRect(QRectF(6, 6, 12, 12), 2, 2);
        filled(sq);
    } else if (n == "minus.circle") {
        p.drawEllipse(QPointF(12, 12), 8.5, 8.5);
        line(8, 12, 16, 12);
    } else if (n == "exclamationmark.circle") {
        p.drawEllipse(QPointF(12, 12), 8.5, 8.5);
        line(12, 7.5, 12, 13);
        QPainterPath dot;
        dot.addEllipse(QPointF(12, 16.3), 1.1, 1.1);
        filled(dot);
    } else if (n == "exclamationmark.shield") {
        QPainterPath shield;
        shield.moveTo(12, 2.5);
        shield.lineTo(19.5, 5.5);
        shield.cubicTo(19.5, 13, 17, 18.5, 12, 21.5);
        shield.cubicTo(7, 18.5, 4.5, 13, 4.5, 5.5);
        shield.closeSubpath();
        p.drawPath(shield);
        line(12, 7.5, 12, 12.5);
        QPainterPath dot;
        dot.addEllipse(QPointF(12, 15.8), 1.1, 1.1);
        filled(dot);
    } else {
        return false;
    }
    return true;
}

} // namespace

void paintRequestsSymbol(QPainter& p, const QRectF& box, std::string_view name, const QColor& color) {
    if (knownSymbol(name)) return paintSymbol(p, box, name, color);
    if (name == lockSymbol) return padlock(p, box, color);
    const double side = std::min(box.width(), box.height());
    if (side <= 0) return;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(box.center().x() - side / 2, box.center().y() - side / 2);
    p.scale(side / 24, side / 24);
    QPen pen(color);
    pen.setWidthF(std::max(1.6, 24.0 / side));
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const bool drawn = draw(p, name, color);
    p.restore();
    if (!drawn) paintItemSymbol(p, box, name, color);
}

SymbolButton::SymbolButton(std::string symbol, const QString& tip, QWidget* parent, int side)
    : QToolButton(parent), symbol_(std::move(symbol)) {
    setFixedSize(side, side);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setTip(tip);
}

void SymbolButton::setSymbol(std::string symbol) {
    symbol_ = std::move(symbol);
    update();
}

void SymbolButton::setTip(const QString& tip) {
    setToolTip(tip);
    setAccessibleName(tip);
}

void SymbolButton::setColor(Swatch c) {
    color_ = c;
    update();
}

void SymbolButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const auto& theme = Theme::shared();
    if (isEnabled() && (hover_ || isDown())) {
        p.setPen(Qt::NoPen);
        p.setBrush(theme.color(Palette::track));
        p.drawRoundedRect(QRectF(rect()), 6, 6);
    }
    QColor c = theme.color(color_);
    if (!isEnabled()) c.setAlphaF(0.35);
    const double inset = width() * 0.2;
    paintRequestsSymbol(p, QRectF(rect()).adjusted(inset, inset, -inset, -inset), symbol_, c);
}

void SymbolButton::enterEvent(QEnterEvent* e) {
    hover_ = true;
    update();
    QToolButton::enterEvent(e);
}

void SymbolButton::leaveEvent(QEvent* e) {
    hover_ = false;
    update();
    QToolButton::leaveEvent(e);
}

SymbolMark::SymbolMark(std::string symbol, Swatch color, int side, QWidget* parent)
    : QWidget(parent), symbol_(std::move(symbol)), color_(color), side_(side) {
    setFixedSize(side, side);
}

void SymbolMark::set(std::string symbol, Swatch color) {
    symbol_ = std::move(symbol);
    color_ = color;
    update();
}

void SymbolMark::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintRequestsSymbol(p, QRectF(rect()), symbol_, Theme::shared().color(color_));
}

namespace {
constexpr int chipSymbolSide = 12;
}

SymbolChip::SymbolChip(std::string symbol, const QString& spoken, Tone tone, QWidget* parent)
    : Chip(QString(), tone, std::nullopt, parent), symbol_(std::move(symbol)) {
    setAccessibleName(spoken);
}

QSize SymbolChip::sizeHint() const {
    const QSize empty = Chip::sizeHint();
    return {empty.width() + chipSymbolSide, empty.height()};
}

void SymbolChip::paintEvent(QPaintEvent* e) {
    Chip::paintEvent(e); // the capsule; there is no text to draw
    QPainter p(this);
    const QRectF box((width() - chipSymbolSide) / 2.0, (height() - chipSymbolSide) / 2.0, chipSymbolSide,
                     chipSymbolSide);
    paintRequestsSymbol(p, box, symbol_, Theme::shared().color(toneColors(tone()).foreground));
}

} // namespace sweeply
