#include <gtest/gtest.h>

#include <map>
#include <set>
#include <utility>
#include <vector>

#include "Base/Json.hpp"
#include "Model/Activity.hpp"

using namespace sweeply;

namespace {

const Date t0 = dateFromSeconds(1'700'000'000);
Date at(double s) {
    return addSeconds(t0, s);
}

Proc proc(std::int32_t pid, double cpu = 0, std::optional<Date> started = std::nullopt) {
    return Proc{
        .pid = pid, .ppid = 1, .uid = 501, .name = "p", .path = "/bin/p", .cpu = cpu, .started = started};
}

Snapshot snap(double now) {
    return Snapshot{.at = at(now), .me = 501, .boot = at(-100'000), .session = 90};
}

BrowserTab tab(std::string id, bool active, bool front, std::int64_t window = 1) {
    return BrowserTab{.browser = "com.example.Browser",
                      .windowID = window,
                      .tabID = std::move(id),
                      .url = "https://example.com/",
                      .active = active,
                      .front = front};
}

const RunningApp browserApp{.pid = 50, .bundleID = "com.example.Browser", .name = "Browser"};

} // namespace

TEST(ActivityUpdate, firstUpdateStartsEveryClockAtTheSnapshot) {
    Snapshot s = snap(0);
    s.windows = {{.id = 1, .pid = 10}, {.id = 2, .pid = 10}};
    s.apps = {{.pid = 10, .name = "A"},
              {.pid = 11, .name = "B"},
              {.pid = 12, .name = "C", .policy = AppPolicy::accessory}};
    s.procs = {proc(10, 5), proc(11, 7), proc(12)};
    s.procs[1].listenPorts = {3000};
    s.tabs = {tab("t1", false, false)};
    FocusLog f;
    f.note(11, 2, at(30)); // a focus time later than the snapshot wins over "first seen"

    const Activity a = Activity().updated(s, f, 3720);
    EXPECT_EQ(a.windowFocused, (std::map<std::uint32_t, Date>{{1, at(0)}, {2, at(30)}}));
    EXPECT_EQ(a.appActive, (std::map<std::int32_t, Date>{{10, at(0)}, {11, at(30)}, {12, at(0)}}));
    EXPECT_EQ(a.appNoWindowsSince,
              (std::map<std::int32_t, Date>{{11, at(0)}})); // regular and windowless only
    EXPECT_EQ(a.connSeen, (std::map<std::int32_t, Date>{{11, at(0)}}));
    ASSERT_EQ(a.cpu.size(), 3u);
    EXPECT_EQ(a.cpu.at(11), (std::vector<CPUSample>{{at(0), 7}}));
    EXPECT_EQ(a.tabViewed, (std::map<std::string, Date>{{s.tabs[0].key(), at(0)}}));
    EXPECT_EQ(a.boot, s.boot);
    EXPECT_EQ(a.lastSample, at(0));
    EXPECT_EQ(a.session, 90);
}

TEST(ActivityUpdate, windowClockTakesTheLatestOfPreviousFocusLogAndFocus) {
    struct Case {
        std::optional<double> previous, noted;
        bool focused;
        double expected;
    };
    const Case cases[] = {
        {-600, -90, false, -90},           // focus log newer than the previous time
        {-30, -90, false, -30},            // previous time newer than the focus log
        {-600, std::nullopt, true, 0},     // focused in the snapshot
        {std::nullopt, -90, false, 0},     // first seen: now, later than the log
        {-600, std::nullopt, false, -600}, // untouched
    };
    for (const auto& c : cases) {
        Activity base;
        base.lastSample = at(-60);
        if (c.previous) base.windowFocused[7] = at(*c.previous);
        FocusLog f;
        if (c.noted) f.note(99, 7, at(*c.noted));
        Snapshot s = snap(0);
        s.windows = {{.id = 7, .pid = 10}};
        if (c.focused) s.focusedWindow = 7;
        EXPECT_EQ(base.updated(s, f, 3720).windowFocused.at(7), at(c.expected)) << c.expected;
    }
}

// A window's clock runs from when it was first seen until a focus: until then it is marked as not
// focused, so that its time is not shown as a focus. A focus seen in a sample or noted between samples
// ends the mark for good; starting over marks every window again.
TEST(ActivityUpdate, windowsNotFocusedSinceFirstSeenAreMarked) {
    Snapshot s = snap(0);
    s.windows = {{.id = 1, .pid = 10}, {.id = 2, .pid = 10}, {.id = 3, .pid = 10}};
    s.focusedWindow = 1;
    const Activity first = Activity().updated(s, {}, 3720);
    EXPECT_EQ(first.windowsUnfocused, (std::set<std::uint32_t>{2, 3}));

    Snapshot next = snap(60);
    next.windows = s.windows;
    next.windows.push_back({.id = 4, .pid = 10});
    FocusLog f;
    f.note(10, 2, at(30));
    const Activity second = first.updated(next, f, 3720);
    EXPECT_EQ(second.windowsUnfocused, (std::set<std::uint32_t>{3, 4}));
    EXPECT_EQ(second.windowFocused.at(3), at(0)); // the clock itself still runs from first seen

    Snapshot unseen = snap(120);
    unseen.windows = next.windows;
    unseen.windowsUnseen = "hidden";
    EXPECT_TRUE(second.updated(unseen, {}, 3720).windowsUnfocused.empty()); // held as in use

    Snapshot restarted = snap(180);
    restarted.session = 91;
    restarted.windows = next.windows;
    restarted.focusedWindow = 4;
    EXPECT_EQ(second.updated(restarted, {}, 3720).windowsUnfocused, (std::set<std::uint32_t>{1, 2, 3}));
}

TEST(ActivityUpdate, newBootOrSessionStartsOver) {
    struct Case {
        std::optional<Date> boot;
        std::optional<std::int32_t> session;
        bool startsOver;
    };
    const Snapshot s0 = snap(0);
    const Case cases[] = {
        {s0.boot, 90, false},
        {addSeconds(s0.boot, -1), 90, true}, // one second off is another boot
        {s0.boot, 91, true},
        {std::nullopt, std::nullopt, false}, // nothing known yet never starts over
        {s0.boot, std::nullopt, false},
    };
    for (const auto& c : cases) {
        Activity base;
        base.boot = c.boot;
        base.session = c.session;
        base.lastSample = at(-60);
        base.windowFocused[1] = at(-500);
        base.cpu[10] = {{at(-60), 1}};
        Snapshot s = s0;
        s.windows = {{.id = 1, .pid = 10}};
        s.procs = {proc(10, 2)};
        const Activity a = base.updated(s, {}, 3720);
        EXPECT_EQ(a.windowFocused.at(1), c.startsOver ? at(0) : at(-500));
        EXPECT_EQ(a.cpu.at(10).size(), c.startsOver ? 1u : 2u);
        EXPECT_EQ(a.session, 90);
        EXPECT_EQ(a.boot, s.boot);
    }
}

TEST(ActivityUpdate, gapOverFiveMinutesShiftsClocksAndRestartsCpu) {
    struct Case {
        double gap;
        double window, oldApp, newApp, noStart;
        std::size_t samples;
    };
    // Times are relative to the snapshot; the previous clocks were 600 s before lastSample.
    const Case cases[] = {
        {301, -600, -600, 0, 0, 1},       // shifted by the gap; processes new since the gap restart
        {300, -900, -900, -900, -900, 2}, // exactly 300 s is no gap
    };
    for (const auto& c : cases) {
        const Date last = at(-c.gap);
        Activity base;
        base.boot = snap(0).boot;
        base.session = 90;
        base.lastSample = last;
        base.windowFocused[1] = addSeconds(last, -600);
        for (std::int32_t pid : {10, 11, 12}) base.appActive[pid] = addSeconds(last, -600);
        base.cpu[10] = {{last, 1}};
        base.tabsInView = {"kept"};
        Snapshot s = snap(0);
        s.windows = {{.id = 1, .pid = 10}, {.id = 2, .pid = 11}, {.id = 3, .pid = 12}};
        s.apps = {{.pid = 10}, {.pid = 11}, {.pid = 12}};
        s.procs = {proc(10, 2, last), proc(11, 0, addSeconds(last, 1)), proc(12)};
        const Activity a = base.updated(s, {}, 3720);
        EXPECT_EQ(a.windowFocused.at(1), at(c.window)) << c.gap;
        EXPECT_EQ(a.appActive.at(10), at(c.oldApp)) << c.gap;
        EXPECT_EQ(a.appActive.at(11), at(c.newApp)) << c.gap;
        EXPECT_EQ(a.appActive.at(12), at(c.noStart)) << c.gap;
        EXPECT_EQ(a.cpu.at(10).size(), c.samples) << c.gap;
    }
}

TEST(ActivityUpdate, cpuSamplesRestartOnCounterDropAndTrimToHorizon) {
    Activity base;
    base.lastSample = at(-60);
    base.cpu[10] = {{at(-4000), 1}, {at(-3800), 2}, {at(-3700), 3}, {at(-60), 4}};
    base.cpu[11] = {{at(-120), 50}, {at(-60), 60}};
    base.cpu[12] = {{at(-60), 60}};
    Snapshot s = snap(0);
    s.procs = {proc(10, 5), proc(11, 59.5), proc(12, 60)};
    const Activity a = base.updated(s, {}, 3720);
    // at-4000 goes; at-3800 stays as the newest reading at or before the horizon's start.
    EXPECT_EQ(a.cpu.at(10),
              (std::vector<CPUSample>{{at(-3800), 2}, {at(-3700), 3}, {at(-60), 4}, {at(0), 5}}));
    EXPECT_EQ(a.cpu.at(11), (std::vector<CPUSample>{{at(0), 59.5}}));
    EXPECT_EQ(a.cpu.at(12), (std::vector<CPUSample>{{at(-60), 60}, {at(0), 60}})); // unchanged counter kept
    EXPECT_FALSE(a.cpu.contains(13));
}

// The tick hands its record over rather than copying hours of readings; the answer must not change,
// whether the histories are carried on, restarted, trimmed, or dropped for a gap or a new boot.
TEST(ActivityUpdate, handingTheRecordOverGivesTheSameResult) {
    Activity base;
    base.boot = snap(0).boot;
    base.session = 90;
    base.lastSample = at(-60);
    base.windowFocused[1] = at(-500);
    base.cpu[10] = {{at(-4000), 1}, {at(-3800), 2}, {at(-3700), 3}, {at(-60), 4}};
    base.cpu[11] = {{at(-120), 50}, {at(-60), 60}};
    base.cpu[12] = {{at(-60), 60}};
    base.cpu[14] = {{at(-60), 1}}; // gone from the snapshot
    struct Case {
        const char* name;
        double now;
        std::int32_t session;
    };
    for (const Case c :
         {Case{"next minute", 0, 90}, Case{"after a gap", 400, 90}, Case{"new session", 0, 91}}) {
        Snapshot s = snap(c.now);
        s.session = c.session;
        s.windows = {{.id = 1, .pid = 10}};
        s.procs = {proc(10, 5), proc(11, 59.5), proc(12, 60), proc(13, 1)};
        const Activity copied = base.updated(s, {}, 3720);
        Activity owned = base;
        EXPECT_EQ(std::move(owned).updated(s, {}, 3720), copied) << c.name;
    }
}

// Histories drop their old readings at the front of a ring. Over a run of ticks they must hold what a
// plain list trimmed back to its newest reading at or before the horizon holds, read and written the
// same, across wrap-arounds, trims of several readings, a clock set back, a restarted counter and a
// record read back from its file.
TEST(ActivityUpdate, cpuHistoriesKeepWhatAPlainListKeepsOverARunOfTicks) {
    struct Case {
        const char* name;
        double horizon;
        std::vector<double> pattern; // seconds from one tick to the next, repeated
        int ticks;
        int readBackEvery; // 0: never
        int restartEvery;  // the counter starts again from zero; 0: never
    };
    const Case cases[] = {
        {"a minute apart, past the eight-hour limit", 8 * 3600, {60}, 8 * 60 + 40, 97, 0},
        {"read back from the file now and then", 3720, {60}, 150, 7, 0},
        {"uneven steps trim several readings at once", 600, {10, 10, 20, 290, 5, 60}, 240, 5, 0},
        {"the clock set back", 300, {60, 60, -200, 60, 60, 60, 0}, 210, 9, 0},
        {"readings at the same moment", 120, {0, 0, 30, 60, 0}, 200, 0, 0},
        {"a counter that restarts", 900, {60, 30}, 200, 11, 37},
    };
    using Plain = std::vector<CPUSample>;
    for (const auto& c : cases) {
        Activity a;
        Plain plain;
        double t = 0;
        double cpu = 0;
        for (int tick = 1; tick <= c.ticks; ++tick) {
            t += c.pattern[std::size_t(tick) % c.pattern.size()];
            cpu = c.restartEvery && tick % c.restartEvery == 0 ? 0 : cpu + 0.5;
            Snapshot s = snap(t);
            s.procs = {proc(10, cpu)};

            if (!plain.empty() && cpu < plain.back().cpu) plain.clear();
            plain.push_back({at(t), cpu});
            for (auto i = plain.size(); i-- > 0;)
                if (plain[i].at <= at(t - c.horizon)) {
                    plain.erase(plain.begin(), plain.begin() + std::ptrdiff_t(i));
                    break;
                }

            const Activity copied = std::as_const(a).updated(s, {}, c.horizon);
            a = std::move(a).updated(s, {}, c.horizon);
            const CPUHistory& h = a.cpu.at(10);
            Plain indexed;
            for (std::size_t i = 0; i < h.size(); ++i) indexed.push_back(h[i]);
            ASSERT_EQ(indexed, plain) << c.name << ", tick " << tick;
            ASSERT_EQ(Plain(h.begin(), h.end()), plain) << c.name << ", tick " << tick;
            ASSERT_EQ(h.front(), plain.front());
            ASSERT_EQ(h.back(), plain.back());
            ASSERT_EQ(copied, a) << c.name << ", tick " << tick;
            const bool readBack = c.readBackEvery && tick % c.readBackEvery == 0;
            if (!readBack && tick < c.ticks) continue;
            ASSERT_EQ(encodeJson(jsonio::enc(a)["cpu"]),
                      encodeJson(jsonio::encFlat(std::map<int, Plain>{{10, plain}})))
                << c.name << ", tick " << tick;
            if (readBack) {
                auto back = decodeJson<Activity>(encodeRecord(a));
                ASSERT_TRUE(back);
                a = std::move(*back);
            }
        }
    }
}

TEST(ActivityUpdate, appWithoutWindowsAndListeningProcessClocks) {
    // Each step: does the app own a window, connections of the listening process, expected clocks.
    struct Step {
        double now;
        bool hasWindow;
        std::int64_t established;
        std::optional<double> noWindowsSince;
        double connSeen;
    };
    const Step steps[] = {
        {0, false, 0, 0, 0},
        {60, false, 1, 0, 60},
        {120, true, 0, std::nullopt, 60}, // a window ends the clock; connections dropped keep the time
        {180, false, 0, 180, 60},         // losing the window again starts a new time
    };
    Activity a;
    for (const auto& st : steps) {
        Snapshot s = snap(st.now);
        s.apps = {{.pid = 10, .name = "A"}};
        if (st.hasWindow) s.windows = {{.id = 1, .pid = 10}};
        s.frontPID = 10; // being frontmost does not move the no-windows clock
        s.procs = {proc(10)};
        s.procs[0].listenPorts = {8080};
        s.procs[0].established = st.established;
        a = a.updated(s, {}, 3720);
        if (st.noWindowsSince)
            EXPECT_EQ(a.appNoWindowsSince.at(10), at(*st.noWindowsSince)) << st.now;
        else
            EXPECT_FALSE(a.appNoWindowsSince.contains(10)) << st.now;
        EXPECT_EQ(a.connSeen.at(10), at(st.connSeen)) << st.now;
    }
}

TEST(ActivityUpdate, unseenWindowsHoldEveryAppAndWindowClock) {
    // An app with no window it can be seen with and one idle window, sampled while the session's windows
    // are unseen and after: no clock may have run while they were hidden.
    struct Step {
        double now;
        bool unseen;
        std::optional<double> noWindowsSince; // app 11
        double active;                        // app 11
        double window;                        // window 1
    };
    const Step steps[] = {
        {0, false, 0, 0, 0},
        {60, true, std::nullopt, 60, 60},
        {120, true, std::nullopt, 120, 120},
        {180, false, 180, 120, 120}, // readable again: clocks start from the last unseen sample
    };
    Activity a;
    for (const auto& st : steps) {
        Snapshot s = snap(st.now);
        s.apps = {{.pid = 10, .name = "A"}, {.pid = 11, .name = "B"}};
        s.windows = {{.id = 1, .pid = 10}};
        s.procs = {proc(10), proc(11)};
        if (st.unseen) s.windowsUnseen = "hidden";
        a = a.updated(s, {}, 3720);
        if (st.noWindowsSince)
            EXPECT_EQ(a.appNoWindowsSince.at(11), at(*st.noWindowsSince)) << st.now;
        else
            EXPECT_FALSE(a.appNoWindowsSince.contains(11)) << st.now;
        EXPECT_EQ(a.appActive.at(11), at(st.active)) << st.now;
        EXPECT_EQ(a.windowFocused.at(1), at(st.window)) << st.now;
    }
}

TEST(ActivityUpdate, tabViewedFollowsViewAndActiveTab) {
    // Tab "a" is active in the browser's front window; tab "b" is a background tab.
    struct Step {
        double now;
        bool browserFront, browserInLog, aActive;
        double aViewed, bViewed;
        bool aInView;
    };
    const Step steps[] = {
        {0, true, false, true, 0, 0, true},       // first seen, a in view
        {60, false, false, true, 60, 0, false},   // was in view at the previous update
        {120, false, false, true, 60, 0, false},  // keeps its time from then on
        {180, false, true, true, 180, 0, true},   // browser in the focus log puts it in view again
        {240, true, false, false, 240, 0, false}, // no longer active: was the window's active tab
        {300, true, false, false, 240, 0, false}, // not the remembered active tab any more
    };
    Activity a;
    for (const auto& st : steps) {
        Snapshot s = snap(st.now);
        s.apps = {browserApp};
        if (st.browserFront) s.frontPID = 50;
        FocusLog f;
        if (st.browserInLog) f.note(50, std::nullopt, at(st.now - 10));
        const BrowserTab ta = tab("a", st.aActive, true), tb = tab("b", false, true);
        s.tabs = {ta, tb};
        a = a.updated(s, f, 3720);
        EXPECT_EQ(a.tabViewed.at(ta.key()), at(st.aViewed)) << st.now;
        EXPECT_EQ(a.tabViewed.at(tb.key()), at(st.bViewed)) << st.now;
        EXPECT_EQ(a.tabsInView.contains(ta.key()), st.aInView) << st.now;
        EXPECT_EQ(a.windowShown.contains(browserWindowKey(ta.browser, 1)), st.aActive) << st.now;
    }

    // Tabs missing from a snapshot while their browser still runs were not read, not closed: their
    // clocks go on across the gap. Once the browser quit, a tab that returns counts as first seen.
    const BrowserTab tb = tab("b", false, false);
    Snapshot unread = snap(360);
    unread.apps = {browserApp, {.pid = 51, .bundleID = "org.other.Browser"}};
    unread.tabs = {
        BrowserTab{.browser = "org.other.Browser", .windowID = 1, .tabID = "9", .url = "https://o/"}};
    const Activity kept = a.updated(unread, {}, 3720);
    EXPECT_EQ(kept.tabViewed.at(tb.key()), at(0));
    EXPECT_EQ(kept.windowShown, a.windowShown);
    Snapshot readAgain = snap(420);
    readAgain.apps = {browserApp};
    readAgain.tabs = {tb};
    EXPECT_EQ(kept.updated(readAgain, {}, 3720).tabViewed.at(tb.key()), at(0));

    Snapshot quit = snap(360);
    a = a.updated(quit, {}, 3720);
    EXPECT_TRUE(a.tabViewed.empty());
    Snapshot back = snap(420);
    back.tabs = {tb};
    EXPECT_EQ(a.updated(back, {}, 3720).tabViewed.at(tb.key()), at(420));
}

TEST(ActivityUpdate, tabsWithTheSameKeyStoreTheLaterTime) {
    BrowserTab older{.browser = "com.example.Safari", .windowID = 3, .url = "https://x/"};
    BrowserTab newer = older;
    newer.index = 2;
    newer.active = newer.front = true;
    ASSERT_EQ(older.key(), newer.key());
    Activity base;
    base.lastSample = at(-60);
    base.tabViewed[older.key()] = at(-500);
    base.windowShown[browserWindowKey(older.browser, 3)] = older.key();
    for (const auto& order : {std::vector{older, newer}, std::vector{newer, older}}) {
        Snapshot s = snap(0);
        s.apps = {{.pid = 60, .bundleID = "com.example.Safari"}};
        s.frontPID = 60;
        s.tabs = order;
        EXPECT_EQ(base.updated(s, {}, 3720).tabViewed.at(older.key()), at(0));
    }
}

TEST(FocusLogNote, lastNoteStandsPerKey) {
    FocusLog f;
    f.note(10, 1, at(20));
    f.note(10, std::nullopt, at(5)); // earlier, still overwrites the app; the window keeps its time
    f.note(11, 1, at(8));
    EXPECT_EQ(f.apps, (std::map<std::int32_t, Date>{{10, at(5)}, {11, at(8)}}));
    EXPECT_EQ(f.windows, (std::map<std::uint32_t, Date>{{1, at(8)}}));
}

TEST(ActivityCpuWindow, workedExamples) {
    struct Case {
        const char* name;
        std::vector<CPUSample> samples;
        double window;
        std::optional<double> used, atLeast;
    };
    const Case cases[] = {
        {"base before the window",
         {{at(-700), 100}, {at(-300), 130}, {at(0), 160}},
         600,
         600.0 * 60 / 700,
         30},
        {"all readings younger", {{at(-300), 10}, {at(0), 40}}, 600, std::nullopt, 30},
        {"reading exactly at the start", {{at(-600), 10}, {at(0), 40}}, 600, 30, 30},
        {"single reading", {{at(0), 40}}, 600, std::nullopt, std::nullopt},
        {"no reading since the start", {{at(-900), 10}, {at(-700), 20}}, 600, std::nullopt, std::nullopt},
        {"no readings", {}, 600, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        Activity a;
        a.cpu[10] = c.samples;
        const auto used = a.cpuUsed(10, c.window, at(0));
        ASSERT_EQ(used.has_value(), c.used.has_value()) << c.name;
        if (used) {
            EXPECT_NEAR(*used, *c.used, 1e-9) << c.name;
        }
        EXPECT_EQ(a.cpuUsedAtLeast(10, c.window, at(0)), c.atLeast) << c.name;
        EXPECT_EQ(a.cpuUsed(11, c.window, at(0)), std::nullopt) << c.name; // unknown pid
    }
}

// A script's or a make's work is done by the children it waits for: their seconds are read beside its own,
// kept apart from it, and restart the readings when they drop as its own do.
TEST(ActivityCpuWindow, theChildrenWaitedForCountWithTheProcessOnlyWhenAsked) {
    Activity a;
    for (int m = 0; m <= 11; ++m) {
        Snapshot s = snap(m * 60.0);
        Proc loop = proc(10, 0.01 * m);
        loop.childCpu = 30.0 * m; // a compiler run to its end each minute
        Proc reused = proc(11, 5);
        reused.childCpu = m == 11 ? 1 : 100; // another process at the pid
        s.procs = {loop, reused};
        a = a.updated(s, {}, 3720);
    }
    const Date now = at(11 * 60);
    EXPECT_EQ(a.cpu.at(10).back(), (CPUSample{now, 0.11, 330}));
    EXPECT_NEAR(a.cpuUsed(10, 600, now).value_or(-1), 0.1, 1e-9);
    EXPECT_NEAR(a.cpuUsedWithChildren(10, 600, now).value_or(-1), 300.1, 1e-9);
    EXPECT_EQ(a.cpu.at(11), (std::vector<CPUSample>{{now, 5, 1}}));
    EXPECT_EQ(a.cpuUsedWithChildren(11, 600, now), std::nullopt);
}

TEST(ActivityCpuWindow, windowLongerThanTheHorizonOnlyAnswersAtLeast) {
    Activity a;
    for (int m = 0; m <= 70; ++m) {
        Snapshot s = snap(m * 60.0);
        s.procs = {proc(10, m * 2.0)};
        a = a.updated(s, {}, 3720);
    }
    const Date now = at(70 * 60);
    EXPECT_NEAR(a.cpuUsed(10, 3720, now).value_or(-1), 124, 1e-9);
    EXPECT_EQ(a.cpuUsed(10, 3720 + 120, now), std::nullopt);
    EXPECT_NEAR(a.cpuUsedAtLeast(10, 3720 + 120, now).value_or(-1), 124, 1e-9);
}

TEST(ActivityJson, roundTripsAndKeepsTheDocumentForm) {
    Activity a;
    a.windowFocused = {{1, at(-10)}, {4294967295u, at(0)}};
    a.windowsUnfocused = {4294967295u};
    a.appActive = {{-1, at(-20)}, {10, at(0)}};
    a.appNoWindowsSince = {{10, at(-30)}};
    a.connSeen = {{11, at(-40)}};
    a.cpu = {{10, {{at(-60), 1.5}, {at(0), 2.25, 0.5}}}};
    a.boot = at(-100'000);
    a.tabViewed = {{"b:1:https://x/", at(-5)}};
    a.tabsInView = {"b:1:https://x/"};
    a.windowShown = {{"b:1", "b:1:https://x/"}};
    a.lastSample = at(0);
    a.session = 90;
    const Json j = jsonio::enc(a);
    EXPECT_EQ(j["appActive"], Json::parse(R"([-1,"2023-11-14T22:13:00Z",10,"2023-11-14T22:13:20Z"])"));
    EXPECT_EQ(j["windowFocused"].size(), 4u);
    EXPECT_EQ(j["windowsUnfocused"], Json::parse("[4294967295]"));
    EXPECT_EQ(j["cpu"][1][0], Json::parse(R"({"at":"2023-11-14T22:12:20Z","cpu":1.5})"));
    EXPECT_EQ(j["cpu"][1][1], Json::parse(R"({"at":"2023-11-14T22:13:20Z","children":0.5,"cpu":2.25})"));
    EXPECT_EQ(decodeJson<Activity>(encodeRecord(a)), a);

    const Json empty = jsonio::enc(Activity());
    EXPECT_EQ(empty.size(), 8u); // boot, lastSample and session are left out when absent
    for (const char* key : {"windowFocused", "appActive", "appNoWindowsSince", "connSeen", "cpu"})
        EXPECT_EQ(empty[key], Json::array()) << key;
}

TEST(ActivityJson, readingRules) {
    struct Case {
        const char* text;
        std::optional<Activity> expected;
    };
    Activity oneWindow;
    oneWindow.windowFocused = {{1, at(0)}};
    Activity later;
    later.appActive = {{5, at(60)}};
    const Case cases[] = {
        {"{}", Activity()},
        {R"({"cpu":null,"boot":null,"tabViewed":null,"session":null,"x":1})", Activity()},
        {R"({"windowFocused":[1,"2023-11-14T22:13:20Z"]})", oneWindow},
        {R"({"appActive":[5,"2023-11-14T22:13:20Z",5,"2023-11-14T22:14:20Z"]})", later}, // later pair wins
        {R"({"appActive":[5,"2023-11-14T22:13:20Z",6]})", std::nullopt},                 // odd length
        {R"({"appActive":{"5":"2023-11-14T22:13:20Z"}})", std::nullopt},
        {R"({"windowFocused":[-1,"2023-11-14T22:13:20Z"]})", std::nullopt},
        {R"({"appActive":[2147483648,"2023-11-14T22:13:20Z"]})", std::nullopt},
        {R"({"cpu":[5,[{"at":"2023-11-14T22:13:20Z"}]]})", std::nullopt},
        {R"({"tabsInView":"k"})", std::nullopt},
        {R"({"windowsUnfocused":[-1]})", std::nullopt},
        {R"({"session":"90"})", std::nullopt},
        {"[]", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(decodeJson<Activity>(c.text), c.expected) << c.text;
}

TEST(ActivityJson, recordReadBackDoesNotStartOver) {
    Snapshot s = snap(0);
    s.windows = {{.id = 1, .pid = 10}};
    s.procs = {proc(10, 1)};
    const Activity a = Activity().updated(s, {}, 3720);
    const auto back = decodeJson<Activity>(encodeRecord(a));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, a);
    Snapshot next = snap(60);
    next.windows = s.windows;
    next.procs = {proc(10, 2)};
    EXPECT_EQ(back->updated(next, {}, 3720).cpu.at(10).size(), 2u);
}
