#include <gtest/gtest.h>

#include "Model/Usage.hpp"

using namespace sweeply;

namespace {

const Date now = dateFromSeconds(1'700'000'000);
Date at(double s) {
    return addSeconds(now, s);
}

Proc proc(std::int32_t pid, std::string path, std::uint64_t rss,
          std::optional<std::int32_t> responsible = {}) {
    return Proc{
        .pid = pid, .ppid = 1, .name = "p", .path = std::move(path), .rss = rss, .responsible = responsible};
}

// App 10 with helper 11 inside its bundle, app 20 alone, an XPC service 30 of app 10 outside the
// bundle, and processes of no app.
Snapshot sample() {
    Snapshot s{.at = now};
    s.apps = {{.pid = 10, .name = "A", .bundlePath = "/A.app"},
              {.pid = 20, .name = "B", .bundlePath = "/B.app", .policy = AppPolicy::accessory},
              {.pid = 40, .name = "Gone", .bundlePath = "/G.app"}};
    s.procs = {proc(10, "/A.app/Contents/MacOS/A", 100),
               proc(11, "/A.app/Contents/Helper", 50),
               proc(20, "/B.app/Contents/MacOS/B", 400),
               proc(30, "/System/Library/X.xpc/Contents/MacOS/X", 7, 10),
               proc(31, "/System/Library/Y.xpc/Contents/MacOS/Y", 5, 40), // its app has no process
               proc(32, "/System/Library/Z.xpc/Contents/MacOS/Z", 5),     // no responsible pid
               proc(33, "/usr/bin/other", 1000, 10)};                     // not an XPC service
    return s;
}

} // namespace

TEST(UsageAppGroups, appsWithTheirHelpersAndXpcServices) {
    const auto groups = Usage::appGroups(sample());
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0], (AppGroup{.pid = 20, .pids = {20}, .memory = 400}));
    EXPECT_EQ(groups[1], (AppGroup{.pid = 10, .pids = {10, 11, 30}, .memory = 157}));
}

TEST(UsageApps, cpuOverTheLastMinuteOfReadings) {
    struct Case {
        const char* name;
        std::map<std::int32_t, CPUHistory> cpu;
        std::optional<double> appCpu; // of app 10
    };
    const Case cases[] = {
        {"main and helper", {{10, {{at(-60), 10}, {at(0), 40}}}, {11, {{at(-120), 0}, {at(0), 60}}}}, 1.0},
        {"new helper counts nothing",
         {{10, {{at(-90), 0}, {at(-30), 30}, {at(0), 45}}}, {11, {{at(-30), 0}}}},
         0.5},
        {"no reading a minute back", {{10, {{at(-59), 10}, {at(0), 40}}}}, std::nullopt},
        {"counter went down", {{10, {{at(-60), 40}, {at(0), 10}}}}, -0.5},
        {"single old reading", {{10, {{at(-60), 40}}}}, std::nullopt},
        {"xpc service counted", {{30, {{at(-60), 0}, {at(0), 15}}}}, 0.25},
    };
    for (const auto& c : cases) {
        Activity a;
        a.cpu = c.cpu;
        const auto usage = Usage::apps(sample(), a);
        ASSERT_EQ(usage.size(), 2u) << c.name;
        const auto& u = usage.at(10);
        EXPECT_EQ(u.memory, 157u) << c.name;
        ASSERT_EQ(u.cpu.has_value(), c.appCpu.has_value()) << c.name;
        if (u.cpu) {
            EXPECT_NEAR(*u.cpu, *c.appCpu, 1e-12) << c.name;
        }
        EXPECT_EQ(usage.at(20), (AppUsage{.cpu = std::nullopt, .memory = 400})) << c.name;
    }
}

TEST(UsageSum, addsPresentCpuAndAllMemory) {
    struct Case {
        std::vector<AppUsage> in;
        AppUsage out;
    };
    const Case cases[] = {
        {{}, {std::nullopt, 0}},
        {{{0.5, 10}, {std::nullopt, 5}}, {0.5, 15}},
        {{{std::nullopt, 1}, {std::nullopt, 2}}, {std::nullopt, 3}},
        {{{0.25, 1}, {1.5, 2}}, {1.75, 3}},
    };
    for (const auto& c : cases) EXPECT_EQ(Usage::sum(c.in), c.out);
}

TEST(UsageCpuText, percentOrDash) {
    struct Case {
        std::optional<double> cpu;
        const char* text;
    };
    const Case cases[] = {
        {std::nullopt, "\u2014"}, {0, "0%"}, {0.853, "85%"}, {1.5, "150%"}, {0.996, "100%"}};
    for (const auto& c : cases) EXPECT_EQ(Usage::cpuText(c.cpu), c.text);
}
