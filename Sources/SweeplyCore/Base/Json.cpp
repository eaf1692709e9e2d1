#include "Base/Json.hpp"

#include <cstring>
#include <memory>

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

namespace {

// Appends the serializer's output, writing "/" as "\/" as it goes. Outside strings JSON has no "/",
// so escaping every one is exact.
class SlashEscapingOutput final : public nlohmann::detail::output_adapter_protocol<char> {
  public:
    explicit SlashEscapingOutput(std::string& out) : out_(out) {}
    void write_character(char c) override {
        if (c == '/')
            out_.append("\\/", 2);
        else
            out_.push_back(c);
    }
    void write_characters(const char* s, std::size_t length) override {
        const char* end = s + length;
        for (;;) {
            const char* slash = static_cast<const char*>(std::memchr(s, '/', static_cast<std::size_t>(end - s)));
            if (!slash) {
                out_.append(s, end);
                return;
            }
            out_.append(s, slash);
            out_.append("\\/", 2);
            s = slash + 1;
        }
    }

  private:
    std::string& out_;
};

} // namespace

std::string encodeJson(const Json& j) {
    checkFinite(j);
    std::string out;
    nlohmann::detail::serializer<Json> writer(std::make_shared<SlashEscapingOutput>(out), ' ',
                                              Json::error_handler_t::replace);
    writer.dump(j, false, false, 0);
    return out;
}

std::optional<Json> parseJson(std::string_view text, std::string* error) {
    if (!jsonNestingWithin(text)) {
        if (error) *error = "nested deeper than " + std::to_string(maxJsonNesting) + " levels";
        return std::nullopt;
    }
    if (error) {
        try {
            return Json::parse(text.begin(), text.end());
        } catch (const Json::exception& e) {
            *error = e.what();
            return std::nullopt;
        }
    }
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
