#include <gtest/gtest.h>

#include "Kit/ItemKind.hpp"
#include "Kit/Theme.hpp"
#include "Model/Activity.hpp"
#include "Model/Config.hpp"
#include "Model/Format.hpp"
#include "Panes/Processes/ProcessesModel.hpp"
#include "ProcessesFixture.hpp"

using namespace sweeply;
using namespace sweeply::processestest;

namespace {

struct Built {
    std::optional<Snapshot> snapshot = sample();
    std::vector<Action> plan;
    std::set<std::string> skipped;
    Config config;
    std::optional<DiskScan> scan;
    Activity activity;

    ProcessesModel operator()(ProcFilter f) const {
        return ProcessesModel::build({snapshot, plan, skipped, config, scan, activity, f, "/home/u"});
    }
};

std::vector<std::int32_t> mains(const ProcessesModel& m) {
    std::vector<std::int32_t> out;
    for (const auto& g : m.groups) out.push_back(g.main.pid);
    return out;
}

} // namespace

TEST(ProcFilterStored, rawValuesAreTheTitlesAndUnknownReadsAbsent) {
    for (const auto f : allProcFilters) EXPECT_EQ(parseProcFilter(toRaw(f)), f);
    EXPECT_EQ(toRaw(ProcFilter::background), "No terminal");
    EXPECT_EQ(toRaw(ProcFilter::terminal), "On a terminal");
    EXPECT_EQ(parseProcFilter("planned"), std::nullopt);
    EXPECT_EQ(parseProcFilter(""), std::nullopt);
}

TEST(ProcessesModelPlan, onlyUnskippedProcessActionsArePlannedFirstPerPidWins) {
    Built b;
    auto window = Action{.rule = Rule::window, .kind = ActionKind::closeWindow, .pid = 100, .windowID = 7};
    auto tab = Action{.rule = Rule::tab, .kind = ActionKind::closeTab, .pid = 100, .tab = BrowserTab{.url = "x"}};
    auto disk = Action{.rule = Rule::disk, .kind = ActionKind::cleanDisk, .pid = 0, .disk = DiskJob{}};
    auto first = stopAction(300, "node", "first");
    auto second = Action{.rule = Rule::cpuHog, .kind = ActionKind::stopProcess, .pid = 300, .reason = "second"};
    auto skipped = stopAction(400, "sync-agent");
    b.plan = {window, tab, disk, first, second, skipped};
    b.skipped = {skipped.id()};

    const auto m = b(ProcFilter::planned);
    ASSERT_EQ(m.planned.size(), 1u);
    EXPECT_EQ(m.planned.at(300).reason, "first");
    EXPECT_EQ(m.plannedActions, std::vector<Action>{first});
    EXPECT_EQ(mains(m), std::vector<std::int32_t>{300});
    EXPECT_EQ(m.cells[0].main.chip, (RowChip{"Stop", Tone::close, "first"}));
    EXPECT_EQ(m.plannedPicks, std::vector<std::int32_t>{300});
    // Counts are over processes, whatever tab is shown.
    const std::array<std::optional<std::int64_t>, 5> counts{1, 3, 1, 6, 9};
    EXPECT_EQ(m.counts, counts);
}

TEST(ProcessesModelGroups, foldsHelpersUnderTheirAppLargestFirstAndLeavesRefusedOutOfPicks) {
    Built b;
    b.activity.cpu[300] = {{addSeconds(t0(), -60), 10}, {t0(), 40}};
    b.activity.cpu[100] = {{addSeconds(t0(), -60), 0}, {t0(), 6}};
    b.activity.cpu[102] = {{addSeconds(t0(), -60), 0}, {t0(), 3}};
    const auto m = b(ProcFilter::all);

    // Equal memory keeps the sample's order (300 before 301).
    EXPECT_EQ(mains(m), (std::vector<std::int32_t>{100, 300, 301, 400, 500, 290, 600}));
    EXPECT_EQ(m.motionKey, (std::vector<std::int32_t>{100, 102, 101, 300, 301, 400, 500, 290, 600}));
    EXPECT_EQ(m.refusals.at(500), "system");
    EXPECT_EQ(m.refusals.at(600), "other user");
    EXPECT_EQ(m.refusals.at(101), "helper of Editor");
    EXPECT_EQ(m.pickOrder, (std::vector<std::int32_t>{100, 300, 301, 400, 290}));

    const auto& editor = m.cells[0];
    EXPECT_EQ(editor.groupLine, "app \u00b7 2 helpers \u00b7 2 windows");
    EXPECT_EQ(editor.main.cpu, "15%"); // the group's pids together: (6 + 3) / 60
    EXPECT_EQ(editor.main.memory, Format::bytes(540'000'000));
    EXPECT_EQ(editor.link, ProcLink::app(100, "Editor"));
    EXPECT_EQ(editor.linkHelp, "Bring Editor to the front");
    ASSERT_EQ(editor.helpers.size(), 2u);
    EXPECT_EQ(editor.helpers[0].cpu, "5%"); // a helper's own pid only
    EXPECT_FALSE(editor.helpers[0].pickable);
    EXPECT_EQ(editor.helpers[1].chip, (RowChip{"helper of Editor", Tone::keep, "helper of Editor"}));

    const auto& node = m.cells[1];
    EXPECT_FALSE(node.groupLine);
    EXPECT_EQ(node.main.terminal, "pts/1");
    EXPECT_EQ(node.main.icon, ItemKind::session); // a terminal wins over a port
    EXPECT_EQ(node.main.cpu, "50%");
    EXPECT_EQ(node.link, ProcLink::toPort(3000));
    EXPECT_EQ(node.linkHelp, "Open http://localhost:3000 in your browser");
    EXPECT_EQ(node.main.origin.folder, "~/Projects/site");
    EXPECT_TRUE(node.main.hasOrigin);

    const auto& agent = m.cells[3];
    EXPECT_EQ(agent.main.terminal, "\u2014");
    EXPECT_EQ(agent.main.cpu, "\u2014");
    EXPECT_EQ(agent.main.icon, ItemKind::background);
    EXPECT_EQ(agent.main.chip, (RowChip{"Keep", Tone::neutral, "The next run leaves this alone"}));
    EXPECT_EQ(agent.link, ProcLink{});
    EXPECT_EQ(m.cells[4].main.chip, (RowChip{"system", Tone::keep, "system"}));
    EXPECT_FALSE(m.cells[4].main.pickable);

    // Helpers are listed only under an expanded group.
    EXPECT_EQ(m.rows({}).size(), 7u);
    const auto open = m.rows({100, 12345});
    ASSERT_EQ(open.size(), 9u);
    EXPECT_EQ(open[1], (RowRef{0, 0}));
    EXPECT_EQ(open[2], (RowRef{0, 1}));
    EXPECT_EQ(open[3], (RowRef{1, -1}));
}

// A pid with a minute of readings shows that minute; one without takes the quick reading; a group sums
// whatever each of its pids has.
TEST(ProcessesModelCpu, aMinuteOfReadingsElseTheQuickReading) {
    Built b;
    b.activity.cpu[300] = {{addSeconds(t0(), -60), 10}, {t0(), 40}}; // 50% over the minute
    b.activity.cpu[102] = {{addSeconds(t0(), -20), 0}, {t0(), 3}};   // less than a minute
    const std::unordered_map<std::int32_t, double> quick{{300, 2.0}, {100, 0.25}, {102, 0.05}, {400, 0.004}};
    const auto m = ProcessesModel::build({b.snapshot, b.plan, b.skipped, b.config, b.scan, b.activity,
                                          ProcFilter::all, "/home/u", &quick});
    const auto cellOf = [&](std::int32_t pid) {
        for (const auto& g : m.cells)
            if (g.main.pid == pid) return g;
        return GroupCells{};
    };
    EXPECT_EQ(cellOf(300).main.cpu, "50%");   // the minute wins over the quick reading
    EXPECT_EQ(cellOf(100).main.cpu, "30%");   // the Editor group: 25% + its GPU helper's 5%
    EXPECT_EQ(cellOf(100).helpers[0].cpu, "5%"); // the GPU helper alone
    EXPECT_EQ(cellOf(400).main.cpu, "0%");
    EXPECT_EQ(cellOf(301).main.cpu, "\u2014"); // neither
    EXPECT_EQ(b(ProcFilter::all).cells[0].main.cpu, "\u2014"); // no quick readings: the Editor has none
}

TEST(ProcessesModelGroups, aHelperShownWithoutItsAppIsAGroupOfItsOwn) {
    Built b;
    b.snapshot->procs[4].listenPorts = {8080}; // Editor GPU listens, Editor does not
    const auto m = b(ProcFilter::listening);
    EXPECT_EQ(mains(m), (std::vector<std::int32_t>{300, 102}));
    EXPECT_TRUE(m.cells[1].helpers.empty());
}

TEST(ProcessesModelEmpty, textDependsOnTheFilterAndNothingShowsBeforeASample) {
    Built b;
    EXPECT_EQ(b(ProcFilter::planned).emptyText(), "Nothing planned for the next run.");
    b.snapshot->procs[3].listenPorts.clear();
    EXPECT_EQ(b(ProcFilter::listening).emptyText(), "No processes match.");
    EXPECT_EQ(b(ProcFilter::all).emptyText(), std::nullopt);

    b.snapshot.reset();
    const auto m = b(ProcFilter::all);
    EXPECT_EQ(m.emptyText(), std::nullopt);
    EXPECT_TRUE(m.groups.empty());
    EXPECT_TRUE(m.refusals.empty());
    for (const auto& c : m.counts) EXPECT_FALSE(c);
}

TEST(ProcLinkOf, ownAppThenPortThenTerminalHost) {
    Snapshot s = sample();
    auto term = proc(50, "Terminal", "/opt/Term.app/term", 1);
    s.procs.push_back(term);
    s.apps.push_back(RunningApp{.pid = 50, .bundleID = "org.example.Term", .name = "Term"});
    auto shell = proc(51, "fish", "/home/u/bin/fish", 1);
    shell.ppid = 50;
    shell.tty = "pts/4";
    auto tool = proc(52, "tool", "/home/u/bin/tool", 1);
    tool.ppid = 51;
    tool.tty = "pts/4";
    auto lone = proc(53, "lone", "/home/u/bin/lone", 1);
    lone.tty = "pts/5";
    struct Case {
        Proc p;
        ProcLink want;
    };
    const Case cases[] = {
        {s.procs[1], ProcLink::app(100, "Editor")},
        {s.procs[3], ProcLink::toPort(3000)}, // first port only
        {tool, ProcLink::app(50, "Term")},    // the terminal app it runs in
        {lone, ProcLink{}},
        {s.procs[6], ProcLink{}},
    };
    s.procs.insert(s.procs.end(), {shell, tool, lone});
    for (const auto& c : cases) EXPECT_EQ(ProcLink::of(c.p, s), c.want) << c.p.name;
    EXPECT_EQ(TerminalFocus::help("tool", "org.example.Term"), "Bring tool, where it runs, to the front");
}

TEST(ProcessesTexts, groupLineStopTitleAndPickOrder) {
    ProcGroup one{.main = proc(1, "a", "/a", 1), .helpers = {proc(2, "b", "/b", 1)}};
    ProcGroup four{.main = proc(1, "a", "/a", 1), .helpers = std::vector<Proc>(4, proc(2, "b", "/b", 1))};
    EXPECT_EQ(ProcessesView::groupLine(one, 1, 0), "app \u00b7 1 helper");
    EXPECT_EQ(ProcessesView::groupLine(one, 1, 1), "app \u00b7 1 helper \u00b7 1 window");
    EXPECT_EQ(ProcessesView::groupLine(four, 4, 2), "app \u00b7 4 helpers \u00b7 2 windows");
    // Grouped processes that are not the app's helpers (left behind by it, or run from elsewhere).
    EXPECT_EQ(ProcessesView::groupLine(four, 3, 0), "app \u00b7 3 helpers \u00b7 1 other process");
    EXPECT_EQ(ProcessesView::groupLine(four, 0, 1),
              "app \u00b7 0 helpers \u00b7 4 other processes \u00b7 1 window");

    EXPECT_EQ(ProcessesView::stopTitle(1), "Stop 1 process now?");
    EXPECT_EQ(ProcessesView::stopTitle(3), "Stop 3 processes now?");

    const std::vector<ProcGroup> groups{ProcGroup{.main = proc(5, "x", "/x", 1)}, ProcGroup{.main = proc(3, "y", "/y", 1)},
                                        ProcGroup{.main = proc(9, "z", "/z", 1)}};
    EXPECT_EQ(ProcessesView::pickOrder(groups, {{3, "system"}}), (std::vector<std::int32_t>{5, 9}));
}

TEST(ProcessesSharedKeeps, onlyProcessEntriesThatSeveralProcessesRun) {
    const Snapshot s = sample();
    struct Case {
        std::unordered_set<std::int32_t> pids;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {{300}, {"/home/u/.nvm/bin/node"}}, // node runs twice
        {{300, 301}, {"/home/u/.nvm/bin/node"}},
        {{100, 300}, {"/home/u/.nvm/bin/node"}}, // an app is kept by its id: never asked about
        {{400}, {}},
        {{290}, {}}, // on a terminal its parent is not on: no entry at all
    };
    for (const auto& c : cases) EXPECT_EQ(ProcessesView::sharedKeeps(c.pids, s), c.want);
}

TEST(OriginLineText, joinsPresentPartsAndSplitsTheFolderAtItsLastSlash) {
    EXPECT_EQ(OriginLine::line({std::nullopt, std::nullopt, std::nullopt}), std::nullopt);
    EXPECT_EQ(OriginLine::line({std::nullopt, "started by zsh", std::nullopt}), "started by zsh");
    EXPECT_EQ(OriginLine::line({"/home/u/site", std::nullopt, "idle 2h"}), "/home/u/site \u00b7 idle 2h");

    struct Case {
        std::string folder, head, tail, least;
    };
    const Case cases[] = {
        {"~/Projects/site", "~/Projects", "/site", "\u2026"},
        {"~", "", "~", ""},
        {"/tmp", "", "/tmp", ""},
        {"~/x", "~", "/x", "~"},
        {"\u00e9/x", "\u00e9", "/x", "\u00e9"}, // one character of two bytes
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OriginLine::split(c.folder), (OriginLine::Split{c.head, c.tail})) << c.folder;
        if (!c.head.empty()) {
            EXPECT_EQ(OriginLine::least(c.head), c.least) << c.folder;
        }
    }
}
