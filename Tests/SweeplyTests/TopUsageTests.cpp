#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QLabel>
#include <QPoint>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Base/Dates.hpp"
#include "KitApp.hpp"
#include "Model/Format.hpp"
#include "Panes/Processes/TopUsage.hpp"
#include "Panes/Processes/TopUsageCard.hpp"
#include "ProcessesFixture.hpp"
#include "Shared/TempDir.hpp"

using namespace sweeply;
using Column = TopUsageCardText::Column;

namespace {

void write(const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

// A /proc entry: stat with user and system ticks and resident pages.
void procEntry(const TempDir& root, int pid, const std::string& name, int utime, int stime, int pages) {
    const auto dir = root.path / std::to_string(pid);
    write(dir / "stat", std::to_string(pid) + " (" + name + ") S 1 1 1 0 -1 4194304 1 0 0 0 " + std::to_string(utime) +
                            " " + std::to_string(stime) + " 0 0 20 0 1 0 500 1000 " + std::to_string(pages) +
                            " 18446744073709551615");
}

Proc proc(std::int32_t pid, std::string name, std::string path, std::uint32_t uid = 1000) {
    return Proc{.pid = pid, .ppid = 1, .uid = uid, .name = std::move(name), .path = std::move(path)};
}

TopUsageRow row(std::int32_t pid, std::optional<double> cpu, std::uint64_t memory, bool isApp = true) {
    return TopUsageRow{.id = std::to_string(pid), .name = "p" + std::to_string(pid), .pid = pid, .isApp = isApp,
                       .cpu = cpu, .memory = memory};
}

TopUsageRow resident(TopUsageRow r) {
    r.resident = true;
    return r;
}

// Runs the event loop until `done` holds, for at most half a minute.
bool until(const std::function<bool()>& done) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < 30000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// A reader of the /proc entries made with procEntry.
std::shared_ptr<TopUsageReader> readerOver(const TempDir& root) {
    return std::make_shared<TopUsageReader>(TopUsageReader::Source{
        .procRoot = root.path.string(), .uid = processestest::me, .ticksPerSecond = 100, .pageSize = 4096});
}

std::vector<std::int32_t> pids(const std::vector<TopUsageRow>& rows) {
    std::vector<std::int32_t> out;
    for (const auto& r : rows) out.push_back(r.pid);
    return out;
}

} // namespace

TEST(TopUsageReader, measuresTheGivenProcessesFromTheirStat) {
    TempDir root;
    procEntry(root, 100, "my (odd) name) x", 250, 150, 300); // the name ends at the last ")"
    procEntry(root, 300, "no-rss", 30, 20, -1);              // memory unreadable
    procEntry(root, 500, "short", 1, 1, 1);
    write(root.path / "500" / "stat", "500 (short) S 1");
    procEntry(root, 600, "not asked", 9, 9, 9);

    const TopUsageReader reader({.procRoot = root.path.string(), .uid = 1000, .ticksPerSecond = 100, .pageSize = 4096});
    const std::vector<std::int32_t> asked{100, 300, 400 /* gone */, 500};
    const auto m = reader.measure(asked);
    EXPECT_EQ(m, (UsageMeasure{{100, {4.0, 300 * 4096}}, {300, {0.5, 0}}}));

    UsageMeasure async, missing{{1, {}}};
    {
        TopUsageReader later({.procRoot = root.path.string(), .uid = 1000, .ticksPerSecond = 100, .pageSize = 4096});
        later.read(asked, [&](UsageMeasure got) { async = std::move(got); });
        TopUsageReader none({.procRoot = (root.path / "missing").string()});
        none.read(asked, [&](UsageMeasure got) { missing = std::move(got); });
    } // a reader finishes what it was asked before it goes
    EXPECT_EQ(async, m);
    EXPECT_TRUE(missing.empty());
}

// The sampler's reading stands for a measurement, and the shown rows name the processes to read again.
TEST(TopUsageRows, theSampleIsAReadingAndShownRowsNameTheirProcesses) {
    Snapshot s;
    s.me = 1000;
    s.procs = {proc(10, "Editor", "/opt/Ed.app/ed"), proc(11, "Ed Helper", "/opt/Ed.app/helper"),
               proc(30, "node", ""), proc(40, "sshd", "/usr/sbin/sshd", 0)};
    s.procs[0].cpu = 2.5;
    s.procs[0].rss = 100;
    s.procs[1].ppid = 10;
    s.apps = {RunningApp{.pid = 10, .bundleID = "org.ed", .name = "Editor", .bundlePath = "/opt/Ed.app"}};
    EXPECT_EQ(TopUsage::measured(s), (UsageMeasure{{10, {2.5, 100}}, {11, {0, 0}}, {30, {0, 0}}})); // not sshd
    EXPECT_EQ(TopUsage::usersPids(s), (std::vector<std::int32_t>{10, 11, 30}));
    const auto rows = TopUsage::rows(s, TopUsage::measured(s), nullptr, 5);
    ASSERT_EQ(rows.size(), 2u);
    auto editor = TopUsage::pidsOf(s, {rows[0]});
    std::sort(editor.begin(), editor.end());
    EXPECT_EQ(editor, (std::vector<std::int32_t>{10, 11}));
    EXPECT_EQ(TopUsage::pidsOf(s, {rows[1]}), (std::vector<std::int32_t>{30}));
    EXPECT_TRUE(TopUsage::pidsOf(s, {}).empty());
}

TEST(TopUsageRows, appsFirstThenTheUsersOtherGroupsWithCpuOverTheGap) {
    Snapshot s;
    s.me = 1000;
    s.procs = {proc(10, "Editor", "/opt/Ed.app/ed"), proc(11, "Ed Helper", "/opt/Ed.app/helper"),
               proc(20, "Tray", "/opt/Tray.app/tray"), proc(30, "node", ""), proc(40, "sshd", "/usr/sbin/sshd", 0),
               proc(50, "Gone", "/opt/Gone.app/gone")};
    s.apps = {RunningApp{.pid = 10, .bundleID = "org.ed", .name = "Editor", .bundlePath = "/opt/Ed.app"},
              RunningApp{.pid = 20, .name = "Tray", .bundlePath = "/opt/Tray.app", .policy = AppPolicy::accessory},
              RunningApp{.pid = 50, .name = "Gone", .bundlePath = "/opt/Gone.app"}};
    const UsageMeasure before{{10, {10.0, 0}}, {11, {4.0, 0}}, {20, {1.0, 0}}, {30, {9.0, 0}}};
    const UsageMeasure now{{10, {12.5, 100}}, {11, {3.0, 50}}, {20, {1.5, 7}}, {30, {9.0, 1}}, {40, {0.0, 9}},
                           {60, {1.0, 1}}};

    const auto first = TopUsage::rows(s, now, nullptr, 5);
    ASSERT_EQ(first.size(), 3u);
    for (const auto& r : first) EXPECT_FALSE(r.cpu);

    const auto rows = TopUsage::rows(s, now, &before, 5);
    ASSERT_EQ(rows.size(), 3u);
    // The app row: its helper's counter went back and adds nothing. The sample read no proportional
    // sizes: the measured resident sizes stand in, and say so.
    EXPECT_EQ(rows[0], (TopUsageRow{.id = "org.ed",
                                    .name = "Editor",
                                    .path = "/opt/Ed.app/ed",
                                    .pid = 10,
                                    .isApp = true,
                                    .cpu = 0.5,
                                    .memory = 150,
                                    .resident = true}));
    // An accessory app is a process group; the sshd of another user heads none; Gone was never read.
    EXPECT_EQ(rows[1], (TopUsageRow{.id = "/opt/Tray.app/tray#20",
                                    .name = "Tray",
                                    .path = "/opt/Tray.app/tray",
                                    .pid = 20,
                                    .isApp = false,
                                    .cpu = 0.1,
                                    .memory = 7,
                                    .resident = true}));
    EXPECT_EQ(rows[2].id, "node#30");
    EXPECT_EQ(rows[2].cpu, 0.0);

    const UsageMeasure fresh{{10, {12.5, 100}}};
    EXPECT_DOUBLE_EQ(*TopUsage::rows(s, fresh, &before, 0)[0].cpu, 2500); // no gap counts as a millisecond
    const UsageMeasure empty;
    EXPECT_EQ(TopUsage::rows(s, fresh, &empty, 5)[0].cpu, 0); // born since the last measurement
    EXPECT_TRUE(TopUsage::rows(s, {}, &before, 5).empty());
}

// Every row's memory is the proportional size the sample read for each of its processes, an app's or
// not: an X server's resident size, mostly memory it shares, no longer ranks it above an editor that uses
// more of its own. A process whose size could not be read adds its measured resident size and marks the
// row; a process not read now adds nothing.
TEST(TopUsageRows, memoryIsOneMeasureForEveryRow) {
    const std::uint64_t tenth = 100'000; // of a megabyte
    const auto with = [](Proc p, std::int32_t parent, std::optional<std::uint64_t> pss) {
        p.ppid = parent;
        p.pss = pss;
        return p;
    };
    Snapshot s;
    s.me = 1000;
    s.procs = {
        with(proc(10, "mousepad", "/usr/bin/mousepad"), 1, 312 * tenth),
        with(proc(11, "helper", "/usr/lib/mousepad/helper"), 10, 20 * tenth),
        with(proc(20, "Xvfb", "/usr/bin/Xvfb"), 1, 449 * tenth),
        with(proc(30, "portal", "/usr/libexec/xdg-desktop-portal"), 1, 244 * tenth),
        with(proc(40, "ssh-agent", "/usr/bin/ssh-agent"), 1, std::nullopt), // forbids reading its memory
        with(proc(60, "editor", "/usr/bin/editor"), 1, 200 * tenth),
        with(proc(61, "lsp", "/usr/bin/lsp"), 60, std::nullopt),
        with(proc(62, "gone", "/usr/bin/gone"), 60, 500 * tenth)}; // exited since the sample
    s.apps = {RunningApp{.pid = 10, .bundleID = "mousepad", .name = "Mousepad"},
              RunningApp{.pid = 60, .bundleID = "editor", .name = "Editor"}};
    const UsageMeasure now{{10, {1, 600 * tenth}}, {11, {1, 90 * tenth}}, {20, {1, 1014 * tenth}},
                           {30, {1, 895 * tenth}}, {40, {1, 30 * tenth}}, {60, {1, 400 * tenth}},
                           {61, {1, 30 * tenth}}};
    const auto rows = TopUsage::rows(s, now, nullptr, 5);
    struct Case {
        std::int32_t pid;
        std::uint64_t memory;
        bool resident;
    };
    const Case cases[] = {
        {10, 332 * tenth, false}, // the app with its helper, each by its proportional size
        {60, 230 * tenth, true},  // the unreadable helper by its resident size; the gone one not at all
        {20, 449 * tenth, false}, {30, 244 * tenth, false}, {40, 30 * tenth, true},
    };
    ASSERT_EQ(rows.size(), std::size(cases));
    for (const auto& c : cases) {
        const auto r =
            std::find_if(rows.begin(), rows.end(), [&](const TopUsageRow& x) { return x.pid == c.pid; });
        ASSERT_NE(r, rows.end()) << c.pid;
        EXPECT_EQ(r->memory, c.memory) << c.pid;
        EXPECT_EQ(r->resident, c.resident) << c.pid;
    }
    EXPECT_EQ(pids(TopUsage::topMemory(rows, 5)), (std::vector<std::int32_t>{20, 10, 30, 60, 40}));
}

TEST(TopUsageTop, stableByCpuAbsentLastAndByMemory) {
    const std::vector<TopUsageRow> rows{row(1, 5, 5), row(2, std::nullopt, 9), row(3, 9, 9), row(4, 1, 1),
                                        row(5, 7, 7), row(6, 3, 3), row(7, std::nullopt, 2)};
    EXPECT_EQ(pids(TopUsage::topMemory(rows, 5)), (std::vector<std::int32_t>{2, 3, 5, 1, 6}));
    EXPECT_EQ(pids(TopUsage::topCPU(rows, 5)), (std::vector<std::int32_t>{3, 5, 1, 6, 4}));
    EXPECT_EQ(pids(TopUsage::topCPU(rows, 10)).back(), 7);
    const std::vector<TopUsageRow> unread{row(1, std::nullopt, 1), row(2, std::nullopt, 2)};
    EXPECT_EQ(pids(TopUsage::topCPU(unread, 5)), (std::vector<std::int32_t>{1, 2}));

    // Against a stable sort of all rows: many ties, unread figures, every count up to past the end.
    std::vector<TopUsageRow> many;
    for (int i = 0; i < 60; ++i)
        many.push_back(row(i + 1, i % 7 == 0 ? std::nullopt : std::optional(double(i * 37 % 5) / 4),
                           std::uint64_t(i * 53 % 6)));
    const auto sorted = [&many](auto before) {
        auto out = many;
        std::stable_sort(out.begin(), out.end(), before);
        return pids(out);
    };
    const auto byCpu = sorted(
        [](const TopUsageRow& a, const TopUsageRow& b) { return a.cpu.value_or(-1) > b.cpu.value_or(-1); });
    const auto byMemory =
        sorted([](const TopUsageRow& a, const TopUsageRow& b) { return a.memory > b.memory; });
    for (std::size_t n = 0; n <= many.size() + 1; ++n) {
        const auto first = [n](const std::vector<std::int32_t>& all) {
            return std::vector<std::int32_t>(all.begin(),
                                             all.begin() + std::ptrdiff_t(std::min(n, all.size())));
        };
        EXPECT_EQ(pids(TopUsage::topCPU(many, n)), first(byCpu)) << n;
        EXPECT_EQ(pids(TopUsage::topMemory(many, n)), first(byMemory)) << n;
    }
}

TEST(TopUsageTop, rowsShowingTheSameFigureKeepTheirPlacesOnScreen) {
    // Raw shares: 3 shows 2 %, 1 and 5 show 1 %, the rest 0 %.
    const std::vector<TopUsageRow> rows{row(1, 0.012, 1), row(2, 0.004, 1), row(3, 0.02, 1), row(4, 0.001, 1),
                                        row(5, 0.006, 1), row(6, 0.003, 1), row(7, std::nullopt, 1)};
    struct Case {
        std::vector<std::int32_t> shown;
        std::vector<std::int32_t> top;
    };
    const Case cases[] = {
        {{}, {3, 1, 5, 2, 6}},              // nothing on screen: by the raw share within a figure
        {{3, 1, 5, 4, 6}, {3, 1, 5, 4, 6}}, // 0 % rows on screen stay ahead of 2, which reads a little more
        {{3, 5, 1, 6, 4}, {3, 5, 1, 6, 4}}, // and keep their order among themselves
        {{4, 6, 3, 1, 5}, {3, 1, 5, 4, 6}}, // a higher figure still comes first
        {{7, 4, 6}, {3, 1, 5, 4, 6}},       // a row not read yet ranks last, shown or not
        {{99, 4}, {3, 1, 5, 4, 2}},         // a process gone from the rows takes no place
    };
    for (const auto& c : cases) {
        std::vector<TopUsageRow> shown;
        for (const auto pid : c.shown) shown.push_back(row(pid, 0, 1));
        EXPECT_EQ(pids(TopUsage::topCPU(rows, 5, shown)), c.top) << ::testing::PrintToString(c.shown);
    }
    // The same process under another name key is another row.
    auto renamed = row(4, 0, 1);
    renamed.id = "other";
    EXPECT_EQ(pids(TopUsage::topCPU(rows, 5, {renamed})), (std::vector<std::int32_t>{3, 1, 5, 2, 6}));
}

TEST(TopUsageCardTexts, chipsValuesLabelsAndScales) {
    const std::uint64_t gb = 1'000'000'000;
    struct Case {
        TopUsageRow r;
        Column c;
        std::optional<std::string> chip, value;
    };
    const Case cases[] = {
        {row(1, 0.456, 0), Column::cpu, std::nullopt, "46%"},
        {row(1, 2.3, 0), Column::cpu, "over 2 cores", "230%"},
        {row(1, 2.0, 0), Column::cpu, "over 2 cores", "200%"},
        {row(1, 3.0, 0, false), Column::cpu, std::nullopt, "300%"}, // a group never gets a chip
        {row(1, std::nullopt, 0), Column::cpu, std::nullopt, "\u2014"},
        {row(1, 0.125, 0), Column::cpu, std::nullopt, "13%"}, // halves away from zero
        {row(1, 0, 4 * gb), Column::memory, "25% of RAM", Format::bytes(4 * gb)},
        {row(1, 0, 4 * gb - 1), Column::memory, std::nullopt, Format::bytes(4 * gb - 1)},
        {resident(row(1, 0, gb)), Column::memory, std::nullopt, Format::bytes(gb) + "*"}, // marked
        {resident(row(1, 0.5, gb)), Column::cpu, std::nullopt, "50%"},                    // CPU is no size
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TopUsageCardText::chip(c.r, c.c, 2, 16 * gb), c.chip);
        EXPECT_EQ(TopUsageCardText::valueText(c.r, c.c), c.value);
    }
    EXPECT_EQ(TopUsageCardText::chip(row(1, 0, 4 * gb), Column::memory, 2, 0), std::nullopt);
    EXPECT_EQ(TopUsageCardText::chip(row(1, 1.5, 0), Column::cpu, 1.5, 0), "over 1.5 cores");
    EXPECT_EQ(TopUsageCardText::chip(row(1, 1, 0), Column::cpu, 1, 0), "over 1 core");

    EXPECT_EQ(TopUsageCardText::label(row(1, 0.456, 0), Column::cpu, std::nullopt), "p1, 46 percent CPU");
    EXPECT_EQ(TopUsageCardText::label(row(1, std::nullopt, 0), Column::cpu, std::nullopt), "p1, CPU not read yet");
    EXPECT_EQ(TopUsageCardText::label(row(1, 0, 4 * gb), Column::memory, "25% of RAM"),
              "p1, " + Format::bytes(4 * gb) + " memory, 25% of RAM");
    EXPECT_EQ(TopUsageCardText::label(resident(row(1, 0, gb)), Column::memory, std::nullopt),
              "p1, " + Format::bytes(gb) + " memory, partly resident size");
    // The memory title names its measure, and its tooltip says what the mark means.
    EXPECT_EQ(TopUsageCardText::columnTitle(Column::memory), "MEMORY \u00b7 PSS");
    EXPECT_NE(TopUsageCardText::columnHelp(Column::memory).find("marked *"), std::string::npos);

    EXPECT_EQ(TopUsageCardText::scale({row(1, 1.2, 0)}, Column::cpu, 2), 2);
    EXPECT_DOUBLE_EQ(TopUsageCardText::fraction(row(1, 1.2, 0), Column::cpu, 2) * 64, 38.4);
    EXPECT_EQ(TopUsageCardText::scale({row(1, 1.2, 0), row(2, 3.0, 0)}, Column::cpu, 2), 3);
    EXPECT_EQ(TopUsageCardText::scale({row(1, std::nullopt, 0)}, Column::cpu, 0.5), 1);
    EXPECT_EQ(TopUsageCardText::scale({}, Column::memory, 2), 1);
    EXPECT_EQ(TopUsageCardText::fraction(row(1, 0, 0), Column::memory, 0), 0);

    const std::pair<std::optional<std::int64_t>, std::string> words[] = {
        {4, "Critical"}, {3, "Warning"}, {2, "Warning"}, {1, "Normal"}, {0, "Normal"}, {std::nullopt, "Normal"}};
    for (const auto& [p, w] : words) EXPECT_EQ(TopUsageCardText::pressureWord(p), w);
}

TEST(TopUsageRefreshRule, holdsUnderThePointerUntilAQuitAndMeasuresTheGapMonotonically) {
    Snapshot s;
    s.me = 1000;
    s.procs = {proc(30, "node", "/bin/node")};
    TopUsageRefresh r;
    const auto t = TopUsageRefresh::Clock::time_point{} + std::chrono::hours(1);
    using std::chrono::seconds;

    EXPECT_TRUE(r.apply(s, {{30, {10, 1}}}, t));
    EXPECT_FALSE(r.rows[0].cpu); // the first rows have no CPU figure
    r.pointerInside = true;       // nothing measured yet: the pointer does not hold the rows
    EXPECT_TRUE(r.apply(s, {{30, {12, 1}}}, t + seconds(4)));
    EXPECT_EQ(r.rows[0].cpu, 0.5);

    EXPECT_FALSE(r.apply(s, {{30, {20, 1}}}, t + seconds(8)));
    EXPECT_EQ(r.rows[0].cpu, 0.5);
    r.refreshOnce = true;
    EXPECT_TRUE(r.apply(s, {{30, {21, 1}}}, t + seconds(12)));
    EXPECT_EQ(r.rows[0].cpu, 0.25); // over the last 4 s only
    EXPECT_FALSE(r.refreshOnce);
    EXPECT_FALSE(r.apply(s, {{30, {22, 1}}}, t + seconds(16)));

    r.pointerInside = false;
    EXPECT_FALSE(r.apply(std::nullopt, {{30, {30, 1}}}, t + seconds(20))); // no sample: rows stay
    EXPECT_TRUE(r.apply(s, {{30, {32, 1}}}, t + seconds(22)));
    EXPECT_EQ(r.rows[0].cpu, 1.0);
}

// A run stops processes between two readings: their rows go with the next sample, even while the
// pointer holds the rows still.
TEST(TopUsageRefreshRule, rowsOfStoppedProcessesGoWithTheNextSample) {
    Snapshot s;
    s.me = 1000;
    s.procs = {proc(30, "node", "/bin/node"), proc(31, "hog", "/bin/hog")};
    const auto t = TopUsageRefresh::Clock::time_point{} + std::chrono::hours(1);
    TopUsageRefresh r;
    EXPECT_TRUE(r.needsBase(t));
    r.setBase({{30, {10, 1}}, {31, {10, 1}}}, t);
    EXPECT_FALSE(r.needsBase(t + std::chrono::seconds(1)));
    ASSERT_TRUE(r.apply(s, {{30, {10, 1}}, {31, {11, 1}}}, t + std::chrono::seconds(1)));
    ASSERT_EQ(r.rows.size(), 2u);
    r.pointerInside = true;

    Snapshot after = s;
    after.procs = {proc(30, "node", "/bin/node")};
    EXPECT_TRUE(r.prune(after));
    ASSERT_EQ(r.rows.size(), 1u);
    EXPECT_EQ(r.rows[0].pid, 30);
    EXPECT_FALSE(r.prune(after));
    EXPECT_TRUE(r.needsBase(t + std::chrono::seconds(1) + TopUsageRefresh::baseAge + std::chrono::seconds(1)));
}

TEST(TopUsageRefreshRule, aRecentReadingIsTheBaseForCpuAndAStaleOneIsNot) {
    Snapshot s;
    s.me = 1000;
    s.procs = {proc(30, "node", "/bin/node")};
    const auto t = TopUsageRefresh::Clock::time_point{} + std::chrono::hours(1);
    using std::chrono::seconds;
    struct Case {
        const char* name;
        seconds since;
        std::optional<double> cpu;
    };
    const Case cases[] = {
        {"back after a short time away", seconds(20), 0.5},
        {"at the limit", TopUsageRefresh::baseAge, 10.0 / double(TopUsageRefresh::baseAge.count())},
        {"past it", TopUsageRefresh::baseAge + seconds(1), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TopUsageRefresh r;
        r.apply(s, {{30, {10, 1}}}, t);
        EXPECT_TRUE(r.apply(s, {{30, {20, 1}}}, t + c.since));
        ASSERT_EQ(r.rows.size(), 1u);
        if (c.cpu) {
            ASSERT_TRUE(r.rows[0].cpu);
            EXPECT_DOUBLE_EQ(*r.rows[0].cpu, *c.cpu);
        } else {
            EXPECT_FALSE(r.rows[0].cpu);
        }
        EXPECT_EQ(r.last->first, t + c.since); // the newest reading is the next base either way
    }
}

// Between full readings only the shown rows' processes are read: those rows take the new figures over
// the gap since their own last reading, the others keep theirs, and the pointer still holds them all.
TEST(TopUsageRefreshRule, aReadingOfShownRowsChangesOnlyThem) {
    Snapshot s;
    s.me = 1000;
    s.procs = {proc(30, "node", "/bin/node"), proc(31, "hog", "/bin/hog")};
    const auto t = TopUsageRefresh::Clock::time_point{} + std::chrono::hours(1);
    using std::chrono::seconds;
    TopUsageRefresh r;
    r.setBase({{30, {10, 1}}, {31, {10, 1}}}, t);
    ASSERT_TRUE(r.apply(s, {{30, {11, 1}}, {31, {12, 1}}}, t + seconds(2)));
    const auto hog = r.rows[1];
    EXPECT_FALSE(r.shown);

    EXPECT_TRUE(r.applyShown(s, {{30, {13, 2}}}, t + seconds(6))); // over the 4 s since the full reading
    EXPECT_EQ(r.rows[0].cpu, 0.5);
    EXPECT_EQ(r.rows[0].memory, 2u);
    EXPECT_EQ(r.rows[1], hog);
    EXPECT_EQ(r.last->first, t + seconds(2)); // the full reading stays the base of the next one
    EXPECT_TRUE(r.applyShown(s, {{30, {14, 2}}}, t + seconds(10))); // over the 4 s since the last of its own
    EXPECT_EQ(r.rows[0].cpu, 0.25);
    EXPECT_FALSE(r.applyShown(s, {{30, {15, 2}}}, t + seconds(14))); // the same figures
    r.pointerInside = true;
    EXPECT_FALSE(r.applyShown(s, {{30, {30, 2}}}, t + seconds(18)));
    EXPECT_EQ(r.rows[0].cpu, 0.25);
    r.pointerInside = false;
    EXPECT_FALSE(r.applyShown(std::nullopt, {{30, {31, 2}}}, t + seconds(22)));

    TopUsageRefresh stale; // without a recent base nothing changes
    stale.setBase({{30, {10, 1}}}, t);
    stale.rows = r.rows;
    EXPECT_FALSE(stale.applyShown(s, {{30, {20, 1}}}, t + TopUsageRefresh::baseAge + seconds(1)));
}

TEST(TopUsageCardWidget, showingTheCardAgainShowsCpuAtOnce) {
    using namespace sweeply::processestest;
    sweeply::test::kitApp();
    EngineRig rig;
    rig.make();
    rig.engine->tick(sample());
    rig.queue->drain();
    TempDir root;
    procEntry(root, 100, "Editor", 10, 0, 100);
    TopUsageCard card(
        rig.engine, [] {}, readerOver(root));
    const auto measuredAt = [&] {
        return card.state().last ? card.state().last->first : TopUsageRefresh::Clock::time_point{};
    };

    // Away from the pointer: under it, rows that show CPU figures hold still.
    QCursor::setPos(1, 1);
    card.setGeometry(300, 300, 700, 300);
    card.show();
    ASSERT_TRUE(until([&] { return !card.state().rows.empty(); }));
    EXPECT_TRUE(card.state().rows[0].cpu); // the first rows already carry CPU figures, so they sort by them
    card.hide();

    procEntry(root, 100, "Editor", 30, 0, 100);
    const auto before = measuredAt();
    card.show(); // Overview shown again: the reading from the first visit is the base
    ASSERT_TRUE(until([&] { return measuredAt() > before; }));
    const auto& rows = card.state().rows;
    const auto editor =
        std::find_if(rows.begin(), rows.end(), [](const TopUsageRow& r) { return r.pid == 100; });
    ASSERT_NE(editor, rows.end());
    ASSERT_TRUE(editor->cpu);
    EXPECT_GT(*editor->cpu, 0);
}

// The card keeps a sample's process groups between its readings of the shown rows: a new sample's groups
// replace them, so a process group that came with it is ranked and its processes are read from then on.
TEST(TopUsageCardWidget, aNewSampleIsGroupedAfresh) {
    using namespace sweeply::processestest;
    sweeply::test::kitApp();
    EngineRig rig;
    rig.make();
    auto first = sample();
    first.at = currentDate();
    rig.engine->tick(first);
    rig.queue->drain();
    TempDir root;
    for (const auto& p : first.procs) procEntry(root, p.pid, p.name, 10, 0, 100);
    procEntry(root, 700, "compiler", 10, 0, 100);
    TopUsageCard card(
        rig.engine, [] {}, readerOver(root));
    const auto ranked = [&card](std::int32_t pid) {
        return std::ranges::any_of(card.state().rows, [pid](const TopUsageRow& r) { return r.pid == pid; });
    };
    QCursor::setPos(1, 1);
    card.setGeometry(300, 300, 700, 300);
    card.show();
    ASSERT_TRUE(until([&] { return !card.state().rows.empty(); }));
    EXPECT_FALSE(ranked(700));

    // The heaviest process of all arrives with the next sample.
    auto second = first;
    second.at = currentDate();
    second.procs.push_back(
        processestest::proc(700, "compiler", "/usr/bin/compiler", std::uint64_t(900'000'000)));
    rig.engine->tick(second);
    rig.queue->drain();
    EXPECT_TRUE(until([&] { return ranked(700); }));
    procEntry(root, 700, "compiler", 60, 0, 100);
    // The next reading of the shown rows includes its process.
    EXPECT_TRUE(until([&] { return card.state().shown && card.state().shown->second.contains(700); }));
}

// A new reading changes the figures in the rows already drawn: a row whose process stays keeps its view
// (and with it the pointer's hover, the focus and a Quit under way), rows that come or go are the only
// ones built or dropped, and the Tab order follows the new ranking.
TEST(TopUsageCardWidget, aNewReadingUpdatesTheRowsInPlace) {
    using namespace sweeply::processestest;
    sweeply::test::kitApp();
    EngineRig rig;
    rig.make();
    TempDir empty;
    auto reader = std::make_shared<TopUsageReader>(TopUsageReader::Source{.procRoot = empty.path.string()});
    TopUsageCard card(rig.engine, [] {}, reader);
    card.resize(900, 400);
    card.show();
    constexpr std::uint64_t mb = 1 << 20;
    const auto settle = [] {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    };
    // The name buttons on screen, CPU column first, by row key.
    const auto links = [&card] {
        std::vector<std::pair<std::string, QAbstractButton*>> out;
        for (auto* b : card.findChildren<QAbstractButton*>(QStringLiteral("topUsageName")))
            if (b->isVisibleTo(&card)) out.emplace_back(b->property("rowKey").toString().toStdString(), b);
        std::stable_sort(out.begin(), out.end(), [&card](const auto& a, const auto& b) {
            const QPoint pa = a.second->mapTo(&card, QPoint()), pb = b.second->mapTo(&card, QPoint());
            return std::pair(pa.x(), pa.y()) < std::pair(pb.x(), pb.y());
        });
        return out;
    };
    const auto keys = [](const auto& ls) {
        std::vector<std::string> out;
        for (const auto& [k, b] : ls) out.push_back(k);
        return out;
    };
    const auto shows = [&card](const QString& text) {
        for (auto* l : card.findChildren<QLabel*>())
            if (l->isVisibleTo(&card) && l->text() == text) return true;
        return false;
    };

    card.setRows({row(1, 0.10, 100 * mb), row(2, 0.05, 50 * mb)});
    settle();
    const auto first = links();
    ASSERT_EQ(keys(first), (std::vector<std::string>{"1", "2", "1", "2"}));
    EXPECT_EQ(first[0].second->accessibleName(), "p1, 10 percent CPU");

    card.setRows({row(1, 0.40, 100 * mb), row(2, 0.05, 60 * mb)});
    settle();
    const auto second = links();
    ASSERT_EQ(keys(second), keys(first));
    for (std::size_t i = 0; i < first.size(); ++i) EXPECT_EQ(second[i].second, first[i].second) << i;
    EXPECT_EQ(second[0].second->accessibleName(), "p1, 40 percent CPU");
    EXPECT_TRUE(shows(QStringLiteral("40%")));
    EXPECT_FALSE(shows(QStringLiteral("10%")));
    EXPECT_TRUE(shows(QString::fromStdString(Format::bytes(60 * mb))));

    // 3 comes in above 1 and 2 goes: 1 keeps its views and moves down.
    card.setRows({row(1, 0.40, 100 * mb), row(3, 0.90, 200 * mb)});
    settle();
    const auto third = links();
    ASSERT_EQ(keys(third), (std::vector<std::string>{"3", "1", "3", "1"}));
    EXPECT_EQ(third[1].second, first[0].second);
    EXPECT_EQ(third[3].second, first[2].second);
    std::vector<std::string> tabOrder;
    for (QWidget* w = third[0].second; w && tabOrder.size() < 4; w = w->nextInFocusChain())
        if (w->objectName() == QLatin1String("topUsageName")) tabOrder.push_back(w->property("rowKey").toString().toStdString());
    EXPECT_EQ(tabOrder, keys(third));
}
