#pragma once
// A parsed JSON document as rows of an outline: every node has a positional id unique in its tree,
// a label, a one-line value and, for objects and arrays, its children.
#include <optional>
#include <string>
#include <vector>

#include "Base/JsonFwd.hpp"

namespace sweeply {

struct JSONNode {
    std::string id;    // "root", then ".<position>" per level: positions only, never member names
    std::string label; // member name, array index, or the root's label
    std::string value; // "{N}", "[N]", "null", "true", a number, or a string between double quotes
    std::optional<std::vector<JSONNode>> children; // present (maybe empty) for objects and arrays

    // The label is not compared.
    bool operator==(const JSONNode& o) const {
        return id == o.id && value == o.value && children == o.children;
    }

    // The node of a parsed value with all its descendants; members in document order. Recursion
    // follows the document's nesting, which the parser in RenderedBody bounds.
    static JSONNode node(const std::string& label, const std::string& path, const JsonDocument& value);
};

} // namespace sweeply
