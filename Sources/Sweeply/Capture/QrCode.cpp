#include "Capture/QrCode.hpp"

#include <QImage>
#include <algorithm>
#include <cstddef>

#include "Capture/CertificatesModule.hpp"

namespace sweeply::QRCode {

std::optional<Modules> modules(std::string_view text) {
    const auto* certs = CertificatesModule::api();
    if (!certs) return std::nullopt;
    Modules m;
    m.width = certs->qrModules(text, m.dark);
    if (m.width <= 0 || m.dark.size() != std::size_t(m.width) * std::size_t(m.width)) return std::nullopt;
    return m;
}

QImage image(std::string_view text) {
    const auto m = modules(text);
    if (!m) return {};
    const int side = (m->width + 2 * quietZone) * scale;
    QImage img(side, side, QImage::Format_Grayscale8);
    img.fill(255);
    for (int y = 0; y < m->width; ++y)
        for (int x = 0; x < m->width; ++x) {
            if (!m->at(x, y)) continue;
            const int px = (x + quietZone) * scale, py = (y + quietZone) * scale;
            for (int dy = 0; dy < scale; ++dy) {
                uchar* row = img.scanLine(py + dy);
                std::fill(row + px, row + px + scale, uchar(0));
            }
        }
    return img;
}

} // namespace sweeply::QRCode
