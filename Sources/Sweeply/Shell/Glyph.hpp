#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sweeply {

// The state the tray item shows, tested in this order.
enum class GlyphState { needsYou, paused, learning, watching };

struct GlyphInputs {
    bool missingPermissions = false; // known and not empty
    bool held = false;
    bool paused = false;
    bool learning = false;
};

GlyphState glyphState(const GlyphInputs&);
std::string_view accessibilityLabel(GlyphState);
// The tray's tooltip: the state's label, then each thing that needs the user on a line of its own,
// then the title of an alert that waits unread in the dashboard.
std::string trayToolTip(GlyphState, const std::vector<std::string>& needs,
                        const std::optional<std::string>& unread);

} // namespace sweeply
