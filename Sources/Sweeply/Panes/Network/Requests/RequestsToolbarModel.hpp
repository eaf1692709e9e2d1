#pragma once
// What the Requests toolbar shows and reports, apart from its widgets: the capture status form, the
// toggle and count texts, and the toasts of exporting and of turning decryption on for a host.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "Capture/CaptureState.hpp"
#include "Capture/SslRuleEdits.hpp"
#include "Kit/ActionRunner.hpp"
#include "Kit/Toast.hpp"

namespace sweeply::RequestsToolbarModel {

enum class StatusForm { capturing, starting, failed, idle };
StatusForm statusForm(const CaptureState&);

// The action the sidebar button performs next.
std::string sidebarToggleText(bool sidebarShown);

// "Saving 3 requests…" (with the share written, "… 40%", once it takes a while), then "Saved 3 requests
// to Sweeply.har" or "Couldn't export HAR.".
Toast savingToast(std::int64_t flows, std::optional<int> percent = std::nullopt);
Toast savedToast(std::int64_t flows, const std::string& fileName);
Toast exportFailedToast();

// The toast after a host was offered for decryption; absent when it was listed already.
std::optional<Toast> enabledToast(SslRuleEdits::Enabled, const std::string& host, const CaptureState&);

// How the stop button ends: done, or failed with the error stopping left behind.
ActionOutcome stopOutcome(const std::optional<std::string>& lastError);

// The version written into exports: the application's, else "dev".
std::string exportVersion(const std::string& appVersion);

// The parts that give way when the toolbar is narrow, fitted into `room`: the width the row has beyond
// its other parts (the filter at its least). First the capture pill's word shortens with an ellipsis and
// then goes, then the SSL Proxying button's title goes, then the pill's "Desktop proxy" chip, and only
// then the warning that another app changed the proxy settings shortens. The port beside the word and
// the count beside the title are not among them, so a number is never cut. `width` measures a text as it
// is shown (word and title share a font).
inline constexpr std::string_view capturingWord = "Capturing";
inline constexpr std::string_view sslTitle = "SSL Proxying";
struct NarrowInputs {
    bool capturing = false;
    std::string warning; // empty when not shown
    double wordGap = 0;  // beside the word and the title in their rows
    double titleGap = 0;
    double chip = 0;     // the chip's width with its gap; 0 without one
};
struct NarrowTexts {
    std::string word; // the capture word, shortened, or empty
    bool sslTitle = true;
    std::string warning;
    bool chip = true;
    bool operator==(const NarrowTexts&) const = default;
};
NarrowTexts narrowTexts(double room, const NarrowInputs&, const std::function<double(std::string_view)>& width,
                        const std::function<double(std::string_view)>& warningWidth);
// `text` cut to its longest start that fits `room` with "…" after it, keeping at least `least` characters;
// absent when even that does not fit.
std::optional<std::string> shortened(std::string_view text, double room, std::size_t least,
                                     const std::function<double(std::string_view)>& width);

} // namespace sweeply::RequestsToolbarModel
