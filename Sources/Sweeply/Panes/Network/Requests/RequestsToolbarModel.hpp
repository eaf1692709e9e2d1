#pragma once
// What the Requests toolbar shows and reports, apart from its widgets: the capture status form, the
// toggle and count texts, and the toasts of exporting and of turning decryption on for a host.
#include <cstdint>
#include <optional>
#include <string>

#include "Capture/CaptureState.hpp"
#include "Capture/SslRuleEdits.hpp"
#include "Kit/ActionRunner.hpp"
#include "Kit/Toast.hpp"

namespace sweeply::RequestsToolbarModel {

enum class StatusForm { capturing, starting, failed, idle };
StatusForm statusForm(const CaptureState&);

// The action the sidebar button performs next.
std::string sidebarToggleText(bool sidebarShown);

// "Saving 3 requests…", then "Saved 3 requests to Sweeply.har" or "Couldn't export HAR.".
Toast savingToast(std::int64_t flows);
Toast savedToast(std::int64_t flows, const std::string& fileName);
Toast exportFailedToast();

// The toast after a host was offered for decryption; absent when it was listed already.
std::optional<Toast> enabledToast(SslRuleEdits::Enabled, const std::string& host, const CaptureState&);

// How the stop button ends: done, or failed with the error stopping left behind.
ActionOutcome stopOutcome(const std::optional<std::string>& lastError);

// The version written into exports: the application's, else "dev".
std::string exportVersion(const std::string& appVersion);

} // namespace sweeply::RequestsToolbarModel
