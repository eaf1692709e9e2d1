#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <thread>

#include "Base/Calendar.hpp"
#include "Base/Json.hpp"
#include "Base/JsonString.hpp"
#include "Base/MainQueue.hpp"
#include "Base/Observers.hpp"
#include "Base/OptionalBox.hpp"
#include "Base/Uuid.hpp"

using namespace sweeply;

namespace {
Date utc(int y, int mo, int d, int h, int mi, int s = 0) {
    return Calendar::zone("UTC").date({y, mo, d, h, mi, s});
}
} // namespace

TEST(CalendarZones, startOfDayAndAddingDaysAcrossDaylightSaving) {
    const auto berlin = Calendar::zone("Europe/Berlin");
    // 2025-03-30: clocks jump 02:00 -> 03:00 in Berlin.
    const Date noonBefore = utc(2025, 3, 29, 11, 0); // 12:00 CET
    EXPECT_EQ(berlin.startOfDay(noonBefore), utc(2025, 3, 28, 23, 0));
    const Date nextNoon = berlin.addingDays(noonBefore, 1);
    EXPECT_EQ(nextNoon, utc(2025, 3, 30, 10, 0)); // 12:00 CEST
    EXPECT_EQ(berlin.local(nextNoon).hour, 12);
    EXPECT_EQ(berlin.addingDays(nextNoon, -1), noonBefore);
    EXPECT_DOUBLE_EQ(
        secondsBetween(berlin.startOfDay(nextNoon), berlin.addingDays(berlin.startOfDay(nextNoon), 1)),
        82800.0); // the short day
}

TEST(CalendarZones, gapMovesForwardAndRepeatedHourTakesEarlier) {
    const auto berlin = Calendar::zone("Europe/Berlin");
    EXPECT_EQ(berlin.date({2025, 3, 30, 2, 30, 0}), utc(2025, 3, 30, 1, 30));   // 03:30 CEST
    EXPECT_EQ(berlin.date({2025, 10, 26, 2, 30, 0}), utc(2025, 10, 26, 0, 30)); // first 02:30 (CEST)
    // Midnight itself skipped (Santiago, 2024-09-08 00:00 -> 01:00).
    const auto santiago = Calendar::zone("America/Santiago");
    const Date noon = santiago.date({2024, 9, 8, 12, 0, 0});
    EXPECT_EQ(santiago.local(santiago.startOfDay(noon)).hour, 1);
}

TEST(CalendarZones, localFieldsAndOverflowNormalise) {
    const auto tokyo = Calendar::zone("Asia/Tokyo");
    const auto t = tokyo.local(utc(2025, 12, 31, 20, 5, 9)); // 2026-01-01 05:05:09 JST, a Thursday
    EXPECT_EQ(t, (LocalTime{2026, 1, 1, 5, 5, 9, 5}));
    EXPECT_EQ(tokyo.date({2025, 12, 32, 5, 5, 9}), utc(2025, 12, 31, 20, 5, 9));
    EXPECT_EQ(Calendar::zone("Not/AZone").zoneID(), "UTC");
}

TEST(ManualQueueTest, drainsInOrderIncludingWorkPostedWhileDraining) {
    ManualQueue q;
    std::vector<int> seen;
    std::thread worker([&] {
        q.post([&] {
            seen.push_back(1);
            q.post([&] { seen.push_back(3); });
        });
    });
    worker.join();
    q.post([&] { seen.push_back(2); });
    EXPECT_EQ(q.pending(), 2u);
    EXPECT_EQ(q.drain(), 3u);
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(q.drain(), 0u);
}

TEST(ObserversTest, notifiesPerFieldOnlyOnChange) {
    Observers obs;
    int plan = 0, any = 0;
    obs.observe("plan", [&] { ++plan; });
    const auto all = obs.observe("", [&] { ++any; });
    std::vector<int> slot{1};
    EXPECT_FALSE(obs.set(slot, {1}, "plan"));
    EXPECT_TRUE(obs.set(slot, {1, 2}, "plan"));
    obs.notify("paused");
    EXPECT_EQ(plan, 1);
    EXPECT_EQ(any, 2);
    obs.remove(all);
    obs.notify("plan");
    EXPECT_EQ(any, 2);
    EXPECT_EQ(plan, 2);
}

TEST(UuidTest, upperCaseAndDistinct) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const auto u = newUuid();
        EXPECT_EQ(u.size(), 36u);
        EXPECT_EQ(u.find_first_of("abcdef"), std::string::npos) << u;
        seen.insert(u);
    }
    EXPECT_EQ(seen.size(), 50u);
}

// What the event stream and the pretty-printer write must always read back as JSON: text that is not
// UTF-8 (a header's raw bytes) is repaired byte by byte, and valid text reads back unchanged.
TEST(JsonStringTest, escapesAndRepairsToValidJson) {
    const std::string fffd = "\xef\xbf\xbd";
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"plain", "\"plain\""},
        {"a\"b\\c/d", "\"a\\\"b\\\\c\\/d\""},
        {"\n\r\t\b\f\x01\x1f", "\"\\n\\r\\t\\b\\f\\u0001\\u001f\""},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
        {"\x80", "\"" + fffd + "\""},                              // a lone continuation byte
        {"\xc0\x80", "\"" + fffd + fffd + "\""},                   // an overlong form
        {"\xed\xa0\x80", "\"" + fffd + fffd + fffd + "\""},       // a surrogate
        {"x\xe2\x82", "\"x" + fffd + fffd + "\""},                 // cut short at the end
        {"\xf5\x80\x80\x80", "\"" + fffd + fffd + fffd + fffd + "\""}, // beyond U+10FFFF
        {std::string("a\0b", 3), "\"a\\u0000b\""},
    };
    for (const auto& c : cases) {
        std::string out = "[";
        appendJsonString(out, c.in);
        EXPECT_EQ(out.substr(1), c.out) << c.in;
        out += "]";
        const auto read = Json::parse(out, nullptr, false);
        ASSERT_FALSE(read.is_discarded()) << out;
        if (c.out.find(fffd) == std::string::npos) EXPECT_EQ(read[0].get<std::string>(), c.in);
    }
}

// A box compares with std::optional as two optionals do, whichever side it stands on.
TEST(OptionalBoxTest, comparesWithStdOptionalBothWays) {
    using sweeply::OptionalBox;
    struct Case {
        const char* name;
        std::optional<std::string> box, opt;
    };
    const Case cases[] = {
        {"empty, empty", std::nullopt, std::nullopt},
        {"empty, value", std::nullopt, "a"},
        {"value, empty", "a", std::nullopt},
        {"equal values", "a", "a"},
        {"unequal values", "a", "b"},
    };
    for (const auto& c : cases) {
        const OptionalBox<std::string> box(c.box);
        const bool equal = c.box == c.opt;
        EXPECT_EQ(box == c.opt, equal) << c.name;
        EXPECT_EQ(c.opt == box, equal) << c.name;
        EXPECT_EQ(box != c.opt, !equal) << c.name;
        EXPECT_EQ(c.opt != box, !equal) << c.name;
        EXPECT_EQ(box == OptionalBox<std::string>(c.opt), equal) << c.name;
        EXPECT_EQ(box == std::nullopt, !c.box) << c.name;
        if (c.opt) {
            EXPECT_EQ(box == *c.opt, equal) << c.name;
            EXPECT_EQ(*c.opt == box, equal) << c.name;
        }
    }
}
