#include "Capture/FlowDetailTexts.hpp"

namespace sweeply {

std::vector<FlowDetailPart> flowDetailParts(FlowDetailSide side) {
    std::vector<FlowDetailPart> out;
    for (auto p : allCases<FlowDetailPart>())
        if (!(side == FlowDetailSide::response && p == FlowDetailPart::query)) out.push_back(p);
    return out;
}

} // namespace sweeply

#include <algorithm>
#include <chrono>
#include <cmath>

#include "Base/Json.hpp"
#include "Capture/ProxyExport.hpp"
#include "Model/Format.hpp"

namespace sweeply::FlowDetailText {

StatusChip statusChip(const Flow& flow) {
    if (flow.kind == Flow::Kind::tunnel) return {"\U0001F512", ChipTone::neutral, true};
    if (flow.error) return {"Failed", ChipTone::close};
    if (!flow.response) return {"…", ChipTone::neutral};
    const auto status = flow.response->status;
    return {std::to_string(status), status < 400 ? ChipTone::keep : ChipTone::close};
}

UrlSplit urlSplit(const std::string& url, const std::string& host) {
    const auto at = host.empty() ? std::string::npos : url.find(host);
    if (at == std::string::npos) return {url, {}, {}};
    return {url.substr(0, at), host, url.substr(at + host.size())};
}

std::optional<std::string> duration(const Flow& flow) {
    if (!flow.response) return std::nullopt;
    const double ms = std::chrono::duration<double, std::milli>(flow.response->at - flow.started).count();
    return std::to_string(std::llround(ms)) + " ms";
}

std::optional<std::string> size(const Flow& flow) {
    const std::int64_t total = (flow.request ? flow.request->bodyLength : 0) +
                               (flow.response ? flow.response->bodyLength : 0) + flow.messageLength;
    if (total < 1) return std::nullopt;
    return Format::byteCount(total, Format::ByteCountStyle::file);
}

std::optional<std::string> bodyNotKept(const Flow& flow, FlowDetailSide side) {
    const bool request = side == FlowDetailSide::request;
    if (request ? !flow.request : !flow.response) return std::nullopt;
    const Bytes& body = request ? flow.request->body : flow.response->body;
    const std::int64_t length = request ? flow.request->bodyLength : flow.response->bodyLength;
    const bool truncated = request ? flow.request->truncated : flow.response->truncated;
    if (!body.empty() || length < 1) return std::nullopt;
    std::string reason;
    if (flow.bodiesDropped)
        reason = "dropped to save memory.";
    else if (truncated) // the engine leaves a body out, and marks it cut, when the app falls behind reading
        reason = "it came while Sweeply was behind on reading the traffic, so the proxy passed it on without "
                 "keeping it.";
    else
        return std::nullopt;
    return "Body not kept (" + Format::byteCount(length, Format::ByteCountStyle::file) + "): " + reason;
}

std::string title(CopyItem item) {
    switch (item) {
    case CopyItem::url: return "Copy URL";
    case CopyItem::curl: return "Copy as cURL";
    case CopyItem::fetch: return "Copy as fetch";
    }
    return {};
}

bool enabled(CopyItem item, const Flow& flow) {
    return item == CopyItem::url || flow.kind != Flow::Kind::tunnel;
}

std::string copyText(CopyItem item, const Flow& flow) {
    switch (item) {
    case CopyItem::url: return flow.url;
    case CopyItem::curl: return Curl::command(flow);
    case CopyItem::fetch: return Fetch::command(flow);
    }
    return {};
}

TunnelExplanation tunnelExplanation(const std::string& host, const ProxyRules& rules) {
    using Action = TunnelExplanation::Action;
    if (rules.decrypts(host))
        return {"Opened before SSL Proxying was on",
                "This connection to " + host +
                    " started before you turned SSL Proxying on, so it stayed encrypted. New requests to it "
                    "show decrypted. Nothing new? Reload the page, or quit and reopen the app.",
                "Show " + host + " requests", Action::showHost};
    const std::string passed = "SSL Proxying is off for " + host + ", so Sweeply only passed the encrypted bytes through.";
    for (const auto& pattern : rules.never)
        if (ProxyRules::matches(pattern, host))
            return {"Not decrypted", passed, host + " is in Never decrypt", Action::none};
    return {"Not decrypted",
            passed + " Turning it on applies to new connections; Sweeply closes the open ones so the app reconnects.",
            "Enable SSL Proxying for " + host, Action::enableSSL};
}

bool waiting(const Flow& flow, FlowDetailSide side) {
    return side == FlowDetailSide::response && !flow.response && !flow.error && flow.kind != Flow::Kind::websocket;
}

namespace {

// Of a message's length, what was inflated, and what was counted deflated as it came.
std::int64_t inflatedPart(const ProxyWSMessage& m) {
    return m.length - std::clamp<std::int64_t>(m.compressedLength, 0, std::max<std::int64_t>(m.length, 0));
}

// "2.5 MB", or "64 MB + 7.9 MB compressed" when inflating stopped within the message.
std::string lengthText(const ProxyWSMessage& m) {
    const auto inflated = inflatedPart(m), compressed = m.length - inflated;
    if (compressed <= 0) return Format::bytes(std::uint64_t(std::max<std::int64_t>(m.length, 0)));
    const auto tail = Format::bytes(std::uint64_t(compressed)) + " compressed";
    return inflated > 0 ? Format::bytes(std::uint64_t(inflated)) + " + " + tail : tail;
}

} // namespace

std::string messageText(const ProxyWSMessage& message) {
    if (message.opcode == "text") return validUtf8(bytesView(message.data));
    const auto inflated = inflatedPart(message), compressed = message.length - inflated;
    if (compressed <= 0) return message.opcode + ", " + std::to_string(message.length) + " bytes";
    const auto tail = std::to_string(compressed) + " compressed";
    return message.opcode + ", " +
           (inflated > 0 ? std::to_string(inflated) + " bytes + " + tail : tail + " bytes");
}

std::optional<std::string> messageCut(const ProxyWSMessage& message) {
    const auto kept = std::int64_t(message.data.size());
    if (message.opcode != "text" || kept >= message.length) return std::nullopt;
    const auto length = lengthText(message);
    if (kept == 0) return "Not kept: " + length + ".";
    return "Showing the first " + Format::bytes(std::uint64_t(kept)) + " of " + length + ".";
}

std::optional<std::string> messagesNotKept(const Flow& flow) {
    const auto n = flow.messagesNotKept;
    if (n <= 0) return std::nullopt;
    auto text = std::to_string(n) + (flow.messages.empty() ? "" : " more") +
                (n == 1 ? " message" : " messages") + " not kept";
    if (flow.notKeptCompressedLength > 0)
        text += " (" + Format::bytes(std::uint64_t(flow.notKeptCompressedLength)) + " compressed)";
    return text;
}

} // namespace sweeply::FlowDetailText
