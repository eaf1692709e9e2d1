#pragma once
// The Processes pane's five tabs, apart from its model so that the sidebar can name the one the pane
// opens on.
#include <array>
#include <optional>
#include <string_view>

namespace sweeply {

enum class ProcFilter { planned, terminal, listening, background, all };
inline constexpr std::array allProcFilters{ProcFilter::planned, ProcFilter::terminal, ProcFilter::listening,
                                           ProcFilter::background, ProcFilter::all};
// The tab title, which is also the stored form.
std::string_view toRaw(ProcFilter);
std::optional<ProcFilter> parseProcFilter(std::string_view);

} // namespace sweeply
