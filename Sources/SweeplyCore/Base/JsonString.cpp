#include "Base/JsonString.hpp"

#include <cstddef>

namespace sweeply {

void appendJsonString(std::string& out, std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c >= 0x20 && c < 0x80) {
            if (c == '"' || c == '\\' || c == '/') out += '\\';
            out += char(c);
            ++p;
            continue;
        }
        if (c < 0x20) {
            switch (c) {
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 15];
            }
            ++p;
            continue;
        }
        // A multi-byte sequence: its length, and the range its second byte must fall in.
        int n = 0;
        unsigned char lo = 0x80, hi = 0xbf;
        if (c >= 0xc2 && c <= 0xdf) n = 2;
        else if (c >= 0xe0 && c <= 0xef) n = 3, lo = c == 0xe0 ? 0xa0 : 0x80, hi = c == 0xed ? 0x9f : 0xbf;
        else if (c >= 0xf0 && c <= 0xf4) n = 4, lo = c == 0xf0 ? 0x90 : 0x80, hi = c == 0xf4 ? 0x8f : 0xbf;
        bool ok = n > 0 && end - p >= n && p[1] >= lo && p[1] <= hi;
        for (int i = 2; ok && i < n; ++i) ok = p[i] >= 0x80 && p[i] <= 0xbf;
        if (!ok) {
            out += "\xef\xbf\xbd";
            ++p;
            continue;
        }
        out.append(reinterpret_cast<const char*>(p), std::size_t(n));
        p += n;
    }
    out += '"';
}

} // namespace sweeply
