#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "Base/Json.hpp"
#include "Model/Config.hpp"
#include "Model/Store.hpp"

using namespace sweeply;
namespace fs = std::filesystem;

namespace {

const Date until = dateFromSeconds(1740816900);

Config baseline() {
    Config c = Config::fresh(dateFromSeconds(0));
    c.learningUntil = until;
    return c;
}

Json baselineJson() {
    return jsonio::enc(baseline());
}

double secondsFromNowPlusADay(Date d) {
    return secondsBetween(addSeconds(currentDate(), 86400), d);
}

} // namespace

TEST(ConfigReading, eachKeyFallsBackClampsAndFlags) {
    struct Case {
        const char* key;
        std::optional<Json> value; // absent removes the key
        std::function<void(Config&)> expect;
        bool issue;
    };
    const auto same = [](Config&) {};
    const Case cases[] = {
        {"scheduleMinutes", Json(0), [](Config& c) { c.scheduleMinutes = 1; }, true},
        {"scheduleMinutes", Json(1441), [](Config& c) { c.scheduleMinutes = 1440; }, true},
        {"scheduleMinutes", Json(-5), [](Config& c) { c.scheduleMinutes = 1; }, true},
        {"scheduleMinutes", Json(1), [](Config& c) { c.scheduleMinutes = 1; }, false},
        {"scheduleMinutes", Json(1440), [](Config& c) { c.scheduleMinutes = 1440; }, false},
        {"scheduleMinutes", Json(30.0), [](Config& c) { c.scheduleMinutes = 30; }, false},
        {"scheduleMinutes", Json(30.5), same, true},
        {"scheduleMinutes", Json(1e30), same, true},
        {"scheduleMinutes", Json(18446744073709551615ull), same, true},
        {"scheduleMinutes", Json("15"), same, true},
        {"scheduleMinutes", Json(nullptr), same, true},
        {"scheduleMinutes", std::nullopt, same, false},
        {"speedTestBudgetGB", Json(0), [](Config& c) { c.speedTestBudgetGB = 1; }, true},
        {"speedTestBudgetGB", Json(10001), [](Config& c) { c.speedTestBudgetGB = 10000; }, true},
        {"speedTestBudgetGB", Json(true), same, true},
        {"speedTestBudgetGB", std::nullopt, same, false},
        {"speedTestAuto", Json("yes"), same, true},
        {"speedTestAuto", Json(false), [](Config& c) { c.speedTestAuto = false; }, false},
        {"speedTestAuto", std::nullopt, same, false},
        {"speedDirectory", Json("speed.example:8080"), [](Config& c) { c.speedDirectory = "speed.example:8080"; }, false},
        {"speedDirectory", Json("a.example/x"), same, true},
        {"speedDirectory", Json(""), same, true},
        {"speedDirectory", Json(5), same, true},
        {"speedDirectory", std::nullopt, same, false},
        {"limits", Json::parse(R"({"windowIdle":30})"), [](Config& c) { c.limits.windowIdle = 60; }, true},
        {"limits", Json::parse(R"({"windowIdle":3000000})"), [](Config& c) { c.limits.windowIdle = 2592000; },
         true},
        {"limits", Json::parse(R"({"cpuHogShare":100})"), [](Config& c) { c.limits.cpuHogShare = 64; }, true},
        {"limits", Json::parse(R"({"cpuHogShare":0.05,"tabIdle":2592000,"appUnused":60})"),
         [](Config& c) {
             c.limits.cpuHogShare = 0.05;
             c.limits.tabIdle = 2592000;
             c.limits.appUnused = 60;
         },
         false},
        {"limits", Json::parse(R"({"sessionIdle":"1h","devServerIdle":null})"), same, true},
        {"limits", Json::object(), same, false},
        {"limits", Json(5), same, true},
        {"limits", Json(nullptr), same, true},
        {"usageAlerts", Json::parse(R"({"appCPUCores":0.25,"appCPUWindow":7200})"),
         [](Config& c) {
             c.usageAlerts.appCPUCores = 0.5;
             c.usageAlerts.appCPUWindow = 3600;
         },
         true},
        {"usageAlerts", Json::parse(R"({"on":false,"never":["pressure"]})"),
         [](Config& c) {
             c.usageAlerts.on = false;
             c.usageAlerts.never = {"pressure"};
         },
         false},
        {"usageAlerts", Json::parse(R"({"on":0,"never":["a",2,{}]})"),
         [](Config& c) { c.usageAlerts.never = {"a"}; }, true},
        {"usageAlerts", Json::parse(R"({"never":"a"})"), same, true},
        {"allowlist", Json::parse(R"({"apps":"x","sites":["a.com"]})"),
         [](Config& c) { c.allowlist.sites = {"a.com"}; }, true},
        {"allowlist", Json::parse(R"({"processes":["p",null],"paths":[]})"),
         [](Config& c) { c.allowlist.processes = {"p"}; }, true},
        {"allowlist", Json::array(), same, true},
        {"browsers", Json::parse(R"(["com.apple.Safari",null,3])"),
         [](Config& c) { c.browsers = {"com.apple.Safari"}; }, true},
        {"browsers", Json(nullptr), [](Config& c) { c.browsers = {}; }, true},
        {"browsers", Json("Safari"), [](Config& c) { c.browsers = {}; }, true},
        {"browsers", Json::array(), [](Config& c) { c.browsers = {}; }, false},
        {"browsers", std::nullopt, [](Config& c) { c.browsers = Config::defaultBrowsers(); }, false},
        {"sslNeverHosts", Json(nullptr), same, true},
        {"sslNeverHosts", Json::array(), [](Config& c) { c.sslNeverHosts = {}; }, false},
        {"sslNeverHosts", std::nullopt, same, false},
        {"sslProxyHosts", Json::parse(R"(["*.example.com",1])"),
         [](Config& c) { c.sslProxyHosts = {"*.example.com"}; }, true},
        {"projectRoots", Json::array(), [](Config& c) { c.projectRoots = {}; }, false},
        {"projectRoots", Json(nullptr), [](Config& c) { c.projectRoots = {}; }, true},
        {"projectRoots", std::nullopt, [](Config& c) { c.projectRoots = {"~/Projects"}; }, false},
        {"diskOff", Json::parse(R"(["caches","notARule"])"),
         [](Config& c) {
             c.diskOff = {"caches", "notARule"};
         },
         false},
        {"ignoredFiles", Json(7), same, true},
        {"learningUntil", Json("2025-03-01T09:15:00+01:00"), same, false},
        {"decodeIssues", Json(true), same, false},
        {"unknownKey", Json::array({1, 2}), same, false},
    };
    for (const auto& c : cases) {
        Json j = baselineJson();
        if (c.value)
            j[c.key] = *c.value;
        else
            j.erase(c.key);
        SCOPED_TRACE(j.dump());
        const auto read = decodeJson<Config>(j.dump());
        ASSERT_TRUE(read);
        Config expected = baseline();
        c.expect(expected);
        EXPECT_EQ(*read, expected);
        EXPECT_EQ(read->decodeIssues, c.issue);
        EXPECT_FALSE(read->limits.decodeIssues || read->usageAlerts.decodeIssues ||
                     read->allowlist.decodeIssues);
    }
}

TEST(ConfigReading, missingOrUnreadableLearningEndIsADayFromNowAndAnIssue) {
    for (const std::optional<Json>& value :
         {std::optional<Json>(), std::optional<Json>(Json("soon")),
          std::optional<Json>(Json("2025-03-01T08:15:00.5Z")), std::optional<Json>(Json(1740816900))}) {
        Json j = baselineJson();
        if (value)
            j["learningUntil"] = *value;
        else
            j.erase("learningUntil");
        const auto read = decodeJson<Config>(j.dump());
        ASSERT_TRUE(read);
        EXPECT_TRUE(read->decodeIssues) << j.dump();
        EXPECT_LT(std::abs(secondsFromNowPlusADay(read->learningUntil)), 60.0) << j.dump();
    }

    const auto empty = decodeJson<Config>("{}");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->decodeIssues);
    Config fresh = Config::fresh(currentDate());
    fresh.learningUntil = empty->learningUntil;
    EXPECT_EQ(*empty, fresh);
}

TEST(ConfigReading, onlyANonObjectDocumentFails) {
    for (const char* text : {"[]", "5", "null", "\"x\"", "{bad", ""})
        EXPECT_EQ(Config::decode(text), std::nullopt) << text;
    EXPECT_FALSE(decodeJson<Config>("[]"));

    // Invalid UTF-8 would make the whole file unreadable; the settings survive it with the flag.
    const std::string text = R"({"learningUntil":"2025-03-01T08:15:00Z","scheduleMinutes":30,)"
                             R"("allowlist":{"apps":["Not)"
                             "\xFF\xFE"
                             R"(es"]}})";
    EXPECT_FALSE(decodeJson<Config>(text));
    const auto read = Config::decode(text);
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->decodeIssues);
    EXPECT_EQ(read->scheduleMinutes, 30);
    EXPECT_EQ(read->allowlist.apps, std::vector<std::string>{"Not\xEF\xBF\xBD\xEF\xBF\xBD"
                                                             "es"});
    EXPECT_FALSE(Config::decode(encodeRecord(baseline()))->decodeIssues);
}

TEST(ConfigWriting, everyKeyWrittenAndReadBackEqual) {
    Config c = baseline();
    c.scheduleMinutes = 5;
    c.limits.cpuHogShare = 1.5;
    c.allowlist = Allowlist{.apps = {"com.example.A"}, .processes = {}, .sites = {"a.com"}, .paths = {"/x"}};
    c.usageAlerts.never = {"pressure"};
    c.browsers = {};
    c.sslProxyHosts = {"api.example.com"};
    c.decodeIssues = true;
    const Json j = jsonio::enc(c);
    for (const char* key : {"scheduleMinutes", "limits", "allowlist", "usageAlerts", "browsers", "diskOff",
                            "projectRoots", "ignoredFiles", "learningUntil", "speedTestAuto",
                            "speedTestBudgetGB", "speedDirectory", "sslProxyHosts", "sslNeverHosts"})
        EXPECT_TRUE(j.contains(key)) << key;
    EXPECT_FALSE(j.contains("decodeIssues"));
    EXPECT_EQ(j["limits"].size(), 9u);
    EXPECT_EQ(j["usageAlerts"].size(), 4u);
    EXPECT_EQ(j["allowlist"].size(), 4u);
    EXPECT_EQ(j["learningUntil"], "2025-03-01T08:15:00Z");

    const std::string dir = (fs::temp_directory_path() / "sweeply-config-XXXXXX").string();
    std::string tmpl = dir;
    const Store store{::mkdtemp(tmpl.data())};
    c.learningUntil = addSeconds(until, 0.4);
    store.save(c, "config.json");
    const auto back = store.load<Config>("config.json");
    fs::remove_all(store.dir);
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->decodeIssues);
    c.learningUntil = until;
    EXPECT_EQ(*back, c);
}

TEST(ConfigEquality, settingsOnly) {
    Config a = baseline(), b = baseline();
    b.decodeIssues = true;
    b.limits.decodeIssues = true;
    b.allowlist.decodeIssues = true;
    EXPECT_EQ(a, b);
    b.learningUntil = addSeconds(b.learningUntil, 1);
    EXPECT_NE(a, b);
    EXPECT_EQ(Config::fresh(until).learningUntil, addSeconds(until, 86400));
    // Nothing passes undecrypted in a fresh configuration.
    EXPECT_TRUE(Config::defaultNeverHosts().empty());
    EXPECT_TRUE(Config::fresh(until).sslNeverHosts.empty());
}
