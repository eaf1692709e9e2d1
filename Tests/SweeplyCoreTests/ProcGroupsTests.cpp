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

struct FoldCase {
    const char* name;
    std::vector<Proc> procs;
    std::vector<RunningApp> apps;
    std::vector<std::vector<std::int32_t>> expected; // shape()
};

void expectFold(const FoldCase& c) {
    const auto groups = ProcGroups::fold(c.procs, c.apps);
    EXPECT_EQ(shape(groups), c.expected) << c.name;
    std::size_t count = 0;
    for (const auto& g : groups) count += g.pids().size();
    EXPECT_EQ(count, c.procs.size()) << c.name; // every process in exactly one group
    // A list given away groups alike: no owner is settled from a process already taken.
    auto given = c.procs;
    EXPECT_EQ(ProcGroups::fold(std::move(given), c.apps), groups) << c.name;
}

} // namespace

TEST(ProcGroupsFold, groupsHelpersUnderTheLongestBundle) {
    const FoldCase cases[] = {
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
    for (const auto& c : cases) expectFold(c);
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

namespace {

Proc child(std::int32_t pid, std::int32_t ppid, std::string name, std::uint64_t rss,
           std::optional<std::string> tty = std::nullopt, std::string path = {}) {
    if (path.empty()) path = "/usr/bin/" + name;
    return Proc{.pid = pid,
                .ppid = ppid,
                .uid = 1000,
                .name = std::move(name),
                .path = std::move(path),
                .tty = std::move(tty),
                .rss = rss};
}

} // namespace

TEST(ProcGroupsFold, appsGatherTheProcessesTheyStarted) {
    const FoldCase cases[] = {
        {"children and grandchildren of an app without a bundle",
         {child(40, 1, "xmessage", 10), child(41, 40, "yes", 1), child(42, 40, "sh", 2),
          child(43, 42, "yes", 3), child(1, 0, "systemd", 5)},
         {app(40, std::nullopt)},
         {{40, 43, 42, 41}, {1}}},
        {"a child's parent listed after it",
         {child(43, 42, "yes", 3), child(42, 40, "sh", 2), child(40, 1, "xmessage", 10)},
         {app(40, std::nullopt)},
         {{40, 43, 42}}},
        {"the nearest app wins: an app started by an app keeps its own children",
         {child(50, 1, "launcher", 1), child(51, 50, "editor", 20), child(52, 51, "lsp", 8),
          child(53, 50, "helper", 4)},
         {app(50, std::nullopt), app(51, std::nullopt)},
         {{51, 52}, {50, 53}}},
        {"a bundle beats descent: a process inside another app's bundle belongs to that app",
         {child(10, 1, "A", 5, std::nullopt, "/opt/A/A"), child(20, 1, "B", 5, std::nullopt, "/opt/B/B"),
          child(11, 20, "h", 3, std::nullopt, "/opt/A/h"), child(12, 11, "yes", 1)},
         {app(10, "/opt/A"), app(20, "/opt/B")},
         {{10, 11, 12}, {20}}},
        {"a terminal's shell and what runs in it stay the user's; a program the terminal runs itself joins "
         "it",
         {child(60, 1, "xterm", 10), child(61, 60, "bash", 3, "pts/1"), child(62, 61, "yes", 1, "pts/1"),
          child(63, 60, "top", 2, "pts/2")},
         {app(60, std::nullopt)},
         {{60, 63}, {61}, {62}}},
        {"a shell the app runs for itself, on no terminal or on the app's own, joins the app",
         {child(70, 1, "xmessage", 10, "pts/0"), child(71, 70, "sh", 3, "pts/0"),
          child(72, 71, "yes", 1, "pts/0"), child(80, 1, "editor", 10), child(81, 80, "bash", 2),
          child(82, 81, "make", 1)},
         {app(70, std::nullopt), app(80, std::nullopt)},
         {{70, 71, 72}, {80, 81, 82}}},
        {"a parent missing from the list ends the line",
         {child(40, 1, "xmessage", 10), child(42, 41, "yes", 3)},
         {app(40, std::nullopt)},
         {{40}, {42}}},
        {"a loop in the parents is no one's",
         {child(40, 1, "xmessage", 10), child(90, 91, "a", 2), child(91, 90, "b", 1)},
         {app(40, std::nullopt)},
         {{40}, {90}, {91}}},
    };
    for (const auto& c : cases) expectFold(c);
}

TEST(ProcGroupsFold, appTotalIncludesDescendants) {
    // sh -c 'yes & yes & exec xmessage hog': the shell became xmessage, the two yes are its children.
    const auto groups = ProcGroups::fold(
        {child(40, 1, "xmessage", 6000), child(41, 40, "yes", 700), child(42, 40, "yes", 800)},
        {app(40, std::nullopt)});
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].rss(), 7500u);
    EXPECT_EQ(groups[0].pids(), (std::vector<std::int32_t>{40, 42, 41}));
}
