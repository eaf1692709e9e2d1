// The KWin script's report: never crashes, however deep or odd; a report nested past the JSON bound
// is refused, and every window it yields has a number and no negative process.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "Base/JsonNesting.hpp"
#include "KWinReport.hpp"

using namespace sweeply;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto state = KWinReport::parse(text);
    if (!state) return 0;
    if (!jsonNestingWithin(text)) std::abort();
    for (const auto& w : state->windows)
        if (w.number == 0 || w.pid < 0) std::abort();
    return 0;
}
