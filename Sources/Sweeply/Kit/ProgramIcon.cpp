#include "Kit/ProgramIcon.hpp"

#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "Kit/ItemSymbols.hpp"
#include "Kit/Theme.hpp"

namespace sweeply {

namespace {
// A badge hangs over the icon's corner, so the widget keeps room for it.
int sideOf(const ProgramIcon::Look& l) {
    return int(std::ceil(l.badge ? l.size * 32 / 28 : l.size));
}
} // namespace

ProgramIcon::ProgramIcon(Look look, QWidget* parent) : QWidget(parent), look_(std::move(look)) {
    const int side = sideOf(look_);
    setFixedSize(side, side);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
}

void ProgramIcon::setLook(Look look) {
    look_ = std::move(look);
    const int side = sideOf(look_);
    setFixedSize(side, side);
    update();
}

QSize ProgramIcon::sizeHint() const {
    const int side = sideOf(look_);
    return {side, side};
}

void ProgramIcon::paint(QPainter& p, const QPointF& topLeft, const Look& look, ProgramIcons& icons) {
    const auto& theme = Theme::shared();
    const double s = look.size;
    const QRectF box(topLeft, QSizeF(s, s));
    const std::string_view symbolName = look.symbol ? std::string_view(*look.symbol) : symbol(look.kind);
    const auto app = icons.bundlePath(look.path);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    if (app) {
        const qreal dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
        const QPixmap pm = icons.icon(*app).pixmap(QSize(int(std::ceil(s)), int(std::ceil(s))), dpr);
        p.drawPixmap(box, pm, QRectF(QPointF(0, 0), pm.size()));
        if (look.badge) {
            // At 28 points: an 8-point symbol on a 15-point disc hanging 4 points over the corner.
            const double d = s * 15 / 28, shift = s * 4 / 28;
            const QRectF disc(box.right() - d + shift, box.bottom() - d + shift, d, d);
            p.setPen(Qt::NoPen);
            p.setBrush(theme.color(Palette::page));
            p.drawEllipse(disc);
            const double g = s * 8 / 28 * 1.25;
            paintItemSymbol(p, QRectF(disc.center() - QPointF(g / 2, g / 2), QSizeF(g, g)), symbolName,
                            theme.color(Palette::accent), true);
        }
    } else {
        // The corner radius stays 8 whatever the size.
        p.setPen(Qt::NoPen);
        p.setBrush(theme.color(Palette::neutralChip));
        p.drawRoundedRect(box, 8, 8);
        const double g = s * 0.5 * 1.4;
        paintItemSymbol(p, QRectF(box.center() - QPointF(g / 2, g / 2), QSizeF(g, g)), symbolName,
                        theme.color(Palette::accent));
    }
    p.restore();
}

void ProgramIcon::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paint(p, QPointF(0, 0), look_);
}

} // namespace sweeply
