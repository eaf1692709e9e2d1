#pragma once
// May this process be acted on? A fixed reason text when not; callers compare the texts.
#include <optional>
#include <set>
#include <string>

#include "Model/Allowlist.hpp"
#include "Records/Process.hpp"
#include "Records/Snapshot.hpp"

namespace sweeply::Guards {

// Never stopped or quit: the desktop's own processes and this app.
const std::set<std::string>& protectedNames();

// `window` is true when only a window or tab of the process closes and the process keeps running.
// Reasons: "other user", "unknown path", "system", "protected", "in use", "allowlisted",
// "helper of Simulator", "helper of <app name>".
std::optional<std::string> block(const Proc& proc, const Snapshot& in, const Allowlist& allowlist,
                                 bool window);

} // namespace sweeply::Guards
