#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace sweeply {

// Lower-cases A–Z only: header names, schemes and hosts compare this way, whatever the locale.
std::string asciiLowercased(std::string_view);
// The pieces between separators, as views into `text`; empty pieces only when asked for.
std::vector<std::string_view> split(std::string_view text, char sep, bool keepEmpty);

} // namespace sweeply
