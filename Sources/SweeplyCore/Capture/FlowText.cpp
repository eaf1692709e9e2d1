#include "Capture/FlowText.hpp"
#include "Base/Text.hpp"

#include <cstdio>

#include "Base/Json.hpp"
#include "Capture/UrlParts.hpp"

namespace sweeply::FlowText {
namespace {

std::string_view trimSpacesAndTabs(std::string_view s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// Non-empty pieces between separators.
std::vector<std::string_view> pieces(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    for (std::size_t at = 0; at <= s.size();) {
        const auto end = std::min(s.find(sep, at), s.size());
        if (end > at) out.push_back(s.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

// "name=value" with "=" signs at the start skipped and later ones kept in the value.
std::optional<std::pair<std::string, std::string>> cookiePair(std::string_view piece) {
    const auto start = piece.find_first_not_of('=');
    if (start == std::string_view::npos) return std::nullopt;
    piece.remove_prefix(start);
    const auto eq = piece.find('=');
    if (eq == std::string_view::npos || eq + 1 == piece.size()) return std::nullopt;
    const auto name = trimSpacesAndTabs(piece.substr(0, eq));
    if (name.empty()) return std::nullopt;
    return std::pair{std::string(name), std::string(trimSpacesAndTabs(piece.substr(eq + 1)))};
}

std::string bodyText(const Bytes& body, std::int64_t reportedLength) {
    if (auto text = utf8(body)) return std::move(*text);
    return "<" + std::to_string(reportedLength) + " bytes>";
}

} // namespace

std::optional<std::string> utf8(const Bytes& b) {
    const auto view = bytesView(b);
    std::string text = validUtf8(view);
    if (text.size() != view.size() || text != view) return std::nullopt;
    return text;
}

Pairs query(std::string_view url) {
    const auto parts = UrlParts::parse(url);
    return parts ? parts->queryItems() : Pairs{};
}

Pairs cookies(const std::vector<ProxyHeader>& headers, bool response) {
    const std::string_view wanted = response ? "set-cookie" : "cookie";
    Pairs out;
    for (const auto& h : headers) {
        if (asciiLowercased(h.name) != wanted) continue;
        auto list = pieces(h.value, ';');
        // A response header carries one cookie; what follows its first piece are attributes.
        if (response) list = {list.empty() ? std::string_view() : list.front()};
        for (const auto piece : list)
            if (auto pair = cookiePair(piece)) out.push_back(std::move(*pair));
    }
    return out;
}

std::optional<std::string> contentType(const std::vector<ProxyHeader>& headers) {
    for (const auto& h : headers)
        if (asciiLowercased(h.name) == "content-type") return h.value;
    return std::nullopt;
}

std::string raw(const ProxyRequest& r) {
    const auto parts = UrlParts::parse(r.url);
    std::string target = parts ? parts->path : "/";
    if (parts && parts->query) target += "?" + *parts->query;
    if (target.empty()) target = "/";
    std::string out = r.method + " " + target + " " + r.version;
    bool hasHost = false;
    for (const auto& h : r.headers) hasHost = hasHost || asciiLowercased(h.name) == "host";
    // HTTP/2 carries the authority in a pseudo-header, which is left out below.
    if (!hasHost) out += "\nhost: " + (parts && parts->host ? *parts->host : std::string());
    for (const auto& h : r.headers)
        if (!h.name.starts_with(':')) out += "\n" + h.name + ": " + h.value;
    return out + "\n\n" + bodyText(r.body, r.bodyLength);
}

std::string raw(const ProxyResponse& r) {
    std::string out = r.version + " " + std::to_string(r.status);
    for (const auto& h : r.headers) out += "\n" + h.name + ": " + h.value;
    return out + "\n\n" + bodyText(r.body, r.bodyLength);
}

BodyKind kind(const Bytes& body, const std::optional<std::string>& contentType) {
    if (body.empty()) return BodyKind::empty;
    const std::string type = asciiLowercased(contentType.value_or(""));
    if (type.starts_with("image/")) return BodyKind::image;
    if (type.find("json") != std::string::npos) return BodyKind::json;
    if ((body[0] == '{' || body[0] == '[') && Json::accept(bytesView(body))) return BodyKind::json;
    if (utf8(body)) return BodyKind::text;
    return BodyKind::binary;
}

std::string hexDump(const Bytes& data, std::size_t limit) {
    const std::size_t n = std::min(limit, data.size());
    std::string out;
    out.reserve((n / 16 + 1) * 78);
    char buf[32];
    for (std::size_t offset = 0; offset < n; offset += 16) {
        if (offset > 0) out += '\n';
        std::snprintf(buf, sizeof buf, "%08zx  ", offset);
        out += buf;
        const std::size_t end = std::min(offset + 16, n);
        std::string hex;
        for (std::size_t i = offset; i < end; ++i) {
            std::snprintf(buf, sizeof buf, i == offset ? "%02x" : " %02x", data[i]);
            hex += buf;
        }
        hex.resize(47, ' ');
        out += hex + "  ";
        for (std::size_t i = offset; i < end; ++i)
            out += data[i] >= 32 && data[i] <= 126 ? char(data[i]) : '.';
    }
    return out;
}

} // namespace sweeply::FlowText
