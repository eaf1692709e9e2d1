#include "Kit/PathFacts.hpp"

#include <cstdlib>
#include <string_view>

namespace sweeply::PathFacts {

std::optional<std::string> outermostBundle(const std::string& path) {
    std::string out;
    std::size_t i = 0;
    while (i < path.size()) {
        auto j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        if (j > i) {
            const auto piece = std::string_view(path).substr(i, j - i);
            out += '/';
            out += piece;
            if (piece.size() >= 4 && piece.substr(piece.size() - 4) == ".app") return out;
        }
        i = j + 1;
    }
    return std::nullopt;
}

std::string trashFolder(const std::string& home) {
    if (const char* d = std::getenv("XDG_DATA_HOME"); d && d[0] == '/') return std::string(d) + "/Trash";
    return home + "/.local/share/Trash";
}

} // namespace sweeply::PathFacts
