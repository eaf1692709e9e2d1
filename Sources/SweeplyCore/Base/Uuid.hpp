#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace sweeply {
// A new random identifier in its 36-character upper-case form.
std::string newUuid();
// The 36-character form (8-4-4-4-12 hex digits, either case) in upper case; absent for anything else.
std::optional<std::string> parseUuid(std::string_view);
} // namespace sweeply
