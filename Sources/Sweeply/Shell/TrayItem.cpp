#include "Shell/TrayItem.hpp"

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

namespace sweeply {

namespace {

// A small broom-dot glyph per state, drawn rather than shipped.
QIcon glyph(GlyphState s) {
    QPixmap pm(32, 32);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QColor color;
    switch (s) {
    case GlyphState::needsYou:
        color = QColor(0xE0, 0x6C, 0x2B);
        break;
    case GlyphState::paused:
        color = QColor(0x8A, 0x8A, 0x8E);
        break;
    case GlyphState::learning:
        color = QColor(0x3B, 0x82, 0xF6);
        break;
    case GlyphState::watching:
        color = QColor(0x22, 0xA0, 0x6B);
        break;
    }
    p.setPen(QPen(color, 3));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(4, 4, 24, 24));
    if (s == GlyphState::paused) {
        p.fillRect(QRectF(11, 10, 3, 12), color);
        p.fillRect(QRectF(18, 10, 3, 12), color);
    } else {
        p.setBrush(color);
        p.drawEllipse(QRectF(11, 11, 10, 10));
    }
    return QIcon(pm);
}

} // namespace

TrayItem::TrayItem(std::function<void()> openDashboard, std::function<void()> quit)
    : menu_(std::make_unique<QMenu>()), icon_(new QSystemTrayIcon(this)) {
    auto* open = menu_->addAction(QStringLiteral("Open Dashboard"));
    QObject::connect(open, &QAction::triggered, this, [openDashboard] { openDashboard(); });
    auto* leave = menu_->addAction(QStringLiteral("Quit"));
    QObject::connect(leave, &QAction::triggered, this, [quit] { quit(); });
    icon_->setContextMenu(menu_.get());
    QObject::connect(icon_, &QSystemTrayIcon::activated, this,
                     [openDashboard](QSystemTrayIcon::ActivationReason r) {
                         if (r == QSystemTrayIcon::Trigger) openDashboard();
                     });
    setState(GlyphState::watching);
}

TrayItem::~TrayItem() = default;

void TrayItem::show() {
    icon_->show();
}

void TrayItem::setState(GlyphState s) {
    state_ = s;
    icon_->setIcon(glyph(s));
    icon_->setToolTip(
        QString::fromUtf8(accessibilityLabel(s).data(), qsizetype(accessibilityLabel(s).size())));
}

} // namespace sweeply
