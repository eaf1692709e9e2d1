#pragma once
#include <cstdint>
#include <map>
#include <string_view>
#include <vector>

#include "Records/Browser.hpp"
#include "Records/Process.hpp"

namespace sweeply::BrowserWindows {

// Whether a system window's title belongs to a browser window of that name. Not symmetric:
// the browser may shorten long names with "…", and the title may carry " - " and more.
bool fits(std::string_view title, std::string_view name);

// Ties system windows to the browsers' own windows by app, rounded frame and title. Conservative:
// any doubt (a browser running twice, a title fitting two names, windows that cannot be told apart,
// a clash) leaves the windows concerned unpaired.
std::map<std::uint32_t, BrowserWindow>
match(const std::vector<WindowInfo>& windows, const std::vector<RunningApp>& apps,
      const std::map<std::uint32_t, std::vector<std::int64_t>>& windowSpaces,
      const std::vector<BrowserWindow>& browserWindows, const std::vector<BrowserTab>& tabs);

} // namespace sweeply::BrowserWindows
