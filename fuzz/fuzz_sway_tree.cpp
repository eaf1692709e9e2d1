// A compositor's layout tree: never crashes, however deep or odd; a tree nested past the JSON bound
// is refused, and every window's workspace and the focused one are workspaces the tree names.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "Base/JsonNesting.hpp"
#include "SwayTree.hpp"

using namespace sweeply;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto layout = SwayTree::parse(text);
    if (!layout) return 0;
    if (!jsonNestingWithin(text)) std::abort();
    if (layout->current && *layout->current >= layout->workspaces.size()) std::abort();
    for (const auto& w : layout->windows) {
        if (w.workspace && *w.workspace >= layout->workspaces.size()) std::abort();
        if (w.pid && *w.pid <= 0) std::abort();
    }
    return 0;
}
