#pragma once
// The windows and desktops our KWin script reports to the app (a JSON object per report).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Records/Process.hpp"

namespace sweeply {

struct KWinWindow {
    std::uint32_t number = 0;
    std::int32_t pid = 0; // 0: KWin does not know it
    std::string caption, resourceClass;
    bool active = false, minimized = false;
    std::int64_t desktop = 0; // 1-based, -1 on all
    std::uint32_t xWindow = 0;
    std::optional<ScreenFrame> frame;
};

struct KWinState {
    std::vector<KWinWindow> windows;
    std::int64_t desktops = 0, current = 0;
    std::vector<std::int32_t> panels; // processes of docks and of the desktop's own window
};

namespace KWinReport {
// What does not read as expected counts as absent, never as a failure; a text nested past the JSON
// bound is no report.
std::optional<KWinState> parse(std::string_view text);
} // namespace KWinReport

} // namespace sweeply
