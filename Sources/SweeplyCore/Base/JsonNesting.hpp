#pragma once
// How deep a JSON text nests, counted before it is parsed: writing, copying and comparing a value
// recurse once per level, so a decoder refuses a deeper text before it builds anything. Free of the
// JSON library, for programs that only pass texts on.
#include <cstddef>
#include <string_view>

namespace sweeply {

// Arrays and objects nested deeper than this are refused.
inline constexpr std::size_t maxJsonNesting = 512;

// Whether arrays and objects nest at most `limit` deep, counted outside strings; stops once past it.
inline bool jsonNestingWithin(std::string_view text, std::size_t limit = maxJsonNesting) {
    std::size_t depth = 0;
    bool inString = false, escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

} // namespace sweeply
