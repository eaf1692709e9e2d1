#include <gtest/gtest.h>

#include <string>

#include "Base/Json.hpp"
#include "Base/PropertyList.hpp"
#include "Capture/ProxyHelperXPC.hpp"
#include "Capture/ProxySettings.hpp"

using namespace sweeply;
namespace PS = ProxySettings;

namespace {

PlistValue list(std::initializer_list<const char*> items) {
    PlistArray out;
    for (const char* i : items) out.emplace_back(std::string(i));
    return out;
}

} // namespace

TEST(ProxySettingsApplying, manualOnTheEngineKeepingTheUsersBypassListPlusLoopback) {
    struct Case {
        const char* name;
        std::string store;
        ProxiesDict user, expected;
    };
    const Case cases[] = {
        {"GNOME never set: the schema's bypass list",
         "gnome",
         {},
         {{"mode", "manual"},
          {"http.host", "127.0.0.1"},
          {"http.port", 9095},
          {"https.host", "127.0.0.1"},
          {"https.port", 9095},
          {"ignore-hosts", list({"localhost", "127.0.0.0/8", "::1"})}}},
        {"GNOME with the user's own list and a PAC URL kept",
         "gnome",
         {{"mode", "auto"}, {"autoconfig-url", "http://wpad.example/p.pac"}, {"ignore-hosts", list({"*.corp", "::1"})}},
         {{"mode", "manual"},
          {"autoconfig-url", "http://wpad.example/p.pac"},
          {"http.host", "127.0.0.1"},
          {"http.port", 9095},
          {"https.host", "127.0.0.1"},
          {"https.port", 9095},
          {"ignore-hosts", list({"*.corp", "::1", "localhost", "127.0.0.0/8"})}}},
        {"KDE never set",
         "kde",
         {},
         {{"ProxyType", "1"},
          {"httpProxy", "http://127.0.0.1 9095"},
          {"httpsProxy", "http://127.0.0.1 9095"},
          {"NoProxyFor", "localhost,127.0.0.0/8,::1"},
          {"ReversedException", "false"}}},
        {"KDE with the user's list and script kept",
         "kde",
         {{"ProxyType", "2"}, {"Proxy Config Script", "http://wpad/p.pac"}, {"NoProxyFor", " *.corp , localhost"}},
         {{"ProxyType", "1"},
          {"Proxy Config Script", "http://wpad/p.pac"},
          {"httpProxy", "http://127.0.0.1 9095"},
          {"httpsProxy", "http://127.0.0.1 9095"},
          {"NoProxyFor", "*.corp,localhost,127.0.0.0/8,::1"},
          {"ReversedException", "false"}}},
        {"KDE reversed list names proxied hosts: not a bypass list",
         "kde",
         {{"NoProxyFor", "only.example"}, {"ReversedException", "true"}},
         {{"ProxyType", "1"},
          {"httpProxy", "http://127.0.0.1 9095"},
          {"httpsProxy", "http://127.0.0.1 9095"},
          {"NoProxyFor", "localhost,127.0.0.0/8,::1"},
          {"ReversedException", "false"}}},
        {"unknown store unchanged", "other", {{"x", 1}}, {{"x", 1}}},
    };
    for (const auto& c : cases) {
        const auto out = PS::applying(c.store, c.user, "127.0.0.1", 9095);
        EXPECT_EQ(out, c.expected) << c.name;
        EXPECT_EQ(PS::isOurs(c.store, out, "127.0.0.1", 9095), c.store != "other") << c.name;
    }
}

TEST(ProxySettingsDisablingLoopback, switchesOffOnlySettingsPointingAtTheEngine) {
    auto gnome = [](std::string mode, std::string host, PlistValue port) {
        return ProxiesDict{{"mode", mode}, {"http.host", host}, {"http.port", port}};
    };
    auto kde = [](std::string type, std::string proxy) {
        return ProxiesDict{{"ProxyType", type}, {"httpsProxy", proxy}};
    };
    struct Case {
        const char* name;
        std::string store;
        ProxiesDict in;
        bool off;
        bool engineAddress; // removed by withoutEngine, in force or not
    };
    const Case cases[] = {
        {"first port", "gnome", gnome("manual", "127.0.0.1", 9091), true, true},
        {"last port", "gnome", gnome("manual", "127.0.0.1", 9111), true, true},
        {"port below the range", "gnome", gnome("manual", "127.0.0.1", 9090), false, false},
        {"port above the range", "gnome", gnome("manual", "127.0.0.1", 9112), false, false},
        {"another host", "gnome", gnome("manual", "corp.example", 9095), false, false},
        {"localhost is not the engine's spelling", "gnome", gnome("manual", "localhost", 9095), false, false},
        {"not manual: the hosts are not in force", "gnome", gnome("auto", "127.0.0.1", 9095), false, true},
        {"KDE with a colon", "kde", kde("1", "http://127.0.0.1:9100"), true, true},
        {"KDE with a space", "kde", kde("1", "http://127.0.0.1 9100"), true, true},
        {"KDE off already", "kde", kde("0", "http://127.0.0.1 9100"), false, true},
        {"KDE elsewhere", "kde", kde("1", "http://corp.example 9100"), false, false},
    };
    for (const auto& c : cases) {
        auto expected = c.in;
        if (c.off) expected[c.store == "gnome" ? "mode" : "ProxyType"] = std::string(c.store == "gnome" ? "none" : "0");
        EXPECT_EQ(PS::disablingLoopback(c.store, c.in), expected) << c.name; // hosts and ports stay
        if (c.engineAddress)
            for (const char* key : {"http.host", "http.port", "httpsProxy"}) expected.erase(key);
        EXPECT_EQ(PS::withoutEngine(c.store, c.in), expected) << c.name; // no trace of the engine
    }
}

TEST(ProxySettingsIsOurs, recognisesExactlyTheAppliedAddress) {
    for (std::string store : {"gnome", "kde"}) {
        const auto d = PS::applying(store, {}, "127.0.0.1", 9095);
        EXPECT_FALSE(PS::isOurs(store, d, "127.0.0.1", 9096)) << store;
        EXPECT_FALSE(PS::isOurs(store, d, "localhost", 9095)) << store;
        EXPECT_FALSE(PS::isOurs(store == "gnome" ? "kde" : "gnome", d, "127.0.0.1", 9095)) << store;
    }
    auto gnome = PS::applying("gnome", {}, "127.0.0.1", 9095);
    gnome["https.port"] = 9096;
    EXPECT_FALSE(PS::isOurs("gnome", gnome, "127.0.0.1", 9095));
    auto kde = PS::applying("kde", {}, "127.0.0.1", 9095);
    kde["ProxyType"] = "0";
    EXPECT_FALSE(PS::isOurs("kde", kde, "127.0.0.1", 9095));
    kde.erase("ProxyType");
    EXPECT_FALSE(PS::isOurs("kde", kde, "127.0.0.1", 9095));
}

TEST(ProxySettingsKde, addressesAndLists) {
    using Address = std::optional<std::pair<std::string, std::int64_t>>;
    struct Case {
        const char* text;
        Address address;
    };
    const Case cases[] = {{"http://127.0.0.1 9091", Address{{"127.0.0.1", 9091}}},
                          {"http://127.0.0.1:9091", Address{{"127.0.0.1", 9091}}},
                          {" 127.0.0.1 9091 ", Address{{"127.0.0.1", 9091}}},
                          {"http://127.0.0.1", std::nullopt},
                          {"http://127.0.0.1 91x", std::nullopt},
                          {"", std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(PS::kdeProxyAddress(c.text), c.address) << c.text;
    EXPECT_EQ(PS::kdeList(" a, ,b ,c"), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(PS::kdeList("").empty());
}

TEST(ProxySettingsMaps, restoringFollowsCurrentStoresAndMergingKeepsSaved) {
    const ProxiesDict userGnome{{"mode", "auto"}};
    const SettingsMap saved{{"gnome", userGnome}, {"gone", {}}};
    const SettingsMap current{{"gnome", PS::applying("gnome", {}, "127.0.0.1", 9095)},
                              {"kde", PS::applying("kde", {}, "127.0.0.1", 9095)}};

    EXPECT_EQ(PS::restoring(saved, current),
              (SettingsMap{{"gnome", userGnome}, {"kde", PS::disablingLoopback("kde", current.at("kde"))}}));
    EXPECT_EQ(PS::merging(saved, current),
              (SettingsMap{{"gnome", userGnome}, {"gone", {}}, {"kde", current.at("kde")}}));
}

TEST(ProxySettingsCoding, roundTripsEveryValueTypeAsBinary) {
    const SettingsMap m{
        {"0F1E-SERVICE",
         {{"Bool", true},
          {"Int", 9095},
          {"Negative", std::int64_t{-42}},
          {"Big", std::int64_t{1} << 40},
          {"Real", 2.5},
          {"Text", "Ünïcode ✓"},
          {"Empty", ""},
          {"Data", PlistData{{0, 1, 2, 255}}},
          {"Date", PlistDate{700000000.5}},
          {"List", PlistArray{"a", 1, PlistArray{}, PlistDict{{"k", "v"}}}},
          {"Nested", PlistDict{{"inner", PlistDict{}}}}}},
        {"EMPTY", {}},
    };
    auto bytes = PS::encode(m);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(std::string(bytes->begin(), bytes->begin() + 8), "bplist00");
    EXPECT_EQ(PS::decode(*bytes), m);
    EXPECT_EQ(PS::decode(*PS::encode({})), SettingsMap{});
}

TEST(ProxySettingsCoding, refusesWhatItCannotCarry) {
    EXPECT_FALSE(PS::encode({{"S", {{"bad", std::string("\xff\xfe")}}}}));
    EXPECT_FALSE(PS::encode({{std::string("S\0x", 3), {}}}));

    auto bytesOf = [](const PlistValue& v) { return *plist::encodeBinary(v); };
    auto xml = *plist::encodeXml(PlistDict{{"S", PlistDict{{"HTTPEnable", 1}}}});
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        bool decodes;
    };
    const Case cases[] = {
        {"XML is read as well", {xml.begin(), xml.end()}, true},
        {"root is an array", bytesOf(PlistArray{PlistDict{}}), false},
        {"one value is a string", bytesOf(PlistDict{{"A", PlistDict{}}, {"B", "x"}}), false},
        {"not a property list", {'n', 'o', 'p', 'e'}, false},
        {"empty", {}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(PS::decode(c.bytes).has_value(), c.decodes) << c.name;
}

TEST(ProxyHelperWire, requestsAndRepliesAsJsonLines) {
    struct Case {
        std::string line;
        std::optional<HelperRequest> request;
    };
    const Case cases[] = {
        {R"({"call":"enable","host":"127.0.0.1","port":9095})",
         HelperRequest{.call = HelperCall::enable, .host = "127.0.0.1", .port = 9095}},
        {R"({"call":"disable"})", HelperRequest{.call = HelperCall::disable}},
        {R"({"call":"status","host":"ignored"})", HelperRequest{.call = HelperCall::status}},
        {R"({"call":"enable","host":"127.0.0.1"})", std::nullopt},
        {R"({"call":"enable","host":"127.0.0.1","port":"9095"})", std::nullopt},
        {R"({"call":"shutdown"})", std::nullopt},
        {R"(["status"])", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(decodeJson<HelperRequest>(c.line), c.request) << c.line;

    EXPECT_EQ(encodeRecord(HelperReply{}), "{}");
    EXPECT_EQ(encodeRecord(HelperReply{.error = "Invalid proxy address"}),
              R"({"error":"Invalid proxy address"})");
    EXPECT_EQ(encodeRecord(HelperReply{.applied = true, .tampered = false}),
              R"({"applied":true,"tampered":false})");
    EXPECT_EQ(decodeJson<HelperReply>(R"({"applied":true,"tampered":false})"),
              (HelperReply{.applied = true, .tampered = false}));
    EXPECT_EQ(encodeRecord(HelperReply{.refused = "Sweeply runs with a debugger"}),
              R"({"refused":"Sweeply runs with a debugger"})");
    EXPECT_EQ(decodeJson<HelperReply>(R"({"refused":"x"})"), HelperReply{.refused = "x"});
}
