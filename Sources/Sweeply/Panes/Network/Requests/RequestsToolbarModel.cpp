#include "Panes/Network/Requests/RequestsToolbarModel.hpp"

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

Toast savingToast(std::int64_t flows) { return Toast::make("Saving " + noun(flows) + "\u2026", false, true); }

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

} // namespace sweeply::RequestsToolbarModel
