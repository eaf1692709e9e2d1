#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QSettings>
#include <QCoreApplication>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <optional>
#include <thread>

#include "KeyWalk.hpp"
#include "Kit/BulkBar.hpp"
#include "Kit/ItemSymbols.hpp"
#include "Kit/PillTabs.hpp"
#include "Kit/ReadingOrder.hpp"
#include "Kit/RowList.hpp"
#include "Kit/Toast.hpp"
#include "KitApp.hpp"
#include "Panes/Processes/ProcessRows.hpp"
#include "Panes/Processes/ProcessesPane.hpp"
#include "Panes/Processes/ProtectedSection.hpp"
#include "Panes/Processes/TopUsageCard.hpp"
#include "ProcessesFixture.hpp"
#include "ScreenReader.hpp"
#include "Shared/Spawn.hpp"

using namespace sweeply;
using namespace sweeply::processestest;
using sweeply::test::kitApp;

namespace {

ProcessesPane::Hooks quiet(std::vector<std::int32_t>* activated = nullptr, std::vector<std::string>* urls = nullptr) {
    ProcessesPane::Hooks h;
    h.activate = [activated](std::int32_t pid) {
        if (activated) activated->push_back(pid);
        return false;
    };
    h.openUrl = [urls](const std::string& u) {
        if (urls) urls->push_back(u);
    };
    h.home = "/home/u";
    return h;
}

// A click on the row's PID cell, away from its controls: the row becomes the current one.
void clickRow(QListView* list, int row) {
    const QRect r = list->visualRect(list->model()->index(row, 0));
    const auto cols = ProcessColumns::layout(r.width());
    const QPointF at(r.left() + cols[5].first + cols[5].second / 2, r.center().y());
    const QPointF global = list->viewport()->mapToGlobal(at);
    QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &release);
}

} // namespace

// All, then a filter with no rows: the empty text is shown and the list laid out again while its rows
// are still those of All, so nothing may read them from the model that replaced it. The same move with
// a row clicked, with helpers open, and with a screen reader that read the rows before.
TEST(ProcessesPaneWidget, aFilterWithoutRowsAfterAllShowsItsTextAndNoOldRow) {
    kitApp();
    EngineRig rig;
    rig.make();
    rig.engine->tick(sample()); // nothing planned
    rig.queue->drain();
    struct Case {
        const char* name;
        bool click, helpers, reader;
    };
    const Case cases[] = {
        {"untouched", false, false, false},
        {"a row clicked", true, false, false},
        {"helpers open, a row clicked", true, true, false},
        {"a screen reader", false, false, true},
        {"a screen reader, a row clicked", true, false, true},
    };
    const auto tab = [](ProcFilter f) { return QString::fromUtf8(toRaw(f).data(), qsizetype(toRaw(f).size())); };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QSettings().setValue("processesTab", tab(ProcFilter::all));
        auto* pane = new ProcessesPane(rig.engine, std::make_shared<Toaster>(), quiet());
        const auto window = keywalk::window(pane, {1100, 700});
        auto* list = pane->list();
        std::optional<test::ScreenReader> reader;
        if (c.reader) {
            reader.emplace();
            reader->watch(list);
        }
        if (c.helpers) {
            pane->actions().toggleExpanded(100);
            pane->refresh();
        }
        const int all = c.helpers ? 9 : 7;
        ASSERT_EQ(list->model()->rowCount(), all);
        if (c.click) {
            clickRow(list, 1);
            ASSERT_EQ(list->currentIndex().row(), 1);
        }
        if (reader) EXPECT_EQ(reader->rows().size(), all);

        pane->tabs()->button(tab(ProcFilter::planned))->click();
        QApplication::processEvents();
        EXPECT_EQ(pane->filter(), ProcFilter::planned);
        EXPECT_TRUE(pane->emptyLabel()->isVisible());
        EXPECT_EQ(pane->emptyLabel()->text(), "Nothing planned for the next run.");
        EXPECT_EQ(list->model()->rowCount(), 0);
        EXPECT_FALSE(list->currentIndex().isValid());
        if (reader) EXPECT_TRUE(reader->rows().isEmpty());

        // And back: every row is listed and drawn again.
        pane->tabs()->button(tab(ProcFilter::all))->click();
        QApplication::processEvents();
        EXPECT_EQ(list->model()->rowCount(), 7);
        EXPECT_FALSE(window->grab().isNull());
        if (reader) EXPECT_EQ(reader->rows().size(), 7);
    }
    QSettings().remove("processesTab");
}

TEST(ProcessesPaneWidget, listsTheFilterCountsAndPublishesTheBarForPicks) {
    kitApp();
    QSettings().setValue("processesTab", "not a tab"); // reads as Planned
    EngineRig rig;
    rig.make();
    auto toaster = std::make_shared<Toaster>();
    {
        ProcessesPane before(rig.engine, toaster, quiet());
        EXPECT_EQ(before.filter(), ProcFilter::planned);
        EXPECT_FALSE(before.emptyLabel()->isVisibleTo(&before)); // no sample: nothing but the caption
    }
    rig.engine->tick(sample());
    rig.queue->drain();

    std::vector<std::int32_t> activated;
    std::vector<std::string> urls;
    ProcessesPane pane(rig.engine, toaster, quiet(&activated, &urls));
    pane.resize(1100, 700);
    EXPECT_EQ(pane.emptyLabel()->text(), "Nothing planned for the next run.");
    pane.setFilter(ProcFilter::all);
    EXPECT_EQ(QSettings().value("processesTab").toString(), "All");
    EXPECT_EQ(pane.list()->model()->rowCount(), 7);
    pane.actions().toggleExpanded(100);
    pane.refresh();
    EXPECT_EQ(pane.list()->model()->rowCount(), 9);

    EXPECT_FALSE(pane.bulkBar()->isVisibleTo(&pane));
    pane.actions().toggle(300, true, false, pane.model());
    pane.refresh();
    EXPECT_TRUE(pane.bulkBar()->isVisibleTo(&pane));
    EXPECT_EQ(pane.bulkBar()->countText(), "1 selected");

    // Switching filters drops the picks and the expansion.
    pane.setFilter(ProcFilter::listening);
    EXPECT_TRUE(pane.actions().picks.picked.empty());
    EXPECT_TRUE(pane.actions().expanded.empty());
    EXPECT_FALSE(pane.bulkBar()->isVisibleTo(&pane));

    // Links: a port opens in the browser; an app that cannot be raised is reported gone.
    pane.openLink(pane.model().cells[0]);
    EXPECT_EQ(urls, std::vector<std::string>{"http://localhost:3000"});
    GroupCells app;
    app.main.pid = 100;
    app.link = ProcLink::app(100, "Editor");
    pane.openLink(app);
    EXPECT_EQ(activated, std::vector<std::int32_t>{100});
    ASSERT_TRUE(toaster->current());
    EXPECT_EQ(toaster->current()->text, "Couldn't show Editor: it's no longer open");
    EXPECT_TRUE(toaster->current()->failed);

    // A process on a terminal goes through the terminal focus, with its own record and its host's.
    std::vector<std::pair<std::int32_t, std::int32_t>> shown;
    auto hooks = quiet(&activated);
    hooks.showTerminal = [&](const Proc& proc, const RunningApp& host, const Snapshot& snapshot) {
        EXPECT_EQ(proc.tty, "pts/1");
        EXPECT_EQ(snapshot.procs.size(), 9u);
        shown.emplace_back(proc.pid, host.pid);
        return true;
    };
    ProcessesPane withTerminal(rig.engine, toaster, hooks);
    GroupCells onTerminal;
    onTerminal.main.pid = 290;
    onTerminal.link = ProcLink::app(100, "Editor");
    activated.clear();
    withTerminal.openLink(onTerminal);
    EXPECT_EQ(shown, (std::vector<std::pair<std::int32_t, std::int32_t>>{{290, 100}}));
    EXPECT_TRUE(activated.empty());
}

// Opened within a minute of launch, the list still shows every process's CPU: two readings a moment
// apart stand in until a minute of samples is there. A real busy child of the test, read from /proc.
TEST(ProcessesPaneWidget, showsCpuAtOnceWhenOpened) {
    // The app's one usage reader: the pane reads on the Top usage card's thread, never one of its own.
    EXPECT_EQ(ProcessesPane::desktopHooks().usageReader(), TopUsageReader::shared());
    using namespace std::chrono_literals;
    kitApp();
    QSettings().setValue("processesTab", "All");
    const pid_t busy = ::spawnWithEnv({"/bin/sh", "-c", "while :; do :; done"}, {});
    ASSERT_GT(busy, 0);
    EngineRig rig;
    rig.make();
    Snapshot s = sample();
    s.procs.push_back(Proc{.pid = busy, .ppid = ::getpid(), .uid = me, .name = "sh", .path = "/bin/sh"});
    rig.engine->tick(s); // one sample: no minute of readings yet
    rig.queue->drain();
    const auto cpuOf = [](const ProcessesPane& pane, std::int32_t pid) -> std::string {
        for (const auto& g : pane.model().cells)
            if (g.main.pid == pid) return g.main.cpu;
        return "missing";
    };
    {
        ProcessesPane without(rig.engine, std::make_shared<Toaster>(), quiet());
        without.show();
        EXPECT_EQ(cpuOf(without, busy), "\u2014"); // nothing to read from
    }
    auto hooks = quiet();
    hooks.usageReader = [] { return std::make_unique<TopUsageReader>(); };
    ProcessesPane pane(rig.engine, std::make_shared<Toaster>(), hooks);
    pane.resize(1100, 700);
    EXPECT_EQ(cpuOf(pane, busy), "\u2014");
    pane.show();
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (cpuOf(pane, busy) == "\u2014" && std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(10ms);
    }
    const std::string shown = cpuOf(pane, busy);
    ::kill(busy, SIGKILL);
    ::waitpid(busy, nullptr, 0);
    ASSERT_NE(shown, "\u2014");
    EXPECT_TRUE(shown.ends_with("%")) << shown;
    EXPECT_GT(std::stoi(shown), 0) << shown; // a spinning shell uses a good share of a core
    EXPECT_TRUE(pane.quickCpu().contains(busy));
    QSettings().remove("processesTab");
}

TEST(ProtectedSectionTexts, rowsExamplesAndCounts) {
    const auto bare = ProtectedTexts::rows(std::nullopt);
    ASSERT_EQ(bare.size(), 6u);
    for (std::size_t i = 0; i < bare.size(); ++i) {
        EXPECT_EQ(bare[i].first, ProtectedRow::allCases[i]);
        EXPECT_FALSE(bare[i].second);
    }
    struct Case {
        std::int64_t count;
        std::vector<std::string> examples;
        std::optional<std::string> line;
    };
    const Case cases[] = {
        {7, {"a", "b", "c"}, "a, b, c, +4"},
        {3, {"a", "b", "c"}, "a, b, c"},
        {5, {"zsh"}, "zsh, +4"},
        {0, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        const ProtectedRow row{.kind = ProtectedRow::Kind::system, .count = c.count, .examples = c.examples};
        EXPECT_EQ(ProtectedTexts::examples(row), c.line);
        EXPECT_EQ(ProtectedTexts::count(row), std::to_string(c.count) + " now");
    }
    EXPECT_EQ(ProtectedTexts::of(ProtectedRow::Kind::inUse).title, "The app you are using");
}

TEST(ProtectedSectionWidget, listsEveryKindBeforeASampleAndCallsOnlyTheAllowlistAction) {
    kitApp();
    EngineRig rig;
    rig.make();
    int shown = 0;
    ProtectedSection section(rig.engine, [&] { ++shown; });
    static_cast<QAbstractButton*>(section.allowlistLink())->click();
    EXPECT_EQ(shown, 1);
    QStringList texts;
    for (const auto* l : section.findChildren<QLabel*>()) texts << l->text();
    for (const auto kind : ProtectedRow::allCases)
        EXPECT_TRUE(texts.contains(QString::fromStdString(ProtectedTexts::of(kind).title)));
    EXPECT_FALSE(texts.join(" ").contains(" now")); // no counts before the first sample
}

TEST(TopUsageQuitAct, tellsWhyTheEngineWouldNotStart) {
    EngineRig rig;
    rig.withExecute = false;
    rig.make();
    rig.engine->tick(sample());
    std::optional<ActionOutcome> got;
    TopUsageQuit::act(TopUsageRow{.name = "Editor", .pid = 100, .isApp = true}, *rig.engine,
                      [&](ActionOutcome o) { got = o; });
    EXPECT_EQ(got, ActionOutcome::fail("A cleanup is running; try again in a moment."));
}

TEST(TopUsageQuitAct, reportsTheQuitLikeTheOtherPanes) {
    EngineRig rig;
    rig.make();
    rig.engine->tick(sample());
    std::optional<ActionOutcome> got;
    TopUsageQuit::act(TopUsageRow{.name = "Editor", .pid = 100, .isApp = true}, *rig.engine,
                      [&](ActionOutcome o) { got = o; });
    rig.settle();
    EXPECT_EQ(got, ActionOutcome::done("Quit 1 app"));
    ASSERT_EQ(rig.executed.size(), 1u);
    EXPECT_EQ(rig.executed[0].kind, ActionKind::quitApp);
    EXPECT_EQ(rig.executed[0].quitNow, true);
}

// The row's link ("Open :<port>") is never cut: its column fits the widest port at every width.
TEST(ProcessColumnsLayout, theLinkColumnFitsTheWidestPort) {
    sweeply::test::kitApp();
    const double widest = QFontMetricsF(Fonts::callout()).horizontalAdvance(QStringLiteral("Open :65535"));
    for (const double width : {640.0, 900.0, 1200.0, 1900.0}) {
        const auto cols = ProcessColumns::layout(width);
        ASSERT_FALSE(cols.empty());
        EXPECT_GE(cols.back().second, widest) << width;
    }
}

// A name is cut only where the row has no room: a row without a terminal lends that cell to it.
TEST(ProcessColumnsLayout, aNameRunsOnOverAnEmptyTerminalCell) {
    const double lent = 100 + ProcessColumns::spacing + 72;
    struct Case {
        const char* name;
        bool hasTerminal;
        double needed, width;
    };
    const Case cases[] = {
        {"fits its own column", false, 90, 100},
        {"needs more, no terminal", false, 160, lent},
        {"needs more than both: both, then cut", false, 400, lent},
        {"needs more, but the terminal is shown", true, 160, 100},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProcessColumns::identityWidth(100, 72, c.hasTerminal, c.needed), c.width) << c.name;
}

// Each kind of Always protected row has a drawn symbol, not the dot that stands for an unknown name.
TEST(ProtectedSectionSymbols, everyKindHasItsOwnDrawing) {
    sweeply::test::kitApp();
    const auto draw = [](std::string_view name) {
        QImage image(26, 26, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        QPainter p(&image);
        paintItemSymbol(p, QRectF(0, 0, 26, 26), name, Qt::black);
        return image;
    };
    const QImage unknown = draw("no.such.symbol");
    for (const auto kind : {ProtectedRow::Kind::otherUsers, ProtectedRow::Kind::system, ProtectedRow::Kind::core,
                            ProtectedRow::Kind::helpers, ProtectedRow::Kind::inUse, ProtectedRow::Kind::unknown}) {
        const auto symbol = ProtectedTexts::of(kind).symbol;
        EXPECT_NE(draw(symbol), unknown) << symbol;
    }
}

// Every row takes the focus and every control painted in it is reached by Tab and carried out by
// Space or Enter, as a click would; the focus stays on its row while the rows are rebuilt.
TEST(ProcessesPaneKeyboard, rowsAndTheirControlsAreReachedAndActedOn) {
    kitApp();
    QSettings().setValue("processesTab", "All");
    EngineRig rig;
    rig.make();
    rig.engine->tick(sample());
    rig.queue->drain();
    std::vector<std::int32_t> activated;
    std::vector<std::string> urls, revealed, folders;
    auto hooks = quiet(&activated, &urls);
    hooks.reveal = [&](const std::string& p) { revealed.push_back(p); };
    hooks.openFolder = [&](const std::string& f) { folders.push_back(f); };
    auto* pane = new ProcessesPane(rig.engine, std::make_shared<Toaster>(), hooks);
    const auto window = keywalk::window(pane, {1100, 800});
    auto* list = pane->list();

    // Tab from the filter tabs goes on into the list, not past it.
    auto* lastTab = pane->tabs()->button(QString::fromUtf8(toRaw(allProcFilters.back()).data()));
    ASSERT_NE(lastTab, nullptr);
    const auto stops = keywalk::stopsFrom(pane, lastTab);
    ASSERT_GE(stops.size(), 2u);
    EXPECT_EQ(stops[1], list) << "Tab went from the last filter tab to "
                              << stops[1]->metaObject()->className();

    // Down through the rows; in each, Tab reaches the row's own controls in order, then leaves.
    std::map<QString, int> rowOf;
    const int rows = list->model()->rowCount();
    for (int r = 0; r < rows; ++r) {
        list->focusAt(r, -1);
        if (r > 0) {
            list->focusAt(r - 1, -1);
            keywalk::press(Qt::Key_Down);
        }
        ASSERT_EQ(list->currentIndex().row(), r);
        const QStringList expected = keywalk::partNames(list);
        for (const auto& n : expected) rowOf.emplace(n, r);
        EXPECT_EQ(keywalk::tabThroughRow(list), expected) << "row " << r;
        EXPECT_NE(keywalk::focused(), list) << "Tab stayed in the list after row " << r;
    }
    for (const char* name : {"Pick", "Helpers", "Reveal", "Open :3000", "Show"})
        EXPECT_TRUE(rowOf.contains(QString::fromUtf8(name))) << name << " was never reached";

    // Shift+Tab back into the list lands on the current row's last control.
    list->focusAt(rowOf.at("Open :3000"), -1);
    const auto node = keywalk::partNames(list);
    keywalk::tabThroughRow(list); // past the link: out of the list
    ASSERT_NE(keywalk::focused(), list);
    keywalk::press(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(keywalk::focused(), list);
    EXPECT_EQ(list->part(), int(node.size()) - 1);

    // Each control acts as its click does.
    const auto actOn = [&](const QString& name, int key) {
        const int r = rowOf.at(name);
        const auto parts = (list->focusAt(r, -1), list->currentParts());
        const auto at =
            std::find_if(parts.begin(), parts.end(), [&](const auto& p) { return p.name == name; });
        ASSERT_NE(at, parts.end());
        list->focusAt(r, int(at - parts.begin()));
        keywalk::press(key);
    };
    actOn("Open :3000", Qt::Key_Return);
    EXPECT_EQ(urls, std::vector<std::string>{"http://localhost:3000"});
    actOn("Show", Qt::Key_Space);
    EXPECT_EQ(activated, std::vector<std::int32_t>{100});
    actOn("Reveal", Qt::Key_Enter);
    ASSERT_EQ(revealed.size(), 1u);

    const int before = list->model()->rowCount();
    const int helpersRow = rowOf.at("Helpers");
    const QVariant helpersKey = list->model()->index(helpersRow, 0).data(processKeyRole);
    actOn("Helpers", Qt::Key_Space);
    pane->refresh();
    EXPECT_EQ(list->model()->rowCount(), before + 2);
    EXPECT_EQ(list->currentIndex().data(processKeyRole), helpersKey)
        << "the focus left its row when the rows were rebuilt";
    EXPECT_EQ(keywalk::partNames(list).value(list->part()), "Helpers");

    const int pickRow = rowOf.at("Pick") + (rowOf.at("Pick") > helpersRow ? 2 : 0);
    const auto pid = list->model()->index(pickRow, 0).data(processKeyRole).toInt();
    list->focusAt(pickRow, 0);
    ASSERT_EQ(keywalk::partNames(list).value(0), "Pick");
    keywalk::press(Qt::Key_Space);
    pane->refresh();
    EXPECT_TRUE(pane->actions().picks.contains(pid));
    EXPECT_TRUE(pane->bulkBar()->isVisibleTo(pane));
    // Space on the row itself picks it too: here it takes the pick back.
    list->focusAt(list->currentIndex().row(), -1);
    keywalk::press(Qt::Key_Space);
    pane->refresh();
    EXPECT_FALSE(pane->actions().picks.contains(pid));
}
