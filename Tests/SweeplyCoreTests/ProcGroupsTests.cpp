#include <gtest/gtest.h>

#include "Model/ProcGroups.hpp"

using namespace sweeply;

namespace {

Proc proc(std::int32_t pid, std::string path, std::uint64_t rss) {
    return Proc{.pid = pid, .ppid = 1, .uid = 501, .name = "p", .path = std::move(path), .rss = rss};
}

RunningApp app(std::int32_t pid, std::optional<std::string> bundle, AppPolicy policy = AppPolicy::regular) {
    return RunningApp{.pid = pid, .name = "A", .bundlePath = std::move(bundle), .policy = policy};
}

// Each group as its main pid followed by its helpers' pids.
std::vector<std::vector<std::int32_t>> shape(const std::vector<ProcGroup>& groups) {
    std::vector<std::vector<std::int32_t>> out;
    for (const auto& g : groups) out.push_back(g.pids());
    return out;
}

} // namespace

TEST(ProcGroupsFold, groupsHelpersUnderTheLongestBundle) {
    using Shape = std::vector<std::vector<std::int32_t>>;
    struct Case {
        const char* name;
        std::vector<Proc> procs;
        std::vector<RunningApp> apps;
        Shape expected;
    };
    const Case cases[] = {
        {"no apps: every process alone, largest first",
         {proc(1, "/bin/a", 10), proc(2, "/bin/b", 30), proc(3, "/bin/c", 20)},
         {},
         {{2}, {3}, {1}}},
        {"helpers inside the bundle, largest first; ties keep input order",
         {proc(10, "/A.app/Contents/MacOS/A", 5), proc(11, "/A.app/Contents/H1", 1),
          proc(12, "/A.app/Contents/H2", 3), proc(13, "/A.app/Contents/H3", 1), proc(20, "/bin/x", 8)},
         {app(10, "/A.app")},
         {{10, 12, 11, 13}, {20}}},
        {"an app without a bundle path owns nothing",
         {proc(10, "/A.app/Contents/MacOS/A", 5), proc(11, "/A.app/Contents/H", 1)},
         {app(10, std::nullopt)},
         {{10}, {11}}},
        {"an app without its own process owns nothing",
         {proc(11, "/A.app/Contents/H", 1)},
         {app(10, "/A.app")},
         {{11}}},
        {"the bundle path itself and a sibling bundle with a longer name are not inside",
         {proc(10, "/A.app/Contents/MacOS/A", 5), proc(11, "/A.app", 1), proc(12, "/A.appx/H", 1)},
         {app(10, "/A.app")},
         {{10}, {11}, {12}}},
        {"a nested running app is its own main and owns its inner bundle",
         {proc(10, "/A.app/Contents/MacOS/A", 50), proc(11, "/A.app/Contents/B.app/Contents/MacOS/B", 20),
          proc(12, "/A.app/Contents/B.app/Contents/H", 5), proc(13, "/A.app/Contents/H", 1)},
         {app(10, "/A.app"), app(11, "/A.app/Contents/B.app")},
         {{10, 13}, {11, 12}}},
        {"two apps with the same bundle: the first listed wins",
         {proc(10, "/A.app/Contents/MacOS/A", 5), proc(11, "/A.app/Contents/MacOS/A", 5),
          proc(12, "/A.app/Contents/H", 1)},
         {app(11, "/A.app"), app(10, "/A.app")},
         {{11, 12}, {10}}},
        {"accessory and background apps own helpers too",
         {proc(10, "/A.app/Contents/MacOS/A", 5), proc(11, "/A.app/Contents/H", 1),
          proc(20, "/B.app/Contents/MacOS/B", 1), proc(21, "/B.app/Contents/H", 1)},
         {app(10, "/A.app", AppPolicy::accessory), app(20, "/B.app", AppPolicy::background)},
         {{10, 11}, {20, 21}}},
        {"groups with equal totals keep the order of their mains",
         {proc(1, "/bin/a", 4), proc(10, "/A.app/Contents/MacOS/A", 1), proc(11, "/A.app/Contents/H", 3)},
         {app(10, "/A.app")},
         {{1}, {10, 11}}},
        {"empty", {}, {app(10, "/A.app")}, {}},
    };
    for (const auto& c : cases) {
        const auto groups = ProcGroups::fold(c.procs, c.apps);
        EXPECT_EQ(shape(groups), c.expected) << c.name;
        std::size_t count = 0;
        for (const auto& g : groups) count += g.pids().size();
        EXPECT_EQ(count, c.procs.size()) << c.name; // every process in exactly one group
    }
}

TEST(ProcGroupsFold, groupTotals) {
    const auto groups = ProcGroups::fold(
        {proc(10, "/A.app/Contents/MacOS/A", 5), proc(11, "/A.app/Contents/H", 7), proc(20, "/bin/x", 9)},
        {app(10, "/A.app")});
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].rss(), 12u);
    EXPECT_EQ(groups[1].rss(), 9u);
    EXPECT_EQ(groups[1].pids(), std::vector<std::int32_t>{20});
    EXPECT_EQ(groups[0].helpers[0].path, "/A.app/Contents/H");
}
