#include <gtest/gtest.h>

#include "Kit/Toast.hpp"
#include "SweeplyCoreTests/EngineFixture.hpp"

using namespace sweeply;

namespace {

ActionResult res(const std::string& target, const std::string& result, std::optional<std::string> note = std::nullopt) {
    ActionResult r;
    r.action.target = target;
    r.result = result;
    r.note = std::move(note);
    return r;
}

ActionResult windowWith(std::size_t tabs, const std::string& result) {
    auto r = res("Browser window", result);
    r.action.windowTabs = std::vector<BrowserTab>(tabs);
    return r;
}

ActionResult disk(const std::string& target, std::optional<DiskRule> rule, const std::string& result,
                  std::optional<std::string> note = std::nullopt) {
    auto r = res(target, result, std::move(note));
    r.action.disk = DiskJob{.rule = rule};
    return r;
}

using Refused = ManualPlanner::Refused;
const Toast::Name pickName = [](const Pick&) { return std::string("Picked thing"); };

} // namespace

TEST(ToastResult, summarisesDoneFailedAndRefused) {
    struct Case {
        const char* name;
        std::string noun;
        std::optional<std::string> nouns;
        bool tabs;
        std::vector<ActionResult> results;
        std::vector<Refused> refused;
        std::string text;
        bool failed;
    };
    const Case cases[] = {
        {"two done, one failed, one refused", "tab", {}, true,
         {res("a", "done"), res("b", "done"), res("c", "failed: gone", "window closed first")},
         {{Pick::window(1), "not found"}},
         "Closed 2 of 4 tabs · c: window closed first · 1 more", true},
        {"a window's tabs count in done and total, a refusal counts one", "tab", {}, true,
         {windowWith(5, "done"), res("x", "needs you: blocked")},
         {{Pick::window(1), "kept"}},
         "Closed 5 of 7 tabs · x: blocked · 1 more", true},
        {"without tabs a window counts one", "tab", {}, false,
         {windowWith(5, "done"), windowWith(3, "done")}, {}, "Closed 2 tabs", false},
        {"reason after the first colon of the result", "process", "processes", false,
         {res("node", "failed: permission denied: pid 4")}, {}, "node: permission denied: pid 4", true},
        {"a result without a colon is used whole", "process", "processes", false,
         {res("node", "held")}, {}, "node: held", true},
        {"refusals alone", "process", "processes", false, {},
         {{Pick::process(4), "protected"}, {Pick::process(5), "protected"}},
         "Picked thing: protected · 1 more", true},
        {"nothing at all", "process", "processes", false, {}, {}, "Closed 0 processes", false},
        {"one done with its note", "tab", {}, false, {res("a", "done", "moved 3 files")}, {},
         "Closed 1 tab · moved 3 files", false},
        {"one done without a note", "tab", {}, false, {res("a", "done")}, {}, "Closed 1 tab", false},
        {"one partial disk item shows its note", "rule", {}, false,
         {disk("Caches", DiskRule::caches, "done", "2 files could not be removed")}, {},
         "Closed 1 rule · 2 files could not be removed", true},
        {"a partial item among several is named", "rule", {}, false,
         {disk("Logs", DiskRule::logs, "done"), disk("Caches", DiskRule::caches, "done", "1 could not be removed")},
         {}, "Closed 2 rules · Caches: 1 could not be removed", true},
        {"several done without partial", "rule", {}, false,
         {disk("Logs", DiskRule::logs, "done", "ok"), disk("Caches", DiskRule::caches, "done", "ok")}, {},
         "Closed 2 rules", false},
    };
    for (const auto& c : cases) {
        const auto t = Toast::result("Closed", c.noun, c.nouns, c.tabs, c.results, c.refused, pickName);
        EXPECT_EQ(t.text, c.text) << c.name;
        EXPECT_EQ(t.failed, c.failed) << c.name;
        EXPECT_FALSE(t.working) << c.name;
    }
}

// A rule with nothing to clean is no warning, and what the cleanups freed is said.
TEST(ToastResult, cleanupsSayWhatTheyFreedAndNothingToCleanIsNoFailure) {
    const auto freed = [](const std::string& target, DiskRule rule, std::int64_t bytes, bool trash = false) {
        auto r = disk(target, rule, "done");
        r.action.disk->bytes = bytes;
        r.action.disk->trash = trash;
        return r;
    };
    const auto nothing = disk("Docker dangling images", DiskRule::docker, "skipped: nothing to clean");
    const Refused nothingRefused{Pick::diskRule(DiskRule::logs), "nothing to clean"};
    struct Case {
        const char* name;
        std::vector<ActionResult> results;
        std::vector<Refused> refused;
        std::string text;
        bool failed;
    };
    const Case cases[] = {
        {"four cleaned, four found nothing",
         {freed("Caches", DiskRule::caches, 13'000'000), freed("Logs", DiskRule::logs, 148'160),
          freed("Builds", DiskRule::builds, 0), freed("Package caches", DiskRule::packageCaches, 0), nothing},
         {nothingRefused, nothingRefused, nothingRefused},
         "Cleaned 4 rules · freed 13.1 MB · 4 had nothing to clean", false},
        {"nothing anywhere", {nothing}, {nothingRefused}, "Nothing to clean", false},
        {"a real failure still warns, counted without the empty rules",
         {freed("Caches", DiskRule::caches, 2'000'000), disk("Logs", DiskRule::logs, "failed: busy"), nothing}, {},
         "Cleaned 1 of 2 rules · freed 2 MB · Logs: busy · 1 had nothing to clean", true},
        {"old Downloads moved to the Trash free nothing yet",
         {freed("Old Downloads", DiskRule::downloads, 5'000'000, true)}, {}, "Cleaned 1 rule", false},
    };
    for (const auto& c : cases) {
        const auto t = Toast::result("Cleaned", "rule", {}, false, c.results, c.refused, pickName);
        EXPECT_EQ(t.text, c.text) << c.name;
        EXPECT_EQ(t.failed, c.failed) << c.name;
    }
}

// What the cleaning tools printed belongs to the run's details: the toast says what was freed and what
// happened to the items, never a tool's own lines.
TEST(ToastResult, cleaningToolsOutputStaysOutOfTheToast) {
    const auto tools = [](std::int64_t bytes, const std::string& note, std::vector<DiskItem> items = {}) {
        auto r = disk("Package caches", DiskRule::packageCaches, "done", note);
        r.action.disk->commands = {{"/usr/bin/npm", "cache", "clean", "--force"}, {"/usr/bin/pip3", "cache", "purge"}};
        r.action.disk->items = std::move(items);
        r.action.disk->bytes = bytes;
        return r;
    };
    struct Case {
        const char* name;
        ActionResult result;
        std::string text;
        bool failed;
    };
    const Case cases[] = {
        {"tool lines only",
         tools(7'400'000, "npm: npm warn using --force Recommended protections disabled.; pip3: Files removed: 7"),
         "Cleaned 1 rule · freed 7.4 MB", false},
        {"the items' count stays, the tools' lines go",
         tools(3'000'000, "2 of 3 removed; 1 could not be removed; npm: done; pip3: exit 1 ERROR: no cache",
               {DiskItem{}, DiskItem{}, DiskItem{}}),
         "Cleaned 1 rule · freed 3 MB · 2 of 3 removed; 1 could not be removed", true},
        {"a tool that printed nothing useful and freed nothing measured", tools(0, "npm: ; pip3: "),
         "Cleaned 1 rule", false},
        {"a note of a job without tools is its own", disk("Logs", DiskRule::logs, "done", "npm: 4 of 4 removed"),
         "Cleaned 1 rule · npm: 4 of 4 removed", false},
    };
    for (const auto& c : cases) {
        const auto t = Toast::result("Cleaned", "rule", {}, false, {c.result}, {}, pickName);
        EXPECT_EQ(t.text, c.text) << c.name;
        EXPECT_EQ(t.failed, c.failed) << c.name;
    }
}

TEST(ToastStopped, reportsStoppedAndCutShortDiskRuns) {
    struct Case {
        const char* name;
        std::vector<ActionResult> results;
        std::optional<std::string> text;
    };
    const Case cases[] = {
        {"rules: two done, one cut short, one not run",
         {disk("Caches", DiskRule::caches, "done"), disk("Logs", DiskRule::logs, "done"),
          disk("Builds", DiskRule::builds, "done", "stopped after 4 items"),
          disk("Docker", DiskRule::docker, "skipped: stopped"), disk("Trash", DiskRule::trash, "done")},
         "Stopped · cleaned 3 of 5 rules and part of Builds · 1 not run"},
        {"rules with failures",
         {disk("Caches", DiskRule::caches, "failed: busy"), disk("Logs", DiskRule::logs, "skipped: stopped")},
         "Stopped · cleaned 0 of 2 rules · 1 not run · 1 failed"},
        {"picked files, nothing ran", {disk("files", std::nullopt, "skipped: stopped")},
         "Stopped · nothing moved to the Trash"},
        {"picked files, pause ran out",
         {disk("files", std::nullopt, "skipped: stopped", "stopped: pause ran out")},
         "Pause ran out, so it stopped · nothing moved to the Trash"},
        {"picked files cut short take the note's second piece",
         {disk("files", std::nullopt, "done", "stopped early; 3 files moved to the Trash")},
         "Stopped · 3 files moved to the Trash"},
        {"cut-short note of one piece", {disk("files", std::nullopt, "done", "stopped")},
         "Stopped · nothing moved to the Trash"},
        {"not stopped", {disk("Caches", DiskRule::caches, "done")}, std::nullopt},
        {"no disk job, whatever the texts",
         {res("a", "skipped: stopped"), res("b", "done", "stopped midway")}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto t = Toast::stopped(c.results);
        ASSERT_EQ(t.has_value(), c.text.has_value()) << c.name;
        if (!t) continue;
        EXPECT_EQ(t->text, *c.text) << c.name;
        EXPECT_TRUE(t->failed);
        // The summary of the same results is the stopped report, refusals unreported.
        EXPECT_EQ(Toast::result("Cleaned", "rule", {}, false, c.results, {{Pick::window(1), "no"}}, pickName).text,
                  *c.text);
    }
}

TEST(ToastToaster, tellsOnlyOnChangeAndEveryToastIsNew) {
    Toaster toaster;
    int told = 0;
    toaster.observers().observe("current", [&] { ++told; });
    toaster.setCurrent(Toast::busy());
    toaster.setCurrent(Toast::busy());
    EXPECT_EQ(told, 1);
    toaster.setCurrent(std::nullopt);
    toaster.setCurrent(Toast::busy());
    EXPECT_EQ(told, 3);
    toaster.setCurrent(Toast::make(Toast::busy().text, true));
    EXPECT_EQ(told, 4); // same text, new toast
    EXPECT_EQ(&Toast::busy(), &Toast::busy());
    EXPECT_TRUE(Toaster::none()->isNone());
    EXPECT_FALSE(toaster.isNone());
}

namespace {

using namespace sweeply::enginetest;

class ToastActNow : public EngineTest {
  protected:
    ActNowTexts closing{.doing = "Closing", .verb = "Closed", .noun = "window", .name = pickName};
    std::shared_ptr<Toaster> toaster = std::make_shared<Toaster>();
    std::string text() const { return toaster->current() ? toaster->current()->text : "(none)"; }
};

TEST_F(ToastActNow, refusalsSayWhyTheEngineDeclined) {
    auto notSampled = make();
    EXPECT_FALSE(actNow(*notSampled, {Pick::window(11)}, closing, toaster));
    EXPECT_EQ(*toaster->current(), Toast::notReady());

    auto e = make();
    e->tick(desk(clock));
    std::mutex gate;
    gate.lock();
    recorder->block = [&gate] { std::lock_guard hold(gate); };
    EXPECT_TRUE(actNow(*e, {Pick::window(11), Pick::window(999)}, closing, toaster));
    EXPECT_TRUE(toaster->current()->working);
    EXPECT_EQ(text(), "Closing 1 window…"); // the refused pick is not counted
    EXPECT_FALSE(actNow(*e, {Pick::window(12)}, closing, toaster));
    EXPECT_EQ(*toaster->current(), Toast::busy());
    gate.unlock();
    settle(*e);
    EXPECT_EQ(text().rfind("Closed 1 of 2 windows · Picked thing: ", 0), 0u) << text();
    EXPECT_TRUE(toaster->current()->failed);
    EXPECT_FALSE(toaster->current()->working);
}

TEST_F(ToastActNow, nothingToRunShowsTheSummaryAndNoWorkingToast) {
    auto e = make();
    e->tick(desk(clock));
    EXPECT_TRUE(actNow(*e, {Pick::window(999)}, closing, toaster));
    EXPECT_FALSE(e->running());
    EXPECT_EQ(text().rfind("Picked thing: ", 0), 0u) << text();
    EXPECT_FALSE(toaster->current()->working);

    ActNowTexts quiet = closing;
    quiet.doing.reset();
    toaster->setCurrent(std::nullopt);
    EXPECT_TRUE(actNow(*e, {Pick::window(11)}, quiet, toaster));
    EXPECT_FALSE(toaster->current()); // no working toast without a participle
    settle(*e);
    EXPECT_EQ(text(), "Closed 1 window");
}

TEST_F(ToastActNow, aToasterReleasedDuringTheRunIsLeftAlone) {
    auto e = make();
    e->tick(desk(clock));
    std::weak_ptr<Toaster> gone = toaster;
    std::mutex gate;
    gate.lock();
    recorder->block = [&gate] { std::lock_guard hold(gate); };
    EXPECT_TRUE(actNow(*e, {Pick::window(11)}, closing, toaster));
    toaster.reset(); // the window closed
    EXPECT_TRUE(gone.expired());
    gate.unlock();
    settle(*e);
    EXPECT_FALSE(e->running());
    EXPECT_EQ(recorder->batches.size(), 1u);
}

} // namespace
