#pragma once
// Reading untrusted JSON bodies with bounded nesting, and writing them back indented for reading.
// Include only from .cpp files (it needs the full JSON header).
#include <optional>
#include <string>
#include <string_view>

#include "Base/Json.hpp"
#include "Base/JsonFwd.hpp"

namespace sweeply::JsonText {

// One document, top-level fragments allowed; absent when it is not JSON or nests deeper than
// `maxDepth` arrays and objects. Members stay in document order; a repeated name keeps its first
// place and its last value. The parser and the value's destruction do not recurse per level.
std::optional<JsonDocument> parse(std::string_view, int maxDepth);

// Two-space indentation, " : " between name and value, members in document order, "/" written
// as "\/", empty containers as "{}" and "[]". Recursion follows the value's nesting.
std::string pretty(const JsonDocument&);

// Integers as they are; a float without a fraction (within 2^53) as an integer, any other in its
// shortest form that reads back the same.
std::string number(const JsonDocument&);

} // namespace sweeply::JsonText
