#include "Kit/Chip.hpp"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include "Kit/Symbols.hpp"

namespace sweeply {

namespace {
constexpr int padX = 10, padY = 4, spacing = 4, symbolSize = 11;

QFont chipFont() {
    QFont f = Fonts::body();
    f.setPixelSize(12);
    f.setWeight(QFont::DemiBold);
    return f;
}
} // namespace

Chip::Chip(QString text, Tone tone, std::optional<std::string> symbol, QWidget* parent)
    : QWidget(parent), text_(std::move(text)), tone_(tone), symbol_(std::move(symbol)) {
    setFont(chipFont());
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    setAccessibleName(text_);
}

bool Chip::hasSymbol() const { return symbol_ && knownSymbol(*symbol_); }

QSize Chip::sizeHint() const {
    const QFontMetrics fm(font());
    const int lead = hasSymbol() ? symbolSize + spacing : 0;
    // One pixel of slack: the painted text may be a fraction wider than its rounded advance.
    return {padX * 2 + lead + fm.horizontalAdvance(text_) + 1, fm.height() + padY * 2};
}

QSize Chip::minimumSizeHint() const {
    const QFontMetrics fm(font());
    return {padX * 2 + (hasSymbol() ? symbolSize + spacing : 0) + fm.horizontalAdvance(QStringLiteral("…")),
            fm.height() + padY * 2};
}

void Chip::paintEvent(QPaintEvent*) {
    const auto& theme = Theme::shared();
    const auto colors = toneColors(tone_);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect();
    QPainterPath capsule;
    capsule.addRoundedRect(r, r.height() / 2, r.height() / 2);
    p.fillPath(capsule, theme.color(colors.background));
    const QColor fg = theme.color(colors.foreground);
    QRect content = rect().adjusted(padX, padY, -padX, -padY);
    if (hasSymbol()) {
        paintSymbol(p, QRectF(content.left(), r.center().y() - symbolSize / 2.0, symbolSize, symbolSize), *symbol_, fg);
        content.setLeft(content.left() + symbolSize + spacing);
    }
    p.setPen(fg);
    const QFontMetrics fm(font());
    const QString shown =
        fm.horizontalAdvance(text_) <= content.width() ? text_ : fm.elidedText(text_, Qt::ElideRight, content.width());
    p.drawText(content, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, shown);
}

} // namespace sweeply
