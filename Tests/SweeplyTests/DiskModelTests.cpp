#include <gtest/gtest.h>

#include "Kit/Toast.hpp"
#include "Panes/Disk/DiskModel.hpp"

#include <chrono>
#include <unordered_set>

#include "Disk/DiskScan.hpp"

using namespace sweeply;
using namespace sweeply::DiskModel;

namespace {

constexpr std::int64_t GB = 1'000'000'000;

Action ruleJob(DiskRule rule, std::int64_t bytes) {
    Action a{.rule = Rule::disk, .kind = ActionKind::cleanDisk, .target = std::string(toRaw(rule))};
    a.disk = DiskJob{.rule = rule, .bytes = bytes};
    return a;
}

Action pickedFiles(std::int64_t bytes) {
    Action a{.rule = Rule::disk, .kind = ActionKind::cleanDisk, .target = "2 files you picked"};
    a.disk = DiskJob{.rule = std::nullopt, .bytes = bytes, .trash = true};
    return a;
}

DiskScan scanOf(std::map<DiskRule, std::int64_t> bytes, std::size_t suggestions = 0) {
    DiskScan s;
    for (const auto& [rule, n] : bytes) s.rules[rule] = DiskRuleScan::make({}, {}, n);
    for (std::size_t i = 0; i < suggestions; ++i) s.suggestions.push_back({"/h/f" + std::to_string(i), GB});
    return s;
}

DiskRun runOf(std::set<std::string> rows) {
    DiskRun r;
    r.rows = std::move(rows);
    return r;
}

std::vector<std::string> titles(const std::optional<BulkBarState>& s) {
    std::vector<std::string> out;
    if (s)
        for (const auto& a : s->actions) out.push_back(a.title);
    return out;
}

const Date now = dateFromSeconds(1'741'078'800);

} // namespace

TEST(DiskHeader, summaryBarAndCountsFollowSampleScanAndSchedule) {
    const auto scan = scanOf({{DiskRule::caches, 3 * GB}, {DiskRule::logs, GB}, {DiskRule::trash, 0}}, 2);
    const std::vector<Action> plan{ruleJob(DiskRule::caches, 2 * GB), ruleJob(DiskRule::logs, GB)};
    struct Case {
        const char* name;
        Inputs in;
        std::optional<std::string> summary;
        bool measuring;
        std::optional<std::string> rules, files;
    };
    const Case cases[] = {
        {"no sample, no scan", {}, std::nullopt, true, std::nullopt, std::nullopt},
        {"a total of 0 shows no figures",
         {.diskFree = 0, .diskTotal = 0, .scan = &scan},
         std::nullopt,
         false,
         "4 GB",
         "2"},
        {"sample without scan",
         {.diskFree = 40 * GB, .diskTotal = 100 * GB},
         "40 GB free of 100 GB",
         true,
         std::nullopt,
         std::nullopt},
        {"planned bytes at the next run",
         {.diskFree = 40 * GB, .diskTotal = 100 * GB, .scan = &scan, .planScan = &scan, .plan = plan},
         "40 GB free of 100 GB · 4 GB cleanable · 3 GB goes at the next run",
         false,
         "4 GB",
         "2"},
        {"skipped actions are not planned",
         {.diskFree = 40 * GB,
          .diskTotal = 100 * GB,
          .scan = &scan,
          .planScan = &scan,
          .plan = plan,
          .skipped = {plan[0].id()}},
         "40 GB free of 100 GB · 4 GB cleanable · 1 GB goes at the next run",
         false,
         "4 GB",
         "2"},
        {"nothing planned",
         {.diskFree = 40 * GB, .diskTotal = 100 * GB, .scan = &scan, .planScan = &scan},
         "40 GB free of 100 GB · 4 GB cleanable · 0 bytes go at the next run",
         false,
         "4 GB",
         "2"},
        {"learning",
         {.diskFree = 40 * GB,
          .diskTotal = 100 * GB,
          .scan = &scan,
          .planScan = &scan,
          .nextRunLearning = true},
         "40 GB free of 100 GB · 4 GB cleanable · 0 bytes would go at the next run",
         false,
         "4 GB",
         "2"},
        // After a start the last session's scan is shown while nothing is planned from it: the next run's
        // figure is not known yet, and is not 0.
        {"the last session's scan alone",
         {.diskFree = 40 * GB, .diskTotal = 100 * GB, .scan = &scan},
         "40 GB free of 100 GB · 4 GB cleanable · measuring what goes at the next run\u2026",
         false,
         "4 GB",
         "2"},
        {"the last session's scan alone, learning",
         {.diskFree = 40 * GB, .diskTotal = 100 * GB, .scan = &scan, .nextRunLearning = true},
         "40 GB free of 100 GB · 4 GB cleanable · measuring what would go at the next run\u2026",
         false,
         "4 GB",
         "2"},
        {"paused",
         {.diskFree = 40 * GB,
          .diskTotal = 100 * GB,
          .scan = &scan,
          .planScan = &scan,
          .plan = plan,
          .nextRunPaused = true},
         "40 GB free of 100 GB · 4 GB cleanable",
         false,
         "4 GB",
         "2"},
        {"cancelled",
         {.diskFree = 40 * GB, .diskTotal = 100 * GB, .scan = &scan, .nextRunCancelled = true},
         "40 GB free of 100 GB · 4 GB cleanable",
         false,
         "4 GB",
         "2"},
        {"a rule switched off counts for nothing",
         {.diskFree = 40 * GB,
          .diskTotal = 100 * GB,
          .scan = &scan,
          .diskOff = {"caches"},
          .nextRunPaused = true},
         "40 GB free of 100 GB · 1 GB cleanable",
         false,
         "1 GB",
         "2"},
        {"free above total is clamped",
         {.diskFree = 120 * GB, .diskTotal = 100 * GB},
         "100 GB free of 100 GB",
         true,
         std::nullopt,
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto h = header(c.in);
        EXPECT_EQ(h.summary, c.summary);
        EXPECT_EQ(h.usage.has_value(), c.summary.has_value());
        EXPECT_EQ(h.measuring, c.measuring);
        EXPECT_EQ(h.rulesCount, c.rules);
        EXPECT_EQ(h.filesCount, c.files);
    }
}

TEST(DiskUsageBar, partsStayInsideTheBarWhateverTheFigures) {
    struct Case {
        const char* name;
        std::int64_t free, total, cleanable;
        bool hasScan;
        double width;
        BarWidths out;
        std::string label;
    };
    const Case cases[] = {
        {"used and cleanable", 60 * GB, 100 * GB, 10 * GB, true, 200, {60, 20},
         "Used 40 GB, cleanable 10 GB, free 60 GB"},
        {"no scan: no amber part", 60 * GB, 100 * GB, 10 * GB, false, 200, {80, 0}, "Used 40 GB, free 60 GB"},
        {"cleanable beyond used is cut to used", 90 * GB, 100 * GB, 30 * GB, true, 100, {0, 10},
         "Used 10 GB, cleanable 10 GB, free 90 GB"},
        {"free above total", 150 * GB, 100 * GB, 5 * GB, true, 100, {0, 0},
         "Used 0 bytes, cleanable 0 bytes, free 100 GB"},
        {"negative free", -5, 100 * GB, 0, true, 100, {100, 0}, "Used 100 GB, cleanable 0 bytes, free 0 bytes"},
        {"negative cleanable", 50 * GB, 100 * GB, -GB, true, 100, {50, 0},
         "Used 50 GB, cleanable 0 bytes, free 50 GB"},
        {"no width", 50 * GB, 100 * GB, GB, true, 0, {0, 0}, "Used 50 GB, cleanable 1 GB, free 50 GB"},
        {"width not a number", 50 * GB, 100 * GB, GB, true, std::nan(""), {0, 0},
         "Used 50 GB, cleanable 1 GB, free 50 GB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto u = usage(c.free, c.total, c.cleanable, c.hasScan);
        EXPECT_GE(u.used, 0);
        EXPECT_LE(u.used, u.total);
        const auto w = barWidths(u, c.width);
        EXPECT_DOUBLE_EQ(w.used, c.out.used);
        EXPECT_DOUBLE_EQ(w.cleanable, c.out.cleanable);
        EXPECT_EQ(barLabel(u), c.label);
    }
    // Figures near the 64-bit limit neither overflow nor leave the bar.
    const auto huge = usage(std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(),
                            std::numeric_limits<std::int64_t>::max(), true);
    const auto w = barWidths(huge, 300);
    EXPECT_LE(w.used + w.cleanable, 300);
    EXPECT_GE(w.used, 0);
}

TEST(DiskUsageBar, legendNamesCleanableOnlyWithAScan) {
    EXPECT_EQ(legend(usage(60 * GB, 100 * GB, 10 * GB, true)),
              (std::vector<LegendEntry>{{"Used 40 GB", Palette::iconSecondary},
                                        {"Cleanable 10 GB", Palette::amber},
                                        {"Free 60 GB", Palette::track}}));
    EXPECT_EQ(legend(usage(60 * GB, 100 * GB, 10 * GB, false)),
              (std::vector<LegendEntry>{{"Used 40 GB", Palette::iconSecondary}, {"Free 60 GB", Palette::track}}));
}

TEST(DiskRuleCells, sizeDetailNextAndLastCleaned) {
    const auto found = DiskRuleScan::make({}, {}, 1'500'000);
    const auto nothing = DiskRuleScan::make({}, {}, 0);
    const auto blocked = DiskRuleScan::make({}, {}, 0, std::string("needs Trash access"));
    EXPECT_EQ(sizeNow(nullptr), "…");
    EXPECT_EQ(sizeNow(&nothing), "—");
    EXPECT_EQ(sizeNow(&found), "1.5 MB");
    EXPECT_EQ(ruleDetail(DiskRule::caches, &found), "~/.cache, except apps in use");
    EXPECT_EQ(ruleDetail(DiskRule::caches, &blocked), "~/.cache, except apps in use · needs Trash access");
    // Base directories set elsewhere are the folders named.
    struct Folder {
        DiskRule rule;
        RuleFolders folders;
        const char* out;
    };
    const Folder folders[] = {
        {DiskRule::caches, {"/home/u", "/home/u/.cache", "/home/u/.local/state"}, "~/.cache, except apps in use"},
        {DiskRule::caches, {"/home/u", "/data/cache", ""}, "/data/cache, except apps in use"},
        {DiskRule::caches, {"/home/u", "/home/u/tmp/c", ""}, "~/tmp/c, except apps in use"},
        {DiskRule::logs, {"/home/u", "", "/var/tmp/u-state"},
         "/var/tmp/u-state and desktop session logs, older than 7 days"},
        {DiskRule::trash, {"/home/u", "/data/cache", "/data/state"}, "in the Trash longer than 30 days"},
    };
    for (const auto& f : folders) EXPECT_EQ(ruleDetail(f.rule, &found, f.folders), f.out);

    struct Case {
        DiskRule rule;
        NextState state;
        const char* out;
    };
    const Case cases[] = {
        {DiskRule::caches, {}, "14:00"},
        {DiskRule::caches, {.paused = true}, "Paused"},
        {DiskRule::builds, {.paused = true}, "Paused"},                      // also weekly rules
        {DiskRule::builds, {}, "Sun 03:00"},                                 // weekly run not due
        {DiskRule::builds, {.weeklyDue = true}, "14:00"},
        {DiskRule::caches, {.cancelled = true}, "Cancelled"},
        {DiskRule::simulators, {.cancelled = true}, "Sun 03:00"},
        {DiskRule::libraries, {.weeklyDue = true, .cancelled = true}, "Cancelled"},
    };
    for (const auto& c : cases) EXPECT_EQ(nextText(c.rule, c.state, "14:00"), c.out) << toRaw(c.rule);
    EXPECT_EQ(nextHelp(DiskRule::simulators), "Weekly rule: runs Sundays at 03:00");
    // The weekly time is written in the clock the next run's time uses.
    EXPECT_EQ(nextText(DiskRule::builds, {}, "4:30 PM", "3:00 AM"), "Sun 3:00 AM");
    EXPECT_EQ(nextHelp(DiskRule::builds, "3:00 AM"), "Weekly rule: runs Sundays at 3:00 AM");
    EXPECT_EQ(nextHelp(DiskRule::logs), "");

    EXPECT_EQ(lastCleaned(std::nullopt, now), "Never");
    EXPECT_EQ(lastCleaned(addSeconds(now, -3 * 3600), now), "3 hours ago");
    EXPECT_EQ(lastCleaned(addSeconds(now, -86400), now), "yesterday");
    EXPECT_EQ(lastCleaned(addSeconds(now, -9 * 86400), now), "last week");
}

TEST(DiskPlannedRules, planOrderWithoutSkippedOrPickedFiles) {
    const std::vector<Action> plan{ruleJob(DiskRule::logs, 1), pickedFiles(5), ruleJob(DiskRule::caches, 2),
                                   ruleJob(DiskRule::trash, 3)};
    const auto planned = plannedRules(plan, {plan[3].id()});
    ASSERT_EQ(planned.size(), 2u);
    EXPECT_EQ(planned[0].first, DiskRule::logs);
    EXPECT_EQ(planned[1].first, DiskRule::caches);
    EXPECT_EQ(planned[1].second, plan[2]);
    EXPECT_EQ(plannedBytes(plannedActions(plan, {})), 11); // the picked files count as planned bytes
}

TEST(DiskRulesBar, actionsFollowThePickedRulesStates) {
    const std::vector<std::pair<DiskRule, Action>> planned{{DiskRule::caches, ruleJob(DiskRule::caches, 1)},
                                                           {DiskRule::logs, ruleJob(DiskRule::logs, 1)}};
    const std::vector<std::string> off{"trash"};
    struct Case {
        const char* name;
        std::unordered_set<DiskRule> picks;
        std::vector<std::string> titles;
    };
    const Case cases[] = {
        {"nothing picked", {}, {}},
        {"one planned, one off", {DiskRule::caches, DiskRule::trash},
         {"Clean now", "Turn on", "Turn off", "Skip 1 at next run"}},
        {"all on, one planned", {DiskRule::caches, DiskRule::docker}, {"Clean now", "Turn off", "Skip 1 at next run"}},
        {"all on, none planned", {DiskRule::docker}, {"Clean now", "Turn off"}},
        {"only off", {DiskRule::trash}, {"Clean now", "Turn on"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto bar = rulesBar(c.picks, off, planned, false, {});
        EXPECT_EQ(titles(bar), c.titles);
        if (bar) {
            EXPECT_EQ(bar->count, std::int64_t(c.picks.size()));
        }
    }

    std::vector<std::string> heard;
    std::vector<Action> skipped;
    const RulesBarHooks hooks{.confirmClean = [&] { heard.push_back("confirm"); },
                              .turn = [&](bool on) { heard.push_back(on ? "on" : "off"); },
                              .skip = [&](const std::vector<Action>& s) { skipped = s; },
                              .clear = [&] { heard.push_back("clear"); }};
    const auto bar = rulesBar({DiskRule::logs, DiskRule::caches, DiskRule::trash}, off, planned, true, hooks);
    ASSERT_EQ(bar->actions.size(), 4u);
    EXPECT_TRUE(bar->busy);
    EXPECT_TRUE(bar->actions[0].primary);
    EXPECT_EQ(bar->actions[3].title, "Skip 2 at next run");
    EXPECT_EQ(bar->actions[3].help, "Only the next run leaves these alone; later runs judge them again");
    for (const auto& a : bar->actions) a.run();
    bar->clear();
    EXPECT_EQ(heard, (std::vector<std::string>{"confirm", "on", "off", "clear"}));
    ASSERT_EQ(skipped.size(), 2u);
    EXPECT_EQ(skipped[0], planned[0].second); // plan order
    EXPECT_EQ(cleanTitle(1), "Clean 1 rule now?");
    EXPECT_EQ(cleanTitle(3), "Clean 3 rules now?");
}

// The question counts the rules that have something to clean and says plainly what is deleted for good.
TEST(DiskCleanConfirmation, countsWhatWillBeCleanedAndNamesWhatIsDeleted) {
    const Date now = dateFromSeconds(1'741'078'800);
    DiskScan scan{.at = now};
    scan.rules[DiskRule::caches] = DiskRuleScan::make({}, {}, 3'000'000'000);
    scan.rules[DiskRule::trash] = DiskRuleScan::make({DiskItem{.path = "/h/.local/share/Trash/files/a", .bytes = 5}}, {}, 5);
    scan.rules[DiskRule::packageCaches] = DiskRuleScan::make({}, {{"/usr/bin/pip", "cache", "purge"}}, 0);
    scan.rules[DiskRule::downloads] = DiskRuleScan::make({DiskItem{.path = "/h/Downloads/a", .bytes = 9}}, {}, 9);
    scan.rules[DiskRule::logs] = DiskRuleScan::make({}, {}, 0); // found nothing
    DiskScan stale = scan;
    stale.at = now - std::chrono::hours(48);
    struct Case {
        const char* name;
        std::unordered_set<DiskRule> picks;
        const DiskScan* scan;
        CleanConfirmation out;
    };
    const Case cases[] = {
        {"rules that found nothing are not counted",
         {DiskRule::trash, DiskRule::packageCaches, DiskRule::logs, DiskRule::docker}, &scan,
         {"Clean 2 rules now?", "Deleted for good, not moved to the Trash: Package caches, Old Trash."}},
        {"Downloads alone go to the Trash", {DiskRule::downloads}, &scan,
         {"Clean 1 rule now?", "Old Downloads go to the Trash, so you get 30 days to pull something back."}},
        {"both kinds", {DiskRule::downloads, DiskRule::caches}, &scan,
         {"Clean 2 rules now?", "Deleted for good, not moved to the Trash: App caches. Old Downloads go to the "
                                "Trash, so you get 30 days to pull something back."}},
        {"a stale scan counts every pick: the cleanup measures first", {DiskRule::logs, DiskRule::docker}, &stale,
         {"Clean 2 rules now?", "Deleted for good, not moved to the Trash: Logs and crash reports, Docker dangling images."}},
        {"no scan at all", {DiskRule::caches}, nullptr,
         {"Clean 1 rule now?", "Deleted for good, not moved to the Trash: App caches."}},
    };
    for (const auto& c : cases) EXPECT_EQ(cleanConfirmation(c.picks, c.scan, now), c.out) << c.name;
    EXPECT_EQ(trashMessage(1), "You can put it back from the Trash for 30 days; then Old Trash empties it.");
    EXPECT_EQ(trashMessage(2), "You can put them back from the Trash for 30 days; then Old Trash empties them.");
}

TEST(DiskLastingToasts, promiseOnlyWhatWasSaved) {
    const auto saved = lasting("Ignoring 2 files", " from now on", true);
    EXPECT_EQ(saved.text, "Ignoring 2 files from now on");
    EXPECT_FALSE(saved.failed);
    const auto held = lasting("Ignoring 1 file", " from now on", false);
    EXPECT_EQ(held.text, "Ignoring 1 file until Sweeply quits: the settings could not be saved");
    EXPECT_TRUE(held.failed);
    EXPECT_EQ(lasting("Turned off 3 rules", "", false).text,
              "Turned off 3 rules until Sweeply quits: the settings could not be saved");
    EXPECT_FALSE(held.working);
}

TEST(DiskFileTexts, shownPathReasonAndLastOpened) {
    struct Case {
        const char* path;
        const char* shown;
    };
    const Case paths[] = {
        {"/home/ann/Movies/a.mov", "~/Movies/a.mov"},
        {"/home/ann", "/home/ann"},                           // the home folder itself
        {"/home/anna/b.iso", "/home/anna/b.iso"},             // a name that merely begins with it
        {"/home/ann/", "~/"},
        {"/srv/c.img", "/srv/c.img"},
        {"/home/ann/two\nlines.txt", "~/two\\nlines.txt"}, // one row, still naming the file
        {"/home/ann/caf\xe9.iso", "~/caf\\xE9.iso"},
    };
    for (const auto& c : paths) EXPECT_EQ(shownPath(c.path, "/home/ann"), c.shown) << c.path;
    EXPECT_EQ(shownPath("/x/y", ""), "/x/y");

    EXPECT_EQ(reason(GB), "Over 1 GB");
    EXPECT_EQ(reason(GB - 1), "Over 500 MB, not used for 180 days");
    EXPECT_EQ(lastOpened(std::nullopt, now), "—");
    EXPECT_EQ(lastOpened(addSeconds(now, -200 * 86400), now), "Opened 6 months ago");
    EXPECT_EQ(lastOpened(addSeconds(now, -400 * 86400), now), "Opened last year");
    EXPECT_EQ(trashTitle(1), "Move 1 file to the Trash?");
    EXPECT_EQ(trashTitle(3), "Move 3 files to the Trash?");
}

TEST(DiskFilesBar, countsChosenFilesOnly) {
    const std::vector<Suggestion> list{{"/a", 3 * GB}, {"/b", 700'000'000}, {"/c", GB}};
    EXPECT_FALSE(filesBar(chosen(list, {"/gone"}), false, {}).has_value());
    const auto picked = chosen(list, {"/c", "/a", "/gone"});
    ASSERT_EQ(picked.size(), 2u);
    EXPECT_EQ(picked[0].path, "/a"); // list order
    std::vector<Suggestion> ignored;
    bool confirm = false;
    const auto bar = filesBar(picked, true, {.confirmTrash = [&] { confirm = true; },
                                             .ignore = [&](const std::vector<Suggestion>& c) { ignored = c; },
                                             .clear = [] {}});
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->count, 2);
    EXPECT_TRUE(bar->busy);
    EXPECT_EQ(titles(bar), (std::vector<std::string>{"Move 2 to Trash · 4 GB", "Ignore"}));
    EXPECT_EQ(bar->actions[1].help, "Hides these files from this list. Sweeply never deletes them anyway");
    bar->actions[0].run();
    bar->actions[1].run();
    EXPECT_TRUE(confirm);
    EXPECT_EQ(ignored, picked);
    EXPECT_EQ(titles(filesBar({{"/b", 700'000'000}}, false, {})),
              (std::vector<std::string>{"Move 1 to Trash · 700 MB", "Ignore"}));
}

TEST(DiskMoveToast, noteFirstThenCountThenSummary) {
    Action move = pickedFiles(10);
    const auto result = [&](std::string text, std::optional<std::string> note) {
        return ActionResult{move, std::move(text), "", std::move(note)};
    };
    const auto plain = moved({result("done", std::nullopt)}, "2 files");
    EXPECT_EQ(plain.text, "Moved 2 files to the Trash");
    EXPECT_FALSE(plain.failed);
    const auto noted = moved({result("done", "2 of 2 moved to the Trash")}, "2 files");
    EXPECT_EQ(noted.text, "2 of 2 moved to the Trash");
    const auto partial = moved({result("done", "1 of 2 moved to the Trash; 1 could not be removed")}, "2 files");
    EXPECT_TRUE(partial.failed);
    const auto failed = moved({result("failed: no Trash", std::nullopt)}, "1 file");
    EXPECT_TRUE(failed.failed);
    EXPECT_EQ(failed.text, "2 files you picked: no Trash");
    EXPECT_FALSE(failed.working);
}

TEST(DiskRunStripTexts, titleAndDetailByState) {
    const auto time = [](Date) { return std::string("14:10"); };
    DiskRun files = runOf({"/h/a", "/h/b", "/h/c"});
    DiskRun oneFile = runOf({"/h/a"});
    DiskRun rules = runOf({"caches", "logs"});
    DiskRun oneRule = runOf({"caches"});
    EXPECT_TRUE(DiskModel::files(files));
    EXPECT_FALSE(DiskModel::files(rules));
    EXPECT_FALSE(DiskModel::files(runOf({})));
    EXPECT_EQ(stripTitle(files), "Moving 3 files to the Trash");
    EXPECT_EQ(stripTitle(oneFile), "Moving 1 file to the Trash");
    EXPECT_EQ(stripTitle(oneRule), "Cleaning 1 rule");
    EXPECT_EQ(stripTitle(rules), "Cleaning 2 rules");
    EXPECT_EQ(stripDetail(rules, time), "0 of 2 done");

    rules.finished["caches"] = DiskRun::Finished{.removed = true, .bytes = 2'500'000};
    EXPECT_EQ(stripDetail(rules, time), "1 of 2 done · 2.5 MB freed");
    files.finished["/h/a"] = DiskRun::Finished{.removed = true, .bytes = GB, .trash = true};
    EXPECT_EQ(stripDetail(files, time), "1 of 3 done"); // moves to the Trash free nothing

    struct Case {
        bool paused, holding, stopping, until;
        const char* title;
        const char* detail;
    };
    const Case cases[] = {
        {true, false, false, true, "Pausing…", "Finishing the current item"},
        {true, true, false, true, "Paused", "1 of 2 done · stops on its own at 14:10"},
        {true, true, false, false, "Paused", "1 of 2 done · 2.5 MB freed"},
        {false, false, true, false, "Stopping…", "Finishing the current item, then skipping the rest"},
        {true, true, true, true, "Stopping…", "Finishing the current item, then skipping the rest"},
    };
    for (const auto& c : cases) {
        auto r = rules;
        r.paused = c.paused;
        r.holding = c.holding;
        r.stopping = c.stopping;
        if (c.until) r.pausedUntil = now;
        EXPECT_EQ(stripTitle(r), c.title);
        EXPECT_EQ(stripDetail(r, time), c.detail);
    }
}

TEST(DiskRunStripTexts, fillAndButtons) {
    auto r = runOf({"caches", "logs", "trash"});
    EXPECT_DOUBLE_EQ(stripFill(r), 0);
    r.finished["caches"] = DiskRun::Finished{};
    EXPECT_DOUBLE_EQ(stripFill(r), 40);
    EXPECT_DOUBLE_EQ(stripFill(runOf({})), 0); // no rows: divides by 1
    auto odd = runOf({"caches"});
    odd.finished["caches"] = DiskRun::Finished{};
    odd.finished["logs"] = DiskRun::Finished{}; // a report for a row it never had
    EXPECT_DOUBLE_EQ(stripFill(odd), stripBarWidth);

    EXPECT_EQ(stripButtons(r), (StripButtons{.pause = true, .enabled = true,
                                             .stopHelp = "Ends after the file or tool it is on; what is left is "
                                                         "cleaned at the next run"}));
    auto f = runOf({"/a"});
    f.paused = true;
    EXPECT_EQ(stripButtons(f),
              (StripButtons{.pause = false, .enabled = true, .stopHelp = "Ends after the file it is on; the rest stay where they are"}));
    f.stopping = true;
    EXPECT_FALSE(stripButtons(f).enabled);
}

TEST(DiskRunStatusCell, textsIconsAndColoursByStatus) {
    using Icon = StatusCell::Icon;
    using Colour = StatusCell::Colour;
    const auto rule = runOf({"caches"});
    const auto file = runOf({"/a"});
    auto holding = rule;
    holding.paused = holding.holding = true;
    auto pausing = rule;
    pausing.paused = true;
    auto stopping = pausing;
    stopping.stopping = true;
    const DiskRun::Status waiting = DiskRun::Waiting{}, cleaning = DiskRun::Cleaning{};
    const auto fin = [](bool removed, std::int64_t bytes, bool trash, bool stopped) -> DiskRun::Status {
        return DiskRun::Finished{removed, bytes, trash, stopped};
    };
    struct Case {
        const char* name;
        DiskRun::Status status;
        DiskRun run;
        StatusCell out;
    };
    const Case cases[] = {
        {"waiting", waiting, rule, {Icon::none, "Waiting", Colour::secondary}},
        {"holding", cleaning, holding, {Icon::pause, "Paused here", Colour::primary}},
        {"stopping wins over pausing", cleaning, stopping, {Icon::spinner, "Stopping after this item…", Colour::primary}},
        {"pausing", cleaning, pausing, {Icon::spinner, "Pausing after this item…", Colour::primary}},
        {"moving", cleaning, file, {Icon::spinner, "Moving…", Colour::primary}},
        {"cleaning", cleaning, rule, {Icon::spinner, "Cleaning…", Colour::primary}},
        {"stopped", fin(false, 0, false, true), rule, {Icon::none, "Stopped", Colour::secondary}},
        {"left alone", fin(false, 0, false, false), file, {Icon::none, "Left alone", Colour::secondary}},
        {"nothing removed", fin(false, 0, false, false), rule, {Icon::none, "Nothing removed", Colour::secondary}},
        {"stopped partway", fin(true, 3'000'000, false, true), rule,
         {Icon::none, "Stopped partway · 3 MB freed", Colour::secondary}},
        {"stopped partway to the Trash", fin(true, 3'000'000, true, true), rule,
         {Icon::none, "Stopped partway · 3 MB to the Trash", Colour::secondary}},
        {"stopped partway, nothing counted", fin(true, 0, false, true), rule,
         {Icon::none, "Stopped partway", Colour::secondary}},
        {"file moved", fin(true, 5 * GB, true, false), file, {Icon::check, "Moved to the Trash", Colour::keep}},
        {"rule cleaned", fin(true, 0, false, false), rule, {Icon::check, "Cleaned", Colour::keep}},
        {"rule freed", fin(true, 1'200'000'000, false, false), rule,
         {Icon::check, "Cleaned · 1.2 GB freed", Colour::keep}},
        {"rule to the Trash", fin(true, 1'200'000'000, true, false), rule,
         {Icon::check, "1.2 GB to the Trash", Colour::keep}},
    };
    for (const auto& c : cases) EXPECT_EQ(statusCell(c.status, c.run), c.out) << c.name;
}

TEST(DiskRunRowEffects, sweepOnlyOnTheWorkingRowAndDimOutsideTheJob) {
    auto run = runOf({"caches"});
    const std::optional<DiskRun::Status> cleaning = DiskRun::Cleaning{}, waiting = DiskRun::Waiting{};
    EXPECT_TRUE(sweeps(cleaning, run));
    EXPECT_FALSE(sweeps(waiting, run));
    EXPECT_FALSE(sweeps(std::nullopt, run));
    run.holding = true;
    EXPECT_FALSE(sweeps(cleaning, run));
    EXPECT_TRUE(outside(std::nullopt, run));
    EXPECT_FALSE(outside(waiting, run));
    EXPECT_FALSE(outside(std::nullopt, std::nullopt));
}

TEST(DiskTabStore, unknownValuesGiveTheRulesTab) {
    EXPECT_EQ(storedDiskTab("Large and stale files"), DiskTab::files);
    EXPECT_EQ(storedDiskTab("Cleaned automatically"), DiskTab::rules);
    EXPECT_EQ(storedDiskTab(""), DiskTab::rules);
    EXPECT_EQ(storedDiskTab("files"), DiskTab::rules);
}

TEST(DiskScanAge, olderThanTheHourlyRescanIsStale) {
    const Date now = dateFromSeconds(1'741'078'800);
    struct Case {
        std::optional<double> age; // absent: no scan
        bool stale;
    };
    const Case cases[] = {{std::nullopt, true}, {0, false}, {3600, false}, {3601, true}, {-60, false}};
    for (const auto& c : cases) {
        std::optional<DiskScan> scan;
        if (c.age) scan = DiskScan{.at = addSeconds(now, -*c.age)};
        EXPECT_EQ(DiskModel::scanStale(scan ? &*scan : nullptr, now), c.stale) << c.age.value_or(-1);
    }
}

// Clean now asks no confirmation when a fresh scan found nothing in the picked rules.
TEST(DiskCleanNow, nothingToCleanOnlyOnAFreshEmptyScan) {
    DiskScan scan{.at = now};
    scan.rules[DiskRule::caches] = DiskRuleScan::make({});
    scan.rules[DiskRule::logs] = DiskRuleScan::make({DiskItem{.path = "/h/a.log", .root = "/h", .bytes = 4096}});
    scan.rules[DiskRule::docker] = DiskRuleScan::make({}, {{"/usr/bin/docker", "image", "prune", "-f"}}, 0);
    DiskScan old = scan;
    old.at = addSeconds(now, -2 * scanMaxAge);
    old.rules.clear();
    struct Case {
        std::unordered_set<DiskRule> picks;
        const DiskScan* scan;
        bool nothing;
    };
    const Case cases[] = {
        {{DiskRule::caches}, &scan, true},
        {{DiskRule::caches, DiskRule::trash}, &scan, true}, // a rule missing from the scan found nothing
        {{DiskRule::caches, DiskRule::logs}, &scan, false},
        {{DiskRule::docker}, &scan, false}, // a tool's work cannot be seen before it runs
        {{DiskRule::caches}, &old, false},  // stale: the cleanup measures first
        {{DiskRule::caches}, nullptr, false},
    };
    for (const auto& c : cases) EXPECT_EQ(nothingToClean(c.picks, c.scan, now), c.nothing);
}
