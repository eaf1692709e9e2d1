#include <gtest/gtest.h>

#include "Shared/TempDir.hpp"

#include <fstream>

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
