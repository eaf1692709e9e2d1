#include "Panes/Network/Requests/RequestsToolbarModel.hpp"

#include <vector>

#include "Kit/Selection.hpp"

namespace sweeply::RequestsToolbarModel {

namespace {
std::string noun(std::int64_t flows) { return plural(flows, "request"); }
} // namespace

StatusForm statusForm(const CaptureState& s) {
    if (s.capturingState()) return StatusForm::capturing;
    if (s.live()) return StatusForm::starting;
    if (s.failedState()) return StatusForm::failed;
    return StatusForm::idle;
}

std::string sidebarToggleText(bool sidebarShown) { return sidebarShown ? "Hide sidebar" : "Show sidebar"; }

Toast savingToast(std::int64_t flows, std::optional<int> percent) {
    const std::string done = percent ? " " + std::to_string(*percent) + "%" : std::string();
    return Toast::make("Saving " + noun(flows) + "\u2026" + done, false, true);
}

Toast savedToast(std::int64_t flows, const std::string& fileName) {
    return Toast::make("Saved " + noun(flows) + " to " + fileName, false);
}

Toast exportFailedToast() { return Toast::make("Couldn't export HAR.", true); }

std::optional<Toast> enabledToast(SslRuleEdits::Enabled outcome, const std::string& host, const CaptureState& s) {
    switch (outcome) {
    case SslRuleEdits::Enabled::alreadyListed: return std::nullopt;
    case SslRuleEdits::Enabled::neverList:
        return Toast::make(host + " is in Never decrypt, so it stays encrypted.", true);
    case SslRuleEdits::Enabled::enabled: break;
    }
    return Toast::make(s.live() ? "SSL Proxying on for " + host + ". Open connections closed; new requests show decrypted."
                                : "SSL Proxying on for " + host + ". New connections to it are decrypted.",
                       false);
}

ActionOutcome stopOutcome(const std::optional<std::string>& lastError) {
    return lastError ? ActionOutcome::fail(lastError) : ActionOutcome::done();
}

std::string exportVersion(const std::string& appVersion) { return appVersion.empty() ? "dev" : appVersion; }

std::optional<std::string> shortened(std::string_view text, double room, std::size_t least,
                                     const std::function<double(std::string_view)>& width) {
    // Cut only where a character starts, so that none is split.
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < text.size(); ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
    for (std::size_t n = starts.size(); n-- > least;) {
        if (starts[n] > 0 && text[starts[n] - 1] == ' ') continue; // no ellipsis after a space
        std::string cut = std::string(text.substr(0, starts[n])) + "\u2026";
        if (width(cut) <= room) return cut;
    }
    return std::nullopt;
}

NarrowTexts narrowTexts(double room, const NarrowInputs& in, const std::function<double(std::string_view)>& width,
                        const std::function<double(std::string_view)>& warningWidth) {
    // A word cut shorter than three letters says nothing, and the warning still says what happened
    // as "Another…".
    constexpr std::size_t leastLetters = 3, leastWarning = 7;
    NarrowTexts out{.word = {}, .sslTitle = true, .warning = in.warning, .chip = true};
    const double warning = in.warning.empty() ? 0 : warningWidth(in.warning);
    const double title = width(sslTitle) + in.titleGap;
    if (in.capturing) {
        const double wordRoom = room - title - warning - in.chip - in.wordGap;
        if (width(capturingWord) <= wordRoom) {
            out.word = std::string(capturingWord);
            return out;
        }
        if (auto cut = shortened(capturingWord, wordRoom, leastLetters, width)) {
            out.word = std::move(*cut);
            return out;
        }
    }
    if (title + in.chip + warning <= room) return out;
    out.sslTitle = false;
    if (in.chip + warning <= room) return out;
    out.chip = in.chip == 0;
    if (warning <= room) return out;
    if (auto cut = shortened(in.warning, room, leastWarning, warningWidth))
        out.warning = std::move(*cut);
    else if (in.warning.size() > leastWarning)
        out.warning = in.warning.substr(0, leastWarning) + "\u2026";
    return out;
}

} // namespace sweeply::RequestsToolbarModel
