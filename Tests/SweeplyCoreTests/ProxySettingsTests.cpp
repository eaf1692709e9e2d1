#include <gtest/gtest.h>

#include <string>

#include "Base/Json.hpp"
#include "Base/PropertyList.hpp"
#include "Capture/ProxyHelperXPC.hpp"
#include "Capture/ProxySettings.hpp"

using namespace sweeply;
namespace PS = ProxySettings;

namespace {

ProxiesDict pointingAt(std::string host, PlistValue port, std::string prefix = "HTTP") {
    return {{prefix + "Enable", 1}, {prefix + "Proxy", host}, {prefix + "Port", port}};
}

PlistValue exceptionsValue() {
    return PlistArray{"localhost", "127.0.0.1", "*.local", "169.254/16"};
}

} // namespace

TEST(ProxySettingsApplying, writesTheSevenKeysAndKeepsTheRest) {
    const ProxiesDict expected{{"HTTPEnable", 1},
                               {"HTTPProxy", "127.0.0.1"},
                               {"HTTPPort", 9095},
                               {"HTTPSEnable", 1},
                               {"HTTPSProxy", "127.0.0.1"},
                               {"HTTPSPort", 9095},
                               {"ExceptionsList", exceptionsValue()}};
    EXPECT_EQ(PS::applying({}, "127.0.0.1", 9095), expected);

    const ProxiesDict user{{"SOCKSEnable", 1},
                           {"SOCKSProxy", "socks.example"},
                           {"HTTPEnable", 0},
                           {"HTTPProxy", "corp.example"},
                           {"ExceptionsList", PlistArray{"*.corp", "10.0.0.0/8", "x", "y", "z"}}};
    auto out = PS::applying(user, "127.0.0.1", 9095);
    EXPECT_EQ(out.size(), 9u);
    EXPECT_EQ(out["SOCKSProxy"], PlistValue("socks.example"));
    EXPECT_EQ(out["SOCKSEnable"], PlistValue(1));
    EXPECT_EQ(out["HTTPProxy"], PlistValue("127.0.0.1"));
    EXPECT_EQ(out["ExceptionsList"], exceptionsValue()); // replaced whole, not merged
}

TEST(ProxySettingsDisablingLoopback, switchesOffOnlyTheEnginesProtocols) {
    struct Case {
        const char* name;
        ProxiesDict in;
        std::optional<std::int64_t> httpEnable, httpsEnable; // expected; absent = key absent
    };
    auto both = [](PlistValue port) {
        auto d = pointingAt("127.0.0.1", port);
        d.merge(pointingAt("127.0.0.1", port, "HTTPS"));
        return d;
    };
    auto httpsOnly = pointingAt("127.0.0.1", 9100, "HTTPS");
    httpsOnly.merge(pointingAt("corp.example", 8080));
    auto localhostHttps = pointingAt("localhost", 9100, "HTTPS");
    localhostHttps.merge(pointingAt("127.0.0.1", 9100));
    const Case cases[] = {
        {"port below the range", both(9090), 1, 1},
        {"first port", both(9091), 0, 0},
        {"last port", both(9111), 0, 0},
        {"port above the range", both(9112), 1, 1},
        {"whole real counts as a port", both(9100.0), 0, 0},
        {"fractional real is no port", both(9100.5), 1, 1},
        {"port as text is missing", both("9100"), 1, 1},
        {"only HTTPS points at the engine", httpsOnly, 1, 0},
        {"localhost is not the engine's spelling", localhostHttps, 0, 1},
        {"enable key written even when missing",
         {{"HTTPProxy", "127.0.0.1"}, {"HTTPPort", 9091}},
         0,
         std::nullopt},
    };
    for (const auto& c : cases) {
        auto out = PS::disablingLoopback(c.in);
        auto enable = [&](const char* k) -> std::optional<std::int64_t> {
            auto it = out.find(k);
            if (it == out.end()) return std::nullopt;
            return it->second.integer();
        };
        EXPECT_EQ(enable("HTTPEnable"), c.httpEnable) << c.name;
        EXPECT_EQ(enable("HTTPSEnable"), c.httpsEnable) << c.name;
        // Host and port stay as they were.
        for (const char* k : {"HTTPProxy", "HTTPPort", "HTTPSProxy", "HTTPSPort"})
            EXPECT_EQ(out.count(k) ? out.at(k) : PlistValue(), c.in.count(k) ? c.in.at(k) : PlistValue())
                << c.name;
    }
}

TEST(ProxySettingsIsOurs, recognisesExactlyTheAppliedAddress) {
    const ProxiesDict bases[] = {{}, {{"HTTPEnable", 0}, {"HTTPProxy", "corp"}, {"Other", "x"}}};
    for (const auto& base : bases) {
        auto d = PS::applying(base, "127.0.0.1", 9095);
        EXPECT_TRUE(PS::isOurs(d, "127.0.0.1", 9095));
        EXPECT_FALSE(PS::isOurs(d, "127.0.0.1", 9096));
        EXPECT_FALSE(PS::isOurs(d, "localhost", 9095));
        auto off = d;
        off["HTTPSEnable"] = 0;
        EXPECT_FALSE(PS::isOurs(off, "127.0.0.1", 9095));
        auto flag = d;
        flag["HTTPEnable"] = true; // a Boolean is not the integer 1
        EXPECT_FALSE(PS::isOurs(flag, "127.0.0.1", 9095));
        auto noList = d;
        noList.erase("ExceptionsList"); // not compared
        EXPECT_TRUE(PS::isOurs(noList, "127.0.0.1", 9095));
        auto missing = d;
        missing.erase("HTTPSPort");
        EXPECT_FALSE(PS::isOurs(missing, "127.0.0.1", 9095));
    }
}

TEST(ProxySettingsMaps, restoringFollowsCurrentServicesAndMergingKeepsSaved) {
    const ProxiesDict userA{{"HTTPEnable", 0}, {"HTTPProxy", "corp"}};
    const ProxiesDict ours = PS::applying({}, "127.0.0.1", 9095);
    const SettingsMap saved{{"A", userA}, {"Gone", userA}};
    const SettingsMap current{{"A", ours}, {"New", ours}};

    const auto restored = PS::restoring(saved, current);
    EXPECT_EQ(restored, (SettingsMap{{"A", userA}, {"New", PS::disablingLoopback(ours)}}));

    const auto merged = PS::merging(saved, current);
    EXPECT_EQ(merged, (SettingsMap{{"A", userA}, {"Gone", userA}, {"New", ours}}));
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
}
