#include "Capture/UrlParts.hpp"

#include "Base/Json.hpp"

namespace sweeply {
namespace {

bool isAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isHex(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool isUnreserved(char c) {
    return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool isSubDelim(char c) {
    return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos;
}

// Every character is unreserved, a sub-delimiter, one of `extra`, or a complete %XX escape.
bool validComponent(std::string_view s, std::string_view extra) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '%') {
            if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) return false;
            i += 2;
        } else if (!isUnreserved(c) && !isSubDelim(c) && extra.find(c) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

bool validScheme(std::string_view s) {
    if (s.empty() || !isAlpha(s[0])) return false;
    for (char c : s)
        if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return false;
    return true;
}

// userinfo@host:port; the host is a registered name or a bracketed IP literal.
std::optional<std::string> hostOf(std::string_view authority) {
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        if (!validComponent(authority.substr(0, at), ":")) return std::nullopt;
        authority.remove_prefix(at + 1);
    }
    std::string_view host = authority;
    std::string_view port;
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos || close < 2) return std::nullopt;
        host = authority.substr(0, close + 1);
        const auto rest = authority.substr(close + 1);
        if (!rest.empty() && rest[0] != ':') return std::nullopt;
        if (!rest.empty()) port = rest.substr(1);
        if (!validComponent(host.substr(1, host.size() - 2), ":")) return std::nullopt;
    } else {
        if (const auto colon = authority.find(':'); colon != std::string_view::npos) {
            host = authority.substr(0, colon);
            port = authority.substr(colon + 1);
        }
        if (!validComponent(host, "")) return std::nullopt;
    }
    for (char c : port)
        if (!isDigit(c)) return std::nullopt;
    return std::string(host);
}

int hexValue(char c) {
    return isDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
}

std::string percentDecoded(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && isHex(s[i + 1]) && isHex(s[i + 2])) {
            out += char(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return validUtf8(out);
}

} // namespace

std::optional<UrlParts> UrlParts::parse(std::string_view s) {
    UrlParts out;
    // Fragment and query split first: neither "?" nor "#" can appear before them.
    if (const auto hash = s.find('#'); hash != std::string_view::npos) {
        const auto fragment = s.substr(hash + 1);
        if (!validComponent(fragment, ":@/?")) return std::nullopt;
        out.fragment = std::string(fragment);
        s = s.substr(0, hash);
    }
    if (const auto question = s.find('?'); question != std::string_view::npos) {
        const auto query = s.substr(question + 1);
        if (!validComponent(query, ":@/?")) return std::nullopt;
        out.query = std::string(query);
        s = s.substr(0, question);
    }
    const auto colon = s.find(':');
    if (colon != std::string_view::npos && colon < s.find('/')) {
        // A colon in the first segment makes it a scheme; a relative path may not have one there.
        if (!validScheme(s.substr(0, colon))) return std::nullopt;
        out.scheme = std::string(s.substr(0, colon));
        s.remove_prefix(colon + 1);
    }
    if (s.starts_with("//")) {
        s.remove_prefix(2);
        const auto slash = std::min(s.find('/'), s.size());
        out.host = hostOf(s.substr(0, slash));
        if (!out.host) return std::nullopt;
        s.remove_prefix(slash);
    }
    if (!validComponent(s, ":@/")) return std::nullopt;
    out.path = std::string(s);
    return out;
}

std::vector<std::pair<std::string, std::string>> UrlParts::queryItems() const {
    std::vector<std::pair<std::string, std::string>> items;
    if (!query || query->empty()) return items;
    std::string_view rest = *query;
    while (true) {
        const auto amp = std::min(rest.find('&'), rest.size());
        const auto item = rest.substr(0, amp);
        const auto eq = item.find('=');
        if (eq == std::string_view::npos)
            items.emplace_back(percentDecoded(item), "");
        else
            items.emplace_back(percentDecoded(item.substr(0, eq)), percentDecoded(item.substr(eq + 1)));
        if (amp == rest.size()) break;
        rest.remove_prefix(amp + 1);
    }
    return items;
}

} // namespace sweeply
