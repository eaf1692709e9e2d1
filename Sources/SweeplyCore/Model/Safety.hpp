#pragma once
// Whether a scheduled run waits for the user: it would close more than half of what is open
// (per kind of thing), or act on more than 20 items never acted on before.
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Records/Actions.hpp"
#include "Records/Browser.hpp"
#include "Records/Process.hpp"

namespace sweeply::Safety {

// `known` holds the identities ("kind:path-or-target") of items acted on before.
std::optional<std::string> holdReason(const std::vector<Action>& actions,
                                      const std::vector<WindowInfo>& windows,
                                      const std::vector<BrowserTab>& tabs,
                                      const std::set<std::string>& known);

} // namespace sweeply::Safety
