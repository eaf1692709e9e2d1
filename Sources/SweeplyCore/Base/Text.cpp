#include "Base/Text.hpp"

namespace sweeply {

std::string asciiLowercased(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c + 0x20);
    return out;
}

std::vector<std::string_view> split(std::string_view text, char sep, bool keepEmpty) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (true) {
        const auto at = text.find(sep, start);
        const auto piece =
            text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
        if (keepEmpty || !piece.empty()) out.push_back(piece);
        if (at == std::string_view::npos) return out;
        start = at + 1;
    }
}

} // namespace sweeply
