#include "Capture/QrCode.hpp"

#include <qrencode.h>

#include <QImage>
#include <algorithm>
#include <memory>

namespace sweeply::QRCode {

std::optional<Modules> modules(std::string_view text) {
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(int(text.size()), reinterpret_cast<const unsigned char*>(text.data()), 0, QR_ECLEVEL_M),
        &QRcode_free);
    if (!code || code->width <= 0) return std::nullopt;
    Modules m;
    m.width = code->width;
    const auto n = std::size_t(code->width) * std::size_t(code->width);
    m.dark.resize(n);
    // Bit 0 of each byte is the module's colour; the others describe its role in the symbol.
    for (std::size_t i = 0; i < n; ++i) m.dark[i] = (code->data[i] & 1) != 0;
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
