#include <gtest/gtest.h>

#include "Disk/DiskPlanner.hpp"
#include "Disk/DiskRules.hpp"
#include "Model/Config.hpp"

using namespace sweeply;

namespace {

const std::string home = "/Users/ann";

Config settings() {
    auto config = Config::fresh(dateFromSeconds(1700000000));
    config.projectRoots = {"~/Projects"};
    return config;
}

DiskItem item(const std::string& path, std::int64_t bytes,
              const std::string& root = home + "/Library/Caches") {
    return DiskItem{path, root, bytes};
}

// A scan in which every rule has one item of 1 KB.
DiskScan everyRule() {
    DiskScan scan{.home = home};
    for (const auto rule : allCases<DiskRule>()) {
        const auto raw = std::string(toRaw(rule));
        const auto root = rule == DiskRule::builds ? home + "/Projects/app" : home + "/r/" + raw;
        scan.rules[rule] = DiskRuleScan::make({item(root + "/x", 1024, root)});
    }
    return scan;
}

std::vector<DiskRule> rulesOf(const std::vector<Action>& actions) {
    std::vector<DiskRule> out;
    for (const auto& a : actions) out.push_back(*a.disk->rule);
    return out;
}

} // namespace

TEST(DiskPlanner, planTakesRulesThatAreOnAndDueInRuleOrder) {
    // A build tool's products and simulators have nothing to clean on this system: never planned, even
    // from a scan that has items for them.
    const std::vector<DiskRule> every{DiskRule::caches,    DiskRule::logs,  DiskRule::packageCaches,
                                      DiskRule::docker,    DiskRule::downloads, DiskRule::trash,
                                      DiskRule::builds,    DiskRule::libraries};
    const std::vector<DiskRule> daily(every.begin(), every.begin() + 6);
    struct Case {
        const char* name;
        std::vector<std::string> off;
        bool weeklyDue;
        std::vector<DiskRule> rules;
    };
    const Case cases[] = {
        {"weekly run", {}, true, every},
        {"not weekly-due", {}, false, daily},
        {"switched off, names compared exactly",
         {"logs", "Caches", "nope", "builds"},
         true,
         {DiskRule::caches, DiskRule::packageCaches, DiskRule::docker, DiskRule::downloads, DiskRule::trash,
          DiskRule::libraries}},
        {"all off",
         {"caches", "logs", "derivedData", "packageCaches", "docker", "downloads", "trash", "simulators",
          "builds", "libraries"},
         true,
         {}},
    };
    for (const auto& c : cases) {
        auto config = settings();
        config.diskOff = c.off;
        EXPECT_EQ(rulesOf(DiskPlanner::plan(everyRule(), config, c.weeklyDue)), c.rules) << c.name;
    }
    EXPECT_TRUE(DiskPlanner::plan(std::nullopt, settings(), true).empty());

    // A rule the scan did not cover is left out.
    auto partial = everyRule();
    partial.rules.erase(DiskRule::docker);
    const auto planned = rulesOf(DiskPlanner::plan(partial, settings(), false));
    EXPECT_EQ(std::count(planned.begin(), planned.end(), DiskRule::docker), 0);
    EXPECT_EQ(planned.size(), 5u);

    for (const auto rule : {DiskRule::derivedData, DiskRule::simulators})
        EXPECT_EQ(DiskPlanner::action(rule, everyRule(), settings()), std::nullopt) << toRaw(rule);
}

TEST(DiskPlanner, actionFiltersItemsAndDescribesTheJob) {
    const std::string caches = home + "/Library/Caches";
    const std::string projects = home + "/Projects";
    struct Case {
        const char* name;
        DiskRule rule;
        DiskRuleScan scan;
        std::vector<std::string> allowlist;
        std::vector<std::string> roots;
        // Expected: absent action when reason is null.
        const char* reason;
        std::vector<std::string> kept;
        std::int64_t bytes;
    };
    const std::vector<std::string> defaultRoots{"~/Projects"};
    const Case cases[] = {
        {"items and byte total",
         DiskRule::caches,
         DiskRuleScan::make({item(caches + "/a", 1024), item(caches + "/b", 512 * 1024)}),
         {},
         defaultRoots,
         "2 items \u00b7 525 KB", // in thousands, as the Disk pane writes sizes
         {caches + "/a", caches + "/b"},
         525312},
        {"one item, allowlisted sibling dropped with its bytes",
         DiskRule::caches,
         DiskRuleScan::make({item(caches + "/Keep", 4096), item(caches + "/b", 1536)}),
         {"~/Library/caches/keep"},
         defaultRoots,
         "1 item \u00b7 2 KB",
         {caches + "/b"},
         1536},
        {"allowlisted parent folder keeps everything in it",
         DiskRule::caches,
         DiskRuleScan::make({item(caches + "/a", 1), item(caches + "/b", 1)}),
         {" ~/Library "},
         defaultRoots,
         nullptr,
         {},
         0},
        {"commands only: the tool name alone",
         DiskRule::docker,
         DiskRuleScan::make({}, {{"/usr/local/bin/docker", "image", "prune", "-f"}}),
         {},
         defaultRoots,
         "docker",
         {},
         0},
        {"commands survive an allowlist that drops every item; tools repeat, empty commands skipped",
         DiskRule::packageCaches,
         DiskRuleScan::make(
             {item(home + "/.npm/_cacache", 100)},
             {{"/opt/homebrew/bin/brew", "cleanup", "-s"}, {}, {"/opt/homebrew/bin/brew", "autoremove"}},
             3 * 1048576),
         {"~/.npm"},
         defaultRoots,
         "brew, brew \u00b7 3.1 MB",
         {},
         3 * 1048576 - 100},
        {"items and tools together",
         DiskRule::packageCaches,
         DiskRuleScan::make({item(home + "/.npm/a", 1048576), item(home + "/.npm/b", 524288)},
                            {{"/usr/bin/pip3", "cache", "purge"}}),
         {},
         defaultRoots,
         "2 items \u00b7 pip3 \u00b7 1.6 MB",
         {home + "/.npm/a", home + "/.npm/b"},
         1572864},
        {"dropped bytes above the rule total give 0 and no byte part",
         DiskRule::caches,
         DiskRuleScan::make({item(caches + "/keep", 5000), item(caches + "/b", 10)}, {}, 2000),
         {"~/Library/Caches/keep"},
         defaultRoots,
         "1 item",
         {caches + "/b"},
         0},
        {"builds: projects no longer under a root are dropped; a project at a root stays",
         DiskRule::builds,
         DiskRuleScan::make({item(projects + "/app/node_modules", 2048, projects + "/app"),
                             item(home + "/Old/site/dist", 4096, home + "/Old/site"),
                             item(projects + "/build", 1024, projects),
                             item(home + "/Projects2/x/target", 8192, home + "/Projects2/x")}),
         {},
         defaultRoots,
         "2 items \u00b7 3 KB",
         {projects + "/app/node_modules", projects + "/build"},
         3072},
        {"builds with no project roots left",
         DiskRule::builds,
         DiskRuleScan::make({item(projects + "/app/dist", 2048, projects + "/app")}),
         {},
         {},
         nullptr,
         {},
         0},
        {"the project-root test is for build folders only",
         DiskRule::caches,
         DiskRuleScan::make({item(caches + "/a", 1024, "/elsewhere")}),
         {},
         {},
         "1 item \u00b7 1 KB",
         {caches + "/a"},
         1024},
    };
    for (const auto& c : cases) {
        auto config = settings();
        config.allowlist.paths = c.allowlist;
        config.projectRoots = c.roots;
        DiskScan scan{.home = home};
        scan.rules[c.rule] = c.scan;
        const auto action = DiskPlanner::action(c.rule, scan, config);
        if (!c.reason) {
            EXPECT_FALSE(action) << c.name;
            continue;
        }
        ASSERT_TRUE(action) << c.name;
        EXPECT_EQ(action->reason, c.reason) << c.name;
        EXPECT_EQ(action->target, title(c.rule)) << c.name;
        EXPECT_EQ(action->id(), "disk:0:0:" + std::string(toRaw(c.rule))) << c.name;
        const DiskJob& job = *action->disk;
        std::vector<std::string> kept;
        for (const auto& i : job.items) kept.push_back(i.path);
        EXPECT_EQ(kept, c.kept) << c.name;
        EXPECT_EQ(job.count, std::int64_t(c.kept.size())) << c.name;
        EXPECT_EQ(job.bytes, c.bytes) << c.name;
        EXPECT_EQ(job.commands, c.scan.commands) << c.name;
        EXPECT_FALSE(job.trash) << c.name;
    }
}

TEST(DiskPlanner, actionShapeAndTheTrashFlag) {
    const auto scan = everyRule();
    EXPECT_FALSE(DiskPlanner::action(DiskRule::logs, DiskScan{.home = home}, settings()));
    for (const auto rule : allCases<DiskRule>()) {
        if (!available(rule)) continue;
        const auto action = DiskPlanner::action(rule, scan, settings());
        ASSERT_TRUE(action) << toRaw(rule);
        EXPECT_EQ(action->disk->trash, rule == DiskRule::downloads) << toRaw(rule);
        // Only the job describes a cleanup; everything about processes and windows stays empty.
        Action bare = *action;
        bare.disk.reset();
        EXPECT_EQ(bare, (Action{.rule = Rule::disk,
                                .kind = ActionKind::cleanDisk,
                                .target = std::string(title(rule)),
                                .reason = "1 item \u00b7 1 KB"}));
    }
}
