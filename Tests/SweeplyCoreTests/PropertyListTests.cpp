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

namespace {

// A binary list of the given objects (each already encoded), 8-byte offsets and 4-byte references.
Bytes binaryList(const std::vector<Bytes>& objects, std::uint64_t top = 0) {
    Bytes out{'b', 'p', 'l', 'i', 's', 't', '0', '0'};
    std::vector<std::uint64_t> offsets;
    for (const auto& o : objects) {
        offsets.push_back(out.size());
        out.insert(out.end(), o.begin(), o.end());
    }
    auto be = [&](std::uint64_t v, int width) {
        for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    const std::uint64_t table = out.size();
    for (auto o : offsets) be(o, 8);
    out.insert(out.end(), 6, 0);
    out.push_back(8); // offset size
    out.push_back(4); // reference size
    be(objects.size(), 8);
    be(top, 8);
    be(table, 8);
    return out;
}

// An array object holding the given references.
Bytes arrayOf(std::initializer_list<std::uint32_t> refs) {
    Bytes o{static_cast<std::uint8_t>(0xA0 | refs.size())};
    for (auto r : refs) o.insert(o.end(), {std::uint8_t(r >> 24), std::uint8_t(r >> 16), std::uint8_t(r >> 8), std::uint8_t(r)});
    return o;
}

// `arrays` arrays, each holding the next, around a `true`.
Bytes binaryChain(std::uint32_t arrays) {
    std::vector<Bytes> objects;
    for (std::uint32_t i = 0; i < arrays; ++i) objects.push_back(arrayOf({i + 1}));
    objects.push_back({0x09});
    return binaryList(objects);
}

std::string xmlChain(std::size_t arrays) {
    std::string s = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
    for (std::size_t i = 0; i < arrays; ++i) s += "<array>";
    s += "<true/>";
    for (std::size_t i = 0; i < arrays; ++i) s += "</array>";
    return s + "</plist>";
}

} // namespace

TEST(PropertyListDecode, nestingIsBoundedWithoutRecursing) {
    std::vector<Bytes> doubling; // each array holds the next one twice: 2^64 values once expanded
    for (std::uint32_t i = 0; i < 64; ++i) doubling.push_back(arrayOf({i + 1, i + 1}));
    doubling.push_back({0x09});
    const std::string xmlDeep = xmlChain(200'000);
    struct Case {
        const char* name;
        Bytes bytes;
        const char* error; // absent: reads
    };
    const Case cases[] = {
        {"binary at the limit", binaryChain(plist::maxNesting - 1), nullptr},
        {"binary one past the limit", binaryChain(plist::maxNesting),
         "nested deeper than 512 levels, too large, or looping back on itself"},
        {"binary 100,000 levels", binaryChain(100'000),
         "nested deeper than 512 levels, too large, or looping back on itself"},
        {"binary array holding itself", binaryList({arrayOf({0})}),
         "nested deeper than 512 levels, too large, or looping back on itself"},
        {"binary shared arrays doubling", binaryList(doubling),
         "nested deeper than 512 levels, too large, or looping back on itself"},
        {"XML 200,000 levels", Bytes(xmlDeep.begin(), xmlDeep.end()), "nested deeper than 512 levels"},
    };
    for (const auto& c : cases) {
        std::string error;
        const auto v = plist::decode(c.bytes.data(), c.bytes.size(), &error);
        EXPECT_EQ(v.has_value(), c.error == nullptr) << c.name;
        if (c.error) EXPECT_EQ(error, c.error) << c.name;
    }
    // A shallow XML list still reads, with its nesting.
    const auto xml = xmlChain(3);
    PlistValue expected(true);
    for (int i = 0; i < 3; ++i) expected = PlistValue(PlistArray(1, expected));
    EXPECT_EQ(plist::decode(xml.data(), xml.size()), expected);
}
