#include <gtest/gtest.h>

#include "linux/TextProperty.hpp"

using namespace sweeply::textprop;

TEST(TextProperty, decodesByTheDeclaredType) {
    struct Case {
        Encoding encoding;
        std::string bytes, text;
    };
    const Case cases[] = {
        {Encoding::string, "\xDC" "ber clock", "Über clock"},
        {Encoding::string, "caf\xE9 \xFF", "café ÿ"},
        {Encoding::utf8String, "Über clock", "Über clock"},
        {Encoding::utf8String, "bad \xC3 end", "bad \uFFFD end"},
        {Encoding::other, "Über", "Über"},
        {Encoding::compoundText, "\xDC" "ber", "Über"},
    };
    for (const auto& c : cases) EXPECT_EQ(toUtf8(c.encoding, c.bytes), c.text) << c.bytes;
}

// The forms X clients write COMPOUND_TEXT in: Latin-1 in the right half by default, other ISO 8859 parts
// and the East Asian sets designated by escape sequences, UTF-8 and extended segments.
TEST(TextProperty, compoundTextFollowsItsDesignations) {
    struct Case {
        std::string bytes, text;
    };
    const Case cases[] = {
        {"plain ascii", "plain ascii"},
        {"\xDC" "ber clock", "Über clock"},
        {"\x1B-L\xBF\xE0\xD8\xD2\xD5\xE2\x1B-A \xE9", "Привет é"},          // Cyrillic, then back to Latin-1
        {"\x1B-F\xE1\xE2 \x1B-B\xB1", "αβ ą"},                              // Greek, Latin-2
        {"\x1B$)B\xC6\xFC\xCB\xDC!", "日本!"},                               // JIS X 0208 in the right half
        {"\x1B$(B\x46\x7C\x4B\x5C\x1B(B ok", "日本 ok"},                    // ... in the left half, then ASCII
        {"\x1B$)A\xD6\xD0\x1B$)C\xC7\xD1", "中한"},                          // GB 2312, KS C 5601
        {"\x1B)I\xB1", "ｱ"},                                                // JIS X 0201 katakana
        {"a\x1B%G\xE2\x9C\x93 \xF0\x9F\x99\x82\x1B%@b", "a✓ 🙂b"},           // UTF-8 segment
        {"\x1B%/1\x80\x8Ciso8859-15\x02\xA4", "€"},                         // extended segment
        {"\x9B" "1]x\x9B]", "x"},                                           // direction changes
        {"tab\there\x07", "tab\there"},                                     // other controls carry nothing
        {"\x1B$)B\xC6", "\uFFFD"},                                          // a cut-off double byte
        {"\x1B-Z\xE9", "\uFFFD"},                                           // an unknown set
        {"\x1B%G\xFF", "\uFFFD"},                                           // invalid UTF-8 segment
        {"end\x1B", "end"},
    };
    for (const auto& c : cases) EXPECT_EQ(fromCompoundText(c.bytes), c.text) << testing::PrintToString(c.bytes);
}
