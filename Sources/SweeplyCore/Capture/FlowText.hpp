#pragma once
// The texts and classifications the requests inspector shows for a captured exchange.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Base/RawEnum.hpp"
#include "Capture/ProxyProtocol.hpp"

namespace sweeply {

// How a captured body is best shown; `binary` gets a hex dump.
enum class BodyKind { json, image, text, binary, empty };
template <> struct EnumNames<BodyKind> {
    static constexpr std::array values{
        std::pair{BodyKind::json, std::string_view("json")},
        std::pair{BodyKind::image, std::string_view("image")},
        std::pair{BodyKind::text, std::string_view("text")},
        std::pair{BodyKind::binary, std::string_view("binary")},
        std::pair{BodyKind::empty, std::string_view("empty")},
    };
};

namespace FlowText {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// The URL's query items, percent-decoded, in order; empty when the URL does not parse.
Pairs query(std::string_view url);
// Cookies of a request's "cookie" headers, or the name and value of a response's "set-cookie" headers.
Pairs cookies(const std::vector<ProxyHeader>&, bool response);
// The first content-type header's value, unchanged.
std::optional<std::string> contentType(const std::vector<ProxyHeader>&);
// HTTP/1.x-style renderings: start line, headers, a blank line, then the body as text or a placeholder.
std::string raw(const ProxyRequest&);
std::string raw(const ProxyResponse&);
BodyKind kind(const Bytes& body, const std::optional<std::string>& contentType);
// Sixteen bytes a line: offset, hex bytes, printable characters.
std::string hexDump(const Bytes&, std::size_t limit);

// The bytes as text when they are valid UTF-8.
std::optional<std::string> utf8(const Bytes&);

} // namespace FlowText
} // namespace sweeply
