#include "Base/Json.hpp"

namespace sweeply {

std::string validUtf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    static constexpr std::string_view replacement = "\xEF\xBF\xBD";
    std::size_t i = 0;
    const auto n = s.size();
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    while (i < n) {
        const unsigned char c = byte(i);
        std::size_t len = 0;
        if (c < 0x80)
            len = 1;
        else if (c >= 0xC2 && c <= 0xDF)
            len = 2;
        else if (c >= 0xE0 && c <= 0xEF)
            len = 3;
        else if (c >= 0xF0 && c <= 0xF4)
            len = 4;
        bool ok = len > 0 && i + len <= n;
        for (std::size_t k = 1; ok && k < len; ++k) ok = (byte(i + k) & 0xC0) == 0x80;
        if (ok && len == 3) {
            const unsigned char c1 = byte(i + 1);
            ok = !(c == 0xE0 && c1 < 0xA0) && !(c == 0xED && c1 > 0x9F); // overlong, surrogates
        }
        if (ok && len == 4) {
            const unsigned char c1 = byte(i + 1);
            ok = !(c == 0xF0 && c1 < 0x90) && !(c == 0xF4 && c1 > 0x8F);
        }
        if (ok) {
            out.append(s.substr(i, len));
            i += len;
        } else {
            // One replacement per maximal invalid prefix: skip the lead byte and any stray continuations.
            out.append(replacement);
            ++i;
            while (i < n && (byte(i) & 0xC0) == 0x80) ++i;
        }
    }
    return out;
}

namespace {

void checkFinite(const Json& j) {
    switch (j.type()) {
    case Json::value_t::number_float:
        if (!std::isfinite(j.get<double>())) throw JsonEncodeError("number not representable in JSON");
        break;
    case Json::value_t::array:
    case Json::value_t::object:
        for (const auto& e : j) checkFinite(e);
        break;
    default:
        break;
    }
}

} // namespace

std::string encodeJson(const Json& j) {
    checkFinite(j);
    const std::string raw = j.dump(-1, ' ', false, Json::error_handler_t::replace);
    // Outside strings JSON has no "/", so escaping every one is exact.
    std::string out;
    out.reserve(raw.size() + 16);
    for (char c : raw) {
        if (c == '/')
            out += "\\/";
        else
            out += c;
    }
    return out;
}

std::optional<Json> parseJson(std::string_view text) {
    Json j = Json::parse(text.begin(), text.end(), nullptr, false);
    if (j.is_discarded()) return std::nullopt;
    return j;
}

namespace jsonio {
void fail(const std::string& what) {
    throw JsonDecodeError(what);
}
} // namespace jsonio

} // namespace sweeply
