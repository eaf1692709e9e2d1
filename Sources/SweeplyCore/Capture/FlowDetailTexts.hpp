#pragma once
// What the flow detail drawer and its two side views show for a captured flow, apart from the widgets.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Base/RawEnum.hpp"
#include "Capture/FlowLog.hpp"
#include "Records/ProxyRules.hpp"

namespace sweeply {

// Which half of a flow a view or a rendering belongs to.
enum class FlowDetailSide { request, response };
template <> struct EnumNames<FlowDetailSide> {
    static constexpr std::array values{
        std::pair{FlowDetailSide::request, std::string_view("Request")},
        std::pair{FlowDetailSide::response, std::string_view("Response")},
    };
};

// Which part of a side is shown; the raw values are the picker's segment titles.
enum class FlowDetailPart { headers, query, cookies, body, raw };
template <> struct EnumNames<FlowDetailPart> {
    static constexpr std::array values{
        std::pair{FlowDetailPart::headers, std::string_view("Headers")},
        std::pair{FlowDetailPart::query, std::string_view("Query")},
        std::pair{FlowDetailPart::cookies, std::string_view("Cookies")},
        std::pair{FlowDetailPart::body, std::string_view("Body")},
        std::pair{FlowDetailPart::raw, std::string_view("Raw")},
    };
};

// The parts a side offers, in case order: a response has no query.
std::vector<FlowDetailPart> flowDetailParts(FlowDetailSide);

namespace FlowDetailText {

// The header's status chip; the first matching case decides: tunnel, error, pending, status. A locked
// chip (a tunnel) draws the table's padlock; its text is then what is spoken, as in the table's cell.
enum class ChipTone { close, keep, neutral };
struct StatusChip {
    std::string text;
    ChipTone tone = ChipTone::neutral;
    bool locked = false;
    bool operator==(const StatusChip&) const = default;
};
StatusChip statusChip(const Flow&);

// The URL around the first occurrence of the host, which is emphasised; the whole URL is `before`
// when the host is empty or not in it.
struct UrlSplit {
    std::string before;
    std::string host;
    std::string after;
    bool operator==(const UrlSplit&) const = default;
};
UrlSplit urlSplit(const std::string& url, const std::string& host);

// "N ms" from the start to the response, halves away from zero; absent without a response.
std::optional<std::string> duration(const Flow&);
// The declared sizes of both bodies and of all WebSocket messages; absent when they add up to 0.
std::optional<std::string> size(const Flow&);

// The copy menu, in order.
enum class CopyItem { url, curl, fetch };
inline constexpr std::array copyItems{CopyItem::url, CopyItem::curl, CopyItem::fetch};
std::string title(CopyItem);
bool enabled(CopyItem, const Flow&); // a tunnel has no request to repeat
std::string copyText(CopyItem, const Flow&);

// Why a passed-through tunnel shows nothing, and what the one button does.
struct TunnelExplanation {
    enum class Action { showHost, none, enableSSL };
    std::string headline;
    std::string paragraph;
    std::string button;
    Action action = Action::none;
    bool operator==(const TunnelExplanation&) const = default;
};
TunnelExplanation tunnelExplanation(const std::string& host, const ProxyRules&);

// A response side still waiting shows only that, whatever part is chosen.
bool waiting(const Flow&, FlowDetailSide);
// Why a side's body, which the exchange carried, is not held: the engine sent the exchange without it
// because the app was behind on reading the traffic, or it was emptied to save memory. "Body not kept
// (<length>): <reason>."; absent when the side holds its body, wholly or in part, or had none.
std::optional<std::string> bodyNotKept(const Flow&, FlowDetailSide);
// A WebSocket message's row text: a text message's payload (invalid UTF-8 replaced), else
// "<opcode>, <length> bytes", where a length counted partly as it came deflated says so
// ("binary, 1048576 bytes + 8000 compressed", "binary, 8000 compressed bytes").
std::string messageText(const ProxyWSMessage&);
// For a text message holding less than its length (cut by the engine, or dropped to save memory): "Showing
// the first <kept> of <length>." or "Not kept: <length>.", the length as "64 MB + 7.9 MB compressed" where
// the engine stopped inflating; absent for a whole one and for other opcodes, whose rows show no data.
std::optional<std::string> messageCut(const ProxyWSMessage&);
// Under the message list, for messages counted but not held: "N more messages not kept" ("N messages not
// kept" when none is held), with "(<length> compressed)" when some of their lengths are counted deflated;
// absent when every message is held.
std::optional<std::string> messagesNotKept(const Flow&);

} // namespace FlowDetailText
} // namespace sweeply
