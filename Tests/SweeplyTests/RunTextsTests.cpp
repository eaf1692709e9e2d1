#include <gtest/gtest.h>

#include "Kit/Toast.hpp"
#include "Model/Format.hpp"
#include "Panes/Overview/RunNowMessage.hpp"
#include "Panes/Overview/RunRow.hpp"

using namespace sweeply;

namespace {

ActionResult res(ActionKind kind, const std::string& result, const std::string& target = "Thing",
                 std::optional<std::string> note = std::nullopt) {
    ActionResult r;
    r.action.kind = kind;
    r.action.target = target;
    r.result = result;
    r.note = std::move(note);
    return r;
}

ActionResult withMemory(ActionResult r, std::uint64_t bytes) {
    r.action.memory = bytes;
    return r;
}

ActionResult diskResult(const std::string& result, std::int64_t bytes, bool trash,
                        std::optional<std::string> note = std::nullopt) {
    auto r = res(ActionKind::cleanDisk, result, "Caches", std::move(note));
    r.action.rule = Rule::disk;
    r.action.disk = DiskJob{.rule = DiskRule::caches, .bytes = bytes, .trash = trash};
    return r;
}

RunRecord run(RunMode mode, std::vector<ActionResult> results) {
    return RunRecord{.id = "00000000-0000-0000-0000-000000000001", .mode = mode, .actions = std::move(results)};
}

const auto W = ActionKind::closeWindow;
const auto Q = ActionKind::quitApp;
const auto S = ActionKind::stopProcess;
const auto T = ActionKind::closeTab;
const auto B = ActionKind::closeBrowserWindow;

} // namespace

namespace sweeply {
inline void PrintTo(const ActionOutcome& o, std::ostream* os) {
    *os << (o.failed ? "failed(" : "done(") << o.message.value_or("<none>") << ")";
}
} // namespace sweeply

TEST(RunRowSummary, describesEachModeInOneSentence) {
    struct Case {
        const char* name;
        RunRecord run;
        std::string text;
    };
    const Case cases[] = {
        {"live without results", run(RunMode::live, {}), "Nothing to clean"},
        {"done, failed and skipped counted apart",
         run(RunMode::live, {res(W, "done"), res(W, "done"), res(Q, "failed: refused"), res(T, "skipped: gone")}),
         "2 done, 1 need you, 1 skipped"},
        {"done is said even at zero", run(RunMode::live, {res(S, "needs you: permission")}), "0 done, 1 need you"},
        {"other outcomes count nowhere", run(RunMode::live, {res(W, "done"), res(W, "would run")}), "1 done"},
        {"learning phrases follow the kind order, not the results'",
         run(RunMode::learning, {res(T, "would run"), res(T, "would run"), res(T, "would run"), res(Q, "would run")}),
         "Would quit 1 app, close 3 tabs"},
        {"learning without results", run(RunMode::learning, {}), "Nothing to clean"},
        {"cancelled", run(RunMode::cancelled, {res(W, "would run")}), "Cancelled by you"},
        {"paused", run(RunMode::paused, {}), "Paused"},
        {"held, one", run(RunMode::held, {res(W, "held")}), "Held: 1 item waits for Confirm"},
        {"held, five", run(RunMode::held, std::vector<ActionResult>(5, res(W, "held"))),
         "Held: 5 items wait for Confirm"},
        {"held, none", run(RunMode::held, {}), "Held: 0 items wait for Confirm"},
    };
    for (const auto& c : cases) EXPECT_EQ(RunRow::summary(c.run), c.text) << c.name;
    // Once nothing waits on it.
    EXPECT_EQ(RunRow::summary(run(RunMode::held, {res(W, "held")}), false), "Held: 1 item waited for Confirm");
    EXPECT_EQ(RunRow::summary(run(RunMode::held, std::vector<ActionResult>(4, res(W, "held"))), false),
              "Held: 4 items waited for Confirm");
    EXPECT_EQ(RunRow::summary(run(RunMode::paused, {}), false), "Paused");
}

// "Last run" names a run: a move to the Trash the user made by hand is recorded but passed over.
TEST(RunRowLatestRun, passesOverFilesMovedByHand) {
    auto picked = diskResult("done", 4096, true);
    picked.action.disk->rule.reset();
    const RunRecord byHand = run(RunMode::live, {picked, picked});
    const RunRecord mixed = run(RunMode::live, {picked, diskResult("done", 10, false)});
    const RunRecord empty = run(RunMode::live, {});
    const RunRecord windows = run(RunMode::live, {res(W, "done")});
    const RunRecord paused = run(RunMode::paused, {});
    struct Case {
        const char* name;
        std::vector<RunRecord> runs;
        int index; // of the run shown; -1 for none
    };
    const Case cases[] = {
        {"none", {}, -1},
        {"only moves by hand", {byHand, byHand}, -1},
        {"the run before a move by hand", {byHand, windows}, 1},
        {"a run with nothing to clean is a run", {empty, byHand}, 0},
        {"a paused slot is a run", {byHand, paused}, 1},
        {"a run that also cleaned a rule's files", {mixed, windows}, 0},
    };
    for (const auto& c : cases) {
        const auto* got = RunRow::latestRun(c.runs);
        EXPECT_EQ(got, c.index < 0 ? nullptr : &c.runs[std::size_t(c.index)]) << c.name;
    }
}

TEST(RunRowPhrases, countEveryOutcomeInTableOrder) {
    EXPECT_EQ(RunRow::phrases({res(S, "done"), res(W, "failed: x"), res(S, "skipped: y")}, true),
              (std::vector<std::string>{"closed 1 window", "stopped 2 processes"}));
    EXPECT_EQ(RunRow::phrases({res(ActionKind::cleanDisk, "done"), res(B, "done"), res(B, "done"), res(Q, "done")},
                              false),
              (std::vector<std::string>{"quit 1 app", "close 2 browser windows", "clean 1 disk item"}));
    EXPECT_EQ(RunRow::phrases({res(Q, "done"), res(Q, "done")}, true), (std::vector<std::string>{"quit 2 apps"}));
    EXPECT_TRUE(RunRow::phrases({}, true).empty());
    // A stopped terminal session closes its emulator's windows, which count with the closed windows.
    auto terminal = res(S, "done");
    terminal.action.closesWindows = std::vector<std::uint32_t>{7, 8};
    EXPECT_EQ(RunRow::phrases({terminal, res(W, "done")}, true),
              (std::vector<std::string>{"closed 3 windows", "stopped 1 process"}));
}

TEST(RunRowResultText, capitalisesLiveResultsAndMarksWhatCannotBeUndone) {
    struct Case {
        const char* name;
        ActionResult result;
        RunMode mode;
        std::optional<std::string> text;
    };
    const Case cases[] = {
        {"a done stop cannot be undone", res(S, "done"), RunMode::live, "Done · cannot be undone"},
        {"a done quit can", res(Q, "done"), RunMode::live, "Done"},
        {"a deleting cleanup cannot", diskResult("done", 10, false), RunMode::live, "Done · cannot be undone"},
        {"a Trash move can", diskResult("done", 10, true), RunMode::live, "Done"},
        {"only done gets the suffix", res(S, "failed: no such process"), RunMode::live, "Failed: no such process"},
        {"needs you", res(W, "needs you: unsaved changes"), RunMode::live, "Needs you: unsaved changes"},
        {"already capitalised stays", res(W, "Done elsewhere"), RunMode::live, "Done elsewhere"},
        {"the first character, not the first byte", res(W, "élan"), RunMode::live, "Élan"},
        {"empty stays empty", res(W, ""), RunMode::live, ""},
        {"learning shows none", res(S, "would run"), RunMode::learning, std::nullopt},
        {"held shows none", res(S, "held"), RunMode::held, std::nullopt},
        {"paused shows none", res(S, "done"), RunMode::paused, std::nullopt},
        {"cancelled shows none", res(S, "done"), RunMode::cancelled, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(RunRow::resultText(c.result, c.mode), c.text) << c.name;
}

TEST(RunRowShownOutcome, toolsSayHowTheyEndedNotTheirOutput) {
    struct Case {
        const char* in;
        const char* shown;
    };
    const Case cases[] = {
        {"failed: pip: exit 1 \x1B[31mERROR:\x1B[0m Traceback (most recent call last): File \"x.py\"",
         "failed: pip: exit 1"},
        {"failed: 0 of 2 removed; first: /a: denied; brew: exit 2 Error: no such keg",
         "failed: 0 of 2 removed; first: /a: denied; brew: exit 2"},
        {"stopped; npm: ran past 5 min \u2014 \u2026lots of progress", "stopped; npm: ran past 5 min"},
        {"2 of 2 moved to the Trash; pip: Files removed: 12", "2 of 2 moved to the Trash; pip: Files removed: 12"},
        {"done", "done"},
        {"tab\tand\rbell\x07 gone", "tab and bell gone"},
    };
    for (const auto& c : cases) EXPECT_EQ(RunRow::shownOutcome(c.in), c.shown) << c.in;
    EXPECT_EQ(RunRow::resultText(res(S, "failed: pip: exit 1 ERROR: boom"), RunMode::live), "Failed: pip: exit 1");
}

// A package-cache cleanup's note fits one line: how each tool ended, never what it printed.
TEST(RunRowNoteLine, toolsThatFinishedSaySoOnOneLine) {
    struct Case {
        const char* in;
        const char* line;
    };
    const Case cases[] = {
        {"apt-get: Reading package lists...\nBuilding dependency tree...\nDone", "apt-get: finished"},
        {"2 of 2 moved to the Trash; pip: Files removed: 12", "2 of 2 moved to the Trash; pip: finished"},
        {"npm: exit 1 npm ERR! code EACCES; pip: did not start", "npm: exit 1; pip: did not start"},
        {"stopped; first: /home/u/.cache/x: denied", "stopped; first: /home/u/.cache/x: denied"},
        {"1 of 1 removed", "1 of 1 removed"},
    };
    for (const auto& c : cases) {
        const auto line = RunRow::noteLine(c.in);
        EXPECT_EQ(line, c.line) << c.in;
        EXPECT_EQ(line.find('\n'), std::string::npos);
    }
}

TEST(RunRowModeTitle, capitalisesTheRawValue) {
    EXPECT_EQ(RunRow::modeTitle(RunMode::live), "Live");
    EXPECT_EQ(RunRow::modeTitle(RunMode::learning), "Learning");
    EXPECT_EQ(RunRow::modeTitle(RunMode::cancelled), "Cancelled");
    EXPECT_EQ(RunRow::modeTitle(RunMode::paused), "Paused");
    EXPECT_EQ(RunRow::modeTitle(RunMode::held), "Held");
}

TEST(RunNowMessageAndList, joinsWithCommasAndAFinalAnd) {
    EXPECT_EQ(RunNowMessage::andList({}), "");
    EXPECT_EQ(RunNowMessage::andList({"a"}), "a");
    EXPECT_EQ(RunNowMessage::andList({"a", "b"}), "a and b");
    EXPECT_EQ(RunNowMessage::andList({"a", "b", "c"}), "a, b and c");
}

TEST(RunNowMessageOutcome, reportsEachModeAndTheQueueRun) {
    const double halfHour = 1800, ninety = 5400;
    const std::uint64_t gb = 1ull << 30;
    struct Case {
        const char* name;
        std::vector<RunRecord> records;
        double learningLeft;
        ActionOutcome outcome;
    };
    const Case cases[] = {
        {"nothing recorded: another run is busy", {}, -1,
         ActionOutcome::fail("A cleanup is running; try again in a moment.")},
        {"live without results", {run(RunMode::live, {})}, -1, ActionOutcome::done("Nothing to clean right now")},
        {"live with a failure names the first failing target and its note",
         {run(RunMode::live, {res(W, "done"), res(W, "done"), res(Q, "failed: refused", "Mail", "has a draft open")})},
         -1, ActionOutcome::fail("2 done, 1 need you · Mail: has a draft open")},
        {"without a note the detail follows the first colon",
         {run(RunMode::live, {res(Q, "needs you: asked: twice", "Mail")})}, -1,
         ActionOutcome::fail("0 done, 1 need you · Mail: asked: twice")},
        {"without a colon the whole result is the detail",
         {run(RunMode::live, {res(Q, "failed", "Mail")})}, -1, ActionOutcome::fail("0 done, 1 need you · Mail: failed")},
        {"only skipped", {run(RunMode::live, std::vector<ActionResult>(3, res(T, "skipped: gone")))}, -1,
         ActionOutcome::done("Nothing was cleaned · 3 skipped")},
        {"done with memory freed",
         {run(RunMode::live, {withMemory(res(W, "done"), gb / 2), withMemory(res(W, "done"), gb / 2)})}, -1,
         ActionOutcome::done("Run done · closed 2 windows · freed " + Format::bytes(gb))},
        {"disk bytes add to memory",
         {run(RunMode::live, {withMemory(res(Q, "done"), 1024), diskResult("done", 2048, false)})}, -1,
         ActionOutcome::done("Run done · quit 1 app and cleaned 1 disk item · freed " + Format::bytes(3072))},
        {"a move to the Trash frees nothing yet",
         {run(RunMode::live, {withMemory(res(Q, "done"), 1024), diskResult("done", 2048, true)})}, -1,
         ActionOutcome::done("Run done · quit 1 app and cleaned 1 disk item · freed " + Format::bytes(1024))},
        {"a negative disk counts nothing",
         {run(RunMode::live, {withMemory(res(Q, "done"), 1024), diskResult("done", -4096, false)})}, -1,
         ActionOutcome::done("Run done · quit 1 app and cleaned 1 disk item · freed " + Format::bytes(1024))},
        {"done, nothing freed, no freed part", {run(RunMode::live, {res(T, "done"), res(T, "skipped: gone")})}, -1,
         ActionOutcome::done("Run done · closed 1 tab")},
        {"no done and no skipped falls back to the summary", {run(RunMode::live, {res(W, "would run")})}, -1,
         ActionOutcome::done("Run done · 0 done")},
        {"a stopped cleanup wins over a failure",
         {run(RunMode::live, {res(Q, "failed: refused", "Mail"), diskResult("skipped: stopped", 10, true)})}, -1,
         ActionOutcome::fail(Toast::stopped({diskResult("skipped: stopped", 10, true)})->text)},
        {"learning, under an hour left",
         {run(RunMode::learning, std::vector<ActionResult>(3, res(T, "would run")))}, halfHour,
         ActionOutcome::done("Learning · would close 3 tabs · Sweeply starts in under 1 h")},
        {"learning, ninety minutes round up", {run(RunMode::learning, {res(T, "would run")})}, ninety,
         ActionOutcome::done("Learning · would close 1 tab · Sweeply starts in 2 h")},
        {"learning, exactly an hour", {run(RunMode::learning, {})}, 3600,
         ActionOutcome::done("Learning · nothing to clean yet · Sweeply starts in 1 h")},
        {"learning, a second over", {run(RunMode::learning, {})}, 3601,
         ActionOutcome::done("Learning · nothing to clean yet · Sweeply starts in 2 h")},
        {"learning ended", {run(RunMode::learning, {})}, -50,
         ActionOutcome::done("Learning · nothing to clean yet · Sweeply starts in under 1 h")},
        {"learning with a done queue run",
         {run(RunMode::learning, {}), run(RunMode::live, {res(S, "done"), res(S, "skipped: gone")})}, halfHour,
         ActionOutcome::done(
             "Learning · nothing to clean yet · Sweeply starts in under 1 h · from your queue: stopped 1 process")},
        {"a queue run without done results adds nothing",
         {run(RunMode::learning, {}), run(RunMode::live, {res(S, "skipped: gone")})}, halfHour,
         ActionOutcome::done("Learning · nothing to clean yet · Sweeply starts in under 1 h")},
        {"held with a failing queue run",
         {run(RunMode::held, {res(W, "held"), res(W, "held")}),
          run(RunMode::live, {res(S, "done"), res(S, "failed: gone", "node")})},
         -1, ActionOutcome::fail("Held: 2 items wait for Confirm on Overview · from your queue: node: gone")},
        {"held without a queue run", {run(RunMode::held, {res(W, "held")})}, -1,
         ActionOutcome::fail("Held: 1 item waits for Confirm on Overview")},
        {"the queue run is the first live record after the main one",
         {run(RunMode::held, {res(W, "held")}), run(RunMode::learning, {res(Q, "done")}),
          run(RunMode::live, {res(T, "done")})},
         -1, ActionOutcome::fail("Held: 1 item waits for Confirm on Overview · from your queue: closed 1 tab")},
        {"cancelled alone", {run(RunMode::cancelled, {})}, -1, ActionOutcome::done("Cancelled by you")},
        {"paused leaves the queue part out", {run(RunMode::paused, {}), run(RunMode::live, {res(T, "done")})}, -1,
         ActionOutcome::done("Paused")},
        {"paused with a failing queue run fails",
         {run(RunMode::paused, {}), run(RunMode::live, {res(T, "failed: gone", "Docs")})}, -1,
         ActionOutcome::fail("Paused")},
        {"a live main run ignores a later live record",
         {run(RunMode::live, {res(T, "done")}), run(RunMode::live, {res(S, "done")})}, -1,
         ActionOutcome::done("Run done · closed 1 tab")},
    };
    for (const auto& c : cases) EXPECT_EQ(RunNowMessage::outcome(c.records, c.learningLeft), c.outcome) << c.name;
}
