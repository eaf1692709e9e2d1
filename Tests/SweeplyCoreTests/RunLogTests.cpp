#include <gtest/gtest.h>

#include "Shared/TempDir.hpp"

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "Base/Json.hpp"
#include "Model/RunLog.hpp"
#include "Model/Store.hpp"

using namespace sweeply;
namespace fs = std::filesystem;

namespace {

const Action quit{.rule = Rule::appUnused,
                  .kind = ActionKind::quitApp,
                  .pid = 12,
                  .target = "Notes",
                  .reason = "unused 4h 00m"};

RunRecord run(double at, RunMode mode = RunMode::live) {
    return RunRecord{.id = "6F9619FF-8B86-D011-B42D-00C04FC964FF",
                     .at = dateFromSeconds(at),
                     .mode = mode,
                     .actions = {ActionResult{.action = quit, .result = "done", .undo = "reopen it"}}};
}

} // namespace

TEST(ActionResultFlags, classifiedByResultTexts) {
    struct Case {
        const char* result;
        std::optional<std::string> note;
        bool done, needsAttention, notRun, cutShort, pauseRanOut;
    };
    const Case cases[] = {
        {"done", std::nullopt, true, false, false, false, false},
        {"done", "stopped by you after 3 items", true, false, false, true, false},
        {"done", "Stopped", true, false, false, false, false},
        {"Done", std::nullopt, false, false, false, false, false},
        {"failed: no close button", std::nullopt, false, true, false, false, false},
        {"failed", std::nullopt, false, true, false, false, false},
        {"needs you: page asked before closing", std::nullopt, false, true, false, false, false},
        {"needs you", std::nullopt, false, true, false, false, false},
        {"skipped: window gone", std::nullopt, false, false, false, false, false},
        {"skipped: stopped", std::nullopt, false, false, true, false, false},
        {"would run", std::nullopt, false, false, false, false, false},
        {"held", std::nullopt, false, false, false, false, false},
        {"failed: x", "stopped: the pause ran out", false, true, false, false, true},
        {"done", "stopped: the pause ran out", true, false, false, true, true},
        {"done", "pause ran out, then resumed", true, false, false, false, false},
    };
    for (const auto& c : cases) {
        const ActionResult r{.action = quit, .result = c.result, .note = c.note};
        SCOPED_TRACE(std::string(c.result) + " / " + c.note.value_or("-"));
        EXPECT_EQ(r.done(), c.done);
        EXPECT_EQ(r.needsAttention(), c.needsAttention);
        EXPECT_EQ(r.notRun(), c.notRun);
        EXPECT_EQ(r.cutShort(), c.cutShort);
        EXPECT_EQ(r.pauseRanOut(), c.pauseRanOut);
    }
}

TEST(RunLogLines, formsAndRoundTrips) {
    const RunRecord r = run(1740816900);
    const std::string text = encodeRecord(r);
    EXPECT_EQ(text.find(R"({"actions":[{"action":{)"), 0u) << text;
    EXPECT_NE(text.find(R"(,"result":"done","undo":"reopen it"}],"at":"2025-03-01T08:15:00Z",)"
                        R"("id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","mode":"live"})"),
              std::string::npos)
        << text;
    EXPECT_EQ(decodeJson<RunRecord>(text), r);

    const ActionResult bare{.action = quit, .result = "would run"};
    const Json j = jsonio::enc(bare);
    EXPECT_FALSE(j.contains("undo"));
    EXPECT_FALSE(j.contains("note"));
    EXPECT_EQ(decodeJson<ActionResult>(j.dump()), bare);

    const ClosedTab tab{.id = "00000000-0000-0000-0000-000000000001",
                        .at = dateFromSeconds(1740816900),
                        .browser = "com.apple.Safari",
                        .url = "https://a.b/",
                        .title = "A",
                        .profile = BrowserProfile{"Profile 1", "Work"},
                        .group = "00000000-0000-0000-0000-0000000000AB"};
    EXPECT_EQ(encodeRecord(tab), R"({"at":"2025-03-01T08:15:00Z","browser":"com.apple.Safari",)"
                                 R"("group":"00000000-0000-0000-0000-0000000000AB",)"
                                 R"("id":"00000000-0000-0000-0000-000000000001",)"
                                 R"("profile":{"directory":"Profile 1","name":"Work"},"title":"A",)"
                                 R"("url":"https:\/\/a.b\/"})");
    EXPECT_EQ(decodeJson<ClosedTab>(encodeRecord(tab)), tab);
}

TEST(RunLogLines, whatDoesNotDecode) {
    Json good = jsonio::enc(run(1740816900));
    EXPECT_TRUE(decodeJson<RunRecord>(good.dump()));
    struct Case {
        const char* key;
        Json value; // null removes the key
    };
    const Case runCases[] = {
        {"mode", "skipped"},
        {"mode", nullptr},
        {"at", "2025-03-01T08:15:00.5Z"},
        {"at", 1740816900},
        {"id", "not-a-uuid"},
        {"actions", nullptr},
        {"actions", Json::array({Json::object()})},
    };
    for (const auto& c : runCases) {
        Json j = good;
        if (c.value.is_null())
            j.erase(c.key);
        else
            j[c.key] = c.value;
        EXPECT_FALSE(decodeJson<RunRecord>(j.dump())) << j.dump();
    }

    const std::string bare =
        R"({"at":"2025-03-01T08:15:00Z","browser":"b","id":"00000000-0000-0000-0000-00000000000a","title":"t","url":"u")";
    const auto tab = decodeJson<ClosedTab>(bare + "}");
    ASSERT_TRUE(tab);
    EXPECT_EQ(tab->profile, std::nullopt);
    EXPECT_EQ(tab->group, std::nullopt);
    EXPECT_EQ(tab->id, "00000000-0000-0000-0000-00000000000A");
    EXPECT_TRUE(decodeJson<ClosedTab>(bare + R"(,"group":null})"));
    EXPECT_FALSE(decodeJson<ClosedTab>(bare + R"(,"group":"G1"})"));
    EXPECT_FALSE(decodeJson<ClosedTab>(bare + R"(,"group":7})"));
    EXPECT_FALSE(decodeJson<ClosedTab>(
        R"({"at":"2025-03-01T08:15:00Z","browser":"b","id":"x","title":"t","url":"u"})"));
}

TEST(RunLogStore, readByAgeAndPruneInclusiveAtTheBoundary) {
    TempDir t;
    const Store store{t.path};
    EXPECT_TRUE(store.runs(dateFromSeconds(0)).empty());
    store.prune(dateFromSeconds(0));
    EXPECT_FALSE(fs::exists(t.path / "runs.jsonl"));

    store.append(run(1000));
    { std::ofstream(t.path / "runs.jsonl", std::ios::app) << "garbage\n"; }
    store.append(run(2000, RunMode::learning));
    store.append(run(3000, RunMode::held));

    EXPECT_EQ(store.runs(dateFromSeconds(2000)),
              (std::vector{run(2000, RunMode::learning), run(3000, RunMode::held)}));
    EXPECT_EQ(store.runs(dateFromSeconds(0)).size(), 3u);
    EXPECT_TRUE(store.runs(dateFromSeconds(3001)).empty());

    store.prune(dateFromSeconds(2000));
    EXPECT_EQ(fileText(t.path / "runs.jsonl"), encodeRecord(run(2000, RunMode::learning)) + "\n" +
                                                   encodeRecord(run(3000, RunMode::held)) + "\n");
}

// Pruning judges a line by the time it ends with, unless the line is in another shape, and keeps lines
// as they stand; texts that merely look like a time inside a record never decide.
TEST(RunLogStore, pruneReadsEachLinesOwnTime) {
    TempDir t;
    const Store store{t.path};
    RunRecord tricky = run(3000);
    tricky.actions[0].action.target = R"(notes "at":"1970-01-01T00:00:00Z","id":")";
    const std::string reordered =
        R"({"mode":"live","id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","at":"1970-01-01T00:41:40Z","actions":[]})";
    const std::string early =
        R"({"mode":"live","id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","at":"1970-01-01T00:01:40Z","actions":[]})";
    {
        std::ofstream out(t.path / "runs.jsonl", std::ios::binary);
        out << encodeRecord(run(1000)) << "\n"
            << early << "\n"
            << reordered << "\n"
            << "{\"actions\":[],\"at\":\"garbage\"}\n"
            << encodeRecord(tricky) << "\n";
    }
    store.prune(dateFromSeconds(2000));
    auto kept = decodeJson<RunRecord>(reordered);
    ASSERT_TRUE(kept);
    EXPECT_EQ(fileText(t.path / "runs.jsonl"), encodeRecord(*kept) + "\n" + encodeRecord(tricky) + "\n");
    EXPECT_EQ(store.runs(dateFromSeconds(0)), (std::vector{*kept, tricky}));
}

// The newest records are read from the end of the log: what is older than the asked time by more than a
// day is never reached, while a record written after the clock was set back a little still counts.
TEST(RunLogStore, recentRunsFromTheEndOfALongLog) {
    TempDir t;
    const Store store{t.path};
    constexpr double day = 86400;
    {
        std::ofstream out(t.path / "runs.jsonl", std::ios::binary);
        for (int i = 0; i < 40; ++i) out << encodeRecord(run(i * day)) << "\n";
        out << "not a record\n";
        out << encodeRecord(run(39.5 * day)) << "\n" // the clock went back half a day
            << encodeRecord(run(38.9 * day, RunMode::held)) << "\n";
    }
    const auto since = dateFromSeconds(39 * day);
    EXPECT_EQ(store.runs(since), (std::vector{run(39 * day), run(39.5 * day)}));
    EXPECT_EQ(store.runs(dateFromSeconds(0)).size(), 42u);
    EXPECT_TRUE(store.runs(dateFromSeconds(41 * day)).empty());

    // A log without a line end, and one of a single line.
    { std::ofstream(t.path / "runs.jsonl", std::ios::binary) << encodeRecord(run(5 * day)); }
    EXPECT_EQ(store.runs(dateFromSeconds(5 * day)), (std::vector{run(5 * day)}));
    EXPECT_TRUE(store.runs(dateFromSeconds(7 * day)).empty());
}

// However many recent runs a log holds, a start reads and keeps a bounded part of it: the newest
// maxRecentRuns lines, and only lines that start within the last maxRecentBytes. The log itself keeps
// every line, and a prune with nothing old to drop leaves it as it is.
TEST(RunLogStore, recentRunsAreBoundedByCountAndBytes) {
    TempDir t;
    const Store store{t.path};
    const auto path = t.path / "runs.jsonl";
    RunRecord wide = run(0);
    wide.actions[0].action.target = std::string(Store::maxRecentBytes / 6, 'w'); // a few lines fill the bytes
    struct Case {
        const char* name;
        std::size_t lines;
        const RunRecord* shape;
        std::size_t read; // how many of the newest lines are read
    };
    const RunRecord narrow = run(0);
    const std::size_t wideFit = 5; // 5 lines of just over a sixth each start within the last bound
    const Case cases[] = {
        {"below the count", Store::maxRecentRuns - 1, &narrow, Store::maxRecentRuns - 1},
        {"at the count", Store::maxRecentRuns, &narrow, Store::maxRecentRuns},
        {"past the count", Store::maxRecentRuns + 300, &narrow, Store::maxRecentRuns},
        {"past the bytes", 9, &wide, wideFit},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<RunRecord> all;
        {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            for (std::size_t i = 0; i < c.lines; ++i) {
                RunRecord r = *c.shape;
                r.at = dateFromSeconds(1000 + static_cast<double>(i));
                out << encodeRecord(r) << "\n";
                all.push_back(std::move(r));
            }
        }
        const std::string before = fileText(path);
        const auto read = store.runs(dateFromSeconds(0));
        ASSERT_EQ(read.size(), c.read);
        EXPECT_TRUE(std::equal(read.begin(), read.end(), all.end() - static_cast<std::ptrdiff_t>(c.read)));
        store.prune(dateFromSeconds(0));
        EXPECT_EQ(fileText(path), before);
    }
}

// A prune that drops lines writes the kept ones as it reads them; the result is what it always was.
TEST(RunLogStore, pruneOfALongLogKeepsEveryNewerLine) {
    TempDir t;
    const Store store{t.path};
    std::string newer;
    {
        std::ofstream out(t.path / "runs.jsonl", std::ios::binary);
        for (int i = 0; i < 3000; ++i) {
            const std::string line = encodeRecord(run(i)) + "\n";
            out << line;
            if (i >= 1000) newer += line;
            if (i % 700 == 0) out << "not a record\n";
        }
    }
    store.prune(dateFromSeconds(1000));
    EXPECT_EQ(fileText(t.path / "runs.jsonl"), newer);
}

// Lines are read straight into records where they have the store's own form; every line, of that form
// or not, must read exactly as the general JSON decoder reads it, and one it refuses must not appear.
TEST(RunLogStore, everyLineReadsAsTheGeneralDecoderReadsIt) {
    const std::string tail =
        R"(],"at":"2025-03-01T08:15:00Z","id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","mode":"live"})";
    const auto line = [&](const std::string& action, const std::string& rest = R"("result":"done")") {
        return R"({"actions":[{"action":{)" + action + "}," + rest + "}" + tail;
    };
    const std::string base = R"("kind":"quitApp","memory":5,"pid":12,"reason":"r","rule":"appUnused")";
    const std::string tab =
        R"("kind":"closeTab","memory":0,"pid":400,"reason":"r","rule":"tab","target":"t","tab":{)";
    const std::string tabFields =
        R"("active":true,"browser":"b","index":3,"title":"T","url":"https:\/\/a.b\/","windowID":7)";
    const std::vector<std::string> lines = {
        line(base + R"(,"target":"Notes")"),
        line(base + R"(,"target":"a\"b\\c\/d\b\f\n\r\te")"),
        line(base + R"(,"target":"caf\u00e9")"),
        line(base + ",\"target\":\"caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80\""),
        line(base + ",\"target\":\"bad \xC3\""),
        line(base + ",\"target\":\"overlong \xE0\x80\xAF\""),
        line(base + ",\"target\":\"surrogate \xED\xA0\x80\""),
        line(base + ",\"target\":\"tab\there\""),
        line(base + R"(,"target":null)"),
        line(base + R"(,"target":7)"),
        line(base + R"(,"target":"x","path":null,"tty":null,"started":null,"windowID":null,"tab":null)"),
        line(base + R"(,"target":"x","path":"\/usr\/bin\/x","tty":"pts\/3","started":"2025-03-01T07:00:00Z",)"
                    R"("windowID":4294967295,"closeShown":true,"quitNow":false)"),
        line(base + R"(,"target":"x","windowID":4294967296)"),
        line(base + R"(,"target":"x","windowID":-1)"),
        line(base + R"(,"target":"x","started":"yesterday")"),
        line(base + R"(,"target":"x","closeShown":"yes")"),
        line(base + R"(,"target":"x","minIdle":3600.0)"),
        line(base + R"(,"target":"x","closesWindows":[3,4])"),
        line(base + R"(,"target":"x","somethingNew":{"a":[1,2]})"),
        line(base + R"(,"target":"x","target":"y")"),
        line(R"("kind":"quitApp","memory":5,"pid":-12,"reason":"r","rule":"appUnused","target":"x")"),
        line(R"("kind":"quitApp","memory":5,"pid":2147483648,"reason":"r","rule":"appUnused","target":"x")"),
        line(R"("kind":"quitApp","memory":5.0,"pid":12,"reason":"r","rule":"appUnused","target":"x")"),
        line(R"("kind":"quitApp","memory":1e3,"pid":12,"reason":"r","rule":"appUnused","target":"x")"),
        line(R"("kind":"quitApp","memory":05,"pid":12,"reason":"r","rule":"appUnused","target":"x")"),
        line(
            R"("kind":"quitApp","memory":18446744073709551615,"pid":-0,"reason":"r","rule":"appUnused","target":"x")"),
        line(
            R"("kind":"quitApp","memory":18446744073709551616,"pid":12,"reason":"r","rule":"appUnused","target":"x")"),
        line(R"("kind":"quitApp","pid":12,"reason":"r","rule":"appUnused","target":"x")"),
        line(R"("kind":"leave","memory":5,"pid":12,"reason":"r","rule":"appUnused","target":"x")"),
        line(R"("kind": "quitApp","memory":5,"pid":12,"reason":"r","rule":"appUnused","target":"x")"),
        line(tab + tabFields + "}"),
        line(tab + tabFields + R"(,"front":null,"tabID":null,"profile":null})"),
        line(tab + tabFields +
             R"(,"front":true,"tabID":"42","profile":{"directory":"Profile 1","name":"Work"}})"),
        line(tab + tabFields + R"(,"profile":{"directory":"Profile 1"}})"),
        line(tab + R"("active":true,"browser":"b","index":3,"title":"T","url":"u"})"),
        line(tab + tabFields + R"(,"windowID":8})"),
        line(base + R"(,"target":"x")", R"("result":"done","undo":"reopen","note":null)"),
        line(base + R"(,"target":"x")", R"("result":"done","undo":null,"note":"stopped"})"),
        line(base + R"(,"target":"x")", R"("note":"n")"),
        line(base + R"(,"target":"x")", R"("result":"done","extra":1)"),
        R"({"actions":[],"at":"2025-03-01T08:15:00Z","id":"6f9619ff-8b86-d011-b42d-00c04fc964ff","mode":"held"})",
        R"({"actions":[],"at":"2025-03-01T08:15:00Z","id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","mode":"live"} )",
        R"({"actions":[],"at":"2025-03-01T08:15:00Z","id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","mode":"live"}x)",
        R"({"actions":[],"at":"2025-03-01T08:15:00Z","id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","mode":"live","mode":"held"})",
        R"({"actions":[],"at":"2025-03-01T08:15:00Z","id":"6F9619FF-8B86-D011-B42D-00C04FC964FF"})",
        R"({"actions":[,],"at":"2025-03-01T08:15:00Z","id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","mode":"live"})",
        R"({"actions":[{"action":{"kind":"quitApp","memory":5,"pid":12,"reason":"r","rule":"appUnused","target":"x"},"result":"done"},)"
        R"({"action":{"kind":"quitApp","memory":6,"pid":13,"reason":"r","rule":"appUnused","target":"y"},"result":"held"}],)"
        R"("at":"2025-03-01T08:15:00Z","id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","mode":"live"})",
    };
    TempDir t;
    const Store store{t.path};
    std::vector<RunRecord> expected;
    {
        std::ofstream out(t.path / "runs.jsonl", std::ios::binary);
        for (const auto& l : lines) {
            out << l << "\n";
            if (auto r = decodeJson<RunRecord>(l)) expected.push_back(std::move(*r));
        }
    }
    EXPECT_GE(expected.size(), 20u); // the table holds both kinds of line
    EXPECT_LE(expected.size(), lines.size() - 15);
    const auto read = store.runs(dateFromSeconds(0));
    ASSERT_EQ(read.size(), expected.size());
    for (std::size_t i = 0; i < read.size(); ++i)
        EXPECT_EQ(read[i], expected[i]) << encodeRecord(expected[i]);

    // Pruning drops only what is no record, and what stays reads the same.
    store.prune(dateFromSeconds(0));
    EXPECT_EQ(store.runs(dateFromSeconds(0)), read);
}

namespace {

ClosedTab closedTab(double at, std::string url = "https://example.com/page") {
    return ClosedTab{.id = "6F9619FF-8B86-D011-B42D-00C04FC964FF",
                     .at = dateFromSeconds(at),
                     .browser = "chromium",
                     .url = std::move(url),
                     .title = "A page"};
}

} // namespace

// A closed-tab log far past what a month of use writes loads as the run log does: the newest
// maxRecentClosedTabs lines, only lines that start within the last maxRecentClosedTabBytes (a line cut by
// that bound is not read), ending with the newest line. The log keeps every line, and a prune with
// nothing old to drop leaves it as it is.
TEST(ClosedTabLogStore, recentTabsAreBoundedByCountAndBytes) {
    TempDir t;
    const Store store{t.path};
    const auto path = t.path / "closed-tabs.jsonl";
    const ClosedTab narrow = closedTab(0);
    // Just over a sixth of the bytes each: the bound falls inside the sixth line from the end.
    const ClosedTab wide = closedTab(0, "https://example.com/" + std::string(Store::maxRecentClosedTabBytes / 6, 'w'));
    struct Case {
        const char* name;
        std::size_t lines;
        const ClosedTab* shape;
        std::size_t read; // how many of the newest lines are read
    };
    const Case cases[] = {
        {"below the count", Store::maxRecentClosedTabs - 1, &narrow, Store::maxRecentClosedTabs - 1},
        {"at the count", Store::maxRecentClosedTabs, &narrow, Store::maxRecentClosedTabs},
        {"past the count", Store::maxRecentClosedTabs + 3000, &narrow, Store::maxRecentClosedTabs},
        {"past the bytes", 9, &wide, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ClosedTab> all;
        {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            for (std::size_t i = 0; i < c.lines; ++i) {
                ClosedTab tab = *c.shape;
                tab.at = dateFromSeconds(1000 + static_cast<double>(i));
                out << encodeRecord(tab) << "\n";
                all.push_back(std::move(tab));
            }
        }
        const std::string before = fileText(path);
        const auto read = store.closedTabs();
        ASSERT_EQ(read.size(), c.read);
        EXPECT_TRUE(std::equal(read.begin(), read.end(), all.end() - static_cast<std::ptrdiff_t>(c.read)));
        store.pruneClosedTabs(dateFromSeconds(0));
        EXPECT_EQ(fileText(path), before);
    }
}

// A prune judges a line of the store's own form by the time at its start, and keeps it as it stands; any
// other line is decoded, kept re-encoded when it is a record new enough, and dropped otherwise.
TEST(ClosedTabLogStore, pruneJudgesEachLineAsTheDecoderWould) {
    const std::string fresh = encodeRecord(closedTab(2000));
    const std::string cut = fresh.substr(0, fresh.size() - 2) + "\\\"}"; // ends inside its address
    struct Case {
        const char* name;
        std::string line;
        std::optional<std::string> kept; // the line's form after the prune
    };
    const Case cases[] = {
        {"the store's form, new enough", fresh, fresh},
        {"at the cut-off itself", encodeRecord(closedTab(1000)), encodeRecord(closedTab(1000))},
        {"the store's form, older", encodeRecord(closedTab(999)), std::nullopt},
        {"keys in another order",
         R"({"url":"https://example.com/page","title":"A page","id":"6F9619FF-8B86-D011-B42D-00C04FC964FF",)"
         R"("browser":"chromium","at":"1970-01-01T00:33:20Z"})",
         fresh},
        {"an older record in another order",
         R"({"browser":"chromium","at":"1970-01-01T00:16:39Z","id":"6F9619FF-8B86-D011-B42D-00C04FC964FF",)"
         R"("title":"A page","url":"https://example.com/page"})",
         std::nullopt},
        {"cut inside its address", cut, std::nullopt},
        {"a date that is no date", R"({"at":"soon","browser":"chromium","url":"x"})", std::nullopt},
        {"not a record", "not a record", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir t;
        const Store store{t.path};
        // An old line before it, so that the file is always rewritten, and a newer one after it.
        const std::string after = encodeRecord(closedTab(3000, "https://example.com/after"));
        {
            std::ofstream(t.path / "closed-tabs.jsonl", std::ios::binary)
                << encodeRecord(closedTab(10)) << "\n" << c.line << "\n" << after << "\n";
        }
        store.pruneClosedTabs(dateFromSeconds(1000));
        EXPECT_EQ(fileText(t.path / "closed-tabs.jsonl"), (c.kept ? *c.kept + "\n" : std::string()) + after + "\n");
    }
}
