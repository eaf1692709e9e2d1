#include "Shell/TrayItem.hpp"

#include "Shell/Brand.hpp"

#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

namespace sweeply {

namespace {

// The desktop does not tint tray images the way a template image is tinted, so the glyph is drawn in
// the text colour of the current palette, at two densities.
QIcon glyph(GlyphState s) {
    const QColor ink = QApplication::palette().color(QPalette::WindowText);
    QIcon icon;
    for (const int scale : {1, 2}) icon.addPixmap(QPixmap::fromImage(menuGlyphImage(s, ink, scale)));
    return icon;
}

} // namespace

TrayItem::TrayItem(std::function<void()> openDashboard, std::function<void()> quit)
    : menu_(std::make_unique<QMenu>()), icon_(new QSystemTrayIcon(this)), openDashboard_(openDashboard) {
    auto* open = menu_->addAction(QStringLiteral("Open Dashboard"));
    QObject::connect(open, &QAction::triggered, this, [openDashboard] { openDashboard(); });
    auto* leave = menu_->addAction(QStringLiteral("Quit"));
    QObject::connect(leave, &QAction::triggered, this, [quit] { quit(); });
    icon_->setContextMenu(menu_.get());
    QObject::connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        if (r != QSystemTrayIcon::Trigger) return;
        if (!click_) return openDashboard_();
        const QRect at = icon_->geometry();
        click_(at.isEmpty() ? std::nullopt : std::optional<QRect>(at));
    });
    setState(GlyphState::watching);
}

TrayItem::~TrayItem() = default;

void TrayItem::show() {
    icon_->show();
}

void TrayItem::setClick(std::function<void(std::optional<QRect>)> click) {
    click_ = std::move(click);
}

void TrayItem::setState(GlyphState s) {
    state_ = s;
    icon_->setIcon(glyph(s));
    icon_->setToolTip(
        QString::fromUtf8(accessibilityLabel(s).data(), qsizetype(accessibilityLabel(s).size())));
}

} // namespace sweeply
