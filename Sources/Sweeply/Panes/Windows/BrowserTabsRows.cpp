#include "Panes/Windows/BrowserTabsRows.hpp"

#include <QFontMetrics>
#include <QPainter>
#include <QTextLayout>

#include "Kit/SearchField.hpp"
#include "Kit/Tinted.hpp"

namespace sweeply {

RowLine::RowLine(QWidget* parent) : QWidget(parent) {}

void RowLine::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(QRect(0, height() - 1, width(), 1), Theme::shared().color(Palette::rowLine));
}

ElidedLabel::ElidedLabel(QString text, const QFont& font, Swatch colour, Qt::TextElideMode mode, QWidget* parent)
    : QWidget(parent), text_(std::move(text)), colour_(colour), mode_(mode) {
    setFont(font);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setAccessibleName(text_);
}

QSize ElidedLabel::sizeHint() const {
    const QFontMetrics fm(font());
    return {fm.horizontalAdvance(text_) + 1, fm.height()};
}

QSize ElidedLabel::minimumSizeHint() const { return {0, QFontMetrics(font()).height()}; }

QString ElidedLabel::shown() const {
    const QFontMetrics fm(font());
    // Line breaks and tabs of outside text never make a second line.
    QString flat = text_;
    flat.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    flat.replace(QLatin1Char('\t'), QLatin1Char(' '));
    return fm.horizontalAdvance(flat) <= width() ? flat : fm.elidedText(flat, mode_, width());
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(Theme::shared().color(colour_));
    p.drawText(rect(), Qt::AlignLeading | Qt::AlignVCenter | Qt::TextSingleLine, shown());
}

MarkedLabel::MarkedLabel(QString text, QString query, const QFont& font, Swatch colour, Qt::TextElideMode mode,
                         QWidget* parent)
    : ElidedLabel(std::move(text), font, colour, mode, parent), query_(std::move(query)) {}

void MarkedLabel::paintEvent(QPaintEvent* e) {
    if (query_.isEmpty()) return ElidedLabel::paintEvent(e);
    const QString line = shown();
    QTextLayout layout(line, font());
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine l = layout.createLine();
    l.setLineWidth(1e6);
    layout.endLayout();
    QPainter p(this);
    p.setPen(Theme::shared().color(colour_));
    const double y = (height() - l.height()) / 2;
    layout.draw(&p, QPointF(0, y), SearchField::highlighted(line, query_));
}

QLabel* secondaryText(const QString& text, const QFont& font) {
    auto* l = new QLabel(text);
    l->setTextFormat(Qt::PlainText);
    l->setFont(font);
    tint(l, QPalette::WindowText, Palette::textSecondary);
    return l;
}

} // namespace sweeply
