#include "Panes/Network/Requests/RequestsTabModel.hpp"

#include <algorithm>

namespace sweeply::RequestsTabModel {

Body body(bool capturing, bool empty, bool certTrusted) {
    // Trust matters only while traffic flows.
    return {.certBanner = capturing && !certTrusted, .notCapturing = empty && !capturing};
}

std::optional<std::string> errorLine(const CaptureState& state, const std::optional<std::string>& lastError,
                                     const std::optional<std::string>& notSwitched) {
    if (const auto* failed = state.failedState()) return "Proxy stopped: " + failed->reason;
    if (state.capturingState() && lastError) return lastError;
    if (state.capturingState() && notSwitched) return notSwitched;
    return std::nullopt;
}

std::optional<std::string> notSwitchedLine(const CaptureState& state, bool wanted, bool applied,
                                           HelperApproval approval, const std::optional<std::string>& refusal,
                                           bool refused) {
    if (!state.live() || !wanted || applied) return std::nullopt;
    if (approval == HelperApproval::refusing)
        return "The desktop's proxy was not switched. " + helperRefused(refusal.value_or("no reason given"));
    if (refused) return "The desktop's proxy is not switched yet: Sweeply asks its helper again.";
    return std::nullopt;
}

ActionOutcome putBackOutcome(bool stillSwitched, const std::optional<std::string>& lastError) {
    if (!stillSwitched) return ActionOutcome::done("Settings put back");
    return ActionOutcome::fail(lastError.value_or("Sweeply's helper could not be started."));
}

double drawerHeight(double stored, double total) {
    return std::min(std::max(stored, minDrawer), std::max(total - minTable, minDrawer));
}

double draggedHeight(double start, double translation, double total) {
    return drawerHeight(start - translation, total);
}

std::optional<std::uint64_t> checkedSelection(std::optional<std::uint64_t> selection,
                                              const std::function<bool(std::uint64_t)>& shown) {
    if (selection && !shown(*selection)) return std::nullopt;
    return selection;
}

SidebarPick pickAfterPins(const SidebarPick& pick, const std::set<SidebarPick>& pins) {
    if (pick.kind == SidebarPick::Kind::pinned && pins.empty()) return SidebarPick::all();
    return pick;
}

HelperFix helperFix(HelperApproval a) {
    switch (a) {
    case HelperApproval::enabled:
    case HelperApproval::unavailable:
    case HelperApproval::refusing: return HelperFix::none;
    case HelperApproval::requiresApproval: return HelperFix::start;
    case HelperApproval::notRegistered: break;
    }
    return HelperFix::install;
}

std::optional<std::string> helperRowLabel(HelperApproval a, const std::optional<std::string>& refusal) {
    switch (a) {
    case HelperApproval::refusing: return helperRefused(refusal.value_or("no reason given"));
    case HelperApproval::enabled:
        return "Sweeply's helper running (switches the desktop's proxy settings)";
    case HelperApproval::requiresApproval: return "Sweeply's helper installed but not running";
    case HelperApproval::notRegistered:
        return "Sweeply's helper not installed (switches the desktop's proxy settings)";
    case HelperApproval::unavailable: break;
    }
    return std::nullopt;
}

std::string certificateRowLabel(bool trusted) {
    return trusted ? "Sweeply's certificate trusted (needed to decrypt HTTPS)"
                   : "Sweeply's certificate not trusted yet (needed to decrypt HTTPS)";
}

ActionOutcome trustOutcome(const std::optional<std::string>& lastError) {
    return lastError ? ActionOutcome::fail() : ActionOutcome::done("Certificate trusted");
}

ActionOutcome installOutcome(const std::optional<std::string>& lastError) {
    return lastError ? ActionOutcome::fail() : ActionOutcome::done();
}

} // namespace sweeply::RequestsTabModel
