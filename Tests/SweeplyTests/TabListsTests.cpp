// The two tab lists as widgets over a real engine: what they show, what their bars do, and what
// reaches the engine and the browsers.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFont>
#include <QFontMetricsF>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <chrono>
#include <cstdio>
#include <thread>

#include "Kit/BulkBar.hpp"
#include "Kit/PickBox.hpp"
#include "Kit/SearchField.hpp"
#include "Kit/Theme.hpp"
#include "Kit/Toast.hpp"
#include "KitApp.hpp"
#include "Panes/Windows/BrowserTabsList.hpp"
#include "Panes/Windows/ClosedTabsList.hpp"
#include "Panes/Windows/TabListFrame.hpp"
#include "Shared/TempDir.hpp"
#include "SweeplyCoreTests/EngineFixture.hpp"

using namespace sweeply;
namespace et = sweeply::enginetest;

namespace {

// An engine on a data folder of its own with a closed-tab log and an execute function that records.
struct Desk {
    TempDir dir;
    Date clock = et::at("2025-03-04T09:00:00Z");
    std::shared_ptr<ManualQueue> queue = std::make_shared<ManualQueue>();
    std::shared_ptr<et::Recorder> recorder = std::make_shared<et::Recorder>();
    std::shared_ptr<Toaster> toaster = std::make_shared<Toaster>();
    std::shared_ptr<Engine> engine;

    explicit Desk(const std::vector<ClosedTab>& newestFirst = {}) {
        test::kitApp();
        if (!newestFirst.empty())
            Store{dir.path}.appendLines(std::vector<ClosedTab>(newestFirst.rbegin(), newestFirst.rend()),
                                        closedTabLogFile);
        auto r = recorder;
        engine = Engine::create(
            Store{dir.path}, [this] { return clock; }, [this] { return et::desk(clock); },
            [r](std::vector<Action> a) { return (*r)(a); }, Calendar::zone("Europe/Berlin"), nullptr, queue);
    }
    void settle() {
        for (int i = 0; i < 5000 && (queue->drain(), engine->running()); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        QCoreApplication::processEvents();
    }
    std::string toast() const { return toaster->current() ? toaster->current()->text : std::string(); }
    bool failed() const { return toaster->current() && toaster->current()->failed; }
};

// The log holds UUIDs; a test names its entries and groups by short names.
std::string uid(const std::string& name) {
    char text[40];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012llX",
                  static_cast<unsigned long long>(std::hash<std::string>{}(name) & 0xFFFFFFFFFFFFull));
    return text;
}

ClosedTab closed(const std::string& id, const std::string& url = "https://example.com/", std::optional<std::string> group = {}) {
    if (group) group = uid(*group);
    return ClosedTab{.id = uid(id),
                     .at = et::at("2025-03-04T08:00:00Z"),
                     .browser = et::chrome,
                     .url = url,
                     .title = id,
                     .group = std::move(group)};
}

std::vector<ClosedTab> singles(int n) {
    std::vector<ClosedTab> out;
    for (int i = 0; i < n; ++i) out.push_back(closed("T" + std::to_string(i), "https://t" + std::to_string(i) + ".example/"));
    return out;
}

struct Launches {
    std::vector<std::vector<std::string>> args;
    ReopenWorkspace workspace() {
        ReopenWorkspace ws;
        ws.application = [](const std::string&) { return std::optional<std::string>("/usr/bin/google-chrome"); };
        ws.defaultBrowser = [] { return std::optional<std::string>(); };
        ws.knownProfiles = [](const std::string&) { return BrowserProfiles::Names{}; };
        ws.launch = [this](const std::string&, const std::vector<std::string>& a) {
            args.push_back(a);
            return true;
        };
        return ws;
    }
};

template <class List> void pickAllShown(List* list) {
    list->pickHeader()->allShownBox()->click();
    QCoreApplication::processEvents();
}

bool shownText(QWidget* root, const QString& text) {
    for (auto* l : root->findChildren<QLabel*>())
        if (l->text() == text && l->isVisibleTo(root)) return true;
    return false;
}

} // namespace

TEST(ClosedTabsList, emptyLogShowsOnlyItsNote) {
    Desk desk;
    Launches rec;
    ClosedTabsList list(desk.engine, desk.toaster, rec.workspace());
    EXPECT_TRUE(shownText(&list, QStringLiteral("None in the last 30 days.")));
    EXPECT_TRUE(list.rows().empty());
    EXPECT_FALSE(list.overflowLabel()->isVisibleTo(&list));
    EXPECT_FALSE(list.bar());
}

TEST(ClosedTabsList, restoreAsksFirstFromElevenPicks) {
    for (const int n : {10, 11}) {
        Desk desk(singles(n));
        Launches rec;
        ClosedTabsList list(desk.engine, desk.toaster, rec.workspace());
        pickAllShown(&list);
        auto bar = list.bar();
        ASSERT_TRUE(bar);
        EXPECT_EQ(bar->count, n);
        bar->actions.front().run();
        if (n == 10) {
            EXPECT_EQ(list.confirmation(), nullptr);
            EXPECT_EQ(rec.args.size(), 10u);
            EXPECT_EQ(rec.args.front(), std::vector<std::string>{"https://t9.example/"}) << "oldest first";
            EXPECT_EQ(desk.toast(), "Restored 10 tabs");
            EXPECT_TRUE(list.picks().picked.empty());
            continue;
        }
        ASSERT_NE(list.confirmation(), nullptr);
        EXPECT_EQ(list.confirmation()->text(), QStringLiteral("Open 11 tabs?"));
        EXPECT_TRUE(rec.args.empty());
        QPushButton* open = nullptr;
        for (auto* b : list.confirmation()->findChildren<QPushButton*>())
            if (b->text() == QStringLiteral("Open")) open = b;
        ASSERT_NE(open, nullptr);
        open->click();
        QCoreApplication::processEvents();
        EXPECT_EQ(rec.args.size(), 11u);
        EXPECT_EQ(desk.toast(), "Restored 11 tabs");
    }
}

TEST(ClosedTabsList, aRestoredTabLeavesTheListSoItCannotBeRestoredTwice) {
    Desk desk(singles(3));
    Launches rec;
    ClosedTabsList list(desk.engine, desk.toaster, rec.workspace());
    list.boxOf(uid("T0"))->click();
    list.bar()->actions.front().run();
    QCoreApplication::processEvents();
    EXPECT_EQ(rec.args.size(), 1u);
    ASSERT_EQ(list.rows().size(), 2u);
    for (const auto& r : list.rows()) EXPECT_NE(r.id(), uid("T0"));

    QPushButton* restore = nullptr; // a row's own Restore
    for (auto* b : list.findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("Restore") && b->isVisibleTo(&list)) restore = b;
    ASSERT_NE(restore, nullptr);
    restore->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(rec.args.size(), 2u);
    EXPECT_EQ(list.rows().size(), 1u);
}

TEST(ClosedTabsList, unreopenablePicksCountInTheBarButNotForRestore) {
    Desk desk({closed("A", "about:blank"), closed("B", "--incognito")});
    Launches rec;
    ClosedTabsList list(desk.engine, desk.toaster, rec.workspace());
    pickAllShown(&list);
    const auto bar = list.bar();
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->count, 2);
    EXPECT_FALSE(bar->actions[0].enabled) << "Restore";
    EXPECT_TRUE(bar->actions[1].enabled) << "Remove from list";
    for (auto* b : list.findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("Restore") && b->isVisibleTo(&list)) {
            EXPECT_FALSE(b->isEnabled());
        }
}

TEST(ClosedTabsList, removeFromListKeepsPicksWhenTheLogCannotBeSaved) {
    Desk desk(singles(3));
    Launches rec;
    ClosedTabsList list(desk.engine, desk.toaster, rec.workspace());
    list.boxOf(uid("T0"))->click();
    list.boxOf(uid("T2"))->click();
    // The log's place taken by a folder: the rewrite cannot replace it.
    std::filesystem::remove(desk.dir.path / closedTabLogFile);
    std::filesystem::create_directories(desk.dir.path / closedTabLogFile / "blocked");
    list.bar()->actions[1].run();
    EXPECT_EQ(desk.toast(), "Couldn't save the closed-tabs list");
    EXPECT_TRUE(desk.failed());
    EXPECT_EQ(list.picks().picked.size(), 2u);
    EXPECT_EQ(list.rows().size(), 3u);

    std::filesystem::remove_all(desk.dir.path / closedTabLogFile);
    list.bar()->actions[1].run();
    EXPECT_EQ(desk.toast(), "Removed 2 tabs from the list");
    EXPECT_FALSE(desk.failed());
    EXPECT_TRUE(list.picks().picked.empty());
    ASSERT_EQ(list.rows().size(), 1u);
    EXPECT_EQ(list.rows().front().id(), uid("T1"));
}

TEST(ClosedTabsList, windowRowsPickTheirTabsAndKeepPicksWhenClosed) {
    Desk desk({closed("W3", "https://c/", "G"), closed("W2", "https://b/", "G"), closed("W1", "https://a/", "G"),
               closed("S", "https://s/")});
    Launches rec;
    ClosedTabsList list(desk.engine, desk.toaster, rec.workspace());
    ASSERT_EQ(list.rows().size(), 2u);
    EXPECT_EQ(list.order(), std::vector<std::string>{uid("S")}) << "a closed window adds nothing to ranges";
    list.toggle(uid("G"));
    EXPECT_EQ(list.order(), (std::vector<std::string>{uid("W1"), uid("W2"), uid("W3"), uid("S")}));
    list.boxOf(uid("W2"))->click();
    EXPECT_EQ(list.groupBoxOf(uid("G"))->checkState(), Qt::PartiallyChecked);
    list.groupBoxOf(uid("G"))->click();
    EXPECT_EQ(list.picks().picked, (std::unordered_set<std::string>{uid("W1"), uid("W2"), uid("W3")}));
    list.toggle(uid("G"));
    EXPECT_EQ(list.picks().picked.size(), 3u) << "closing the row keeps its picks";
    EXPECT_EQ(list.groupBoxOf(uid("G"))->checkState(), Qt::Checked);

    for (auto* b : list.findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("Restore window") && b->isVisibleTo(&list)) b->click();
    ASSERT_EQ(rec.args.size(), 1u);
    EXPECT_EQ(rec.args[0], (std::vector<std::string>{"--new-window", "https://a/", "https://b/", "https://c/"}));
    EXPECT_EQ(desk.toast(), "Restored 3 tabs");
    // The window is open again: its row leaves the list, and its picks with it.
    EXPECT_TRUE(list.picks().picked.empty());
    ASSERT_EQ(list.rows().size(), 1u);
    EXPECT_EQ(list.rows().front().id(), uid("S"));
}

TEST(ClosedTabsList, moreThan300ShowsTheCountLine) {
    Desk desk(singles(301));
    Launches rec;
    ClosedTabsList list(desk.engine, desk.toaster, rec.workspace());
    EXPECT_EQ(list.rows().size(), 300u);
    EXPECT_TRUE(list.overflowLabel()->isVisibleTo(&list));
    EXPECT_EQ(list.overflowLabel()->text(), QStringLiteral("Showing the newest 300 of 301."));
}

namespace {

// Six tabs of one Chrome window, half of them titled so a search finds them.
std::vector<BrowserTab> sixTabs() {
    std::vector<BrowserTab> tabs;
    for (int i = 0; i < 6; ++i) {
        auto t = et::tab(1, std::to_string(10 + i), "https://site" + std::to_string(i) + ".example/", i + 1);
        t.title = (i % 2 ? "pick " : "other ") + std::to_string(i);
        tabs.push_back(t);
    }
    return tabs;
}

BrowserTabsDeps fakeDeps(bool activates, std::optional<std::string> reply) {
    return {.activate = [activates](std::int32_t) { return activates; },
            .runScript = [reply](const std::string&) { return reply; }};
}

} // namespace

TEST(BrowserTabsList, withoutTabsShowsTheUnavailableText) {
    Desk desk;
    BrowserTabsList list(desk.engine, desk.toaster, fakeDeps(true, std::nullopt));
    EXPECT_TRUE(shownText(&list, QString::fromStdString(BrowserTabsSection::emptyText(desk.engine->config()))));
    EXPECT_FALSE(list.search()->isVisibleTo(&list));

    Config c = desk.engine->config();
    c.browsers.clear();
    desk.engine->update(c);
    QCoreApplication::processEvents();
    EXPECT_TRUE(shownText(&list, QStringLiteral("No browser is watched. Turn one on in Settings › Browsers.")));
}

TEST(BrowserTabsList, closeNowActsOnPicksInListedOrder) {
    Desk desk;
    desk.engine->tick(et::desk(desk.clock, sixTabs()));
    BrowserTabsList list(desk.engine, desk.toaster, fakeDeps(true, std::nullopt));
    list.setQuery(QStringLiteral("pick"));
    ASSERT_EQ(list.derived().listed.size(), 3u);
    EXPECT_EQ(list.derived().all.size(), 6u);
    pickAllShown(&list);
    ASSERT_EQ(list.picks().picked.size(), 3u);

    list.bar()->actions.front().run();
    ASSERT_NE(list.confirmation(), nullptr);
    EXPECT_EQ(list.confirmation()->text(), QStringLiteral("Close 3 tabs now?"));
    list.closeNow();
    desk.settle();
    ASSERT_EQ(desk.recorder->batches.size(), 1u);
    std::vector<BrowserTab> acted;
    for (const auto& a : desk.recorder->batches[0]) acted.push_back(*a.tab);
    EXPECT_EQ(acted, list.derived().listed);
    EXPECT_EQ(desk.toast(), "Closed 3 tabs");
    EXPECT_TRUE(list.picks().picked.empty());
}

TEST(BrowserTabsList, barQueuesAndPicksFollowTheSearch) {
    Desk desk;
    desk.engine->tick(et::desk(desk.clock, sixTabs()));
    BrowserTabsList list(desk.engine, desk.toaster, fakeDeps(true, std::nullopt));
    const auto first = list.derived().listed.front();
    list.boxOf(first)->click();
    auto bar = list.bar();
    ASSERT_TRUE(bar);
    std::vector<std::string> titles;
    for (const auto& a : bar->actions) titles.push_back(a.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"Close now", "Close at next run", "Always keep sites"}));
    bar->actions[1].run();
    EXPECT_EQ(desk.toast(), "Closing 1 at the next run");
    EXPECT_TRUE(list.picks().picked.empty());
    QCoreApplication::processEvents();
    EXPECT_EQ(BrowserTabsSection::nextRun(first, list.derived()).text, "Close");

    list.boxOf(list.derived().listed.back())->click();
    list.setQuery(QStringLiteral("nothing matches this"));
    EXPECT_TRUE(list.picks().picked.empty()) << "picks hidden by the search are dropped";
    EXPECT_TRUE(shownText(&list, QStringLiteral("No tab title or address contains \"nothing matches this\".")));
}

TEST(BrowserTabsList, showReportsATabThatIsGone) {
    const auto tabs = sixTabs();
    {
        Desk desk;
        desk.engine->tick(et::desk(desk.clock, tabs));
        BrowserTabsList list(desk.engine, desk.toaster, fakeDeps(false, std::nullopt));
        list.showTab(tabs[1]);
        EXPECT_EQ(desk.toast(), "Couldn't show pick 1: it's no longer open") << "the browser would not come forward";
        EXPECT_TRUE(desk.failed());
    }
    for (const auto& reply : {std::optional<std::string>("gone"), std::optional<std::string>("ok")}) {
        Desk desk;
        desk.engine->tick(et::desk(desk.clock, tabs));
        BrowserTabsList list(desk.engine, desk.toaster, fakeDeps(true, reply));
        list.showTab(tabs[1]);
        for (int i = 0; i < 200 && !desk.toaster->current(); ++i) {
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_EQ(desk.toast(), *reply == "gone" ? "Couldn't show pick 1: it's no longer open" : "") << *reply;
    }
}


TEST(TabListFrame, rowsAreReplacedAfterTheEventInHandAndTheBarFollowsOnTheNextPass) {
    test::kitApp();
    std::optional<BulkBarState> state;
    QWidget owner;
    TabListFrame frame(&owner, [&] { return state; });
    auto* body = new QWidget;
    auto* rows = new QVBoxLayout(body);
    frame.setBody(body);
    owner.show();

    const auto fill = [&](const std::vector<std::string>& ids) {
        std::vector<QPointer<QLabel>> added;
        frame.clearRows(rows);
        for (const auto& id : ids) {
            added.emplace_back(new QLabel(QString::fromStdString(id)));
            frame.addRow(rows, added.back(), id);
        }
        frame.rowsAdded();
        return added;
    };
    const auto first = fill({"a", "b"});
    EXPECT_TRUE(frame.shownOnce());
    const auto second = fill({"a", "c"});
    ASSERT_EQ(rows->count(), 2);
    EXPECT_EQ(rows->itemAt(1)->widget(), second[1].data());
    // The old rows are off screen at once but still alive: a click on one may be what redrew the list.
    ASSERT_TRUE(first[0] && first[1]);
    EXPECT_TRUE(first[0]->isHidden() && first[1]->isHidden());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(first[0] || first[1]);
    // Only the row that is new since the last fill slides in, once the layout has shown it.
    QCoreApplication::processEvents();
    EXPECT_FALSE(second[0]->property("sweeplyGhost").isValid());
    EXPECT_TRUE(second[1]->property("sweeplyGhost").isValid());

    state = BulkBarState{.count = 2};
    frame.barLater();
    frame.barLater();
    EXPECT_TRUE(frame.bulk()->isHidden()) << "not inside the click that asked";
    QCoreApplication::processEvents();
    EXPECT_FALSE(frame.bulk()->isHidden());
    state.reset();
    frame.barLater();
    QCoreApplication::processEvents();
    EXPECT_TRUE(frame.bulk()->isHidden());
}

// Every browser's name shows whole in the BROWSER column ("Google Chrome" was cut at 110 pt in this
// desktop's fonts), up to a bound past which the name is cut with the whole of it in its tooltip.
TEST(BrowserTabsList, theBrowserColumnHoldsEveryBrowsersName) {
    test::kitApp();
    QFont semibold = Fonts::body();
    semibold.setWeight(QFont::DemiBold);
    const QFontMetricsF m(semibold);
    const int width = BrowserTabsList::browserColumnWidth();
    EXPECT_GE(width, 110);
    EXPECT_LE(width, BrowserTabsList::widestBrowserColumn);
    for (const char* name : {"Chromium", "Google Chrome", "Firefox ESR", "Microsoft Edge", "Brave", "Vivaldi"})
        EXPECT_LE(m.horizontalAdvance(QString::fromUtf8(name)), width) << name;
}
