#pragma once
#include <string>
#include <string_view>

namespace sweeply {

// Appends `s` as a JSON string: quotes, backslashes, slashes and control characters escaped, byte
// sequences that are not UTF-8 replaced by U+FFFD, so the output is valid JSON whatever the input.
void appendJsonString(std::string& out, std::string_view s);

} // namespace sweeply
