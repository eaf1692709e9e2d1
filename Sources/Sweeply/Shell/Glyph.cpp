#include "Shell/Glyph.hpp"

namespace sweeply {

GlyphState glyphState(const GlyphInputs& in) {
    if (in.missingPermissions || in.held) return GlyphState::needsYou;
    if (in.paused) return GlyphState::paused;
    if (in.learning) return GlyphState::learning;
    return GlyphState::watching;
}

std::string_view accessibilityLabel(GlyphState s) {
    switch (s) {
    case GlyphState::needsYou:
        return "Sweeply, needs you";
    case GlyphState::paused:
        return "Sweeply, paused";
    case GlyphState::learning:
        return "Sweeply, learning";
    case GlyphState::watching:
        return "Sweeply, watching";
    }
    return "Sweeply";
}

std::string trayToolTip(GlyphState s, const std::vector<std::string>& needs,
                        const std::optional<std::string>& unread) {
    std::string tip(accessibilityLabel(s));
    for (const auto& n : needs) tip += "\n" + n;
    if (unread) tip += "\nNew alert: " + *unread;
    return tip;
}

} // namespace sweeply
