#pragma once
// Reading untrusted JSON bodies with bounded nesting, and writing them back indented for reading.
// Include only from .cpp files (it needs the full JSON header).
#include <optional>
#include <string>
#include <string_view>

#include "Base/Json.hpp"

namespace sweeply::JsonText {

// One document, top-level fragments allowed; absent when it is not JSON or nests deeper than
// `maxDepth` arrays and objects. The parser and the value's destruction do not recurse per level.
std::optional<Json> parse(std::string_view, int maxDepth);

// Two-space indentation, " : " between name and value, members sorted by their UTF-8 bytes, "/" written
// as "\/", empty containers as "{}" and "[]". Recursion follows the value's nesting.
std::string pretty(const Json&);

// Integers as they are; a float without a fraction (within 2^53) as an integer, any other in its
// shortest form that reads back the same.
std::string number(const Json&);

} // namespace sweeply::JsonText
