#include <gtest/gtest.h>

#include "Base/Json.hpp"
#include "Model/ScreenTime.hpp"

using namespace sweeply;

namespace {

const Calendar berlin = Calendar::zone("Europe/Berlin");

Date local(int y, int mo, int d, int h, int mi, int s) {
    return berlin.date(LocalTime{.year = y, .month = mo, .day = d, .hour = h, .minute = mi, .second = s});
}

struct Report {
    Date at;
    std::optional<std::uint32_t> window = 7;
    bool active = true;
    std::optional<Date> boot;
    std::optional<std::int32_t> session;
};

ScreenTime play(ScreenTime st, const std::vector<Report>& reports) {
    for (const auto& r : reports) st = st.noted(r.window, r.at, r.active, r.boot, r.session, berlin);
    return st;
}

} // namespace

TEST(ScreenTimeNoted, creditsTheTimeBetweenReportsUpToFiveSeconds) {
    const Date ten = local(2026, 3, 10, 10, 0, 0);
    const auto s = [&](double secs) { return addSeconds(ten, secs); };
    struct Case {
        const char* name;
        std::vector<Report> reports;
        double seconds;
    };
    const Case cases[] = {
        {"every 2 s", {{s(0)}, {s(2)}, {s(4)}}, 4},
        {"first report only sets last", {{s(0)}}, 0},
        {"a long silence credits 5 s", {{s(0)}, {s(30)}}, 5},
        {"a report dated earlier credits nothing", {{s(10)}, {s(8)}}, 0},
        {"inactive report in between", {{s(0)}, {s(2)}, {s(4), 7, false}, {s(6)}}, 4},
        {"report without a focused window moves last", {{s(0)}, {s(3), std::nullopt}, {s(5)}}, 2},
    };
    for (const auto& c : cases) {
        const ScreenTime st = play(ScreenTime{.day = berlin.startOfDay(ten)}, c.reports);
        EXPECT_DOUBLE_EQ(st.seconds(7), c.seconds) << c.name;
        EXPECT_EQ(st.last, c.reports.back().at) << c.name;
        EXPECT_EQ(st.seconds(8), 0) << c.name; // never focused today
    }
}

TEST(ScreenTimeNoted, restartsAtLocalMidnightAndOnANewBootOrSession) {
    const Date boot = local(2026, 3, 1, 8, 0, 0), otherBoot = addSeconds(boot, 1);
    struct Case {
        const char* name;
        Date before, after;
        std::optional<Date> bootBefore, bootAfter;
        std::optional<std::int32_t> sessionBefore, sessionAfter;
        double seconds; // of window 7 after the second report
    };
    const Case cases[] = {
        {"just after local midnight",
         local(2026, 3, 10, 23, 59, 58),
         local(2026, 3, 11, 0, 0, 0),
         {},
         {},
         {},
         {},
         0},
        {"midnight into the spring-forward day",
         local(2026, 3, 28, 23, 59, 59),
         local(2026, 3, 29, 0, 0, 1),
         {},
         {},
         {},
         {},
         0},
        {"across the spring-forward hour, same day",
         local(2026, 3, 29, 1, 59, 59),
         local(2026, 3, 29, 3, 0, 1),
         {},
         {},
         {},
         {},
         4},
        {"across the fall-back hour, same day",
         local(2026, 10, 25, 2, 59, 59),
         addSeconds(local(2026, 10, 25, 2, 59, 59), 2),
         {},
         {},
         {},
         {},
         4},
        {"other boot",
         local(2026, 3, 10, 12, 0, 0),
         local(2026, 3, 10, 12, 0, 2),
         boot,
         otherBoot,
         {},
         {},
         0},
        {"boot unknown before",
         local(2026, 3, 10, 12, 0, 0),
         local(2026, 3, 10, 12, 0, 2),
         {},
         boot,
         {},
         {},
         4},
        {"boot unknown after",
         local(2026, 3, 10, 12, 0, 0),
         local(2026, 3, 10, 12, 0, 2),
         boot,
         {},
         {},
         {},
         4},
        {"other session", local(2026, 3, 10, 12, 0, 0), local(2026, 3, 10, 12, 0, 2), {}, {}, 90, 91, 0},
        {"session unknown before",
         local(2026, 3, 10, 12, 0, 0),
         local(2026, 3, 10, 12, 0, 2),
         {},
         {},
         {},
         91,
         4},
    };
    for (const auto& c : cases) {
        // The record already holds 2 s for window 7 from two reports just before `before`.
        ScreenTime st = play(ScreenTime{.day = berlin.startOfDay(c.before)},
                             {{addSeconds(c.before, -2), 7, true, c.bootBefore, c.sessionBefore},
                              {c.before, 7, true, c.bootBefore, c.sessionBefore}});
        ASSERT_DOUBLE_EQ(st.seconds(7), 2) << c.name;
        st = st.noted(7, c.after, true, c.bootAfter, c.sessionAfter, berlin);
        EXPECT_DOUBLE_EQ(st.seconds(7), c.seconds) << c.name;
        EXPECT_EQ(st.day, berlin.startOfDay(c.after)) << c.name;
        EXPECT_EQ(st.last, c.after) << c.name;
        EXPECT_EQ(st.boot, c.bootAfter ? c.bootAfter : c.bootBefore) << c.name; // adopted when unknown
        EXPECT_EQ(st.session, c.sessionAfter ? c.sessionAfter : c.sessionBefore) << c.name;
    }
}

TEST(ScreenTimeJson, documentForm) {
    const ScreenTime full{.day = dateFromSeconds(1'700'000'000),
                          .boot = dateFromSeconds(1'699'000'000),
                          .session = 90,
                          .windows = {{7, 12.5}, {4294967295u, 2}},
                          .last = dateFromSeconds(1'700'000'100)};
    EXPECT_EQ(decodeJson<ScreenTime>(encodeRecord(full)), full);
    const ScreenTime bare{.day = dateFromSeconds(1'700'000'000)};
    EXPECT_EQ(encodeRecord(bare), R"({"day":"2023-11-14T22:13:20Z","windows":[]})");
    EXPECT_EQ(jsonio::enc(full)["windows"], Json::parse("[7,12.5,4294967295,2.0]"));

    const char* bad[] = {
        R"({"windows":[]})",
        R"({"day":"2023-11-14T22:13:20Z"})",
        R"({"day":"2023-11-14T22:13:20Z","windows":[7]})",
        R"({"day":"2023-11-14T22:13:20Z","windows":{"7":1}})",
        R"({"day":"2023-11-14T22:13:20Z","windows":[],"session":"90"})",
    };
    for (const char* text : bad) EXPECT_FALSE(decodeJson<ScreenTime>(text)) << text;
    EXPECT_EQ(decodeJson<ScreenTime>(R"({"day":"2023-11-14T22:13:20Z","windows":[],"boot":null})"), bare);
}
