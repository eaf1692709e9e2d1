#include <gtest/gtest.h>

#include "Base/Json.hpp"
#include "Disk/DiskRules.hpp"
#include "Disk/DiskScan.hpp"
#include "Model/Config.hpp"
#include "Model/Store.hpp"

using namespace sweeply;

TEST(DiskRules, textsAndWeeklyFlagsInRuleOrder) {
    struct Case {
        DiskRule rule;
        std::string_view title;
        bool weekly;
    };
    const Case cases[] = {
        {DiskRule::caches, "App caches", false},
        {DiskRule::logs, "Logs and crash reports", false},
        {DiskRule::derivedData, "Xcode DerivedData", false},
        {DiskRule::packageCaches, "Package caches", false},
        {DiskRule::docker, "Docker dangling images", false},
        {DiskRule::downloads, "Old Downloads to Trash", false},
        {DiskRule::trash, "Old Trash", false},
        {DiskRule::simulators, "Unavailable simulators", true},
        {DiskRule::builds, "Stale project builds", true},
        {DiskRule::libraries, "Stale libraries", true},
    };
    const auto order = allCases<DiskRule>();
    ASSERT_EQ(order.size(), std::size(cases));
    for (std::size_t i = 0; i < order.size(); ++i) {
        EXPECT_EQ(order[i], cases[i].rule);
        EXPECT_EQ(title(cases[i].rule), cases[i].title);
        EXPECT_EQ(weekly(cases[i].rule), cases[i].weekly) << toRaw(cases[i].rule);
        EXPECT_FALSE(detail(cases[i].rule).empty());
        // Only the rules of another platform's build tool and simulators have nothing here.
        EXPECT_EQ(available(cases[i].rule),
                  cases[i].rule != DiskRule::derivedData && cases[i].rule != DiskRule::simulators);
    }
    EXPECT_EQ(detail(DiskRule::caches), "~/.cache, except apps in use");
    EXPECT_EQ(detail(DiskRule::logs), "~/.local/state and desktop session logs, older than 7 days");
    EXPECT_EQ(detail(DiskRule::libraries), "old nvm Node versions, rustup toolchains");
    EXPECT_EQ(detail(DiskRule::downloads), "~/Downloads, added more than 30 days ago and untouched since");
    EXPECT_EQ(detail(DiskRule::builds),
              "node_modules, .next, dist, build, target in projects untouched for 30 days");

    // Raw values match exactly, letter case included.
    EXPECT_EQ(parseDiskRule("derivedData"), DiskRule::derivedData);
    EXPECT_EQ(parseDiskRule("Caches"), std::nullopt);
    EXPECT_EQ(parseDiskRule(""), std::nullopt);
}

TEST(DiskRuleScan, byteTotalDefaultsToItemSum) {
    const std::vector<DiskItem> items{{"/c/a", "/c", 100}, {"/c/b", "/c", 250}};
    struct Case {
        std::vector<DiskItem> items;
        std::optional<std::int64_t> bytes;
        std::int64_t expected;
    };
    const Case cases[] = {
        {items, std::nullopt, 350},
        {items, 0, 0}, // a given total wins even when it differs from the sum
        {items, 9000, 9000},
        {{}, std::nullopt, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(DiskRuleScan::make(c.items, {}, c.bytes).bytes, c.expected);
}

TEST(DiskJob, countSurvivesEmptiedItemsInTheRunLog) {
    const std::vector<DiskItem> items{{"/d/a", "/d", 1}, {"/d/b", "/d", 2}, {"/d/c", "/d", 3}};
    auto job = DiskJob::make(DiskRule::downloads, items, {}, 1048576, false);
    job.items.clear();
    EXPECT_EQ(job.count, 3);
    EXPECT_EQ(encodeRecord(job),
              R"({"bytes":1048576,"commands":[],"count":3,"items":[],"rule":"downloads","trash":true})");
    const auto back = decodeJson<DiskJob>(encodeRecord(job));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->count, 3);
    EXPECT_TRUE(back->items.empty());

    // Stored count and trash are taken as written, not recomputed.
    const auto stored =
        decodeJson<DiskJob>(R"({"bytes":0,"commands":[],"count":7,"items":[],"rule":"caches","trash":true})");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->count, 7);
    EXPECT_TRUE(stored->trash);

    const auto base = DiskJob::make(DiskRule::caches, items, {}, 6, false);
    auto otherTrash = base;
    otherTrash.trash = true;
    auto reordered = base;
    std::swap(reordered.items[0], reordered.items[2]);
    EXPECT_NE(base, otherTrash);
    EXPECT_NE(base, reordered);
    EXPECT_NE(base.hash(), reordered.hash());
}

TEST(DiskScan, suggestionIdentityAndJsonForm) {
    const Suggestion small{"/u/a.mov", 10, std::nullopt}, big{"/u/a.mov", 99, dateFromSeconds(1700000000)};
    EXPECT_EQ(small.id(), "/u/a.mov");
    EXPECT_EQ(small.id(), big.id());
    EXPECT_NE(small, big);

    const DiskScan scan{
        .at = dateFromSeconds(1700000000),
        .home = "/home/ann",
        .rules = {{DiskRule::caches, DiskRuleScan::make({{"/home/ann/.cache/x", "/home/ann/.cache", 5}})},
                  {DiskRule::docker,
                   DiskRuleScan::make({}, {{"/usr/bin/docker", "image", "prune", "-f"}}, 0, "needs Docker")}},
        .suggestions = {small, big},
        .fullDiskAccess = true,
        .downloadsAccess = false,
    };
    const auto back = decodeJson<DiskScan>(encodeRecord(scan));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, scan);
    EXPECT_FALSE(jsonio::enc(small).contains("lastUsed"));
    EXPECT_FALSE(jsonio::enc(scan.rules.at(DiskRule::caches)).contains("note"));
    EXPECT_FALSE(decodeJson<DiskRuleScan>(R"({"items":[],"bytes":0})"));
    EXPECT_FALSE(decodeJson<Suggestion>(R"({"path":"/a","bytes":"big"})"));
}

// Runs and settings written where the build-tool and simulator rules ran still load here; those rules
// are only no longer shown or planned.
TEST(DiskRecords, storedRulesOfAnotherPlatformStillLoad) {
    const auto job = decodeJson<DiskJob>(
        R"({"bytes":5,"commands":[["/usr/bin/xcrun","simctl","delete","unavailable"]],"count":1,)"
        R"("items":[{"bytes":5,"path":"/Users/a/Library/Developer/Xcode/DerivedData/X",)"
        R"("root":"/Users/a/Library/Developer/Xcode/DerivedData"}],"rule":"derivedData","trash":false})");
    ASSERT_TRUE(job);
    EXPECT_EQ(job->rule, DiskRule::derivedData);
    EXPECT_EQ(job->items.size(), 1u);

    auto config = Config::fresh(dateFromSeconds(1700000000));
    config.diskOff = {"simulators", "derivedData", "logs"};
    const auto back = Config::decode(Store::encode(config));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->diskOff, config.diskOff);
    EXPECT_FALSE(back->decodeIssues);
}
