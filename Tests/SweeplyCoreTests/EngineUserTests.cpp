#include "EngineFixture.hpp"
#include "Model/Format.hpp"

using namespace sweeply;
using namespace sweeply::enginetest;

namespace {

using EngineUser = EngineTest;

Action act(ActionKind kind, std::int32_t pid, Rule rule = Rule::window) {
    return Action{.rule = rule, .kind = kind, .pid = pid};
}

Action closeTab(const std::string& url) {
    Action a = act(ActionKind::closeTab, 200, Rule::tab);
    a.tab = tab(1, "t", url);
    return a;
}

TEST_F(EngineUser, beforeTheFirstSnapshot) {
    auto e = make();
    e->queue({Pick::window(11)});
    EXPECT_EQ(e->queued().size(), 1u);
    EXPECT_TRUE(e->plan().empty());
    EXPECT_EQ(e->keep(std::vector<Pick>{Pick::window(11)}), 0);
    EXPECT_FALSE(e->actNow({Pick::window(11)}, false, nullptr));
    EXPECT_FALSE(e->keepEntry(act(ActionKind::closeWindow, 100)));
    EXPECT_TRUE(e->keepEntry(closeTab("https://a.test/")));
}

TEST_F(EngineUser, keepEntryProtectsTheTarget) {
    auto e = make();
    Snapshot s = desk(clock);
    s.apps.push_back(RunningApp{.pid = 300, .name = "Tool"});
    s.procs.push_back(appProc(300, "Tool"));
    s.procs.push_back(Proc{.pid = 400, .uid = me, .name = "daemon", .path = "/opt/bin/daemon"});
    s.procs.push_back(Proc{.pid = 401, .uid = me, .name = "nameless"});
    e->tick(s);
    using Entry = std::optional<ManualPlanner::KeepEntry>;
    struct Case {
        const char* name;
        Action action;
        Entry entry;
    };
    Action window = act(ActionKind::closeBrowserWindow, 200, Rule::browserWindow);
    window.tab = tab(1, "t", "https://a.test/");
    const Case cases[] = {
        {"browser window", window, std::nullopt},
        {"disk", act(ActionKind::cleanDisk, 0, Rule::disk), std::nullopt},
        {"tab", closeTab("https://Docs.Example.com/a"),
         ManualPlanner::KeepEntry{KeepKind::site, "docs.example.com"}},
        {"tab without host", closeTab("about:blank"), std::nullopt},
        {"session", act(ActionKind::stopProcess, 400, Rule::session), std::nullopt},
        {"window of an app", act(ActionKind::closeWindow, 100),
         ManualPlanner::KeepEntry{KeepKind::app, "com.example.editor"}},
        {"app without bundle id", act(ActionKind::quitApp, 300, Rule::appUnused),
         ManualPlanner::KeepEntry{KeepKind::app, "Tool"}},
        {"window whose app is gone", act(ActionKind::closeWindow, 400),
         ManualPlanner::KeepEntry{KeepKind::process, "/opt/bin/daemon"}},
        {"process without path", act(ActionKind::stopProcess, 401, Rule::background),
         ManualPlanner::KeepEntry{KeepKind::process, "nameless"}},
        {"nothing matches", act(ActionKind::stopProcess, 999, Rule::background), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(e->keepEntry(c.action), c.entry);
    }
    e->keep(closeTab("about:blank"));
    EXPECT_TRUE(e->config().allowlist.sites.empty());
    e->keep(closeTab("https://a.test/"));
    EXPECT_EQ(e->config().allowlist.sites, std::vector<std::string>{"a.test"});
}

TEST_F(EngineUser, keepingPicksCountsNewEntriesAndSavesOnce) {
    auto e = make();
    e->tick(desk(clock));
    EXPECT_EQ(e->keep(std::vector<Pick>{Pick::window(11), Pick::window(12)}), 1);
    EXPECT_EQ(Config::decode(fileText(file(configFile)))->allowlist, e->config().allowlist);
    fs::remove(file(configFile));
    EXPECT_EQ(e->keep(std::vector<Pick>{Pick::window(13)}), 0);
    EXPECT_FALSE(fs::exists(file(configFile))) << "nothing new: no update";
}

TEST_F(EngineUser, queueUnskipsAndUnqueueMatchesTabsByKey) {
    auto e = make();
    const auto open = tab(1, "a", "https://a.test/");
    e->tick(desk(clock, {open, tab(1, "b", "https://b.test/", 2)}));
    Action window11 = act(ActionKind::closeWindow, 100);
    window11.windowID = 11;
    e->skip(window11);
    e->queue({Pick::window(11)});
    EXPECT_TRUE(e->skipped().empty());
    EXPECT_TRUE(e->queuedIDs().contains(window11.id()));
    EXPECT_EQ(e->plan().size(), 1u);

    e->queue({Pick::tab(open)});
    BrowserTab renamed = open;
    renamed.title = "another title";
    renamed.index = 2;
    e->unqueue({Pick::tab(renamed)});
    EXPECT_EQ(e->queued(), (std::unordered_set<Pick>{Pick::window(11)}));
    e->unqueue({Pick::window(11)});
    EXPECT_TRUE(e->queued().empty());
    EXPECT_TRUE(e->plan().empty());
    EXPECT_TRUE(e->skipped().empty()) << "nothing planned covers the window any more";
}

TEST_F(EngineUser, changingTheIntervalMovesTheNextRun) {
    struct Case {
        const char* now;
        std::int64_t minutes;
        bool cancelled;
        const char* next;
    };
    const Case cases[] = {
        {"2025-03-04T10:47:00Z", 30, false, "2025-03-04T11:00:00Z"},
        {"2025-03-04T10:30:00Z", 30, true, "2025-03-04T11:00:00Z"},
        {"2025-03-04T10:47:30Z", 0, false, "2025-03-04T10:48:00Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.now);
        fs::remove_all(dir);
        auto e = make();
        clock = at(c.now);
        if (c.cancelled) e->cancelNextRun();
        e->waitForSaves();
        fs::remove(file(scheduleFile));
        auto settings = e->config();
        settings.scheduleMinutes = c.minutes;
        e->update(settings);
        EXPECT_EQ(e->nextRunAt(), at(c.next));
        EXPECT_EQ(e->nextRunCancelled(), c.cancelled);
        e->waitForSaves();
        EXPECT_EQ(fs::exists(file(scheduleFile)), c.cancelled);
        if (c.cancelled) {
            EXPECT_EQ(savedSchedule().cancelledRunAt, at(c.next));
        }
        const Date next = e->nextRunAt();
        e->update(e->config());
        EXPECT_EQ(e->nextRunAt(), next) << "an unchanged interval leaves it";
    }
}

TEST_F(EngineUser, allowlistedPathsLeaveTheSuggestions) {
    auto e = make();
    const std::string home = "/Users/me";
    e->updateDisk(DiskScan{.at = clock,
                           .home = home,
                           .suggestions = {{home + "/Movies/a.mov", 1, std::nullopt},
                                           {home + "/movies", 1, std::nullopt},
                                           {home + "/Other/b.iso", 1, std::nullopt}}});
    auto settings = e->config();
    settings.allowlist.paths.push_back("~/Movies");
    e->update(settings);
    ASSERT_EQ(e->diskScan()->suggestions.size(), 1u);
    EXPECT_EQ(e->diskScan()->suggestions[0].path, home + "/Other/b.iso");
}

TEST_F(EngineUser, actNowAnswersRefusalsAtOnce) {
    auto e = make();
    e->tick(desk(clock));
    std::optional<Engine::Refusals> heard;
    const auto refused = e->actNow({Pick::window(999)}, false,
                                   [&](const std::vector<ActionResult>& r, const Engine::Refusals& no) {
                                       EXPECT_TRUE(r.empty());
                                       heard = no;
                                   });
    ASSERT_TRUE(refused);
    ASSERT_EQ(refused->size(), 1u);
    EXPECT_EQ((*refused)[0].reason, "gone");
    EXPECT_EQ(heard, refused);
    EXPECT_TRUE(runLog().empty());
}

TEST_F(EngineUser, forgettingClosedTabs) {
    const ClosedTab a{.id = newUuid(), .at = clock, .browser = chrome, .url = "https://a"};
    const ClosedTab b{.id = newUuid(), .at = clock, .browser = chrome, .url = "https://b"};
    Store{dir}.appendLines(std::vector<ClosedTab>{a, b}, closedTabLogFile);
    auto e = make();
    EXPECT_TRUE(e->forgetClosedTabs({a.id}));
    EXPECT_EQ(lines<ClosedTab>(closedTabLogFile), std::vector<ClosedTab>{b});
    EXPECT_EQ(e->closedTabs(), std::vector<ClosedTab>{b});
    fs::remove(file(closedTabLogFile));
    EXPECT_TRUE(e->forgetClosedTabs({b.id})) << "no file is no error";
    EXPECT_TRUE(e->closedTabs().empty());

    Store{dir}.appendLines(std::vector<ClosedTab>{a}, closedTabLogFile);
    auto again = make();
    fs::remove(file(closedTabLogFile));
    fs::create_directories(file(closedTabLogFile) / "blocked");
    EXPECT_FALSE(again->forgetClosedTabs({a.id}));
    EXPECT_EQ(again->closedTabs(), std::vector<ClosedTab>{a});
}

TEST_F(EngineUser, theUsageWatchIsWrittenWhenItChangesNotForItsClockAlone) {
    auto e = make();
    const auto saved = [&] {
        e->waitForSaves();
        return Store{dir}.load<UsageWatchState>(usageWatchFile);
    };
    e->tick(desk(clock));
    const auto first = saved();
    EXPECT_EQ(first, e->usageWatch());
    clock = addSeconds(clock, 60);
    e->tick(desk(clock));
    EXPECT_EQ(saved(), first) << "only the time of the evaluation moved";
    e->save(); // the periodic save and the one on the way out
    EXPECT_EQ(saved(), e->usageWatch());

    clock = addSeconds(clock, 60);
    auto pressed = desk(clock);
    pressed.health.pressure = 2;
    e->tick(pressed);
    EXPECT_EQ(saved(), e->usageWatch());
    EXPECT_EQ(saved()->pressure, 2);
}

TEST_F(EngineUser, alertControls) {
    clock = at("2025-03-04T22:59:00Z"); // 23:59 in Berlin
    auto e = make();
    e->quietForToday("pressure");
    EXPECT_EQ(e->usageWatch().quietUntil.at("pressure"), at("2025-03-04T23:00:00Z"));
    EXPECT_EQ(e->usageWatch().quietPressureLevel, 2);
    e->waitForSaves();
    EXPECT_EQ(Store{dir}.load<UsageWatchState>(usageWatchFile), e->usageWatch());

    e->neverAlert("com.example.editor");
    EXPECT_EQ(e->config().usageAlerts.never, std::vector<std::string>{"com.example.editor"});
    fs::remove(file(configFile));
    e->neverAlert("com.example.editor");
    EXPECT_FALSE(fs::exists(file(configFile)));
    e->alertAgain("not there");
    EXPECT_TRUE(fs::exists(file(configFile)));
    e->alertAgain("com.example.editor");
    EXPECT_TRUE(e->config().usageAlerts.never.empty());
    EXPECT_TRUE(e->usageWatch().quietUntil.contains("pressure"));
}

TEST_F(EngineUser, endLearningAndKeepRespawning) {
    Memory m;
    m.respawning = {"/opt/bin/daemon"};
    Store{dir}.save(m, historyFile);
    auto e = make();
    ASSERT_TRUE(e->learning());
    e->endLearning();
    EXPECT_FALSE(e->learning());
    EXPECT_EQ(e->config().learningUntil, clock);
    e->keepRespawning("/opt/bin/daemon");
    EXPECT_TRUE(e->memory().respawning.empty());
    e->waitForSaves();
    EXPECT_TRUE(Store{dir}.load<Memory>(historyFile)->respawning.empty());
    EXPECT_EQ(e->config().allowlist.processes, std::vector<std::string>{"/opt/bin/daemon"});
    e->keepRespawning("/opt/bin/daemon");
    EXPECT_EQ(e->config().allowlist.processes.size(), 1u);
}

TEST_F(EngineUser, readOnlySettingsKeepTheRespawnMark) {
    Memory m;
    m.respawning = {"/opt/bin/daemon"};
    Store{dir}.save(m, historyFile);
    writeFile(file(configFile), "[]");
    writeFile(file("config.json.bad") / "keep", "x");
    for (int n = 2; n <= Engine::maxSetAsideCopies; ++n) // every copy name taken
        writeFile(file("config.json.bad." + std::to_string(n)) / "keep", "x");
    auto e = make();
    ASSERT_TRUE(e->configReadOnly());
    e->keepRespawning("/opt/bin/daemon");
    EXPECT_EQ(e->memory().respawning, m.respawning);
    EXPECT_EQ(e->config().allowlist.processes, std::vector<std::string>{"/opt/bin/daemon"});
    EXPECT_EQ(fileText(file(configFile)), "[]");
}

TEST_F(EngineUser, settingChangesReportWhetherTheyWereSaved) {
    {
        auto e = make();
        EXPECT_TRUE(e->update(e->config()));
        EXPECT_TRUE(e->ignoreFiles({"/tmp/a"}));
        EXPECT_TRUE(e->setDiskRules({DiskRule::caches}, false));
    }
    std::filesystem::remove(file(configFile));
    writeFile(file(configFile), "[]");
    writeFile(file("config.json.bad") / "keep", "x");
    for (int n = 2; n <= Engine::maxSetAsideCopies; ++n) // every copy name taken
        writeFile(file("config.json.bad." + std::to_string(n)) / "keep", "x");
    auto e = make();
    ASSERT_TRUE(e->configReadOnly());
    EXPECT_FALSE(e->update(e->config()));
    EXPECT_FALSE(e->ignoreFiles({"/tmp/b"}));
    EXPECT_FALSE(e->setDiskRules({DiskRule::logs}, false));
    // The change still holds for this run.
    EXPECT_NE(std::find(e->config().ignoredFiles.begin(), e->config().ignoredFiles.end(), "/tmp/b"),
              e->config().ignoredFiles.end());
}

using EngineDisk = EngineTest;

TEST_F(EngineDisk, switchingRulesKeepsOtherEntriesInPlace) {
    struct Case {
        std::vector<std::string> off;
        std::set<DiskRule> rules;
        bool on;
        std::vector<std::string> after;
    };
    const Case cases[] = {
        {{"logs", "caches"}, {DiskRule::caches}, false, {"logs", "caches"}},
        {{"caches", "logs"}, {DiskRule::caches}, false, {"logs", "caches"}},
        {{"x"}, {DiskRule::docker, DiskRule::builds}, false, {"x", "builds", "docker"}},
        {{"docker", "x", "builds"}, {DiskRule::docker, DiskRule::builds}, true, {"x"}},
        {{"x"}, {}, false, {"x"}},
    };
    for (const auto& c : cases) {
        fs::remove_all(dir);
        auto e = make();
        auto settings = e->config();
        settings.diskOff = c.off;
        e->update(settings);
        fs::remove(file(configFile));
        e->setDiskRules(c.rules, c.on);
        EXPECT_EQ(e->config().diskOff, c.after);
        EXPECT_TRUE(fs::exists(file(configFile)));
    }
}

TEST_F(EngineDisk, ignoringAndTakingInScans) {
    auto e = make();
    const std::string home = "/Users/me";
    auto settings = e->config();
    settings.ignoredFiles = {home + "/z.iso"};
    settings.allowlist.paths = {"~/Keep"};
    e->update(settings);
    e->updateDisk(DiskScan{.at = clock,
                           .home = home,
                           .suggestions = {{home + "/z.iso", 1, std::nullopt},
                                           {home + "/Keep/k.iso", 1, std::nullopt},
                                           {home + "/b.iso", 1, std::nullopt},
                                           {home + "/a.iso", 1, std::nullopt}}});
    ASSERT_EQ(e->diskScan()->suggestions.size(), 2u);
    e->ignoreFiles({home + "/z.iso", home + "/b.iso", home + "/a.iso"});
    EXPECT_EQ(e->config().ignoredFiles,
              (std::vector<std::string>{home + "/z.iso", home + "/a.iso", home + "/b.iso"}));
    EXPECT_TRUE(e->diskScan()->suggestions.empty());
}

TEST_F(EngineDisk, trashFilesStartsOnlyWithSomethingToMove) {
    auto e = make();
    const std::string home = (dir / "home").string();
    EXPECT_FALSE(e->trashFiles({home + "/a.iso"}, nullptr)) << "no scan";
    auto settings = e->config();
    settings.ignoredFiles = {home + "/ignored.iso"};
    e->update(settings);
    e->updateDisk(
        DiskScan{.at = clock, .home = home, .suggestions = {{home + "/a.iso", 2048, std::nullopt}}});
    EXPECT_FALSE(e->trashFiles({home + "/ignored.iso", home + "/other.iso"}, nullptr));
    std::vector<ActionResult> got;
    ASSERT_TRUE(e->trashFiles({home + "/a.iso"}, [&](const std::vector<ActionResult>& r) { got = r; }));
    EXPECT_FALSE(e->trashFiles({home + "/a.iso"}, nullptr)) << "a run is in progress";
    settle(*e);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].action.target, home + "/a.iso");
    EXPECT_EQ(got[0].action.reason, "to the Trash · 2 KB"); // as the Disk pane writes sizes
    EXPECT_TRUE(got[0].action.disk->trash);
    EXPECT_TRUE(e->diskScan()->suggestions.empty()) << "the file is gone";
}

TEST_F(EngineDisk, pauseResumeAndWhoHearsAStop) {
    Store{dir}.save(Config::fresh(clock - std::chrono::hours(48)), configFile);
    Store{dir}.save(ScheduleState{.lastWeeklyRun = clock - std::chrono::hours(1)}, scheduleFile);
    const std::string home = (dir / "home").string();
    auto e = make();
    e->tick(desk(clock));
    e->updateDisk(
        DiskScan{.at = clock,
                 .home = home,
                 .rules = {{DiskRule::logs, DiskRuleScan::make({{home + "/Logs/x", home + "/Logs", 10}})}}});
    ASSERT_EQ(e->plan().size(), 1u);
    std::mutex gate;
    gate.lock();
    recorder->block = [&gate] { std::lock_guard hold(gate); };
    recorder->fallback = [](const Action&) { return Outcome::stopped(); };
    e->runNow(nullptr);
    ASSERT_TRUE(e->diskRun());
    int first = 0, second = 0;
    e->pauseDisk([&](const std::vector<ActionResult>&) { ++first; });
    clock += std::chrono::seconds(100);
    e->pauseDisk([&](const std::vector<ActionResult>&) { ++second; });
    EXPECT_EQ(e->diskRun()->pausedUntil, clock + std::chrono::seconds(600));
    e->resumeDisk();
    EXPECT_FALSE(e->diskRun()->paused);
    EXPECT_EQ(e->diskRun()->pausedUntil, std::nullopt);
    clock += std::chrono::seconds(700);
    e->tick(desk(clock));
    EXPECT_FALSE(e->diskRun()->stopping) << "a resumed job is not stopped by the tick";
    std::vector<ActionResult> heard;
    e->stopDisk([&](const std::vector<ActionResult>& r) { heard = r; });
    EXPECT_TRUE(e->diskRun()->stopping);
    gate.unlock();
    settle(*e);
    EXPECT_EQ(first + second, 0);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].result, "skipped: stopped");
    EXPECT_EQ(heard[0].note, std::nullopt);
    EXPECT_FALSE(e->diskRun());
}

TEST_F(EngineDisk, weeklyDueFollowsTheLastWeeklyRun) {
    Store{dir}.save(ScheduleState{.lastWeeklyRun = at("2025-03-01T12:00:00Z")}, scheduleFile); // a Saturday
    clock = at("2025-03-02T02:00:00Z"); // Sunday 03:00 in Berlin
    auto e = make();
    EXPECT_FALSE(e->weeklyDue());
    clock = at("2025-03-02T02:00:01Z");
    EXPECT_TRUE(e->weeklyDue());
}

} // namespace
