#include "Kit/ButtonStyle.hpp"

#include <QAbstractButton>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStyleFactory>
#include <QStyleOptionButton>
#include <QStyleOptionHeader>
#include <algorithm>

#include "Kit/FocusRing.hpp"
#include "Kit/Theme.hpp"

namespace sweeply {

namespace {
constexpr const char* primaryProperty = "sweeplyPrimary";
constexpr const char* linkProperty = "sweeplyLink";
constexpr double radius = 10;
constexpr int padding = 12;
constexpr int minHeight = 28;

bool styled(const QStyleOption* opt) {
    const auto* b = qstyleoption_cast<const QStyleOptionButton*>(opt);
    return b && !(b->features & QStyleOptionButton::Flat);
}
} // namespace

double buttonOpacity(ButtonKind kind, bool enabled, bool pressed) {
    if (!enabled) return 0.4;
    if (!pressed) return 1;
    return kind == ButtonKind::primary ? 0.85 : 0.7;
}

void makePrimary(QAbstractButton* button, bool primary) {
    button->setProperty(primaryProperty, primary);
    QFont f = button->font();
    f.setWeight(primary ? QFont::DemiBold : QFont::Normal);
    button->setFont(f);
    button->updateGeometry();
    button->update();
}

ButtonKind buttonKind(const QWidget* w) {
    return w && w->property(primaryProperty).toBool() ? ButtonKind::primary : ButtonKind::secondary;
}

void makeLink(QAbstractButton* button) {
    if (auto* push = qobject_cast<QPushButton*>(button)) push->setFlat(true);
    button->setProperty(linkProperty, true);
    button->setCursor(Qt::PointingHandCursor);
    button->update();
}

SweeplyStyle::SweeplyStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

void SweeplyStyle::drawControl(ControlElement element, const QStyleOption* opt, QPainter* p,
                               const QWidget* w) const {
    if (element == CE_PushButton && w && w->property(linkProperty).toBool()) {
        const auto* b = qstyleoption_cast<const QStyleOptionButton*>(opt);
        p->save();
        p->setOpacity(p->opacity() * buttonOpacity(ButtonKind::secondary, opt->state & State_Enabled,
                                                   opt->state & State_Sunken));
        p->setPen(Theme::shared().color(Palette::switchTint));
        p->drawText(opt->rect, Qt::AlignCenter | Qt::TextSingleLine | Qt::TextHideMnemonic, b->text);
        p->restore();
        if (showsFocusRing(opt->state)) paintFocusRing(*p, QRectF(opt->rect), 6);
        return;
    }
    if (element != CE_PushButton || !styled(opt)) {
        QProxyStyle::drawControl(element, opt, p, w);
        return;
    }
    const auto* b = qstyleoption_cast<const QStyleOptionButton*>(opt);
    const auto& theme = Theme::shared();
    const ButtonKind kind = buttonKind(w);
    const bool enabled = opt->state & State_Enabled;
    const bool pressed = opt->state & State_Sunken;
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    p->setOpacity(p->opacity() * buttonOpacity(kind, enabled, pressed));
    QPainterPath shape;
    if (kind == ButtonKind::primary) {
        shape.addRoundedRect(QRectF(opt->rect), radius, radius);
        p->fillPath(shape, theme.color(Palette::primaryFill));
    } else {
        // The stroke stays inside the shape.
        shape.addRoundedRect(QRectF(opt->rect).adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);
        p->setPen(QPen(theme.color(Palette::controlLine), 1));
        p->setBrush(Qt::NoBrush);
        p->drawPath(shape);
    }
    const QColor fg = theme.color(kind == ButtonKind::primary ? Palette::onPrimary : Palette::text);
    QRect content = opt->rect.adjusted(padding, 0, -padding, 0);
    if (!b->icon.isNull()) {
        const QSize is = b->iconSize;
        const int textWidth = b->text.isEmpty() ? 0 : b->fontMetrics.horizontalAdvance(b->text) + 6;
        const int total = is.width() + textWidth;
        const int x = content.x() + std::max(0, (content.width() - total) / 2);
        const QRect iconRect(x, content.center().y() - is.height() / 2, is.width(), is.height());
        b->icon.paint(p, iconRect);
        content.setLeft(iconRect.right() + 7);
        if (b->text.isEmpty()) {
            p->restore();
            if (showsFocusRing(opt->state)) paintFocusRing(*p, QRectF(opt->rect), radius);
            return;
        }
        content.setWidth(textWidth);
    }
    p->setPen(fg);
    const QString text = b->fontMetrics.elidedText(b->text, Qt::ElideRight, content.width());
    p->drawText(content, Qt::AlignCenter | Qt::TextSingleLine | Qt::TextHideMnemonic, text);
    p->restore();
    if (showsFocusRing(opt->state)) paintFocusRing(*p, QRectF(opt->rect), radius);
}

void SweeplyStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* opt, QPainter* p,
                                 const QWidget* w) const {
    if (element == PE_IndicatorHeaderArrow) {
        // The header hands an ascending column a downward arrow; here the arrow points the way the
        // values grow, up for ascending, so a column running 4, 3, 2, 1 shows a downward arrow.
        if (const auto* h = qstyleoption_cast<const QStyleOptionHeader*>(opt)) {
            QStyleOptionHeader flipped = *h;
            if (h->sortIndicator == QStyleOptionHeader::SortUp) flipped.sortIndicator = QStyleOptionHeader::SortDown;
            else if (h->sortIndicator == QStyleOptionHeader::SortDown) flipped.sortIndicator = QStyleOptionHeader::SortUp;
            QProxyStyle::drawPrimitive(element, &flipped, p, w);
            return;
        }
    }
    if (element != PE_IndicatorCheckBox) {
        QProxyStyle::drawPrimitive(element, opt, p, w);
        return;
    }
    const auto& theme = Theme::shared();
    const bool on = opt->state & State_On;
    const bool mixed = opt->state & State_NoChange;
    const QRectF box = QRectF(opt->rect).adjusted(1.5, 1.5, -1.5, -1.5);
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    if (!(opt->state & State_Enabled)) p->setOpacity(p->opacity() * 0.4);
    if (on || mixed) {
        p->setPen(Qt::NoPen);
        p->setBrush(theme.color(Palette::switchTint));
        p->drawRoundedRect(box, 3.5, 3.5);
        p->setPen(QPen(QColor(Qt::white), 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        const auto at = [&](double x, double y) {
            return QPointF(box.left() + x * box.width(), box.top() + y * box.height());
        };
        if (mixed)
            p->drawLine(at(0.28, 0.5), at(0.72, 0.5));
        else
            p->drawPolyline(QPolygonF{at(0.25, 0.52), at(0.43, 0.7), at(0.76, 0.3)});
    } else {
        p->setPen(QPen(theme.color(Palette::iconSecondary), 1));
        p->setBrush(theme.color(Palette::cardBG));
        p->drawRoundedRect(box, 3.5, 3.5);
    }
    p->restore();
}

QSize SweeplyStyle::sizeFromContents(ContentsType type, const QStyleOption* opt, const QSize& contents,
                                     const QWidget* w) const {
    if (type != CT_PushButton || !styled(opt)) return QProxyStyle::sizeFromContents(type, opt, contents, w);
    return {contents.width() + 2 * padding, std::max(minHeight, contents.height())};
}

int SweeplyStyle::pixelMetric(PixelMetric metric, const QStyleOption* opt, const QWidget* w) const {
    switch (metric) {
    case PM_ButtonMargin:
    case PM_ButtonDefaultIndicator:
    case PM_ButtonShiftHorizontal:
    case PM_ButtonShiftVertical: return 0;
    default: return QProxyStyle::pixelMetric(metric, opt, w);
    }
}

} // namespace sweeply
