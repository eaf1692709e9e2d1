#pragma once
// A captured body or raw message turned into what the side view shows: a bounded text, a note when it
// was cut, and a JSON tree for small JSON bodies. Heavy work; run it away from the main thread.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "Capture/FlowDetailTexts.hpp"
#include "Capture/FlowLog.hpp"
#include "Capture/FlowText.hpp"
#include "Capture/JsonTree.hpp"
#include "Capture/ProxyProtocol.hpp"

namespace sweeply {

struct RenderedBody {
    // What was rendered; a side view shows a rendering only while its key equals the current one.
    struct Key {
        std::uint64_t id = 0;
        FlowDetailSide side = FlowDetailSide::request;
        FlowDetailPart part = FlowDetailPart::body;
        std::int64_t length = 0; // declared body length; 0 while the message is absent
        std::int64_t count = 0;  // body bytes held; 0 while the message is absent
        std::int64_t status = 0; // response status, -1 before the response; 0 on the request side
        bool operator==(const Key&) const = default;
        std::size_t hash() const;
    };

    static constexpr std::size_t textCap = 262144;
    static constexpr std::size_t hexCap = 65536;
    static constexpr std::size_t prettyLimit = 4194304;
    static constexpr std::size_t treeLimit = 262144;
    // Deeper documents count as not JSON, so no hostile body can exhaust the stack.
    static constexpr int maxDepth = 512;
    static constexpr const char* textNote = "Showing the first 256 KB.";
    static constexpr const char* hexNote = "Showing the first 64 KB.";

    Key key;
    BodyKind kind = BodyKind::empty;
    std::string text;
    std::optional<std::string> note;
    std::optional<JSONNode> tree;

    bool operator==(const RenderedBody&) const = default;

    // Polled between steps; true once the caller no longer wants the result.
    using Cancelled = std::function<bool()>;

    // The Body part; absent when cancelled.
    static std::optional<RenderedBody> body(const Key&, const Bytes& data,
                                            const std::optional<std::string>& contentType,
                                            const Cancelled& cancelled = {});
    // The Raw part of the key's side; absent when cancelled.
    static std::optional<RenderedBody> raw(const Key&, const std::optional<ProxyRequest>& request,
                                           const std::optional<ProxyResponse>& response,
                                           const Cancelled& cancelled = {});
    // The key of what a side view shows: absent for a tunnel, for the headers, query and cookies
    // parts, and for the body of a WebSocket flow's response side (its messages are listed instead).
    static std::optional<Key> keyFor(const Flow&, FlowDetailSide, FlowDetailPart);
    // Sorted, indented JSON, or the bytes as text (invalid UTF-8 replaced) when they are not JSON.
    static std::string pretty(const Bytes&);
    // The first `limit` bytes decoded as UTF-8; invalid sequences, a cut character too, become U+FFFD.
    static std::string decoded(const Bytes&, std::size_t limit);
};

} // namespace sweeply

template <> struct std::hash<sweeply::RenderedBody::Key> {
    std::size_t operator()(const sweeply::RenderedBody::Key& k) const { return k.hash(); }
};
