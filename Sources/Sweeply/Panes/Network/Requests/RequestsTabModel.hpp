#pragma once
// The Requests tab's decisions apart from its widgets: what shows below the toolbar, the drawer's
// height and its drag, the selection and pick checks, and the reports of the checklist's buttons.
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "Capture/CaptureState.hpp"
#include "Capture/ProxyHelping.hpp"
#include "Capture/RequestRows.hpp"
#include "Kit/ActionRunner.hpp"

namespace sweeply::RequestsTabModel {

inline constexpr double minDrawer = 160;
inline constexpr double minTable = 120;
inline constexpr double defaultDrawer = 300;
inline constexpr double debounceSeconds = 0.15;
inline constexpr double statusSeconds = 30;

struct Body {
    bool certBanner = false;   // the untrusted-certificate banner, while capturing
    bool notCapturing = false; // the set-up card instead of the split view
    bool operator==(const Body&) const = default;
};
Body body(bool capturing, bool empty, bool certTrusted);
// The line over the content, wrapped: why the proxy stopped, in full (the toolbar says only that it
// did); while capturing, the controller's error, else why the desktop's proxy was not switched. Absent
// otherwise: the set-up card carries the error.
std::optional<std::string> errorLine(const CaptureState&, const std::optional<std::string>& lastError,
                                     const std::optional<std::string>& notSwitched = std::nullopt);
// Why routing the desktop's apps, wished for, did not happen while a run is live: a helper that turns the
// app away, or one that did (`refused`) and is being asked again. Absent when it was switched, not wished
// for, or simply not set up (the checklist says that).
std::optional<std::string> notSwitchedLine(const CaptureState&, bool wanted, bool applied, HelperApproval,
                                           const std::optional<std::string>& refusal, bool refused);

// The banner while the desktop's proxy may still point at Sweeply with no helper to put it back, and its
// one action.
inline constexpr const char* leftSwitchedText =
    "The desktop's proxy still points at Sweeply, and Sweeply's helper could not be started to put your "
    "settings back: apps that use the desktop's proxy settings may have no network.";
inline constexpr const char* leftSwitchedAction = "Put settings back";
ActionOutcome putBackOutcome(bool stillSwitched, const std::optional<std::string>& lastError);

// The drawer's height in a main area `total` high: at least 160, and leaving the table 120 unless
// the area is too short for both.
double drawerHeight(double stored, double total);
// The stored height while dragging: from the height at the drag's start, up (negative) is taller.
double draggedHeight(double start, double translation, double total);

// The selection once the rows changed: kept while a row still has its id, else cleared.
std::optional<std::uint64_t> checkedSelection(std::optional<std::uint64_t> selection,
                                              const std::function<bool(std::uint64_t)>& shown);
// "All pinned" with no pins left falls back to all requests.
SidebarPick pickAfterPins(const SidebarPick&, const std::set<SidebarPick>& pins);

// The checklist's helper button: none where nothing would help (enabled, or no desktop proxy settings),
// start for an installed helper that does not answer, install otherwise.
enum class HelperFix { none, start, install };
HelperFix helperFix(HelperApproval);
// The helper's row of the checklist, saying its state as the button beside it does; absent where the
// desktop has no proxy settings to switch (nothing to do about it there).
std::optional<std::string> helperRowLabel(HelperApproval, const std::optional<std::string>& refusal = std::nullopt);

// The certificate's row of the checklist, saying whether it is trusted as its mark does.
std::string certificateRowLabel(bool trusted);
// The certificate's trust button: "Certificate trusted", or a failure shown on the button only.
ActionOutcome trustOutcome(const std::optional<std::string>& lastError);
// The helper's install button: done or failed, no text either way.
ActionOutcome installOutcome(const std::optional<std::string>& lastError);

} // namespace sweeply::RequestsTabModel
