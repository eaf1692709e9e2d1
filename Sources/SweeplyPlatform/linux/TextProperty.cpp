#include "linux/TextProperty.hpp"

#include <iconv.h>

#include <cctype>
#include <cerrno>

#include <QString>

namespace sweeply::textprop {
namespace {

constexpr char esc = 0x1B;
constexpr unsigned char csi = 0x9B;

std::string latin1(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        if (c < 0x80) {
            out += char(c);
        } else {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Valid UTF-8, with U+FFFD for every sequence that is not.
std::string clean(std::string_view bytes) {
    return QString::fromUtf8(bytes.data(), qsizetype(bytes.size())).toStdString();
}

// Bytes of `charset` to UTF-8 through the C library's converters; what does not convert is U+FFFD.
std::string convert(const char* charset, std::string_view bytes) {
    const iconv_t cd = ::iconv_open("UTF-8", charset);
    if (cd == iconv_t(-1)) return bytes.empty() ? "" : "\uFFFD";
    std::string out;
    char buf[256];
    auto* in = const_cast<char*>(bytes.data());
    std::size_t left = bytes.size();
    while (left > 0) {
        char* to = buf;
        std::size_t room = sizeof buf;
        const auto rc = ::iconv(cd, &in, &left, &to, &room);
        out.append(buf, std::size_t(to - buf));
        if (rc == std::size_t(-1) && errno != E2BIG) {
            out += "\uFFFD"; // an invalid or cut-off character: skip one byte and go on
            ++in;
            --left;
        }
    }
    ::iconv_close(cd);
    return out;
}

// A character set as designated: the converter's name and the form its bytes take.
struct Set {
    enum Kind { ascii, latin, euc, kana, none } kind = ascii;
    const char* charset = nullptr; // ISO 8859 part for `latin`, the EUC form for `euc`
};

Set set96(char final) {
    switch (final) {
    case 'A': return {Set::latin, "ISO-8859-1"};
    case 'B': return {Set::latin, "ISO-8859-2"};
    case 'C': return {Set::latin, "ISO-8859-3"};
    case 'D': return {Set::latin, "ISO-8859-4"};
    case 'F': return {Set::latin, "ISO-8859-7"};
    case 'G': return {Set::latin, "ISO-8859-6"};
    case 'H': return {Set::latin, "ISO-8859-8"};
    case 'L': return {Set::latin, "ISO-8859-5"};
    case 'M': return {Set::latin, "ISO-8859-9"};
    case 'V': return {Set::latin, "ISO-8859-10"};
    case 'T': return {Set::latin, "TIS-620"};
    case 'Y': return {Set::latin, "ISO-8859-13"};
    case '_': return {Set::latin, "ISO-8859-14"};
    case 'b': return {Set::latin, "ISO-8859-15"};
    case 'f': return {Set::latin, "ISO-8859-16"};
    default: return {Set::none};
    }
}

Set set94(char final) {
    switch (final) {
    case 'B':
    case 'J': return {Set::ascii}; // JIS X 0201 Roman differs from ASCII in two glyphs only
    case 'I': return {Set::kana, "EUC-JP"};
    default: return {Set::none};
    }
}

Set set94x94(char final) {
    switch (final) {
    case 'A': return {Set::euc, "EUC-CN"};
    case '@':
    case 'B': return {Set::euc, "EUC-JP"};
    case 'C': return {Set::euc, "EUC-KR"};
    default: return {Set::none};
    }
}

// Collects runs of bytes of one character set and converts each run once.
class Output {
  public:
    void put(const char* charset, std::string_view bytes) {
        if (charset != charset_) flush();
        charset_ = charset;
        pending_ += bytes;
    }
    void text(std::string_view utf8) {
        flush();
        out_ += utf8;
    }
    std::string finish() {
        flush();
        return clean(out_);
    }

  private:
    void flush() {
        if (pending_.empty()) return;
        out_ += charset_ ? convert(charset_, pending_) : pending_;
        pending_.clear();
    }
    const char* charset_ = nullptr;
    std::string pending_;
    std::string out_;
};

// One byte of GL (0x21–0x7E) or GR (0xA0–0xFF) in the set designated there; a 94²-set takes two bytes.
std::size_t decodeIn(const Set& set, std::string_view bytes, std::size_t i, Output& out) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    const auto high = char(c | 0x80);
    switch (set.kind) {
    case Set::ascii:
        out.put(nullptr, std::string(1, char(c & 0x7F)));
        return 1;
    case Set::latin:
        out.put(set.charset, std::string(1, high));
        return 1;
    case Set::kana:
        out.put(set.charset, std::string{char(0x8E), high});
        return 1;
    case Set::euc:
        if (i + 1 >= bytes.size()) break;
        out.put(set.charset, std::string{high, char(bytes[i + 1] | 0x80)});
        return 2;
    case Set::none:
        break;
    }
    out.text("\uFFFD");
    return 1;
}

} // namespace

std::string fromCompoundText(std::string_view bytes) {
    Set gl{Set::ascii}, gr{Set::latin, "ISO-8859-1"};
    Output out;
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c == esc) {
            const auto rest = bytes.substr(i + 1);
            const auto at = [&](std::size_t k) { return k < rest.size() ? rest[k] : '\0'; };
            if (at(0) == '(' && rest.size() >= 2) {
                gl = set94(at(1));
                i += 3;
            } else if (at(0) == ')' && rest.size() >= 2) {
                gr = set94(at(1));
                i += 3;
            } else if (at(0) == '-' && rest.size() >= 2) {
                gr = set96(at(1));
                i += 3;
            } else if (at(0) == '$' && (at(1) == '(' || at(1) == ')') && rest.size() >= 3) {
                (at(1) == '(' ? gl : gr) = set94x94(at(2));
                i += 4;
            } else if (at(0) == '$' && rest.size() >= 2 && (at(1) == 'A' || at(1) == 'B' || at(1) == '@')) {
                gl = set94x94(at(1)); // the short form designates to GL
                i += 3;
            } else if (at(0) == '%' && at(1) == 'G') {
                // A UTF-8 segment runs to ESC % @ or the end.
                const auto end = bytes.find("\x1B%@", i + 3);
                const auto stop = end == std::string_view::npos ? bytes.size() : end;
                out.text(clean(bytes.substr(i + 3, stop - i - 3)));
                i = end == std::string_view::npos ? bytes.size() : end + 3;
            } else if (at(0) == '%' && at(1) == '/' && rest.size() >= 5) {
                // Extended segment: ESC % / F M L, then the charset name, STX and the data; M and L give
                // the length of name and data together.
                const std::size_t length = std::size_t((at(3) & 0x7F) * 128 + (at(4) & 0x7F));
                const auto segment = bytes.substr(i + 6, length);
                const auto stx = segment.find('\x02');
                if (stx == std::string_view::npos) {
                    out.text("\uFFFD");
                } else {
                    std::string name(segment.substr(0, stx));
                    for (auto& ch : name) ch = char(std::tolower(static_cast<unsigned char>(ch)));
                    const auto data = segment.substr(stx + 1);
                    if (name == "iso10646-1" && at(2) == '2')
                        out.put("UCS-2BE", data);
                    else if (name == "iso10646-1" || name == "utf-8")
                        out.text(clean(data));
                    else {
                        if (name.ends_with("-0")) name.resize(name.size() - 2);
                        out.text(convert(name.c_str(), data));
                    }
                }
                i += 6 + segment.size();
            } else {
                // An escape sequence we cannot name: skip its intermediates and final byte.
                std::size_t k = i + 1;
                while (k < bytes.size() && (bytes[k] >= 0x20 && bytes[k] <= 0x2F)) ++k;
                i = k + 1;
            }
        } else if (c == csi) {
            // Direction changes: nothing to show.
            std::size_t k = i + 1;
            while (k < bytes.size() && !(bytes[k] >= 0x40 && bytes[k] <= 0x7E)) ++k;
            i = k + 1;
        } else if (c == '\t' || c == '\n' || c == ' ') {
            out.put(nullptr, std::string(1, char(c)));
            ++i;
        } else if (c > 0x20 && c < 0x7F) {
            i += decodeIn(gl, bytes, i, out);
        } else if (c >= 0xA0) {
            i += decodeIn(gr, bytes, i, out);
        } else {
            ++i; // other controls carry no text
        }
    }
    return out.finish();
}

std::string toUtf8(Encoding encoding, std::string_view bytes) {
    switch (encoding) {
    case Encoding::string: return latin1(bytes);
    case Encoding::compoundText: return fromCompoundText(bytes);
    case Encoding::utf8String:
    case Encoding::other: break;
    }
    return clean(bytes);
}

} // namespace sweeply::textprop
