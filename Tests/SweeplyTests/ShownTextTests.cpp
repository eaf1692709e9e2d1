#include <gtest/gtest.h>

#include <string>

#include "Kit/ShownText.hpp"

using namespace sweeply;

// A title cannot reorder what it shows: every embedding, override and isolate control appears as a mark.
TEST(ShownText, directionControlsShowAsMarks) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"invoice\u202Egnp.exe", "invoice[RLO]gnp.exe"},
        {"\u202A\u202B\u202C\u202D\u202E", "[LRE][RLE][PDF][LRO][RLO]"},
        {"a\u2066b\u2067c\u2068d\u2069", "a[LRI]b[RLI]c[FSI]d[PDI]"},
        {"Report \u2014 Editor", "Report \u2014 Editor"},          // other punctuation of the same block
        {"\u05E9\u05DC\u05D5\u05DD.txt", "\u05E9\u05DC\u05D5\u05DD.txt"}, // a right-to-left title as it is
        {"left\u200Emark\u200Fright", "left\u200Emark\u200Fright"}, // marks reorder nothing around them
        {"\u2029\u202F\u2070", "\u2029\u202F\u2070"},              // neighbours of the controls
        {"cut \xE2\x80", "cut \xE2\x80"},                          // a truncated sequence is left as it is
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(shownText(c.in), c.out) << c.out;
}
