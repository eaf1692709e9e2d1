#include "Records/ProxyRules.hpp"
#include "Base/Text.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <QString>

#include "Base/Json.hpp"

namespace sweeply {
namespace {

// Unicode White_Space, which covers both spaces and line breaks.
bool isWhiteSpace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Length of the white-space character that starts at `i`, or 0.
std::size_t leadingSpace(std::string_view s, std::size_t i) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    if (i >= s.size()) return 0;
    if (b(i) < 0x80) return isWhiteSpace(b(i)) ? 1 : 0;
    if (b(i) == 0xC2 && i + 1 < s.size()) return isWhiteSpace(b(i + 1)) ? 2 : 0;
    if ((b(i) == 0xE1 || b(i) == 0xE2 || b(i) == 0xE3) && i + 2 < s.size()) {
        const char32_t c =
            (char32_t(b(i) & 0x0F) << 12) | (char32_t(b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F);
        return isWhiteSpace(c) ? 3 : 0;
    }
    return 0;
}

std::string_view trimmed(std::string_view s) {
    for (std::size_t n; (n = leadingSpace(s, 0)) > 0;) s.remove_prefix(n);
    for (bool cut = true; cut && !s.empty();) {
        cut = false;
        for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n) {
            if (leadingSpace(s, s.size() - n) == n) {
                s.remove_suffix(n);
                cut = true;
                break;
            }
        }
    }
    return s;
}

bool isAscii(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

bool isAddress(int family, const std::string& s) {
    if (s.find('\0') != std::string::npos) return false;
    unsigned char buf[sizeof(in6_addr)];
    return inet_pton(family, s.c_str(), buf) == 1;
}

// Canonically equivalent texts compare equal; ASCII needs no normalisation.
std::string canonical(const std::string& s) {
    if (isAscii(s)) return s;
    return QString::fromUtf8(s.data(), qsizetype(s.size()))
        .normalized(QString::NormalizationForm_C)
        .toStdString();
}

} // namespace

std::string ProxyRules::normal(std::string_view s) {
    std::string out = asciiLowercased(s);
    while (!out.empty() && out.back() == '.') out.pop_back();
    // Trailing dots go first, so "[::1]." loses both the dot and the brackets.
    if (out.size() >= 2 && out.front() == '[' && out.back() == ']') out = out.substr(1, out.size() - 2);
    return out;
}

bool ProxyRules::matches(std::string_view pattern, std::string_view host) {
    const std::string p = canonical(normal(trimmed(pattern)));
    const std::string h = canonical(normal(host));
    // Addresses match only themselves: "*.0.0.1" must not cover 10.0.0.1.
    if (isAddress(AF_INET, h) || isAddress(AF_INET6, h)) return p == h;
    if (p.starts_with("*.")) {
        const std::string_view base = std::string_view(p).substr(2);
        return h == base ||
               (h.size() > base.size() && h.ends_with(base) && h[h.size() - base.size() - 1] == '.');
    }
    return p == h;
}

bool ProxyRules::decrypts(std::string_view host) const {
    for (const auto& p : never)
        if (matches(p, host)) return false;
    for (const auto& p : hosts)
        if (matches(p, host)) return true;
    return false;
}

void to_json(Json& j, const ProxyRules& r) {
    j = Json::object();
    jsonio::put(j, "hosts", r.hosts);
    jsonio::put(j, "never", r.never);
}

void from_json(const Json& j, ProxyRules& r) {
    r.hosts = jsonio::req<std::vector<std::string>>(j, "hosts");
    r.never = jsonio::req<std::vector<std::string>>(j, "never");
}

} // namespace sweeply
