#include <gtest/gtest.h>

#include "Base/Json.hpp"
#include "Records/ProxyRules.hpp"

using namespace sweeply;

TEST(ProxyRulesMatch, patternsCoverHosts) {
    struct Case {
        std::string pattern, host;
        bool matches;
    };
    const Case cases[] = {
        {"*.x.y", "x.y", true},
        {"*.x.y", "a.x.y", true},
        {"*.x.y", "a.b.x.y", true},
        {"*.x.y", "ax.y", false},
        {"*.x.y", "x.y.", true},
        {"  Ab.Cd\n", "ab.cd.", true}, // only the pattern is trimmed
        {"\xC2\xA0"
         "ab.cd\xE2\x80\xA8",
         "ab.cd", true}, // Unicode spaces and line separators too
        {"ab.cd", " ab.cd", false},
        {"ab.cd", "AB.CD...", true},
        {"::1", "::1", true},
        {"::1", "[::1]", true},
        {"[::1]", "::1", true},
        {"[::1].", "[::1]", true}, // dots go before brackets
        {"[::1.]", "::1", false},  // a dot inside the brackets stays
        {"10.0.0.1", "10.0.0.1", true},
        {" 10.0.0.1.. ", "10.0.0.1", true},
        {"*.0.0.1", "10.0.0.1", false}, // addresses match only themselves
        {"*.0.1", "10.0.0.1", false},
        {"*.", "example.com", false}, // "*." becomes "*"
        {"*.", "*", true},
        {"*", "example.com", false},
        {"a*.com", "ab.com", false},
        {"", "", true},
        {"...", "", true},
        {"", "a", false},
        {"\xC3\x89.com", "\xC3\xA9.com", false}, // non-ASCII letters keep their case
        {"e\xCC\x81.com", "\xC3\xA9.com", true}, // canonically equivalent
        {"*.e\xCC\x81.com", "a.\xC3\xA9.com", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProxyRules::matches(c.pattern, c.host), c.matches)
            << "'" << c.pattern << "' '" << c.host << "'";
}

TEST(ProxyRulesDecrypts, neverWinsAndEmptyHostsDecryptNothing) {
    struct Case {
        ProxyRules rules;
        std::string host;
        bool decrypts;
    };
    const Case cases[] = {
        {{{"*.b.com"}, {}}, "a.b.com", true},
        {{{"*.b.com"}, {"a.b.com"}}, "a.b.com", false},
        {{{"*.b.com"}, {"a.b.com"}}, "c.b.com", true},
        {{{"x.com", "x.com"}, {"*.x.com"}}, "x.com", false},
        {{{}, {"a.com"}}, "b.com", false},
        {{{}, {}}, "b.com", false},
        {{{"a.com"}, {}}, "b.com", false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.rules.decrypts(c.host), c.decrypts) << c.host;
}

TEST(ProxyRulesJson, keepsListsAsTypedAndRequiresBothKeys) {
    const ProxyRules rules{{" A.com ", "a.com", "a.com"}, {"b/c"}};
    EXPECT_EQ(encodeRecord(rules), R"({"hosts":[" A.com ","a.com","a.com"],"never":["b\/c"]})");
    EXPECT_EQ(decodeJson<ProxyRules>(encodeRecord(rules)), rules);
    EXPECT_EQ(decodeJson<ProxyRules>(R"({"hosts":[]})"), std::nullopt);
    EXPECT_EQ(decodeJson<ProxyRules>(R"({"hosts":[],"never":[1]})"), std::nullopt);
}
