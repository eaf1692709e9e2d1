#include <gtest/gtest.h>

#include "Base/Json.hpp"
#include "Model/Config.hpp"
#include "Model/UsageWatch.hpp"

using namespace sweeply;

namespace {

const Date t0 = dateFromSeconds(1'700'000'000);
Date at(double s) {
    return addSeconds(t0, s);
}
const Calendar berlin = Calendar::zone("Europe/Berlin");
constexpr std::uint64_t ram = 1000;

// Apps A (pid 10, "com.a") and B (pid 20, no bundle id) are regular, C (pid 30) is an accessory.
struct Machine {
    std::uint64_t aBytes = 100, bBytes = 50, cBytes = 900;
    std::int64_t pressure = 1;
    std::uint64_t memTotal = ram;

    Snapshot at(double now) const {
        Snapshot s{.at = ::at(now)};
        s.apps = {{.pid = 10, .bundleID = "com.a", .name = "A", .bundlePath = "/A.app"},
                  {.pid = 20, .name = "B", .bundlePath = "/B.app"},
                  {.pid = 30, .bundleID = "com.c", .name = "C", .policy = AppPolicy::accessory}};
        s.procs = {Proc{.pid = 10, .path = "/A.app/Contents/MacOS/A", .rss = aBytes},
                   Proc{.pid = 11, .path = "/A.app/Contents/Helper", .rss = 0},
                   Proc{.pid = 20, .path = "/B.app/Contents/MacOS/B", .rss = bBytes},
                   Proc{.pid = 30, .path = "/C", .rss = cBytes}};
        s.health = Health{.pressure = pressure, .memTotal = memTotal};
        return s;
    }
};

struct Step {
    double now;
    Machine machine;
    std::vector<UsageAlert::Kind> kinds; // of the alerts raised, in order
};

// Runs the evaluations in order from `state`, checking the kinds of alerts of each.
UsageWatchState play(const std::vector<Step>& steps, const Config& config, UsageWatchState state = {},
                     const Activity& activity = {}) {
    for (const auto& step : steps) {
        auto [alerts, next] =
            UsageWatch::evaluate(step.machine.at(step.now), activity, config, state, berlin);
        std::vector<UsageAlert::Kind> kinds;
        for (const auto& a : alerts) kinds.push_back(a.kind);
        EXPECT_EQ(kinds.size(), step.kinds.size()) << "at " << step.now;
        EXPECT_TRUE(kinds == step.kinds) << "at " << step.now;
        state = std::move(next);
    }
    return state;
}

Machine withPressure(std::int64_t level) {
    return Machine{.pressure = level};
}

const auto memoryKind = UsageAlert::Kind::memory();
const auto cpuKind = UsageAlert::Kind::cpu();
UsageAlert::Kind pressureKind(std::int64_t level) {
    return UsageAlert::Kind::pressure(level);
}

} // namespace

TEST(UsageWatchEvaluate, offOrUnknownMemoryEndsEarly) {
    Config off;
    off.usageAlerts.on = false;
    const Machine unknownRam{.pressure = 4, .memTotal = 0};
    for (const auto& [config, machine] : {std::pair{off, withPressure(4)}, std::pair{Config{}, unknownRam}}) {
        UsageWatchState state;
        state.highSince["com.a"] = at(-1000);
        const auto [alerts, next] = UsageWatch::evaluate(machine.at(0), {}, config, state, berlin);
        EXPECT_TRUE(alerts.empty());
        EXPECT_TRUE(next.highSince.empty());
        EXPECT_EQ(next.lastEvaluated, at(0));
        EXPECT_EQ(next.pressure, 4);
    }
}

TEST(UsageWatchEvaluate, memoryAlertAfterTenMinutesAtAQuarter) {
    const Machine quarter{.aBytes = 250};
    std::vector<Step> steps;
    for (int m = 0; m <= 9; ++m) steps.push_back({m * 60.0, quarter, {}}); // 0 … 540 s: clock runs
    steps.push_back({600, quarter, {memoryKind}});
    steps.push_back({660, quarter, {}}); // silent for the hour
    const auto state = play(steps, Config{});
    EXPECT_EQ(state.highSince.at("com.a"), at(0));
    EXPECT_EQ(state.lastAlert.at("com.a"), at(600));

    // A gap of more than 300 s, or a drop below the share, restarts the clock.
    play({{0, quarter, {}},
          {301, quarter, {}},
          {600, quarter, {}},
          {900, quarter, {}},
          {901, quarter, {memoryKind}}},
         Config{});
    play({{0, quarter, {}}, {300, Machine{.aBytes = 249}, {}}, {360, quarter, {}}, {900, quarter, {}}},
         Config{});
}

TEST(UsageWatchEvaluate, pressureAlertsOnRises) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"2 then 2", {{0, withPressure(2), {pressureKind(2)}}, {60, withPressure(2), {}}}},
        {"2, 1, 2 within the hour",
         {{0, withPressure(2), {pressureKind(2)}}, {60, withPressure(1), {}}, {120, withPressure(2), {}}}},
        {"2 then 4 within the hour",
         {{0, withPressure(2), {pressureKind(2)}}, {60, withPressure(4), {pressureKind(4)}}}},
        {"a gap makes 2 a rise again, still silent within the hour",
         {{0, withPressure(2), {pressureKind(2)}}, {301, withPressure(2), {}}}},
        {"after the hour",
         {{0, withPressure(2), {pressureKind(2)}}, {3600, withPressure(2), {pressureKind(2)}}}},
        {"unknown pressure never alerts", {{0, withPressure(0), {}}, {60, withPressure(1), {}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        play(c.steps, Config{});
    }
}

TEST(UsageWatchEvaluate, pressureNamesTheLargestRegularApp) {
    const Machine m{.aBytes = 100, .bBytes = 100, .cBytes = 900, .pressure = 2};
    const auto [alerts, state] = UsageWatch::evaluate(m.at(0), {}, Config{}, {}, berlin);
    ASSERT_EQ(alerts.size(), 1u);
    // Equal memory: the earlier candidate (A's group comes first, in process order); C is an accessory.
    EXPECT_EQ(alerts[0], (UsageAlert{.kind = pressureKind(2),
                                     .app = "com.a",
                                     .name = "A",
                                     .pid = 10,
                                     .cpu = 0,
                                     .bytes = 100,
                                     .ofRAM = 0.1}));
    EXPECT_EQ(state.alertedLevel, 2);
    EXPECT_EQ(state.lastAlert, (std::map<std::string, Date>{{"com.a", at(0)}, {"pressure", at(0)}}));

    Config neverA;
    neverA.usageAlerts.never = {"com.a"};
    const auto named = UsageWatch::evaluate(m.at(0), {}, neverA, {}, berlin).alerts;
    ASSERT_EQ(named.size(), 1u);
    EXPECT_EQ(named[0].app, "B"); // no bundle id: the app's name is its key
}

TEST(UsageWatchEvaluate, pressureWithNobodyToNameTriesAgain) {
    Config config;
    config.usageAlerts.never = {"com.a"};
    UsageWatchState quiet;
    quiet.quietUntil = {{"B", at(30)}};
    const auto state =
        play({{0, withPressure(2), {}}, {60, withPressure(2), {pressureKind(2)}}}, config, quiet);
    EXPECT_EQ(state.lastAlert.count("B"), 1u);

    Config never;
    never.usageAlerts.never = {"pressure"};
    const auto kept = play({{0, withPressure(2), {}}}, never);
    EXPECT_EQ(kept.pressure, 2); // silenced for good: the level is still taken
}

TEST(UsageWatchEvaluate, appNamedByPressureGetsNoOtherAlertForTheHour) {
    const Machine high{.aBytes = 300, .pressure = 2};
    UsageWatchState state;
    state.highSince["com.a"] = at(-600);
    state.lastEvaluated = at(-60);
    state.pressure = 1;
    std::vector<Step> steps{{0, high, {pressureKind(2)}}};
    for (int m = 1; m < 60; ++m) steps.push_back({m * 60.0, high, {}});
    steps.push_back({3600, high, {memoryKind}}); // the hour is over; the memory clock kept running
    play(steps, Config{}, state);
}

TEST(UsageWatchEvaluate, cpuAlertNeedsTheAppsOwnHistory) {
    struct Case {
        const char* name;
        std::map<std::int32_t, CPUHistory> cpu;
        std::vector<UsageAlert::Kind> kinds;
    };
    const Case cases[] = {
        {"exactly the configured cores", {{10, {{at(-600), 0}, {at(0), 1200}}}}, {cpuKind}},
        {"just below", {{10, {{at(-600), 0}, {at(0), 1199}}}}, {}},
        {"helpers add what they have seen so far",
         {{10, {{at(-600), 0}, {at(0), 600}}}, {11, {{at(-300), 0}, {at(0), 600}}}},
         {cpuKind}},
        {"the app's own process is too new",
         {{10, {{at(-300), 0}, {at(0), 6000}}}, {11, {{at(-600), 0}, {at(0), 6000}}}},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Activity activity;
        activity.cpu = c.cpu;
        play({{0, Machine{}, c.kinds}}, Config{}, {}, activity);
    }
    Activity busy;
    busy.cpu = {{10, {{at(-600), 0}, {at(0), 1500}}}};
    const auto alerts = UsageWatch::evaluate(Machine{}.at(0), busy, Config{}, {}, berlin).alerts;
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_DOUBLE_EQ(alerts[0].cpu, 2.5);
    EXPECT_EQ(alerts[0].bytes, 100u);
}

TEST(UsageWatchEvaluate, cpuAlertCountsTheProcessesAnAppStarted) {
    // xmessage (pid 40) and xterm (pid 50) are apps without a bundle: their work runs in child processes.
    struct Case {
        const char* name;
        std::vector<Proc> procs;
        std::vector<UsageAlert::Kind> kinds;
    };
    const auto proc = [](std::int32_t pid, std::int32_t ppid, std::string name,
                         std::optional<std::string> tty = std::nullopt) {
        return Proc{
            .pid = pid, .ppid = ppid, .name = name, .path = "/usr/bin/" + name, .tty = std::move(tty)};
    };
    const Case cases[] = {
        {"yes & yes & exec xmessage: the children's cores are xmessage's",
         {proc(40, 1, "xmessage"), proc(41, 40, "yes"), proc(42, 40, "yes")},
         {cpuKind}},
        {"through a shell the app started",
         {proc(40, 1, "xmessage"), proc(43, 40, "sh"), proc(41, 43, "yes"), proc(42, 43, "yes")},
         {cpuKind}},
        {"a terminal running yes itself",
         {proc(50, 1, "xterm"), proc(41, 50, "yes", "pts/1"), proc(42, 50, "yes", "pts/2")},
         {cpuKind}},
        {"yes typed into the terminal's shell is the user's, not the terminal's",
         {proc(50, 1, "xterm"), proc(51, 50, "bash", "pts/1"), proc(41, 51, "yes", "pts/1"),
          proc(42, 51, "yes", "pts/1")},
         {}},
        {"processes of no app", {proc(40, 1, "xmessage"), proc(41, 1, "yes"), proc(42, 1, "yes")}, {}},
    };
    Activity activity;
    // The apps' own processes idle; each yes keeps one core busy for the whole ten minutes.
    activity.cpu = {{40, {{at(-600), 0}, {at(0), 0}}},
                    {50, {{at(-600), 0}, {at(0), 0}}},
                    {41, {{at(-600), 0}, {at(0), 600}}},
                    {42, {{at(-600), 0}, {at(0), 600}}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Snapshot s{.at = at(0)};
        s.apps = {{.pid = 40, .name = "xmessage"}, {.pid = 50, .name = "xterm"}};
        s.procs = c.procs;
        s.health = Health{.pressure = 1, .memTotal = ram};
        const auto alerts = UsageWatch::evaluate(s, activity, Config{}, {}, berlin).alerts;
        std::vector<UsageAlert::Kind> kinds;
        for (const auto& a : alerts) kinds.push_back(a.kind);
        EXPECT_TRUE(kinds == c.kinds);
        if (!alerts.empty()) EXPECT_DOUBLE_EQ(alerts[0].cpu, 2.0);
    }
}

TEST(UsageWatchEvaluate, silencesExpireAtTheirEdges) {
    const Machine quarter{.aBytes = 250};
    UsageWatchState state;
    state.highSince["com.a"] = at(-600);
    state.lastEvaluated = at(-60);
    state.lastAlert = {{"com.a", at(-3600)}, {"pressure", at(-3599)}};
    state.alertedLevel = 2;
    state.quietUntil = {{"B", at(0)}, {"pressure", at(0)}};
    state.quietPressureLevel = 4;
    const auto [alerts, next] = UsageWatch::evaluate(quarter.at(0), {}, Config{}, state, berlin);
    EXPECT_EQ(alerts.size(), 1u); // com.a's hour is over
    EXPECT_TRUE(next.quietUntil.empty());
    EXPECT_EQ(next.quietPressureLevel, std::nullopt);
    EXPECT_EQ(next.alertedLevel, 2); // the pressure alert's hour still runs
}

TEST(UsageWatchEvaluate, quietPressureLetsHigherLevelsThrough) {
    // Silenced at a warning level: a critical level still alerts.
    UsageWatchState quiet = UsageWatch::quietForToday("pressure", {.pressure = 2}, at(0), berlin);
    quiet.pressure = 1;
    play({{60, withPressure(2), {}}, {120, withPressure(4), {pressureKind(4)}}}, Config{}, quiet);
    // Silenced at the critical level: every level stays silent.
    quiet = UsageWatch::quietForToday("pressure", {.pressure = 4}, at(0), berlin);
    quiet.pressure = 1;
    play({{60, withPressure(2), {}}, {120, withPressure(4), {}}}, Config{}, quiet);
}

TEST(UsageWatchQuiet, untilTheNextLocalMidnight) {
    const auto local = [](int y, int mo, int d, int h, int mi) {
        return berlin.date(LocalTime{.year = y, .month = mo, .day = d, .hour = h, .minute = mi});
    };
    struct Case {
        const char* key;
        std::optional<std::int64_t> pressure;
        Date now, until;
        std::optional<std::int64_t> quietLevel;
    };
    const Case cases[] = {
        {"com.a", 4, local(2026, 3, 10, 15, 0), local(2026, 3, 11, 0, 0), std::nullopt},
        {"pressure", 4, local(2026, 3, 10, 0, 0), local(2026, 3, 11, 0, 0), 4},
        {"pressure", 1, local(2026, 3, 28, 23, 30), local(2026, 3, 29, 0, 0), 2},
        {"pressure", std::nullopt, local(2026, 3, 29, 12, 0), local(2026, 3, 30, 0, 0), 2}, // a 23-hour day
        {"com.a", std::nullopt, local(2026, 10, 25, 2, 30), local(2026, 10, 26, 0, 0), std::nullopt},
    };
    for (const auto& c : cases) {
        UsageWatchState state{.pressure = c.pressure};
        state.quietUntil["other"] = c.now;
        const auto next = UsageWatch::quietForToday(c.key, state, c.now, berlin);
        EXPECT_EQ(next.quietUntil.at(c.key), c.until) << c.key;
        EXPECT_EQ(next.quietUntil.at("other"), c.now) << c.key;
        EXPECT_EQ(next.quietPressureLevel, c.quietLevel) << c.key;
    }
    EXPECT_EQ(local(2026, 3, 30, 0, 0) - local(2026, 3, 29, 0, 0), std::chrono::hours(23));
}

TEST(UsageWatchState, documentForm) {
    UsageWatchState s;
    s.highSince = {{"com.a", at(0)}};
    s.lastAlert = {{"pressure", at(60)}};
    s.quietUntil = {{"B", at(120)}};
    s.lastEvaluated = at(180);
    s.pressure = 2;
    s.alertedLevel = 2;
    s.quietPressureLevel = 4;
    EXPECT_EQ(decodeJson<UsageWatchState>(encodeRecord(s)), s);
    EXPECT_EQ(encodeRecord(UsageWatchState()), R"({"highSince":{},"lastAlert":{},"quietUntil":{}})");
    EXPECT_EQ(decodeJson<UsageWatchState>("{}"), UsageWatchState());
    for (const char* bad : {R"({"pressure":"2"})", R"({"highSince":[]})", R"({"lastEvaluated":5})", "[]"})
        EXPECT_FALSE(decodeJson<UsageWatchState>(bad)) << bad;
}

TEST(UsageWatchAppKey, bundleIdOrName) {
    EXPECT_EQ(UsageWatch::appKey({.pid = 1, .bundleID = "com.a", .name = "A"}), "com.a");
    EXPECT_EQ(UsageWatch::appKey({.pid = 1, .name = "A"}), "A");
}
