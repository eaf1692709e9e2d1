#include <algorithm>
#include <iterator>
#include <semaphore>

#include "EngineFixture.hpp"

using namespace sweeply;
using namespace sweeply::enginetest;

namespace {

class EngineActing : public EngineTest {
  protected:
    const std::vector<BrowserTab> tabs = {tab(1, "a", "https://a.test/"), tab(1, "b", "https://b.test/", 2),
                                          tab(1, "c", "https://c.test/", 3), tab(2, "d", "https://d.test/")};

    // Settings past learning and a schedule seen before, so runs go live at once.
    void pastLearning() {
        Config c = Config::fresh(clock - std::chrono::hours(48));
        Store{dir}.save(c, configFile);
        Store{dir}.save(ScheduleState{.lastWeeklyRun = clock - std::chrono::hours(1)}, scheduleFile);
    }
    std::shared_ptr<Engine> ready(std::vector<BrowserTab> open = {}) {
        auto e = make();
        e->tick(desk(clock, std::move(open)));
        return e;
    }
    std::vector<ActionResult> actNow(Engine& e, const std::vector<Pick>& picks) {
        std::vector<ActionResult> got;
        bool called = false;
        EXPECT_TRUE(e.actNow(picks, false, [&](const std::vector<ActionResult>& r, const Engine::Refusals&) {
            got = r;
            called = true;
        }));
        settle(e);
        EXPECT_TRUE(called);
        return got;
    }
    DiskScan scanWith(DiskRule rule, DiskRuleScan found) {
        return DiskScan{.at = clock, .home = (dir / "home").string(), .rules = {{rule, std::move(found)}}};
    }
    std::string home(const std::string& rest) const { return (dir / "home" / rest).string(); }
};

TEST_F(EngineActing, tabClosesAreLoggedByBrowserWindowBeforeTheyRun) {
    auto e = ready(tabs);
    const auto results = actNow(*e, {Pick::tab(tabs[0]), Pick::tab(tabs[1]), Pick::tab(tabs[3])});
    ASSERT_EQ(results.size(), 3u);
    const auto logged = lines<ClosedTab>(closedTabLogFile);
    ASSERT_EQ(logged.size(), 3u);
    EXPECT_EQ(logged[0].url, "https://a.test/");
    EXPECT_EQ(logged[1].url, "https://b.test/");
    EXPECT_EQ(logged[2].url, "https://d.test/");
    EXPECT_EQ(logged[0].group, logged[1].group);
    ASSERT_TRUE(logged[2].group);
    EXPECT_NE(logged[0].group, logged[2].group);
    for (const auto& l : logged) EXPECT_EQ(l.at, clock);
    // Newest first in memory.
    ASSERT_EQ(e->closedTabs().size(), 3u);
    EXPECT_EQ(e->closedTabs()[0].url, "https://d.test/");
    const auto log = runLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].mode, RunMode::live);
    EXPECT_EQ(log[0].actions, results);
    EXPECT_EQ(e->runs().front(), log[0]);
}

TEST_F(EngineActing, aRetriedCloseReusesItsLinesOneTabEach) {
    // Two tabs with the same address in one window, closed as a whole window.
    const std::vector<BrowserTab> twins = {tab(5, "x", "https://same.test/"),
                                           tab(5, "y", "https://same.test/", 2)};
    auto e = ready(twins);
    const std::vector<Pick> picks = {Pick::tab(twins[0]), Pick::tab(twins[1])};
    recorder->fallback = [](const Action&) { return Outcome::needsYou("allow Automation"); };
    const auto first = actNow(*e, picks);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].action.kind, ActionKind::closeBrowserWindow);
    EXPECT_EQ(lines<ClosedTab>(closedTabLogFile).size(), 2u);
    actNow(*e, picks);
    EXPECT_EQ(lines<ClosedTab>(closedTabLogFile).size(), 2u) << "each earlier line stands for one tab";
    recorder->fallback = [](const Action&) { return Outcome::skipped("tab gone"); };
    actNow(*e, picks);
    EXPECT_TRUE(lines<ClosedTab>(closedTabLogFile).empty());
    EXPECT_TRUE(e->closedTabs().empty());
}

TEST_F(EngineActing, anUnwritableTabLogFailsOnlyTheTabCloses) {
    auto e = ready(tabs);
    fs::create_directories(file(closedTabLogFile) / "blocked");
    const auto results = actNow(*e, {Pick::window(11), Pick::tab(tabs[0]), Pick::tab(tabs[3])});
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0].action.kind, ActionKind::closeWindow);
    EXPECT_EQ(results[0].result, "done");
    for (int i : {1, 2}) {
        EXPECT_EQ(results[i].result, "failed: could not save the tab list");
        EXPECT_EQ(results[i].note, std::nullopt);
    }
    ASSERT_EQ(recorder->batches.size(), 1u);
    EXPECT_EQ(recorder->batches[0].size(), 1u);
    EXPECT_TRUE(e->closedTabs().empty());
}

TEST_F(EngineActing, cleanupsUpdateTheScan) {
    struct Case {
        const char* name;
        Outcome answer;
        std::vector<std::string> left;
        std::int64_t bytes;
        bool replanned; // the rule left the plan
        bool keptStays = true; // the run left "kept" alone
    };
    const Case cases[] = {
        {"done", Outcome::done(), {}, 0, true, false},
        // Left alone in use: still there, still its size, still planned.
        {"done with one left alone", Outcome::done(), {"kept"}, 100, false},
        {"stopped part-way", {"done", std::nullopt, "stopped after 1 of 2"}, {"kept"}, 100, false},
        {"stopped before any work", Outcome::stopped(), {"kept", "gone"}, 300, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir);
        if (c.keptStays) writeFile(home("Caches/kept"), "k");
        auto e = ready();
        e->updateDisk(
            scanWith(DiskRule::caches, DiskRuleScan::make({{home("Caches/kept"), home("Caches"), 100},
                                                           {home("Caches/gone"), home("Caches"), 200}},
                                                          {}, 300, "one app skipped")));
        e->queue({Pick::diskRule(DiskRule::caches)});
        ASSERT_EQ(e->plan().size(), 1u);
        recorder->answers = {{e->plan()[0].id(), c.answer}};
        const auto results = actNow(*e, {Pick::diskRule(DiskRule::caches)});
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].action.disk->items.size(), 2u) << "callers get the items";
        EXPECT_TRUE(runLog().back().actions[0].action.disk->items.empty()) << "the log does not";
        const auto& entry = e->diskScan()->rules.at(DiskRule::caches);
        std::vector<std::string> left;
        for (const auto& i : entry.items) left.push_back(fs::path(i.path).filename().string());
        EXPECT_EQ(left, c.left);
        EXPECT_EQ(entry.bytes, c.bytes);
        EXPECT_EQ(entry.note, "one app skipped");
        EXPECT_EQ(e->plan().empty(), c.replanned);
    }
}

TEST_F(EngineActing, aStoppedWeeklyCleanupIsDueAgain) {
    struct Case {
        const char* name;
        Outcome answer;
        bool rolledBack;
    };
    const Case cases[] = {
        {"done", Outcome::done(), false},
        {"stopped before any work", Outcome::stopped(), true},
        {"stopped part-way", {"done", std::nullopt, "stopped after 3"}, true},
    };
    const Date lastWeek = clock - std::chrono::hours(24 * 8);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir);
        Store{dir}.save(Config::fresh(clock - std::chrono::hours(48)), configFile);
        Store{dir}.save(ScheduleState{.lastWeeklyRun = lastWeek}, scheduleFile);
        auto e = ready();
        e->updateDisk(scanWith(DiskRule::libraries, DiskRuleScan::make({}, {{"/usr/bin/rustup", "toolchain",
                                                                             "uninstall", "nightly-x"}})));
        ASSERT_EQ(e->plan().size(), 1u);
        recorder->answers = {{e->plan()[0].id(), c.answer}};
        e->runNow(nullptr);
        EXPECT_EQ(e->schedule().lastWeeklyRun, clock); // marked before acting
        settle(*e);
        EXPECT_EQ(e->schedule().lastWeeklyRun, c.rolledBack ? lastWeek : clock);
        e->waitForSaves();
        EXPECT_EQ(savedSchedule().lastWeeklyRun, c.rolledBack ? lastWeek : clock);
    }
}

TEST_F(EngineActing, aPauseThatRanOutIsNoted) {
    auto e = ready();
    writeFile(home("a.iso"), "a");
    e->updateDisk(DiskScan{
        .at = clock, .home = (dir / "home").string(), .suggestions = {{home("a.iso"), 5, std::nullopt}}});
    std::mutex gate;
    gate.lock();
    recorder->block = [&gate] { std::lock_guard hold(gate); };
    std::vector<ActionResult> got;
    ASSERT_TRUE(e->trashFiles({home("a.iso")}, [&](const std::vector<ActionResult>& r) { got = r; }));
    std::vector<ActionResult> heardByPause;
    e->pauseDisk([&](const std::vector<ActionResult>& r) { heardByPause = r; });
    EXPECT_EQ(e->diskRun()->pausedUntil, clock + std::chrono::seconds(600));
    clock += std::chrono::seconds(600);
    e->tick(desk(clock - std::chrono::seconds(30))); // the engine's clock decides, not the sample's
    EXPECT_TRUE(e->diskRun()->stopping);
    recorder->fallback = [](const Action&) { return Outcome::stopped(); };
    gate.unlock();
    settle(*e);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].result, "skipped: stopped");
    EXPECT_EQ(got[0].note, "pause ran out");
    EXPECT_TRUE(heardByPause.empty()) << "a run with its own completion does not call the pause's";
}

TEST_F(EngineActing, lastResultsPutAManualRunFirst) {
    auto e = ready(tabs);
    actNow(*e, {Pick::window(11), Pick::window(12)});
    recorder->answers = {};
    const auto second = actNow(*e, {Pick::window(12), Pick::window(13)});
    std::vector<std::optional<std::uint32_t>> order;
    for (const auto& r : e->lastResults()) order.push_back(r.action.windowID);
    EXPECT_EQ(order, (std::vector<std::optional<std::uint32_t>>{12, 13, 11}));
}

TEST_F(EngineActing, aPickedFilesRunLeavesLastResults) {
    auto e = ready();
    actNow(*e, {Pick::window(11)});
    const auto before = e->lastResults();
    writeFile(home("a.iso"), "a");
    e->updateDisk(
        DiskScan{.at = clock,
                 .home = (dir / "home").string(),
                 .suggestions = {{home("a.iso"), 5, std::nullopt}, {home("b.iso"), 7, std::nullopt}}});
    bool done = false;
    ASSERT_TRUE(e->trashFiles({home("a.iso"), home("b.iso")}, [&](const std::vector<ActionResult>& r) {
        done = true;
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].action.target, "2 files you picked");
        EXPECT_EQ(r[0].action.disk->bytes, 12);
    }));
    settle(*e);
    EXPECT_TRUE(done);
    EXPECT_EQ(e->lastResults(), before);
    // a.iso is still there, so it stays suggested; b.iso is gone.
    ASSERT_EQ(e->diskScan()->suggestions.size(), 1u);
    EXPECT_EQ(e->diskScan()->suggestions[0].path, home("a.iso"));
}

TEST_F(EngineActing, runsInMemoryCoverTheDayBeforeTheNewestRecord) {
    auto e = ready();
    actNow(*e, {Pick::window(11)});
    const Date first = clock;
    clock += std::chrono::hours(24) + std::chrono::seconds(1);
    e->tick(desk(clock));
    actNow(*e, {Pick::window(12)});
    ASSERT_GE(e->runs().size(), 1u);
    for (const auto& r : e->runs()) EXPECT_NE(r.at, first);
    EXPECT_EQ(e->runs().front().actions[0].action.windowID, 12u);
    EXPECT_GE(runLog().size(), 2u);
}

TEST_F(EngineActing, aReleasedEngineFinishesNothingButStillAnswers) {
    auto e = ready();
    std::mutex gate;
    gate.lock();
    recorder->block = [&gate] { std::lock_guard hold(gate); };
    std::vector<ActionResult> got;
    ASSERT_TRUE(e->actNow({Pick::window(11)}, false,
                          [&](const std::vector<ActionResult>& r, const Engine::Refusals&) { got = r; }));
    e.reset();
    gate.unlock();
    for (int i = 0; i < 5000 && got.empty(); ++i) {
        queue->drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].result, "done");
    EXPECT_TRUE(runLog().empty());
}

TEST_F(EngineActing, withoutExecuteNothingStarts) {
    withExecute = false;
    auto e = ready();
    EXPECT_FALSE(e->actNow({Pick::window(11)}, false, nullptr));
    EXPECT_FALSE(e->running());
}

TEST_F(EngineActing, refusalSaysWhetherARunIsOnOrTheEngineIsNotReady) {
    using Block = Engine::ActNowBlock;
    {
        auto e = make();
        EXPECT_EQ(e->actNowBlock(), Block::notReady); // no sample yet
    }
    {
        withExecute = false;
        auto e = ready();
        EXPECT_EQ(e->actNowBlock(), Block::notReady);
        withExecute = true;
    }
    auto e = ready();
    EXPECT_EQ(e->actNowBlock(), Block::none);
    std::mutex gate;
    gate.lock();
    recorder->block = [&gate] { std::lock_guard hold(gate); };
    ASSERT_TRUE(e->actNow({Pick::window(11)}, false, nullptr));
    EXPECT_EQ(e->actNowBlock(), Block::running);
    EXPECT_FALSE(e->actNow({Pick::window(12)}, false, nullptr));
    gate.unlock();
    settle(*e);
    EXPECT_EQ(e->actNowBlock(), Block::none);
}

} // namespace

// Whatever the interface does with the first change of a finished run (and it may die there when the
// display is gone), the run is already in the log.
TEST_F(EngineActing, aRunIsOnDiskBeforeTheFirstObserverHearsOfIt) {
    auto e = ready(tabs);
    std::map<std::string, std::size_t> loggedWhen;
    for (const char* field : {"memory", "lastResults", "runs", "closedTabs"})
        e->observers().observe(field, [&, field] { loggedWhen.try_emplace(field, runLog().size()); });
    actNow(*e, {Pick::window(11)});
    ASSERT_FALSE(loggedWhen.empty());
    for (const auto& [field, logged] : loggedWhen) EXPECT_EQ(logged, 1u) << field;
}

// After a restart the pane has the last scan at once; only a scan of this session plans cleanups.
TEST_F(EngineActing, theLastScanIsShownAfterARestartButPlansNothing) {
    auto e = ready();
    writeFile(home(".cache/app/a"), "a");
    const auto scan =
        scanWith(DiskRule::caches, DiskRuleScan::make({{home(".cache/app/a"), home(".cache"), 100}}));
    e->updateDisk(scan);
    e->waitForSaves();
    e.reset();

    auto again = ready();
    EXPECT_FALSE(again->diskScan());
    ASSERT_TRUE(again->shownDiskScan());
    EXPECT_EQ(*again->shownDiskScan(), scan);
    EXPECT_TRUE(std::none_of(again->plan().begin(), again->plan().end(),
                             [](const Action& a) { return a.disk.has_value(); }));
}

// A cleanup the app did not live to record is recorded at the next start from what it wrote as it went.
TEST_F(EngineActing, aCleanCutShortByTheAppEndingIsRecordedAtTheNextStart) {
    struct Case {
        const char* name;
        std::string journal;
        std::string result;
        std::int64_t bytes;
        std::string note;
    };
    const Case cases[] = {
        {"nothing done yet", "", "skipped: stopped", 0, "stopped; Sweeply ended during the cleanup; 0 of 2 removed"},
        {"one item done, the next line cut short by the end",
         "{\"bytes\":4096,\"item\":true,\"rule\":\"caches\"}\n{\"bytes\":81", "done", 4096,
         "stopped; Sweeply ended during the cleanup; 1 of 2 removed"},
        {"a tool ran", "{\"bytes\":9000,\"item\":false,\"rule\":\"caches\"}\n", "done", 9000,
         "stopped; Sweeply ended during the cleanup; 0 of 2 removed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir);
        auto e = ready();
        e->updateDisk(scanWith(DiskRule::caches, DiskRuleScan::make({{home(".cache/a"), home(".cache"), 100},
                                                                     {home(".cache/b"), home(".cache"), 200}})));
        // The files as they stand while the cleanup works, kept as a killed app would leave them.
        std::string pending;
        recorder->block = [&] {
            std::ifstream in(file(cleanPendingFile));
            pending.assign(std::istreambuf_iterator<char>(in), {});
        };
        actNow(*e, {Pick::diskRule(DiskRule::caches)});
        recorder->block = nullptr;
        ASSERT_FALSE(pending.empty()) << "written before the cleanup starts";
        EXPECT_FALSE(fs::exists(file(cleanPendingFile))) << "a recorded run leaves nothing behind";
        EXPECT_FALSE(fs::exists(file(cleanJournalFile)));
        e.reset();

        std::ofstream(file(cleanPendingFile)) << pending;
        std::ofstream(file(cleanJournalFile)) << c.journal;
        const auto before = runLog().size();
        auto again = make();
        const auto log = runLog();
        ASSERT_EQ(log.size(), before + 1);
        ASSERT_EQ(log.back().actions.size(), 1u);
        const auto& r = log.back().actions[0];
        EXPECT_EQ(r.result, c.result);
        EXPECT_EQ(r.note, c.note);
        EXPECT_EQ(r.action.disk->bytes, c.bytes);
        EXPECT_EQ(again->runs().front(), log.back());
        EXPECT_FALSE(fs::exists(file(cleanPendingFile)));
        EXPECT_FALSE(fs::exists(file(cleanJournalFile)));
    }
}

// A terminal asked to quit may answer with a question and stay open: the same run then leaves its shells
// alone, and stops them only once it has quit. Another terminal's idle session does not wait for it.
TEST_F(EngineActing, aTerminalThatDidNotQuitKeepsItsSessions) {
    // Two emulators with an idle shell each: one hidden in the tray (no windows), one with a window;
    // Editor in front.
    const auto terminals = [](Date when) {
        Snapshot s = desk(when, {}, {WindowInfo{.id = 11, .pid = 100, .app = "Editor", .axSeen = true}});
        s.procs.pop_back(); // no browser
        s.apps.pop_back();
        s.frontPID = 100;
        s.focusedWindow = 11;
        for (const auto& [pid, name] : {std::pair{300, "QTerminal"}, {400, "XTerm"}}) {
            s.procs.push_back(appProc(pid, name));
            s.apps.push_back(RunningApp{.pid = pid, .bundleID = std::string(name), .name = name});
        }
        s.procs.push_back(
            Proc{.pid = 301, .ppid = 300, .uid = me, .name = "bash", .path = "/bin/bash", .tty = "pts/1"});
        s.procs.push_back(
            Proc{.pid = 401, .ppid = 400, .uid = me, .name = "bash", .path = "/bin/bash", .tty = "pts/2"});
        s.windows.push_back(WindowInfo{.id = 41, .pid = 400, .app = "XTerm", .axSeen = true});
        s.ttyIdle = {{"pts/1", 86400}, {"pts/2", 86400}};
        return s;
    };
    const std::string quit = "appNoWindows:300:0", shell = "session:301:0", otherShell = "session:401:0";
    struct Case {
        Outcome answer; // the terminal's, to the quit
        std::string shellResult;
        bool shellAfterQuit; // asked only once the quit was answered
    };
    const Case cases[] = {
        {Outcome::needsYou("did not quit; it asked to save or confirm"), "skipped: its terminal did not quit",
         false},
        {Outcome::skipped("in use"), "skipped: its terminal did not quit", false},
        {Outcome::failed("the app refused to quit"), "skipped: its terminal did not quit", false},
        {Outcome::undoable("/Applications/QTerminal.app/Contents/MacOS/QTerminal"), "done", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer.result);
        fs::remove_all(dir);
        clock = at("2025-03-04T09:00:00Z");
        recorder = std::make_shared<Recorder>();
        recorder->answers = {{quit, c.answer}};
        pastLearning();
        auto e = make();
        e->pause(std::nullopt);
        for (const auto end = clock + std::chrono::minutes(70); clock < end; clock += std::chrono::minutes(1))
            e->tick(terminals(clock));
        e->resume();
        std::vector<std::string> planned;
        for (const auto& a : e->plan()) planned.push_back(a.id());
        ASSERT_EQ(std::set<std::string>(planned.begin(), planned.end()),
                  (std::set<std::string>{quit, shell, otherShell}));
        for (const auto slot = e->nextRunAt(); clock < slot;) {
            clock += std::chrono::minutes(1);
            e->tick(terminals(clock));
        }
        settle(*e);
        ASSERT_FALSE(e->runs().empty());

        std::map<std::string, std::string> results;
        for (const auto& r : e->runs().front().actions) results[r.action.id()] = r.result;
        EXPECT_EQ(results[quit], c.answer.result);
        EXPECT_EQ(results[shell], c.shellResult);
        EXPECT_EQ(results[otherShell], "done");
        std::map<std::string, std::size_t> batchOf;
        for (std::size_t b = 0; b < recorder->batches.size(); ++b)
            for (const auto& a : recorder->batches[b]) batchOf[a.id()] = b;
        EXPECT_EQ(batchOf.at(otherShell), batchOf.at(quit)) << "no wait for another terminal's quit";
        EXPECT_EQ(batchOf.contains(shell), c.shellAfterQuit);
        if (c.shellAfterQuit) EXPECT_GT(batchOf.at(shell), batchOf.at(quit));
    }
}

namespace {

// Editor in front with two windows; QTerminal (300) with its window 31 showing a shell (301 on pts/1), and
// while it asks, its question in window 32; XTerm (400) showing another shell (401 on pts/2) in window 41.
struct TerminalDesk {
    bool open = true;      // QTerminal still runs
    bool question = false; // its question is on screen
    std::int32_t front = 100;
    std::uint32_t focused = 11;
    bool shellsIdle = false;
    bool xterm = true;
};
Snapshot terminalDesk(Date when, const TerminalDesk& d) {
    Snapshot s = desk(when, {},
                      {WindowInfo{.id = 11, .pid = 100, .app = "Editor", .axSeen = true},
                       WindowInfo{.id = 12, .pid = 100, .app = "Editor", .axSeen = true}});
    s.procs.pop_back(); // no browser
    s.apps.pop_back();
    s.frontPID = d.front;
    s.focusedWindow = d.focused;
    for (const auto& [pid, name] : {std::pair{300, "QTerminal"}, {400, "XTerm"}}) {
        if ((pid == 300 && !d.open) || (pid == 400 && !d.xterm)) continue;
        s.procs.push_back(appProc(pid, name));
        s.apps.push_back(RunningApp{.pid = pid, .bundleID = std::string(name), .name = name});
        s.procs.push_back(Proc{.pid = pid + 1,
                               .ppid = pid,
                               .uid = me,
                               .name = "bash",
                               .path = "/bin/bash",
                               .tty = pid == 300 ? "pts/1" : "pts/2"});
    }
    if (d.xterm) s.windows.push_back(WindowInfo{.id = 41, .pid = 400, .app = "XTerm", .axSeen = true});
    if (d.open) s.windows.push_back(WindowInfo{.id = 31, .pid = 300, .app = "QTerminal", .axSeen = true});
    if (d.open && d.question)
        s.windows.push_back(
            WindowInfo{.id = 32, .pid = 300, .app = "QTerminal", .title = "Exit QTerminal?", .axSeen = true});
    if (d.shellsIdle) s.ttyIdle = {{"pts/1", 86400}, {"pts/2", 86400}};
    return s;
}

const std::string terminalQuit = "appUnused:300:0";
const std::string terminalQuitKey = "quitApp:/Applications/QTerminal.app/Contents/MacOS/QTerminal:300";
const Outcome terminalAsked = Outcome::needsYou("did not quit; it asked to save or confirm");

// The trial's short limits: an app unused for a minute is asked to quit, a shell idle for two is stopped.
void shortLimits(const fs::path& dir, Date now) {
    Config c = Config::fresh(now - std::chrono::hours(48));
    c.limits.appUnused = 60;
    c.limits.sessionIdle = 120;
    Store{dir}.save(c, configFile);
    Store{dir}.save(ScheduleState{.lastWeeklyRun = now - std::chrono::hours(1)}, scheduleFile);
}

} // namespace

// A terminal asked to quit answers with a question that takes the focus for a while. That focus is the
// answer, not the user: the needs-you result counts as a failure until the block, and the question is not
// asked a fourth time. The user's own return to the terminal does start the count again.
TEST_F(EngineActing, aQuitAnsweredWithAQuestionReachesTheFailuresBlock) {
    enum class Then { backToTheUser, handedToTheTerminal, questionLeftOpen };
    struct Case {
        const char* name;
        Then then;        // where the focus is once the question is answered
        bool userReturns; // the user works in the terminal a few minutes after the first question
        int asks;
        std::int64_t failures;
    };
    const Case cases[] = {
        {"the focus goes back to the user's window", Then::backToTheUser, false, 3, 3},
        // In front, the terminal counts as in use: no request goes to it, and its failure stands.
        {"the window manager hands the focus to the terminal", Then::handedToTheTerminal, false, 1, 1},
        {"the question stays in front", Then::questionLeftOpen, false, 1, 1},
        {"the user comes back to the terminal", Then::backToTheUser, true, 4, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir);
        clock = at("2025-03-04T09:00:00Z");
        recorder = std::make_shared<Recorder>();
        recorder->answers = {{terminalQuit, terminalAsked}};
        auto gate = std::make_shared<std::counting_semaphore<>>(0);
        recorder->block = [gate] { gate->acquire(); };
        shortLimits(dir, clock);
        auto e = make();

        TerminalDesk now;
        std::optional<Date> firstAnswer;
        bool returned = false;
        for (const auto end = clock + std::chrono::minutes(100); clock < end;
             clock += std::chrono::minutes(1)) {
            if (c.userReturns && firstAnswer && !returned &&
                clock >= *firstAnswer + std::chrono::minutes(5)) {
                now = TerminalDesk{.front = 300, .focused = 31};
                e->noteFocus(300, 31, true);
                returned = true;
            } else if (returned && now.front == 300) {
                now = TerminalDesk{};
            }
            auto shown = now;
            shown.xterm = false; // only the one terminal here
            e->tick(terminalDesk(clock, shown));
            if (!e->running()) continue;
            // The question takes the focus while the request waits for the app to end.
            const Date asked = clock;
            clock = asked + std::chrono::seconds(10);
            e->noteFocus(300, 32, true);
            now = TerminalDesk{.question = true, .front = 300, .focused = 32};
            if (c.then == Then::backToTheUser) {
                e->noteFocus(100, 11, true);
                now = TerminalDesk{};
            } else if (c.then == Then::handedToTheTerminal) {
                e->noteFocus(300, 31, true);
                now = TerminalDesk{.front = 300, .focused = 31};
            }
            gate->release();
            settle(*e);
            if (!firstAnswer) firstAnswer = clock;
            clock = asked;
        }

        int asks = 0;
        for (const auto& batch : recorder->batches)
            for (const auto& a : batch) asks += a.id() == terminalQuit;
        EXPECT_EQ(asks, c.asks);
        EXPECT_EQ(e->memory().failures, (std::map<std::string, std::int64_t>{{terminalQuitKey, c.failures}}));
        if (c.failures == 3) {
            EXPECT_TRUE(std::none_of(e->plan().begin(), e->plan().end(), [](const Action& a) {
                return a.id() == terminalQuit;
            })) << "blocked";
        }
        e->waitForSaves();
        const auto saved = Store{dir}.load<Memory>(historyFile);
        ASSERT_TRUE(saved);
        EXPECT_EQ(saved->failures, e->memory().failures);
    }
}

// A terminal that stayed open when asked to quit keeps its shells in the runs after too, also once its quit
// is blocked: stopping them would leave it open with dead prompts. Another terminal's idle shell still stops.
TEST_F(EngineActing, aTerminalLeftOpenKeepsItsShellsInLaterRuns) {
    const std::string shell = "session:301:0", otherShell = "session:401:0";
    recorder->answers = {{terminalQuit, terminalAsked}};
    shortLimits(dir, clock);
    auto e = make();

    std::vector<std::map<std::string, std::string>> runs;
    while (runs.size() < 5) {
        clock += std::chrono::minutes(1);
        ASSERT_LT(clock, at("2025-03-04T12:00:00Z")) << "runs stopped coming";
        e->tick(terminalDesk(clock, {.shellsIdle = true}));
        if (!e->running()) continue;
        settle(*e);
        auto& results = runs.emplace_back();
        for (const auto& r : e->runs().front().actions) results[r.action.id()] = r.result;
    }
    const auto resultOf = [](const std::map<std::string, std::string>& run, const std::string& id) {
        const auto found = run.find(id);
        return found == run.end() ? std::string() : found->second;
    };
    for (std::size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE("run " + std::to_string(i + 1));
        EXPECT_EQ(resultOf(runs[i], terminalQuit), i < 3 ? terminalAsked.result : "")
            << "asked until the block";
        EXPECT_EQ(resultOf(runs[i], shell), i == 0 ? "skipped: its terminal did not quit" : "");
        EXPECT_EQ(resultOf(runs[i], otherShell), "done");
    }
    for (const auto& batch : recorder->batches)
        for (const auto& a : batch) EXPECT_NE(a.id(), shell) << "the open terminal's shell was stopped";
    EXPECT_TRUE(
        std::none_of(e->plan().begin(), e->plan().end(), [&](const Action& a) { return a.id() == shell; }));
}
