#include "Network/DockerPorts.hpp"
#include "Base/Text.hpp"

#include <charconv>
#include <optional>
#include <vector>

namespace sweeply {

namespace {

std::optional<std::uint16_t> readPort(std::string_view s) {
    if (s.empty()) return std::nullopt;
    std::uint16_t v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

} // namespace

std::map<std::uint16_t, std::string> DockerPorts::parse(std::string_view output) {
    std::map<std::uint16_t, std::string> out;
    for (const auto line : split(output, '\n', false)) {
        const auto fields = split(line, '\t', true);
        if (fields.size() != 3) continue;
        const std::string label = fields[1].empty()
                                      ? std::string(fields[0])
                                      : std::string(fields[1]) + " \u00B7 " + std::string(fields[0]);
        // Pieces keep their leading blank: the port is read from the last ":" on.
        for (const auto piece : split(fields[2], ',', false)) {
            const auto arrow = piece.find("->");
            if (arrow == std::string_view::npos) continue;
            const auto colon = piece.substr(0, arrow).rfind(':');
            if (colon == std::string_view::npos) continue;
            const auto port = readPort(piece.substr(colon + 1, arrow - colon - 1));
            if (!port) continue;
            out.insert_or_assign(*port, label);
        }
    }
    return out;
}

} // namespace sweeply
