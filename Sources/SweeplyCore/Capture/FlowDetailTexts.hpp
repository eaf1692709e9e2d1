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

} // namespace sweeply
