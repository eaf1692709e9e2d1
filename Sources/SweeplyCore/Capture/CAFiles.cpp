#include "Capture/CAFiles.hpp"

#include <ostream>

#include "Base/Json.hpp"
#include "Base/Text.hpp"

namespace sweeply {

std::ostream& operator<<(std::ostream& os, const CAPair& p) {
    return os << "CAPair{cert " << p.certPEM.size() << " bytes, key hidden}";
}

namespace CAFiles {

std::string encodePair(const CAPair& p) {
    nlohmann::json j;
    j["cert"] = p.certPEM;
    j["key"] = p.keyPEM;
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<CAPair> decodePair(std::string_view text) {
    const auto parsed = parseJson(text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const auto& j = *parsed;
    const auto cert = j.find("cert");
    const auto key = j.find("key");
    if (cert == j.end() || key == j.end() || !cert->is_string() || !key->is_string()) return std::nullopt;
    return CAPair{cert->get<std::string>(), key->get<std::string>()};
}

std::string bundle(std::string_view certPEM, std::string_view roots) {
    std::string out(certPEM);
    if (!out.ends_with('\n')) out += '\n';
    out += roots;
    return out;
}

namespace {
int sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}
} // namespace

std::optional<Bytes> base64Strict(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t pad = 0;
    if (!text.empty() && text.back() == '=') pad = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
    Bytes out;
    out.reserve(text.size() / 4 * 3);
    std::uint32_t acc = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool padding = i >= text.size() - pad;
        const int v = padding ? 0 : sextet(text[i]);
        if (v < 0) return std::nullopt; // "=" inside, a line break, a carriage return, anything else
        acc = (acc << 6) | std::uint32_t(v);
        if (i % 4 == 3) {
            out.push_back(std::uint8_t(acc >> 16));
            out.push_back(std::uint8_t(acc >> 8));
            out.push_back(std::uint8_t(acc));
            acc = 0;
        }
    }
    out.resize(out.size() - pad);
    return out;
}

std::optional<Bytes> pemBody(std::string_view text) {
    std::string joined;
    for (const auto piece : split(text, '\n', false))
        if (!piece.starts_with("-----")) joined += piece;
    return base64Strict(joined);
}

} // namespace CAFiles
} // namespace sweeply
