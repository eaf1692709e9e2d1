#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "Base/PropertyList.hpp"

using namespace sweeply;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The encoding of value with the first occurrence of `from` replaced by `to` (same length).
Bytes patched(const PlistValue& value, const std::string& from, const std::string& to) {
    auto bytes = *plist::encodeBinary(value);
    auto at = std::search(bytes.begin(), bytes.end(), from.begin(), from.end(),
                          [](std::uint8_t b, char c) { return b == static_cast<std::uint8_t>(c); });
    EXPECT_NE(at, bytes.end()) << "pattern not in the encoding";
    if (at != bytes.end()) std::copy(to.begin(), to.end(), at);
    return bytes;
}

std::string utf16(std::initializer_list<char16_t> units) {
    std::string out;
    for (auto u : units) out += {static_cast<char>(u >> 8), static_cast<char>(u & 0xFF)};
    return out;
}

} // namespace

TEST(PropertyListDecode, refusesKeysHoldingNulWithoutAborting) {
    // "éé" is stored as UTF-16, "abc" as ASCII; each is patched in place into a key holding U+0000.
    const PlistDict utf16Key{{"\xC3\xA9\xC3\xA9", "v"}};
    const PlistDict asciiKey{{"abc", PlistDict{{"HTTPEnable", 1}}}};
    struct Case {
        const char* name;
        Bytes bytes;
    };
    const Case cases[] = {
        {"UTF-16 key", patched(utf16Key, utf16({0xE9, 0xE9}), utf16({u'a', 0}))},
        {"UTF-16 key of only NUL", patched(utf16Key, utf16({0xE9, 0xE9}), utf16({0, 0}))},
        {"ASCII key", patched(asciiKey, "abc", std::string("a\0c", 3))},
        {"nested in an array",
         patched(PlistArray{1, PlistDict{{"S", utf16Key}}}, utf16({0xE9, 0xE9}), utf16({0, u'b'}))},
    };
    for (const auto& c : cases) EXPECT_EQ(plist::decode(c.bytes.data(), c.bytes.size()), std::nullopt) << c.name;

    // The same lists unpatched read as written.
    for (const PlistValue& v : {PlistValue(utf16Key), PlistValue(asciiKey)}) {
        const auto bytes = *plist::encodeBinary(v);
        EXPECT_EQ(plist::decode(bytes.data(), bytes.size()), v);
    }
}

TEST(PropertyListDecode, malformedBinaryListsAreRefused) {
    const auto good = *plist::encodeBinary(PlistDict{{"k", PlistArray{1, "two", 3.5}}});
    auto withTrailerByte = [&](std::size_t fromEnd, std::uint8_t b) {
        auto bytes = good;
        bytes[bytes.size() - fromEnd] = b;
        return bytes;
    };
    const Bytes cases[] = {
        Bytes(good.begin(), good.begin() + 12),       // cut short
        Bytes(good.begin(), good.end() - 1),          // trailer cut
        withTrailerByte(26, 0),                       // offset size 0
        withTrailerByte(25, 9),                       // reference size 9
        withTrailerByte(17, 0xFF),                    // more objects than the file holds
        withTrailerByte(1, 0xFF),                     // offset table past the end
    };
    for (const auto& b : cases) EXPECT_EQ(plist::decode(b.data(), b.size()), std::nullopt);
}
