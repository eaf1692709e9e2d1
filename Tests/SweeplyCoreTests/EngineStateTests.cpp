#include "EngineFixture.hpp"

#include <sys/stat.h>

#include <cstddef>
#include <string>
#include <vector>

using namespace sweeply;
using namespace sweeply::enginetest;

namespace {

using EngineStartUp = EngineTest;

RunRecord runAt(Date when, RunMode mode, std::vector<ActionResult> actions = {}) {
    return RunRecord{.id = newUuid(), .at = when, .mode = mode, .actions = std::move(actions)};
}

ActionResult result(const std::string& target, const std::string& text) {
    return {Action{.rule = Rule::window, .kind = ActionKind::closeWindow, .pid = 1, .target = target}, text,
            std::nullopt, std::nullopt};
}

TEST_F(EngineStartUp, emptyFolderGetsFreshSettingsAndAFirstWeeklyMark) {
    auto e = make();
    const auto saved = Config::decode(fileText(file(configFile)));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->learningUntil, clock + std::chrono::hours(24));
    EXPECT_EQ(e->config().learningUntil, clock + std::chrono::hours(24));
    e->waitForSaves();
    EXPECT_EQ(savedSchedule(), (ScheduleState{.lastWeeklyRun = clock}));
    EXPECT_FALSE(e->configReadOnly());
    EXPECT_TRUE(e->runs().empty());
    EXPECT_TRUE(e->closedTabs().empty());
    EXPECT_TRUE(e->lastResults().empty());
    EXPECT_TRUE(e->plan().empty());
    EXPECT_FALSE(e->snapshot());
    EXPECT_EQ(e->nextRunAt(), at("2025-03-04T09:15:00Z")); // a start on a slot takes the next one
    EXPECT_TRUE(e->learning());
    EXPECT_TRUE(e->nextRunLearning());
}

TEST_F(EngineStartUp, settingsRepair) {
    struct Case {
        const char* name;
        std::string found;
        bool namesTaken; // every name a copy could take is taken: the backup fails
        bool readOnly;
        bool configKept; // config.json still holds what was found
        bool copied;     // config.json.bad.2 holds what was found
        std::int64_t minutes;
    };
    Config clean = Config::fresh(clock);
    clean.scheduleMinutes = 30;
    const Case cases[] = {
        {"not an object", "[1, 2]", false, false, false, true, 15},
        {"out of range", R"({"scheduleMinutes": 0})", false, false, false, true, 1},
        {"not an object, backup fails", "[1, 2]", true, true, true, false, 15},
        {"out of range, backup fails", R"({"scheduleMinutes": 0})", true, true, true, false, 1},
        {"clean", Store::encode(clean), false, false, true, false, 30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir);
        writeFile(file(configFile), c.found);
        writeFile(file("config.json.bad"), "an older repair");
        if (c.namesTaken)
            for (int n = 2; n <= Engine::maxSetAsideCopies; ++n)
                fs::create_directories(file("config.json.bad." + std::to_string(n)));
        auto e = make();
        EXPECT_EQ(e->configReadOnly(), c.readOnly);
        EXPECT_EQ(e->config().scheduleMinutes, c.minutes);
        const auto now = fileText(file(configFile));
        if (c.configKept) {
            if (c.readOnly) {
                EXPECT_EQ(now, c.found);
            }
        } else {
            const auto saved = Config::decode(now);
            ASSERT_TRUE(saved);
            EXPECT_FALSE(saved->decodeIssues);
            EXPECT_EQ(saved->scheduleMinutes, c.minutes);
        }
        // An earlier copy is never replaced.
        EXPECT_EQ(fileText(file("config.json.bad")), "an older repair");
        if (c.copied) {
            EXPECT_EQ(fileText(file("config.json.bad.2")), c.found);
        } else if (!c.namesTaken) {
            EXPECT_FALSE(fs::exists(file("config.json.bad.2")));
        }
        if (c.readOnly) {
            // A first start with read-only settings writes no schedule, and later writes leave the mark out.
            e->waitForSaves();
            EXPECT_FALSE(fs::exists(file(scheduleFile)));
            e->cancelNextRun();
            e->waitForSaves();
            EXPECT_EQ(savedSchedule(), (ScheduleState{.cancelledRunAt = e->nextRunAt()}));
            EXPECT_EQ(e->schedule().lastWeeklyRun, clock);
        }
    }
}

namespace {

// The settings as Sweeply writes them, their ignored files padded with names so the document is at
// least `size` bytes; the names hold no character the writer escapes, so a save keeps the size.
std::string padded(Config c, std::size_t size) {
    const std::size_t base = Store::encode(c).size();
    for (std::size_t i = 0, grown = base; grown < size; ++i) {
        c.ignoredFiles.push_back("kept-name-" + std::to_string(i));
        grown += c.ignoredFiles.back().size() + 3;
    }
    return Store::encode(c);
}

} // namespace

// A settings document just under the bound is read as ever, and stays where it is.
TEST_F(EngineStartUp, settingsJustUnderTheirBoundAreRead) {
    Config mine = Config::fresh(clock);
    mine.allowlist.apps = {"org.example.Editor"};
    const std::string text = padded(mine, Store::maxConfigSize - 4096);
    ASSERT_LE(text.size(), Store::maxConfigSize);
    writeFile(file(configFile), text);
    auto e = make();
    EXPECT_FALSE(e->settingsDamage());
    EXPECT_EQ(e->config().allowlist, mine.allowlist);
    EXPECT_GT(e->config().ignoredFiles.size(), 100000u);
    EXPECT_FALSE(fs::exists(file("config.json.bad")));
}

TEST_F(EngineStartUp, damagedSettingsKeepWhatIsReadableAndSayWhere) {
    Config mine = Config::fresh(clock);
    mine.allowlist.apps = {"org.example.Editor"};
    mine.scheduleMinutes = 45;
    mine.learningUntil = clock - std::chrono::hours(100);
    const std::string whole = Store::encode(mine);
    // Cut inside the value after "learningUntil": every member before it is whole.
    const auto cut = whole.find("\"learningUntil\"") + 20;
    ASSERT_LT(cut, whole.size());
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> plant; // config.json as the user's disk has it
        std::string reason; // how the reason starts
        std::vector<std::string> kept;
    };
    const Case cases[] = {
        {"cut short",
         [&](const fs::path& p) { writeFile(p, whole.substr(0, cut)); },
         "is cut short or damaged at byte ",
         {"allowlist", "browsers", "diskOff", "ignoredFiles"}},
        {"garbage from the start",
         [](const fs::path& p) { writeFile(p, std::string(4096, '\x9C')); },
         "is not a settings object",
         {}},
        {"larger than any settings",
         [](const fs::path& p) {
             writeFile(p, "{}");
             fs::resize_file(p, 100 << 20);
         },
         "is larger than 4 MB",
         {}},
        // Settings are a few KB: a document past their bound is set aside unread, however well formed.
        {"whole settings just past their bound",
         [&](const fs::path& p) { writeFile(p, padded(mine, Store::maxConfigSize + 1)); },
         "is larger than 4 MB",
         {}},
        {"cut short past their bound",
         [&](const fs::path& p) {
             writeFile(p, padded(mine, Store::maxConfigSize + 2).substr(0, Store::maxConfigSize + 1));
         },
         "is larger than 4 MB",
         {}},
        {"a link to an endless device",
         [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
         "is a symbolic link",
         {}},
        {"a pipe nobody writes to",
         [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         "is not a regular file",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir);
        fs::create_directories(dir);
        writeFile(file("config.json.bad"), "an older repair");
        c.plant(file(configFile));
        const auto found = fs::symlink_status(file(configFile)).type();
        auto e = make();
        ASSERT_TRUE(e->settingsDamage());
        EXPECT_EQ(e->settingsDamage()->reason.substr(0, c.reason.size()), c.reason);
        EXPECT_EQ(e->settingsDamage()->kept, c.kept);
        EXPECT_EQ(e->settingsDamage()->copy, file("config.json.bad.2").string());
        EXPECT_EQ(fs::symlink_status(file("config.json.bad.2")).type(), found) << "moved as found";
        EXPECT_EQ(fileText(file("config.json.bad")), "an older repair");
        EXPECT_FALSE(e->configReadOnly());
        // What was whole is in force and saved; everything else is a default.
        EXPECT_EQ(e->config().allowlist == mine.allowlist, !c.kept.empty());
        EXPECT_EQ(e->config().scheduleMinutes, 15);
        EXPECT_EQ(e->config().learningUntil, clock + std::chrono::hours(24));
        const auto saved = Config::decode(fileText(file(configFile)));
        ASSERT_TRUE(saved);
        EXPECT_EQ(*saved, e->config());
    }
    // A second damaged start keeps the first copy and takes the next number.
    writeFile(file(configFile), "{");
    auto again = make();
    ASSERT_TRUE(again->settingsDamage());
    EXPECT_EQ(again->settingsDamage()->copy, file("config.json.bad.3").string());
    EXPECT_EQ(fs::symlink_status(file("config.json.bad.2")).type(), fs::file_type::fifo);
}

// A log that is no log Sweeply wrote is neither waited on nor read whole: it goes aside as found, under
// the numbered names a damaged config.json takes, the engine says so, and the next run starts it afresh.
TEST_F(EngineStartUp, logsThatAreNoLogsAreSetAsideAndStartedAfresh) {
    const std::string recent = Store::encode(runAt(clock - std::chrono::hours(1), RunMode::live)) + "\n";
    struct Case {
        const char* name;
        const char* log;
        std::function<void(const fs::path&)> plant;
        std::string reason;
    };
    const Case cases[] = {
        {"a pipe nobody writes to", runLogFile,
         [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "is not a regular file"},
        {"a link to an endless device", runLogFile,
         [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, "is a symbolic link"},
        {"larger than any month of runs", runLogFile,
         [&](const fs::path& p) {
             writeFile(p, recent);
             fs::resize_file(p, Store::maxLogSize + 1); // sparse: no time or disk spent
         },
         "is larger than 256 MB"},
        {"one line without end past the bound", runLogFile,
         [&](const fs::path& p) {
             writeFile(p, recent + "{\"actions\":[");
             fs::resize_file(p, Store::maxLineSize + 4096);
         },
         "has a line longer than 64 MB"},
        {"the closed tabs, a pipe", closedTabLogFile,
         [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "is not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir);
        fs::create_directories(dir);
        writeFile(file(std::string(c.log) + ".bad"), "an older copy");
        c.plant(file(c.log));
        const auto found = fs::symlink_status(file(c.log)).type();
        auto e = make();
        const std::string copy = file(std::string(c.log) + ".bad.2").string();
        EXPECT_EQ(e->logsSetAside(), (std::vector<Engine::LogSetAside>{{c.log, c.reason, copy}}));
        EXPECT_EQ(fs::symlink_status(copy).type(), found) << "moved as found";
        EXPECT_EQ(fileText(file(std::string(c.log) + ".bad")), "an older copy");
        EXPECT_FALSE(fs::exists(fs::symlink_status(file(c.log))));
        EXPECT_TRUE(e->runs().empty());
        EXPECT_TRUE(e->closedTabs().empty());
        // The next record starts a plain log of its own.
        Store{dir}.append(runAt(clock, RunMode::learning));
        Store{dir}.appendLines(std::vector{ClosedTab{.id = newUuid(),
                                                     .at = clock,
                                                     .browser = "firefox",
                                                     .url = "https://example.org/",
                                                     .title = "t"}},
                               closedTabLogFile);
        EXPECT_EQ(Store{dir}.runs(clock).size(), 1u);
        EXPECT_EQ(Store{dir}.lines<ClosedTab>(closedTabLogFile).size(), 1u);
    }
    // A log that could not be moved (every name taken) stays and is told about once.
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (int n = 1; n <= Engine::maxSetAsideCopies; ++n)
        writeFile(file(std::string(runLogFile) + ".bad" + (n == 1 ? "" : "." + std::to_string(n))), "");
    ASSERT_EQ(::mkfifo(file(runLogFile).c_str(), 0600), 0);
    auto stuck = make();
    EXPECT_EQ(stuck->logsSetAside(),
              (std::vector<Engine::LogSetAside>{{runLogFile, "is not a regular file", ""}}));
    EXPECT_EQ(fs::symlink_status(file(runLogFile)).type(), fs::file_type::fifo);
}

TEST_F(EngineStartUp, learningCoversTheFirstDayOfAFirstStartOnly) {
    struct Case {
        const char* name;
        Date learningUntil;
        bool scheduled; // schedule.json holds a weekly mark
        Date expected;
    };
    const Date day = clock + std::chrono::hours(24);
    const Case cases[] = {
        {"earlier installation, first start", clock - std::chrono::hours(100), false, day},
        {"earlier installation, known schedule", clock - std::chrono::hours(100), true,
         clock - std::chrono::hours(100)},
        {"longer learning is kept", clock + std::chrono::hours(48), false, clock + std::chrono::hours(48)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir);
        Config settings = Config::fresh(clock);
        settings.learningUntil = c.learningUntil;
        Store{dir}.save(settings, configFile);
        if (c.scheduled)
            Store{dir}.save(ScheduleState{.lastWeeklyRun = clock - std::chrono::hours(500)}, scheduleFile);
        auto e = make();
        EXPECT_EQ(e->config().learningUntil, c.expected);
        EXPECT_EQ(Config::decode(fileText(file(configFile)))->learningUntil, c.expected);
    }
}

TEST_F(EngineStartUp, prunesBothLogsToThirtyDaysAndLoadsTheLastDay) {
    const auto daysAgo = [&](double d) { return addSeconds(clock, -d * 86400); };
    const std::vector<RunRecord> written = {
        runAt(daysAgo(31), RunMode::live, {result("old", "done")}),
        runAt(daysAgo(30), RunMode::live),
        runAt(daysAgo(29), RunMode::live),
        runAt(daysAgo(0.5), RunMode::live, {result("editor", "failed: no")}),
        runAt(daysAgo(0.2), RunMode::live),
        runAt(daysAgo(0.1), RunMode::learning, {result("x", "would run")}),
    };
    Store{dir}.appendLines(written, runLogFile);
    Store{dir}.appendText("not a record\n", runLogFile);
    const std::vector<ClosedTab> tabs = {
        ClosedTab{.id = newUuid(), .at = daysAgo(31), .browser = chrome, .url = "https://a"},
        ClosedTab{.id = newUuid(), .at = daysAgo(2), .browser = chrome, .url = "https://b"},
        ClosedTab{.id = newUuid(), .at = daysAgo(1), .browser = chrome, .url = "https://c"},
    };
    Store{dir}.appendLines(tabs, closedTabLogFile);

    auto e = make();
    const auto log = runLog();
    ASSERT_EQ(log.size(), 5u);
    EXPECT_EQ(log.front().id, written[1].id); // exactly thirty days old stays
    ASSERT_EQ(e->runs().size(), 3u);
    EXPECT_EQ(e->runs()[0].id, written[5].id);
    EXPECT_EQ(e->runs()[2].id, written[3].id);
    // The newest live run has no actions; the one before it gives the last results.
    EXPECT_EQ(e->lastResults(), written[3].actions);
    EXPECT_EQ(e->needsYou(), std::vector<std::string>{"editor: failed: no"});
    EXPECT_EQ(lines<ClosedTab>(closedTabLogFile).size(), 2u);
    ASSERT_EQ(e->closedTabs().size(), 2u);
    EXPECT_EQ(e->closedTabs()[0].url, "https://c");
}

// A closed-tab log far past a month's use: the start holds its newest tabs only, newest first, and the log
// keeps every line.
TEST_F(EngineStartUp, aClosedTabLogPastItsBoundLoadsItsNewestTabs) {
    const std::size_t written = Store::maxRecentClosedTabs * 2;
    std::vector<ClosedTab> tabs;
    for (std::size_t i = 0; i < written; ++i)
        tabs.push_back(ClosedTab{.id = newUuid(),
                                 .at = addSeconds(clock, -86400.0 + static_cast<double>(i)),
                                 .browser = chrome,
                                 .url = "https://a/" + std::to_string(i)});
    Store{dir}.appendLines(tabs, closedTabLogFile);

    auto e = make();
    ASSERT_EQ(e->closedTabs().size(), Store::maxRecentClosedTabs);
    EXPECT_EQ(e->closedTabs().front(), tabs.back());
    EXPECT_EQ(e->closedTabs().back(), tabs[written - Store::maxRecentClosedTabs]);
    EXPECT_EQ(lines<ClosedTab>(closedTabLogFile).size(), written);
}

TEST_F(EngineStartUp, damagedStateDocumentsAreKeptAside) {
    const std::map<std::string, std::string> damaged = {
        {historyFile, "{\"known\": 3}"}, {activityFile, "nonsense"}, {scheduleFile, "[]"},
        {screenTimeFile, "{"},           {usageWatchFile, "17"},
    };
    for (const auto& [name, text] : damaged) writeFile(file(name), text);
    auto e = make();
    for (const auto& [name, text] : damaged) {
        SCOPED_TRACE(name);
        EXPECT_EQ(fileText(file(name + ".bad")), text);
    }
    EXPECT_EQ(e->memory(), Memory{});
    EXPECT_EQ(e->activity(), Activity{});
    EXPECT_EQ(e->schedule().lastWeeklyRun, clock); // treated as a first start, then saved
    e->waitForSaves();
    EXPECT_EQ(savedSchedule().lastWeeklyRun, clock);
}

TEST_F(EngineStartUp, screenTimeOfAnotherDayStartsAfresh) {
    const Calendar berlin = Calendar::zone("Europe/Berlin");
    const Date today = berlin.startOfDay(clock);
    const ScreenTime yesterday{.day = berlin.addingDays(today, -1), .session = 5, .windows = {{11, 300}}};
    const ScreenTime earlier{.day = today, .session = 5, .windows = {{11, 300}}, .last = clock};
    Store{dir}.save(yesterday, screenTimeFile);
    EXPECT_EQ(make()->screenTime(), ScreenTime{.day = today});
    Store{dir}.save(earlier, screenTimeFile);
    EXPECT_EQ(make()->screenTime(), earlier);
}

TEST_F(EngineStartUp, flagsCompareStrictly) {
    auto e = make();
    EXPECT_FALSE(e->paused());
    EXPECT_FALSE(e->nextRunCancelled());
    e->pause(e->nextRunAt());
    EXPECT_TRUE(e->paused());
    EXPECT_FALSE(e->nextRunPaused()); // ends exactly at the slot
    e->cancelNextRun();
    EXPECT_TRUE(e->nextRunCancelled());
    clock = e->config().learningUntil;
    EXPECT_FALSE(e->learning());
    e->resume();
    EXPECT_FALSE(e->paused());
    e->waitForSaves();
    EXPECT_EQ(savedSchedule().pausedUntil, std::nullopt);
    e->pause(std::nullopt);
    e->waitForSaves();
    EXPECT_EQ(savedSchedule().pausedUntil, distantFuture());
}

TEST_F(EngineStartUp, needsYouListsLastResultsThenRepeatedFailuresByKey) {
    Memory m;
    m.failures = {{"quitApp:/b:1", 3}, {"closeWindow:/a:2", 4}, {"stopProcess:/c:3", 2}};
    m.failureTargets = {{"quitApp:/b:1", "B"}};
    Store{dir}.save(m, historyFile);
    Store{dir}.appendLines(
        std::vector<RunRecord>{runAt(
            clock - std::chrono::hours(1), RunMode::live,
            {result("one", "needs you: allow it"), result("two", "done"), result("three", "failed: gone")})},
        runLogFile);
    auto e = make();
    EXPECT_EQ(e->needsYou(), (std::vector<std::string>{"one: needs you: allow it", "three: failed: gone",
                                                       "closeWindow:/a:2: left alone after 3 failed runs",
                                                       "B: left alone after 3 failed runs"}));
}

using EngineObservation = EngineTest;

TEST_F(EngineObservation, equalValuesStayQuietSnapshotsAlwaysNotify) {
    auto e = make();
    std::map<std::string, int> heard;
    for (const char* f : {"snapshot", "plan", "config", "schedule", "activity", "running", "usageWatch"})
        e->observers().observe(f, [&heard, f] { ++heard[f]; });
    const Snapshot s = desk(clock);
    e->tick(s);
    e->tick(s);
    EXPECT_EQ(heard["snapshot"], 2);
    EXPECT_EQ(heard["plan"], 0);
    e->update(e->config());
    EXPECT_EQ(heard["config"], 0);
    e->pause(clock + std::chrono::hours(1));
    e->pause(clock + std::chrono::hours(1));
    EXPECT_EQ(heard["schedule"], 1);
    auto c = e->config();
    c.decodeIssues = true; // not part of the settings' value
    e->update(c);
    EXPECT_EQ(heard["config"], 0);
    c.scheduleMinutes = 30;
    e->update(c);
    EXPECT_EQ(heard["config"], 1);
    EXPECT_EQ(heard["running"], 0);
}

TEST_F(EngineObservation, diskProgressFoldsIntoTheRunningCleanup) {
    auto e = make();
    const auto report = control->report();
    report(DiskProgress::started("/x")); // no cleanup running: dropped
    queue->drain();
    EXPECT_FALSE(e->diskRun());

    const auto home = (dir / "home").string();
    writeFile(fs::path(home) / "a.iso", "a");
    writeFile(fs::path(home) / "b.iso", "b");
    DiskScan scan{.at = clock,
                  .home = home,
                  .suggestions = {{home + "/a.iso", 10, std::nullopt}, {home + "/b.iso", 20, std::nullopt}}};
    e->updateDisk(scan);
    std::mutex gate;
    gate.lock();
    recorder->block = [&gate] { std::lock_guard hold(gate); };
    int heard = 0;
    e->observers().observe("diskRun", [&heard] { ++heard; });
    ASSERT_TRUE(e->trashFiles({home + "/a.iso", home + "/b.iso"}, nullptr));
    ASSERT_TRUE(e->diskRun());
    EXPECT_EQ(e->diskRun()->rows, (std::set<std::string>{home + "/a.iso", home + "/b.iso"}));
    heard = 0;
    report(DiskProgress::started(home + "/a.iso"));
    report(DiskProgress::finished(home + "/b.iso", true, 20, true, false));
    queue->drain();
    EXPECT_EQ(e->diskRun()->current, home + "/a.iso"); // another row finishing leaves current alone
    report(DiskProgress::finished(home + "/a.iso", true, 10, true, false));
    report(DiskProgress::holding(true));
    queue->drain();
    EXPECT_EQ(e->diskRun()->current, std::nullopt);
    EXPECT_TRUE(e->diskRun()->holding);
    EXPECT_EQ(e->diskRun()->finished.size(), 2u);
    EXPECT_EQ(heard, 4);
    gate.unlock();
    settle(*e);
    EXPECT_FALSE(e->diskRun());
}

TEST_F(EngineObservation, saveWritesActivityAndScreenTime) {
    auto e = make();
    e->tick(desk(clock));
    e->noteFocus(100, 11, true);
    clock += std::chrono::seconds(2);
    e->noteFocus(100, 11, true);
    e->save();
    e->waitForSaves();
    EXPECT_EQ(Store{dir}.load<Activity>(activityFile), e->activity());
    const auto saved = Store{dir}.load<ScreenTime>(screenTimeFile);
    ASSERT_TRUE(saved);
    EXPECT_GT(saved->seconds(11), 0);
}

} // namespace
