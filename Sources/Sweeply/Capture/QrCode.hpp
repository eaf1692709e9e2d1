#pragma once
// The QR code a phone scans to fetch the capture certificate.
#include <optional>
#include <string_view>
#include <vector>

class QImage;

namespace sweeply::QRCode {

// The modules of one symbol, row by row; true is dark.
struct Modules {
    int width = 0;
    std::vector<bool> dark;
    bool at(int x, int y) const { return dark[std::size_t(y) * std::size_t(width) + std::size_t(x)]; }
    bool operator==(const Modules&) const = default;
};

// Pixels per module in the drawn image.
inline constexpr int scale = 8;
// Light modules kept around the symbol, so that it reads on a dark background too.
inline constexpr int quietZone = 4;

// The symbol of the text's UTF-8 bytes at error correction M; absent when it cannot be encoded or
// the certificates module, which encodes it, cannot be loaded.
std::optional<Modules> modules(std::string_view text);

// Black on white, `scale` pixels a module, the quiet zone included; a null image when the text cannot
// be encoded. Drawn larger, it is to be stretched without smoothing.
QImage image(std::string_view text);

} // namespace sweeply::QRCode
