#pragma once
#include <string_view>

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

} // namespace sweeply
