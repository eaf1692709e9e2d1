#include "Capture/FlowDetailTexts.hpp"

namespace sweeply {

std::vector<FlowDetailPart> flowDetailParts(FlowDetailSide side) {
    std::vector<FlowDetailPart> out;
    for (auto p : allCases<FlowDetailPart>())
        if (!(side == FlowDetailSide::response && p == FlowDetailPart::query)) out.push_back(p);
    return out;
}

} // namespace sweeply
