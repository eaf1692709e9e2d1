#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Records/Browser.hpp"
#include "Records/Process.hpp"

namespace sweeply::BrowserProfiles {

using Names = std::map<std::string, std::string>; // profile directory -> name

// Bundle id -> the marker after which a window title carries the profile's name.
const std::map<std::string, std::string>& marks();

std::optional<std::string> suffix(std::string_view title, const std::string& browser);
// From the bytes of the browser's "Local State" file; anything unreadable gives an empty map.
Names infoCache(std::string_view localState);
Names givenNames(std::string_view localState);
// Firefox's "profiles.ini": each [ProfileN] section's Path -> Name; sections without both are skipped.
Names firefoxProfiles(std::string_view profilesIni);
std::optional<BrowserProfile> profile(const std::string& suffix, const Names& names, const Names& given);

// The tabs with the profile of their (matched) window set, or cleared when it cannot be told.
std::vector<BrowserTab> tagged(const std::vector<BrowserTab>& tabs, const std::vector<WindowInfo>& windows,
                               const std::map<std::uint32_t, BrowserWindow>& matched,
                               const std::map<std::string, Names>& caches,
                               const std::map<std::string, Names>& given);

} // namespace sweeply::BrowserProfiles
