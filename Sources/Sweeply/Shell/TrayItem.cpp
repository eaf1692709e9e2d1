#include "Shell/TrayItem.hpp"

#include "Kit/Theme.hpp"
#include "Shell/Brand.hpp"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QPen>
#include <QPixmap>
#include <QRect>
#include <QSize>
#include <QSystemTrayIcon>

namespace sweeply {

namespace {

// The desktop does not tint tray images the way a template image is tinted, so the glyph is drawn in
// the text colour of the current palette, at two densities.
QIcon glyph(GlyphState s, bool unread) {
    QIcon icon;
    for (const int scale : {1, 2}) icon.addPixmap(QPixmap::fromImage(trayIconImage(s, unread, scale)));
    return icon;
}

} // namespace

QImage trayIconImage(GlyphState s, bool unread, int scale, std::optional<QColor> ink) {
    // Panels pick their own colours, whatever the app's palette says: the rim keeps the glyph apart from
    // a panel as dark (or as light) as the ink.
    const QColor color = ink.value_or(QApplication::palette().color(QPalette::WindowText));
    const QImage glyph = menuGlyphImage(s, color, scale);
    const QImage rim = menuGlyphImage(s, color.lightness() < 128 ? QColor(Qt::white) : QColor(Qt::black), scale);
    QImage image(glyph.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        // The rim: the glyph in the opposite colour, one point out in every direction.
        const QRectF box(image.rect());
        for (int dx = -1; dx <= 1; ++dx)
            for (int dy = -1; dy <= 1; ++dy)
                if (dx || dy) p.drawImage(box.translated(dx * scale, dy * scale), rim);
        p.drawImage(box, glyph);
    }
    if (unread) {
        // The accent dot in the top right corner, ringed so that it reads on any panel colour.
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(0xFFFFFF), 1.0 * scale));
        p.setBrush(Theme::shared().color(Palette::accent));
        p.drawEllipse(QRectF(11.5 * scale, 0.5 * scale, 6 * scale, 6 * scale));
    }
    return image;
}

TrayItem::TrayItem(std::function<void()> openDashboard, std::function<void()> quit)
    : menu_(std::make_unique<QMenu>()), openDashboard_(openDashboard) {
    auto* open = menu_->addAction(QStringLiteral("Open Dashboard"));
    QObject::connect(open, &QAction::triggered, this, [openDashboard] { openDashboard(); });
    auto* leave = menu_->addAction(QStringLiteral("Quit"));
    QObject::connect(leave, &QAction::triggered, this, [quit] { quit(); });
}

TrayItem::~TrayItem() = default;

QSystemTrayIcon* TrayItem::icon() {
    if (icon_) return icon_;
    icon_ = new QSystemTrayIcon(this);
    icon_->setContextMenu(menu_.get());
    QObject::connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        if (r != QSystemTrayIcon::Trigger) return;
        if (!click_) return openDashboard_();
        QRect at = icon_->geometry();
        // Some X trays (XFCE's among them) do not tell where the icon sits; the pointer that just clicked
        // it does. On Wayland the pointer's place is not ours to read.
        if (at.isEmpty() && QGuiApplication::platformName() == QLatin1String("xcb"))
            at = QRect(QCursor::pos(), QSize(1, 1));
        click_(at.isEmpty() ? std::nullopt : std::optional<QRect>(at));
    });
    paint();
    return icon_;
}

void TrayItem::show() {
    shown_ = true;
    icon()->show();
}

void TrayItem::renew() {
    if (!shown_) return;
    delete icon_;
    icon_ = nullptr;
    icon()->show();
}

void TrayItem::setClick(std::function<void(std::optional<QRect>)> click) {
    click_ = std::move(click);
}

void TrayItem::setState(GlyphState s) {
    // Called on every engine change: a new icon only when the state is new (each goes to the tray host).
    if (s == state_) return;
    state_ = s;
    paint();
}

void TrayItem::setNeeds(std::vector<std::string> needs) {
    if (needs == needs_) return;
    needs_ = std::move(needs);
    paint();
}

void TrayItem::setUnread(std::optional<std::string> alert) {
    if (alert == unread_) return;
    unread_ = std::move(alert);
    paint();
}

void TrayItem::paint() {
    if (!icon_) return;
    icon_->setIcon(glyph(state_, unread_.has_value()));
    icon_->setToolTip(QString::fromStdString(trayToolTip(state_, needs_, unread_)));
}

} // namespace sweeply
