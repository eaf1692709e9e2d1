#include "Kit/ShownText.hpp"

#include <array>

namespace sweeply {

std::string shownText(std::string_view text) {
    // The controls are three bytes in UTF-8: E2 80 AA–AE and E2 81 A6–A9.
    static constexpr std::array<std::string_view, 5> embeddings = {"[LRE]", "[RLE]", "[PDF]", "[LRO]", "[RLO]"};
    static constexpr std::array<std::string_view, 4> isolates = {"[LRI]", "[RLI]", "[FSI]", "[PDI]"};
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\xE2' && i + 2 < text.size()) {
            const auto b1 = static_cast<unsigned char>(text[i + 1]), b2 = static_cast<unsigned char>(text[i + 2]);
            if (b1 == 0x80 && b2 >= 0xAA && b2 <= 0xAE) {
                out += embeddings[b2 - 0xAA];
                i += 2;
                continue;
            }
            if (b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA9) {
                out += isolates[b2 - 0xA6];
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

} // namespace sweeply
