#include "Shell/AppIcon.hpp"

#include <QPainter>
#include <QPixmap>
#include <QString>

#include "Kit/ThemeIcons.hpp"
#include "Shell/Brand.hpp"

namespace sweeply {

QImage appIconImage(int side) {
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The disc keeps the dark ring apart from a dark app grid, as in the installed picture.
    const double u = side / 64.0;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xF4FBFA));
    p.drawEllipse(QRectF(u, u, 62 * u, 62 * u));
    paintSweeplyMark(p, QRectF(0, 0, side, side), Scheme::light);
    return image;
}

QIcon drawnAppIcon() {
    QIcon drawn;
    for (const int side : {16, 22, 24, 32, 48, 64, 128, 256})
        drawn.addPixmap(QPixmap::fromImage(appIconImage(side)));
    return drawn;
}

QIcon appIcon() {
    const QIcon installed = ThemeIcons::shared().icon(QString::fromLatin1(desktopID));
    return installed.isNull() ? drawnAppIcon() : installed;
}

} // namespace sweeply
