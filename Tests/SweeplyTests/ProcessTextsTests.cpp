#include <gtest/gtest.h>

#include "Kit/Toast.hpp"
#include "Model/Activity.hpp"
#include "Panes/Processes/ProcessTexts.hpp"
#include "Records/Snapshot.hpp"

using namespace sweeply;

namespace {

const Date t0 = Date{} + std::chrono::hours(24 * 365 * 50);
Date at(double seconds) { return addSeconds(t0, seconds); }

} // namespace

TEST(ProcessesCpuText, sumsMinuteSharesOverThePidsThatHaveReadings) {
    Activity a;
    a.cpu[1] = {{at(0), 100}, {at(60), 130}};     // 30 s over the minute
    a.cpu[2] = {{at(0), 5}, {at(60), 20}};        // 15 s
    a.cpu[3] = {{at(30), 0}, {at(60), 50}};       // no reading old enough
    a.cpu[4] = {{at(-60), 0}, {at(60), 276}};     // 138 s over the minute: more than one core
    a.cpu[5] = {{at(0), 10}, {at(60), 10.0029}};  // 0.48%: rounds down
    a.cpu[6] = {{at(0), 0}, {at(0), 5}};          // no time between readings
    struct Case {
        std::vector<std::int32_t> pids;
        std::string want;
    };
    const Case cases[] = {
        {{1, 2}, "75%"},
        {{1, 99}, "50%"},   // a pid without readings adds nothing
        {{3}, "\u2014"},    // window not covered
        {{99}, "\u2014"},
        {{}, "\u2014"},
        {{4}, "230%"},
        {{5}, "0%"},
        {{6}, "\u2014"},
    };
    for (const auto& c : cases) EXPECT_EQ(ProcessesView::cpuText(a, c.pids, at(60)), c.want);
}

TEST(ProcessesKeepTexts, titleNamesOneFileAndMessageCountsItsPrograms) {
    Snapshot s;
    s.me = 501;
    const std::string node = "/opt/node/bin/node";
    s.procs = {
        Proc{.pid = 1, .uid = 501, .name = "node", .path = node},
        Proc{.pid = 2, .uid = 501, .name = "node", .path = node},
        Proc{.pid = 3, .uid = 501, .name = "next-server", .path = node},
        Proc{.pid = 4, .uid = 0, .name = "node", .path = node}, // another user's: not counted
        Proc{.pid = 5, .uid = 501, .name = "python3", .path = "/usr/bin/python3"},
    };
    const std::optional<Snapshot> snap = s;

    EXPECT_EQ(ProcessesView::keepTitle({node}), "Keep every program that runs node?");
    EXPECT_EQ(ProcessesView::keepTitle({"/srv/tool/"}), "Keep every program that runs tool?");
    EXPECT_EQ(ProcessesView::keepTitle({node, "/usr/bin/python3"}), "Keep every program that runs these files?");
    EXPECT_EQ(ProcessesView::keepTitle({}), "Keep every program that runs these files?");

    EXPECT_EQ(ProcessesView::keepMessage({node}, snap),
              "Sweeply keeps a process by the file it runs, so this keeps all 3 programs that run "
              "/opt/node/bin/node, now and later. Its idle rules will not stop them.");
    EXPECT_EQ(ProcessesView::keepMessage({node, "/usr/bin/python3"}, snap),
              "Sweeply keeps a process by the file it runs, so this keeps all 3 programs that run "
              "/opt/node/bin/node and all 1 programs that run /usr/bin/python3, now and later. Its idle "
              "rules will not stop them.");
    EXPECT_EQ(ProcessesView::keepMessage({node}, std::nullopt),
              "Sweeply keeps a process by the file it runs, so this keeps all 0 programs that run "
              "/opt/node/bin/node, now and later. Its idle rules will not stop them.");
}

TEST(ProcessesBusyTexts, pickToastSaysTheSame) {
    EXPECT_EQ(Toast::busy().text, ProcessesView::busyPicksKeptText);
}
