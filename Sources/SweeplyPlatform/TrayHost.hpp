#pragma once
#include <optional>
#include <string>

namespace sweeply {

// Whether an X11 system tray (XEmbed) runs on the display named by `display` (else $DISPLAY): something
// owns the screen's _NET_SYSTEM_TRAY selection.
bool xembedTrayPresent(const std::optional<std::string>& display = std::nullopt);

} // namespace sweeply
