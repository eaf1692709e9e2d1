#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QVBoxLayout>

#include <functional>

#include "KeyWalk.hpp"
#include "Kit/ActionButton.hpp"
#include "Kit/Announce.hpp"
#include "Kit/ReadingOrder.hpp"
#include "Kit/Theme.hpp"
#include "Kit/Toast.hpp"
#include "Model/Format.hpp"
#include "Panes/Overview/OverviewCards.hpp"
#include "Panes/Overview/OverviewView.hpp"
#include "Panes/Overview/RunNowMessage.hpp"
#include "Panes/Overview/RunRow.hpp"
#include "Panes/Processes/ProcessTexts.hpp"
#include "Panes/Processes/TopUsageCard.hpp"
#include "Shared/TabOrder.hpp"
#include "Shared/TestApp.hpp"
#include "SweeplyCoreTests/EngineFixture.hpp"

using namespace sweeply;
using namespace sweeply::enginetest;

namespace {

class OverviewPane : public EngineTest {
  protected:
    std::shared_ptr<Toaster> toaster = std::make_shared<Toaster>();
    std::vector<std::pair<double, std::function<void()>>> sleeps;
    std::vector<Reopen::Launch> launched;
    bool launchWorks = true;

    void SetUp() override {
        EngineTest::SetUp();
        app();
        // Motion as a user has it, whatever a test before this one in the process left.
        Theme::shared().setReduceMotion(false);
        // Stored tabs of this test alone: test processes run side by side.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           QString::fromStdString((dir.parent_path() / "settings").string()));
        QSettings().remove(Overview::tabKey);
    }
    void TearDown() override {
        QSettings().remove(Overview::tabKey);
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
        Theme::shared().setReduceMotion(false);
        EngineTest::TearDown();
    }

    std::unique_ptr<OverviewView> view(const std::shared_ptr<Engine>& e) {
        OverviewView::Deps deps;
        deps.engine = e;
        deps.toaster = toaster;
        deps.cores = 4;
        deps.queueTexts = {ProcessesView::cpuText, ProcessesView::keepTitle, ProcessesView::keepMessage};
        deps.now = [this] { return clock; };
        deps.sleep = [this](double s, std::function<void()> then) { sleeps.emplace_back(s, std::move(then)); };
        deps.launch = [this](const Reopen::Launch& l) {
            launched.push_back(l);
            return launchWorks;
        };
        auto v = std::make_unique<OverviewView>(std::move(deps));
        setToaster(v.get(), toaster); // where the Run now button reports
        QApplication::processEvents();
        return v;
    }

    void pastLearningMode() {
        Store{dir}.save(Config::fresh(clock - std::chrono::hours(48)), configFile);
        // A first start would begin a learning day of its own.
        Store{dir}.save(ScheduleState{.lastWeeklyRun = clock - std::chrono::hours(1)}, scheduleFile);
    }

    // The pane in a shown, active window, with a Top usage card of one row.
    struct Shown {
        std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
        OverviewView* view = nullptr;
        TopUsageCard* usage = nullptr;
    };
    // `out` outlives the pane: the card is built whenever the pane builds its body.
    void showWithUsage(const std::shared_ptr<Engine>& e, Shown& out) {
        OverviewView::Deps deps;
        deps.engine = e;
        deps.toaster = toaster;
        deps.cores = 4;
        deps.now = [this] { return clock; };
        deps.topUsage = [&out, e](std::function<void()> open) {
            out.usage = new TopUsageCard(e, std::move(open));
            out.usage->setRows({TopUsageRow{.id = "editor", .name = "Editor", .pid = 4, .isApp = true, .cpu = 0.95,
                                            .memory = 1 << 20}});
            return out.usage;
        };
        Theme::sweeplyLook(out.window.get());
        auto* layout = new QVBoxLayout(out.window.get());
        out.view = new OverviewView(std::move(deps));
        layout->addWidget(out.view);
        out.window->resize(1000, 1400);
        out.window->show();
        out.window->activateWindow();
        QApplication::setActiveWindow(out.window.get());
    }

    std::string toastText() const { return toaster->current() ? toaster->current()->text : std::string(); }
};

RunRecord record(int n, Date at, RunMode mode, std::vector<ActionResult> results) {
    char id[40];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", n);
    return RunRecord{.id = id, .at = at, .mode = mode, .actions = std::move(results)};
}

ActionResult quitResult(const std::string& target, std::optional<std::string> undo) {
    return ActionResult{.action = Action{.rule = Rule::appUnused, .kind = ActionKind::quitApp, .pid = 5,
                                         .target = target},
                        .result = "done",
                        .undo = std::move(undo)};
}

} // namespace

namespace sweeply {
inline void PrintTo(const ActionOutcome& o, std::ostream* os) {
    *os << (o.failed ? "failed(" : "done(") << o.message.value_or("<none>") << ")";
}
} // namespace sweeply

TEST_F(OverviewPane, runNowShowsRecentRunsThenOpensAndFlashesTheNewRun) {
    auto e = make();
    e->tick(desk(clock));
    auto v = view(e);
    EXPECT_EQ(v->tab(), OverviewTab::next);

    v->runNowButton()->press();
    settle(*e);
    QApplication::processEvents();
    EXPECT_EQ(v->tab(), OverviewTab::recent);
    EXPECT_EQ(QSettings().value(Overview::tabKey).toString(), "Recent runs");
    ASSERT_FALSE(e->runs().empty());
    const auto id = e->runs().front().id;
    EXPECT_FALSE(v->runNowPending());
    EXPECT_TRUE(v->opened().count(id));
    EXPECT_EQ(v->flash(), id);
    const double left = secondsBetween(clock, e->config().learningUntil);
    EXPECT_EQ(toaster->current()->text, *RunNowMessage::outcome({e->runs().front()}, left).message);
    EXPECT_FALSE(toaster->current()->failed);

    // Held for 0.15 s, then cleared (the fade is the row's).
    ASSERT_EQ(sleeps.size(), 1u);
    EXPECT_DOUBLE_EQ(sleeps[0].first, 0.15);
    sleeps[0].second();
    EXPECT_EQ(v->flash(), std::nullopt);
    EXPECT_TRUE(v->opened().count(id)) << "the row stays open";

    // The tab is remembered for the next pane.
    auto again = view(e);
    EXPECT_EQ(again->tab(), OverviewTab::recent);
}

TEST_F(OverviewPane, reduceMotionHoldsTwoSecondsAndAnOlderHoldLeavesANewerHighlight) {
    Theme::shared().setReduceMotion(true);
    auto e = make();
    e->tick(desk(clock));
    auto v = view(e);
    v->runNowButton()->press();
    settle(*e);
    ASSERT_EQ(sleeps.size(), 1u);
    EXPECT_DOUBLE_EQ(sleeps[0].first, 2);

    clock += std::chrono::seconds(30);
    v->runNowButton()->press();
    settle(*e);
    ASSERT_EQ(sleeps.size(), 2u);
    const auto newer = e->runs().front().id;
    EXPECT_EQ(v->flash(), newer);
    sleeps[0].second();
    EXPECT_EQ(v->flash(), newer);
    sleeps[1].second();
    EXPECT_EQ(v->flash(), std::nullopt);
    EXPECT_EQ(v->opened().size(), 2u);
}

TEST_F(OverviewPane, runNowDuringARunReportsBusyAndHighlightsNothing) {
    pastLearningMode();
    auto e = make();
    e->tick(desk(clock));
    ASSERT_FALSE(e->learning());
    auto v = view(e);
    // A run by hand whose results are still on their way.
    ASSERT_TRUE(e->actNow({Pick::window(11)}, false, [](const auto&, const auto&) {}).has_value());
    ASSERT_TRUE(e->running());
    const auto runsBefore = e->runs().size();

    // The button shows the run and takes no press meanwhile.
    EXPECT_EQ(v->runNowButton()->shownPhase(), ActionPhase::running);
    v->runNowButton()->press();
    EXPECT_FALSE(toaster->current().has_value());
    EXPECT_EQ(v->tab(), OverviewTab::next);

    // A request that still reaches the engine is refused and reported.
    std::optional<ActionOutcome> outcome;
    auto runner = ActionRunner::create();
    runner->run(v->runNowWork(), [&](const ActionOutcome& o) { outcome = o; });
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(*outcome, ActionOutcome::fail(RunNowMessage::busy));
    EXPECT_FALSE(v->runNowPending());
    EXPECT_EQ(v->tab(), OverviewTab::recent);

    // The run by hand then lands: no Run now is pending, so nothing is opened or flashed.
    settle(*e);
    EXPECT_GT(e->runs().size(), runsBefore);
    EXPECT_EQ(v->flash(), std::nullopt);
    EXPECT_TRUE(v->opened().empty());
    EXPECT_TRUE(sleeps.empty());
    EXPECT_EQ(v->runNowButton()->shownPhase(), ActionPhase::idle);
}

TEST_F(OverviewPane, anUnknownStoredTabOpensTheQueue) {
    QSettings().setValue(Overview::tabKey, "Later");
    auto e = make();
    auto v = view(e);
    EXPECT_EQ(v->tab(), OverviewTab::next);
    EXPECT_TRUE(v->queue()->isVisibleTo(v.get()));
    EXPECT_FALSE(v->recent()->isVisibleTo(v.get()));
    EXPECT_EQ(v->queue()->emptyText(), "Nothing to clean.");
}

TEST_F(OverviewPane, queueRowsSkipUndoAndStackUnder720) {
    auto e = make();
    e->tick(desk(clock));
    e->queue({Pick::window(11), Pick::window(12), Pick::window(13)});
    ASSERT_EQ(e->plan().size(), 3u);
    e->skip(e->plan()[0]);
    e->skip(e->plan()[2]);
    auto v = view(e);
    auto* q = v->queue();
    ASSERT_EQ(q->rowCount(), 3);
    EXPECT_EQ(q->skipButton(0)->text(), "Undo");
    EXPECT_EQ(q->skipButton(1)->text(), "Skip");
    EXPECT_EQ(q->skipButton(2)->text(), "Undo");

    const auto target = e->plan()[1].target;
    q->skipButton(1)->click();
    EXPECT_TRUE(e->skipped().count(e->plan()[1].id()));
    EXPECT_EQ(toastText(), "Skipping " + target + " at the next run");
    q->skipButton(1)->click();
    EXPECT_FALSE(e->skipped().count(e->plan()[1].id()));
    EXPECT_EQ(toastText(), target + " is back in the next run");

    EXPECT_FALSE(q->stacked()); // not measured yet
    q->setMeasuredWidth(719);
    EXPECT_TRUE(q->stacked());
    q->setMeasuredWidth(720);
    EXPECT_FALSE(q->stacked());
}

// A queue behind the Recent tab, or in a closed window, shows the plan of the moment it opens.
TEST_F(OverviewPane, aHiddenQueueShowsTheLatestPlanWhenItOpens) {
    auto e = make();
    e->tick(desk(clock));
    auto v = view(e);
    v->show();
    v->setTab(OverviewTab::recent);
    e->queue({Pick::window(11), Pick::window(12)});
    ASSERT_EQ(e->plan().size(), 2u);
    v->setTab(OverviewTab::next);
    EXPECT_EQ(v->queue()->rowCount(), 2);

    v->hide();
    e->skip(e->plan()[0]);
    v->show();
    ASSERT_EQ(v->queue()->rowCount(), 2);
    EXPECT_EQ(v->queue()->skipButton(0)->text(), "Undo");

    v->setTab(OverviewTab::recent);
    e->unskip(e->plan()[0]);
    e->skip(e->plan()[1]);
    v->setTab(OverviewTab::next);
    EXPECT_EQ(v->queue()->skipButton(0)->text(), "Skip");
    EXPECT_EQ(v->queue()->skipButton(1)->text(), "Undo");
}

TEST_F(OverviewPane, recentRunsShowTwentyOpenOnClickAndReopenOnlyWhatCanStart) {
    const Store store{dir};
    for (int i = 25; i >= 1; --i)
        store.append(record(i, clock - std::chrono::minutes(i * 20), RunMode::live,
                            i == 1 ? std::vector<ActionResult>{quitResult("Mail", "/bin/true"),
                                                               quitResult("Gone", "relative/app")}
                                   : std::vector<ActionResult>{}));
    auto e = make();
    ASSERT_EQ(e->runs().size(), 25u);
    auto v = view(e);
    auto* r = v->recent();
    ASSERT_EQ(r->rowCount(), 20);
    EXPECT_EQ(r->row(0)->id(), e->runs().front().id);
    EXPECT_FALSE(r->row(1)->line()->isEnabled()) << "a run without results cannot open";

    r->row(0)->line()->click();
    QApplication::processEvents();
    EXPECT_TRUE(v->opened().count(e->runs().front().id));
    ASSERT_TRUE(r->row(0)->expanded());
    const auto buttons = r->row(0)->reopenButtons();
    ASSERT_EQ(buttons.size(), 2u);
    EXPECT_EQ(buttons[0]->accessibleName(), "Reopen Mail");

    buttons[0]->click();
    ASSERT_EQ(launched.size(), 1u);
    EXPECT_EQ(launched[0], (Reopen::Launch{"/bin/true", {}}));
    EXPECT_FALSE(toaster->current().has_value());

    buttons[1]->click(); // refused before anything starts
    EXPECT_EQ(launched.size(), 1u);
    EXPECT_EQ(toastText(), "Couldn't reopen Gone");
    EXPECT_TRUE(toaster->current()->failed);

    launchWorks = false;
    buttons[0]->click();
    EXPECT_EQ(toastText(), "Couldn't reopen Mail");
}

// A held run that nothing waits on any more (confirmed, discarded, or from before a restart) is told
// in the past; the hold that still waits keeps its call to Confirm.
TEST_F(OverviewPane, aHeldRunNoLongerWaitingIsToldInThePast) {
    const Store store{dir};
    store.append(record(1, clock - std::chrono::minutes(20), RunMode::held,
                        {quitResult("Mail", "/bin/true"), quitResult("Notes", "/bin/true")}));
    auto e = make();
    ASSERT_FALSE(e->held());
    auto v = view(e);
    ASSERT_EQ(v->recent()->rowCount(), 1);
    const auto name = v->recent()->row(0)->line()->accessibleName().toStdString();
    EXPECT_TRUE(name.ends_with(" Held: 2 items waited for Confirm")) << name;
}

TEST_F(OverviewPane, nextRunCardCancelsAndPausesThroughTheEngine) {
    auto e = make();
    e->tick(desk(clock));
    NextRunCardView card(e, true, [this] { return clock; });
    EXPECT_EQ(card.state().cancelTitle, "Cancel next run");
    card.cancelButton()->click();
    EXPECT_TRUE(e->nextRunCancelled());
    EXPECT_EQ(card.state().cancelTitle, "Undo cancel");
    EXPECT_TRUE(card.state().struck);
    EXPECT_EQ(card.countdownText(), "cancelled");

    card.pauseButton()->click();
    EXPECT_TRUE(e->paused());
    EXPECT_EQ(card.state().heading, "SCHEDULE");
    EXPECT_FALSE(card.cancelButton()->isEnabled());
    EXPECT_EQ(card.pauseButton()->text(), "Resume schedule");

    card.pauseButton()->click();
    EXPECT_FALSE(e->paused());
    EXPECT_EQ(card.state().heading, "NEXT CLEANUP");
    EXPECT_EQ(card.state().cancelTitle, "Undo cancel") << "the cancel made before the pause holds";
    card.cancelButton()->click();
    EXPECT_FALSE(e->nextRunCancelled());
    EXPECT_EQ(card.countdownText().toStdString(),
              "in " + Format::duration(secondsBetween(clock, e->nextRunAt())));
}

TEST_F(OverviewPane, healthTilesRedrawFromTheEngine) {
    auto e = make();
    HealthTilesView tiles(e, 4, [this] { return clock; });
    EXPECT_EQ(tiles.tiles()[0].value, "Normal");
    EXPECT_EQ(tiles.tiles()[7].value, "0");
    e->tick(desk(clock));
    EXPECT_EQ(tiles.tiles()[7].value, "2");
    EXPECT_EQ(tiles.tiles()[4].value, "3 open");
}

TEST_F(OverviewPane, alwaysKeepAsksFirstWhenTheProgramRunsInSeveralProcesses) {
    auto e = make();
    auto s = desk(clock);
    const std::string shared = "/home/u/bin/worker", solo = "/home/u/bin/solo";
    s.procs.push_back(Proc{.pid = 300, .ppid = 1, .uid = me, .name = "worker", .path = shared});
    s.procs.push_back(Proc{.pid = 301, .ppid = 1, .uid = me, .name = "worker", .path = shared});
    s.procs.push_back(Proc{.pid = 302, .ppid = 1, .uid = me, .name = "solo", .path = solo});
    e->tick(s);
    e->queue({Pick::process(300), Pick::process(302)});
    auto v = view(e);
    auto* q = v->queue();
    auto rowOf = [&](std::int32_t pid) {
        for (std::size_t i = 0; i < e->plan().size(); ++i)
            if (e->plan()[i].pid == pid) return int(i);
        return -1;
    };
    ASSERT_GE(rowOf(300), 0);
    ASSERT_GE(rowOf(302), 0);
    const auto kept = [&](const std::string& path) {
        const auto& list = e->config().allowlist.processes;
        return std::find(list.begin(), list.end(), path) != list.end();
    };
    int asked = 0;
    bool answer = false;
    QString title;
    q->confirm = [&](QWidget*, const QString& t, const QString&) {
        ++asked;
        title = t;
        return answer;
    };
    ASSERT_NE(q->keepButton(rowOf(300)), nullptr);
    EXPECT_EQ(q->keepButton(rowOf(300))->toolTip().toStdString(), "Keeps every program that runs " + shared);
    q->keepButton(rowOf(300))->click();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(title.toStdString(), ProcessesView::keepTitle({shared}));
    EXPECT_FALSE(kept(shared)) << "cancelling adds nothing";

    answer = true;
    q->keepButton(rowOf(300))->click();
    EXPECT_TRUE(kept(shared));
    EXPECT_EQ(toastText(), "Always keeping " + shared);
    QApplication::processEvents();

    ASSERT_GE(rowOf(302), 0);
    q->keepButton(rowOf(302))->click();
    EXPECT_EQ(asked, 2) << "one process: kept at once";
    EXPECT_TRUE(kept(solo));
    EXPECT_EQ(toastText(), "Always keeping " + solo);
}

// Every Tab stop of the pane shows that it has the focus, and the Top usage rows are among them.
TEST_F(OverviewPane, everyTabStopShowsTheFocus) {
    auto e = make();
    e->tick(desk(clock));
    Shown shown;
    showWithUsage(e, shown);
    QWidget& window = *shown.window;
    TopUsageCard*& usage = shown.usage;
    window.setAttribute(Qt::WA_KeyboardFocusChange);
    QApplication::processEvents();
    ASSERT_TRUE(usage);

    std::vector<QWidget*> stops;
    for (QWidget* w = window.nextInFocusChain(); w && w != &window; w = w->nextInFocusChain())
        if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(&window) && w->isEnabled()) stops.push_back(w);
    ASSERT_FALSE(stops.empty());
    bool reachedUsage = false;
    for (QWidget* w : stops) {
        SCOPED_TRACE(testing::Message() << w->metaObject()->className() << " " << w->objectName().toStdString() << " "
                                        << w->accessibleName().toStdString());
        w->setFocus(Qt::TabFocusReason);
        QApplication::processEvents();
        ASSERT_TRUE(w->hasFocus());
        const QImage focused = w->grab().toImage();
        w->clearFocus();
        QApplication::processEvents();
        const QImage unfocused = w->grab().toImage();
        EXPECT_NE(focused, unfocused);
        reachedUsage = reachedUsage || usage->isAncestorOf(w);
    }
    EXPECT_TRUE(reachedUsage);
}

// Tab reads the pane top to bottom: the next-run card, the Top usage rows, the Runs tabs, then their
// rows, even though the pane builds the tabs and rows again long after the rest.
TEST_F(OverviewPane, tabFollowsReadingOrder) {
    auto e = make();
    e->tick(desk(clock));
    Shown shown;
    showWithUsage(e, shown);
    auto* v = shown.view;
    TopUsageCard*& usage = shown.usage;
    QApplication::processEvents();
    ASSERT_TRUE(usage);
    // A run: the pane opens Recent runs and builds the tabs and the run's row again after the rest.
    v->runNowButton()->press();
    settle(*e);
    QApplication::processEvents();
    ASSERT_EQ(v->tab(), OverviewTab::recent);

    const auto order = readingOrder(v);
    ASSERT_GE(order.size(), 4u);
    const auto stops = taborder::tabThrough(v, order.front());
    ASSERT_EQ(stops.size(), order.size()) << "Tab skipped or repeated a control";
    for (const auto& [a, b] : taborder::outOfOrder(stops))
        ADD_FAILURE() << b->widget->metaObject()->className() << " \"" << b->widget->accessibleName().toStdString()
                      << "\" came after " << a->widget->metaObject()->className() << " \""
                      << a->widget->accessibleName().toStdString() << "\"";
    EXPECT_TRUE(std::any_of(stops.begin(), stops.end(), [&](const auto& s) { return usage->isAncestorOf(s.widget); }))
        << "no Top usage row took the focus";
}

// The rows of both lists take the keyboard: Tab goes through each next-run row's Skip and Always keep
// and each run's line in reading order and leaves the pane; Shift+Tab comes back the same way. Space
// on a run's line opens it, and Tab then reaches what the open run offers.
TEST_F(OverviewPane, tabWalksTheRowsOfBothLists) {
    auto e = make();
    e->tick(desk(clock));
    e->queue({Pick::window(11), Pick::window(12)});
    Shown shown;
    showWithUsage(e, shown);
    auto* v = shown.view;
    shown.window->layout()->addWidget(
        new QPushButton(QStringLiteral("After"))); // where Tab leaves the pane for
    QApplication::processEvents();
    const auto walk = [&](const std::vector<std::string>& expected) {
        std::vector<QWidget*> stops;
        for (const auto& fault : keywalk::walkFaults(v, stops)) ADD_FAILURE() << fault;
        EXPECT_EQ(keywalk::namesOf(stops), expected);
        return stops;
    };
    const std::vector<std::string> top{"Run now", "Cancel next run", "Pause schedule", "Editor", "Editor"};
    const auto then = [&](std::vector<std::string> rest) {
        rest.insert(rest.begin(), top.begin(), top.end());
        return rest;
    };
    const auto waitFor = [](const std::function<bool()>& done) {
        QElapsedTimer t;
        t.start();
        while (!done() && t.elapsed() < 10000) QApplication::processEvents(QEventLoop::AllEvents, 20);
        return done();
    };
    {
        SCOPED_TRACE("next run");
        walk(then({"At the next run, 2", "Recent runs, 0", "Skip", "Always keep", "Skip", "Always keep"}));
        // Space skips the item; the rebuilt row keeps the keyboard on its button, now Undo.
        auto* q = v->queue();
        q->skipButton(1)->setFocus(Qt::TabFocusReason);
        keywalk::press(Qt::Key_Space);
        EXPECT_TRUE(waitFor([&] {
            return q->skipButton(1)->text() == "Undo" && q->skipButton(1)->hasFocus();
        })) << "the focus left the row it skipped";
        keywalk::press(Qt::Key_Space);
        EXPECT_TRUE(
            waitFor([&] { return q->skipButton(1)->text() == "Skip" && q->skipButton(1)->hasFocus(); }));
    }
    v->runNowButton()->press();
    settle(*e);
    QApplication::processEvents();
    ASSERT_EQ(v->tab(), OverviewTab::recent);
    auto* runs = v->recent();
    ASSERT_GE(runs->rowCount(), 1);
    const auto runLine = [&] { return runs->row(0)->line(); };
    const auto lineName = runLine()->accessibleName().toStdString();
    {
        SCOPED_TRACE("recent runs");
        walk(then({"At the next run, 0", "Recent runs, 2", lineName}));
        // Space opens the run and closes it again; the rebuilt row keeps the keyboard on its line.
        for (const bool open : {true, false}) {
            const bool before = runs->row(0)->expanded();
            runLine()->setFocus(Qt::TabFocusReason);
            keywalk::press(Qt::Key_Space);
            EXPECT_TRUE(waitFor([&] { return runs->row(0)->expanded() != before && runLine()->hasFocus(); }))
                << (open ? "opening" : "closing") << " the run lost the focus";
        }
    }
}
