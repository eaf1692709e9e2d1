#include "Capture/RenderedBody.hpp"

#include "Base/Hash.hpp"
#include "Base/Json.hpp"
#include "Capture/JsonText.hpp"

namespace sweeply {

namespace {

bool stop(const RenderedBody::Cancelled& cancelled) {
    return cancelled && cancelled();
}

// The shown text and its note: texts over the cap, and every text whose source was cut, get the note.
std::pair<std::string, std::optional<std::string>> capped(std::string text, bool cut) {
    if (!cut && text.size() <= RenderedBody::textCap) return {std::move(text), std::nullopt};
    if (text.size() > RenderedBody::textCap) text = validUtf8(std::string_view(text).substr(0, RenderedBody::textCap));
    return {std::move(text), std::string(RenderedBody::textNote)};
}

} // namespace

std::size_t RenderedBody::Key::hash() const {
    return hashFields(id, static_cast<int>(side), static_cast<int>(part), length, count, status);
}

std::string RenderedBody::decoded(const Bytes& data, std::size_t limit) {
    return validUtf8(bytesView(data).substr(0, std::min(limit, data.size())));
}

std::string RenderedBody::pretty(const Bytes& data) {
    if (auto value = JsonText::parse(bytesView(data), maxDepth)) return JsonText::pretty(*value);
    return decoded(data, data.size());
}

std::optional<RenderedBody> RenderedBody::body(const Key& key, const Bytes& data,
                                               const std::optional<std::string>& contentType,
                                               const Cancelled& cancelled) {
    RenderedBody out{.key = key, .kind = FlowText::kind(data, contentType), .text = {}, .note = {}, .tree = {}};
    if (stop(cancelled)) return std::nullopt;
    switch (out.kind) {
    case BodyKind::json:
        if (data.size() <= prettyLimit) {
            // One parse serves both the pretty text and the tree.
            auto value = JsonText::parse(bytesView(data), maxDepth);
            std::string text = value ? JsonText::pretty(*value) : decoded(data, data.size());
            if (stop(cancelled)) return std::nullopt;
            std::tie(out.text, out.note) = capped(std::move(text), false);
            if (value && data.size() <= treeLimit) out.tree = JSONNode::node("root", "root", *value);
        } else {
            std::tie(out.text, out.note) = capped(decoded(data, textCap), true);
        }
        break;
    case BodyKind::text:
        std::tie(out.text, out.note) = capped(decoded(data, textCap), data.size() > textCap);
        break;
    case BodyKind::binary:
        out.text = FlowText::hexDump(data, hexCap);
        if (data.size() > hexCap) out.note = hexNote;
        break;
    case BodyKind::image:
    case BodyKind::empty:
        break;
    }
    if (stop(cancelled)) return std::nullopt;
    return out;
}

std::optional<RenderedBody> RenderedBody::raw(const Key& key, const std::optional<ProxyRequest>& request,
                                              const std::optional<ProxyResponse>& response,
                                              const Cancelled& cancelled) {
    std::string text;
    if (key.side == FlowDetailSide::request)
        text = request ? FlowText::raw(*request) : std::string();
    else
        text = response ? FlowText::raw(*response) : std::string("Waiting for the response…");
    if (stop(cancelled)) return std::nullopt;
    RenderedBody out{.key = key, .kind = BodyKind::text, .text = {}, .note = {}, .tree = {}};
    std::tie(out.text, out.note) = capped(std::move(text), false);
    return out;
}

std::optional<RenderedBody::Key> RenderedBody::keyFor(const Flow& flow, FlowDetailSide side, FlowDetailPart part) {
    if (flow.kind == Flow::Kind::tunnel) return std::nullopt;
    if (part != FlowDetailPart::body && part != FlowDetailPart::raw) return std::nullopt;
    const bool response = side == FlowDetailSide::response;
    if (flow.kind == Flow::Kind::websocket && part == FlowDetailPart::body && response) return std::nullopt;
    Key key{.id = flow.id, .side = side, .part = part, .length = 0, .count = 0, .status = 0};
    if (response) {
        key.status = flow.response ? flow.response->status : -1;
        if (flow.response) {
            key.length = flow.response->bodyLength;
            key.count = static_cast<std::int64_t>(flow.response->body.size());
        }
    } else if (flow.request) {
        key.length = flow.request->bodyLength;
        key.count = static_cast<std::int64_t>(flow.request->body.size());
    }
    return key;
}

} // namespace sweeply
