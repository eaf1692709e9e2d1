#pragma once
#include <string>

namespace sweeply {
// A new random identifier in its 36-character upper-case form.
std::string newUuid();
} // namespace sweeply
