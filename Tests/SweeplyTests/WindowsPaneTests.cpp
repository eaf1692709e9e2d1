// The Windows pane as a widget: its remembered tab, the bulk bar of the window list, and a close that
// goes through the pane to a real window.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QCoreApplication>
#include <QSettings>
#include <chrono>
#include <thread>

#include "App/MacActions.hpp"
#include "Base/MainQueue.hpp"
#include "Engine/Engine.hpp"
#include "Engine/SystemActions.hpp"
#include "KeyWalk.hpp"
#include "Kit/BulkBar.hpp"
#include "Kit/Chip.hpp"
#include "Kit/PillTabs.hpp"
#include "Kit/Toast.hpp"
#include "KitApp.hpp"
#include "Panes/Windows/Focus.hpp"
#include "Panes/Windows/SpacesSection.hpp"
#include "Panes/Windows/WindowListSection.hpp"
#include "Panes/Windows/WindowRow.hpp"
#include "Panes/Windows/WindowsView.hpp"
#include "ProcessTable.hpp"
#include "Shared/TempDir.hpp"
#include "Shared/XDisplay.hpp"
#include "SweeplyCoreTests/EngineFixture.hpp"
#include "TestChild.hpp"
#include "WindowCloser.hpp"
#include "WindowServer.hpp"

using namespace sweeply;
using namespace std::chrono_literals;

namespace {

template <class T> T* find(QWidget& root) {
    for (auto* w : root.findChildren<QWidget*>())
        if (auto* t = dynamic_cast<T*>(w)) return t;
    return nullptr;
}

std::vector<std::string> titles(const BulkBarState& s) {
    std::vector<std::string> out;
    for (const auto& a : s.actions) out.push_back(a.title);
    return out;
}

const BulkAction& action(const BulkBarState& s, const std::string& title) {
    for (const auto& a : s.actions)
        if (a.title == title) return a;
    throw std::runtime_error("no action " + title);
}

Snapshot notes() {
    Snapshot s{.at = currentDate(), .me = ::getuid()};
    s.axTrusted = true;
    s.apps = {RunningApp{.pid = 4242, .name = "Notes"}};
    s.procs = {Proc{.pid = 4242, .ppid = 1, .uid = ::getuid(), .name = "Notes", .path = "/home/u/Notes/notes"}};
    s.windows = {WindowInfo{.id = 7, .pid = 4242, .app = "Notes", .title = "a", .axSeen = true},
                 WindowInfo{.id = 8, .pid = 4242, .app = "Notes", .title = "b", .axSeen = true}};
    return s;
}

} // namespace

TEST(WindowsPane, remembersItsTabAndPicksMakeTheBulkBar) {
    test::kitApp();
    QSettings().setValue("windowsTab", "Spaces");
    TempDir dir;
    const auto queue = std::make_shared<ManualQueue>();
    const auto engine = Engine::create(Store{dir.path}, currentDate, [] { return notes(); }, nullptr,
                                       Calendar::system(), nullptr, queue);
    engine->tick(notes());
    auto server = connectX11(std::string(":65000"));
    const auto toaster = std::make_shared<Toaster>();
    WindowsView view(PaneContext{.engine = engine, .toaster = toaster}, std::make_shared<Focus>(*server));
    view.resize(1100, 700);
    EXPECT_EQ(view.tab(), WindowsTab::spaces);
    EXPECT_TRUE(view.pills()
                    ->button(QStringLiteral("Spaces"))
                    ->accessibleName()
                    .startsWith(QStringLiteral("Workspaces")));
    // Without workspaces in the sample the tab says so.
    EXPECT_FALSE(find<WindowListView>(view));

    view.select(WindowsTab::windows);
    EXPECT_EQ(QSettings().value("windowsTab").toString(), QStringLiteral("Windows"));
    auto* list = find<WindowListView>(view);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->selectable(), (std::vector<std::uint32_t>{7, 8}));
    EXPECT_FALSE(view.bulkBar()->isVisibleTo(&view));

    list->picks().toggle(7, true, false, list->selectable());
    list->rebuild();
    ASSERT_TRUE(view.bulkBar()->isVisibleTo(&view));
    const auto bar = view.bulkBar()->state();
    EXPECT_EQ(bar.count, 1);
    EXPECT_EQ(titles(bar), (std::vector<std::string>{"Close now", "Close at next run", "Quit apps", "Always keep apps"}));

    action(bar, "Close at next run").run();
    EXPECT_EQ(toaster->current()->text, "Closing 1 at the next run");
    EXPECT_TRUE(list->picks().picked.empty());
    EXPECT_FALSE(view.bulkBar()->isVisibleTo(&view));
    EXPECT_EQ(engine->queuedIDs().size(), 1u);

    // Queued by the user now: the bar offers to take it off the next run instead.
    list->picks().toggle(7, true, false, list->selectable());
    list->rebuild();
    EXPECT_EQ(titles(view.bulkBar()->state()),
              (std::vector<std::string>{"Close now", "Remove from next run", "Quit apps", "Always keep apps"}));

    // A picked window that leaves the sample leaves the picks.
    auto gone = notes();
    gone.windows.erase(gone.windows.begin());
    engine->tick(gone);
    list->rebuild();
    EXPECT_TRUE(list->picks().picked.empty());
    QSettings().remove("windowsTab");
}

// Picked in the pane, confirmed, closed by the window manager at the app's agreement.
TEST(WindowsPaneClose, closeThroughThePaneClosesARealWindow) {
    test::kitApp();
    if (!sweeply::testing::XDisplay::available()) GTEST_SKIP() << "no Xvfb or openbox";
    sweeply::testing::XDisplay x;
    ASSERT_TRUE(x.name());
    const auto closer = connectWindowCloser(x.name());
    const auto until = [](const std::function<bool()>& ok, std::chrono::milliseconds limit = 10s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (ok()) return true;
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(20ms);
        }
        return ok();
    };
    ASSERT_TRUE(until([&] { return closer->canClose(); }));
    const auto child = sweeply::testing::spawnChild("x-close", x.name());
    ASSERT_TRUE(child);
    std::uint32_t id = 0;
    ASSERT_TRUE(until([&] {
        const auto ws = closer->windowsOf(child->pid);
        if (ws && !ws->empty()) id = ws->front().id;
        return id != 0;
    }));

    // Another app's window takes the focus, as when the user works elsewhere: a window in use stays.
    const auto thief = sweeply::testing::spawnChild("x-close", x.name());
    ASSERT_TRUE(thief);
    ASSERT_TRUE(until([&] {
        const auto f = closer->focused();
        return f && f->pid == thief->pid;
    }));

    const auto table = makeLinuxProcessTable();
    Snapshot s{.at = currentDate(), .me = ::getuid()};
    s.axTrusted = true;
    s.apps = {RunningApp{.pid = child->pid, .name = "Closer"}};
    s.procs = {Proc{.pid = child->pid,
                    .ppid = ::getpid(),
                    .uid = ::getuid(),
                    .name = "x-close",
                    .path = table->executable(child->pid),
                    .started = table->stat(child->pid) ? table->stat(child->pid)->started : std::nullopt}};
    s.windows = {WindowInfo{.id = id, .pid = child->pid, .app = "Closer", .title = "", .axSeen = true}};

    DiskRunControl control;
    MacActions actions(control, {.procs = table.get(),
                                 .windows = closer.get(),
                                 .waits = {.quit = 2, .kill = 1, .poll = 0.02, .settle = 0.5, .sheet = 0.3}});
    TempDir dir;
    const auto queue = std::make_shared<ManualQueue>();
    const auto engine = Engine::create(
        Store{dir.path}, currentDate, [s] { return s; },
        [&actions](std::vector<Action> a) { return Executor::run(a, actions); }, Calendar::system(), nullptr, queue);
    engine->tick(s);
    auto server = connectX11(x.name());
    const auto toaster = std::make_shared<Toaster>();
    std::vector<std::string> asked;
    QSettings().setValue("windowsTab", "Windows");
    WindowsView view(PaneContext{.engine = engine, .toaster = toaster}, std::make_shared<Focus>(*server), {},
                     [&](const std::string& title, const std::string&, const std::string& button) {
                         asked.push_back(title + " / " + button);
                         return true;
                     });
    auto* list = find<WindowListView>(view);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->selectable(), std::vector<std::uint32_t>{id});
    list->picks().toggle(id, true, false, list->selectable());
    list->rebuild();
    action(view.bulkBar()->state(), "Close now").run();
    EXPECT_EQ(asked, std::vector<std::string>{"Close 1 window now? / Close"});
    EXPECT_TRUE(list->picks().picked.empty());
    ASSERT_TRUE(until([&] {
        queue->drain();
        return toaster->current() && !toaster->current()->working;
    }, 20s));
    EXPECT_FALSE(toaster->current()->failed) << toaster->current()->text;
    EXPECT_EQ(toaster->current()->text.rfind("Closed 1 window", 0), 0u) << toaster->current()->text;
    EXPECT_NE(closer->shown(id), std::optional<bool>(true));
    sweeply::testing::reap(*child);
    sweeply::testing::reap(*thief);
    QSettings().remove("windowsTab");
}

TEST(WindowsPaneSpaces, statesAndTheSpaceCheckbox) {
    test::kitApp();
    TempDir dir;
    const auto queue = std::make_shared<ManualQueue>();
    const auto engine = Engine::create(Store{dir.path}, currentDate, [] { return notes(); }, nullptr,
                                       Calendar::system(), nullptr, queue);
    auto server = connectX11(std::string(":65000"));
    const auto toaster = std::make_shared<Toaster>();
    std::optional<BulkBarState> bar;
    SpacesView view({.engine = engine,
                     .toaster = toaster,
                     .focus = std::make_shared<Focus>(*server),
                     .publish = [&](std::optional<BulkBarState> s) { bar = std::move(s); }});
    const auto texts = [&] {
        std::vector<std::string> out;
        for (auto* l : view.findChildren<QLabel*>())
            if (l->isVisibleTo(&view)) out.push_back(l->text().toStdString());
        return out;
    };
    const auto has = [&](const std::string& text) {
        const auto all = texts();
        return std::find(all.begin(), all.end(), text) != all.end();
    };
    EXPECT_TRUE(has("Reading workspaces…"));
    engine->tick(notes());
    view.rebuild();
    EXPECT_TRUE(has("Workspaces are not available on this display."));

    auto s = notes();
    s.spaces = std::vector<SpaceInfo>{{.id = 1, .display = "Main", .current = true}, {.id = 2, .display = "Main"}};
    s.windowSpaces = {{7, {2}}, {8, {1, 2}}};
    engine->tick(s);
    view.rebuild();
    QCheckBox* box = nullptr;
    for (auto* b : view.findChildren<QCheckBox*>())
        if (b->accessibleName() == QStringLiteral("Select the windows on Workspace 2")) box = b;
    ASSERT_TRUE(box);
    // The box stands for the window on Workspace 2 alone, not the one shown on both.
    box->click();
    EXPECT_EQ(view.picks().picked, (std::unordered_set<std::uint32_t>{7}));
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->count, 1);
    for (auto* b : view.findChildren<QCheckBox*>())
        if (b->accessibleName() == QStringLiteral("Select the windows on Workspace 2")) box = b;
    EXPECT_EQ(box->checkState(), Qt::Checked);
    box->click();
    EXPECT_TRUE(view.picks().picked.empty());
    EXPECT_FALSE(bar);

    // An open Space lists its windows for range picks; the row stays open across samples.
    view.toggle(2);
    engine->tick(s);
    view.rebuild();
    EXPECT_TRUE(view.expanded().contains(2));
}

// Tab goes through both lists of the pane in reading order and leaves it; Shift+Tab comes back the
// same way. Every pick, Show and the tab bar are reached, and Space acts on what has the focus.
TEST(WindowsPaneKeyboard, tabWalksBothListsInReadingOrder) {
    namespace et = sweeply::enginetest;
    test::kitApp();
    QSettings().setValue("windowsTab", "Windows");
    TempDir dir;
    const auto queue = std::make_shared<ManualQueue>();
    const Date clock = currentDate();
    const auto desk = et::desk(
        clock, {et::tab(1, "10", "https://a.example/", 1), et::tab(1, "11", "https://b.example/", 2)});
    const auto engine = Engine::create(
        Store{dir.path}, currentDate, [desk] { return desk; }, nullptr, Calendar::system(), nullptr, queue);
    engine->tick(desk);
    auto server = connectX11(std::string(":65000"));
    auto* view = new WindowsView(PaneContext{.engine = engine, .toaster = std::make_shared<Toaster>()},
                                 std::make_shared<Focus>(*server));
    const auto window = keywalk::windowAround(view, {1100, 800});

    struct Case {
        WindowsTab tab;
        std::vector<std::string> stops;
    };
    const std::vector<std::string> pills{"Windows, 3", "Browser tabs, 2", "Closed tabs, 0", "Workspaces"};
    const auto then = [&](std::vector<std::string> rest) {
        rest.insert(rest.begin(), pills.begin(), pills.end());
        return rest;
    };
    const Case cases[] = {
        {WindowsTab::windows, then({"Select all shown", "Select Editor, doc 11", "Show",
                                    "Select Editor, doc 12", "Show", "Select Editor, doc 13", "Show"})},
        {WindowsTab::tabs, then({"Search titles and addresses", "Select all shown",
                                 "Select https://a.example/", "Show", "Select https://b.example/", "Show"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(toRaw(c.tab));
        view->select(c.tab);
        QApplication::processEvents();
        std::vector<QWidget*> stops;
        for (const auto& fault : keywalk::walkFaults(view, stops)) ADD_FAILURE() << fault;
        EXPECT_EQ(keywalk::namesOf(stops), c.stops);
    }
    QSettings().remove("windowsTab");
}

// The next-run chip says the common answers whole, the browser without its extension among them; a
// sentence longer than those is cut and says the rest in its tooltip.
TEST(WindowsPaneRow, commonNextRunChipsAreShownWhole) {
    test::kitApp();
    struct Case {
        const char* chip;
        bool whole;
    };
    const Case cases[] = {{"Keep", true},           {"Close", true},           {"helper window", true},
                          {"other user", true},     {"browser not connected", true}, {"allowlisted tab", true},
                          {"can't tell which window; visit its workspace", false}};
    const WindowInfo window{.id = 7, .pid = 10, .app = "Chromium", .title = "Docs"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chip);
        WindowRowTexts texts{.name = "Chromium, Docs", .app = "Chromium", .title = "Docs"};
        texts.chip = texts.chipHelp = c.chip;
        std::unique_ptr<QWidget> row(makeWindowRow(window, texts, {}));
        row->resize(1100, 56);
        row->show();
        QCoreApplication::processEvents();
        std::vector<Chip*> chips; // no meta-object of its own: found by its type
        for (auto* w : row->findChildren<QWidget*>())
            if (auto* chip = dynamic_cast<Chip*>(w)) chips.push_back(chip);
        ASSERT_EQ(chips.size(), 1u);
        EXPECT_EQ(chips.front()->width() >= chips.front()->sizeHint().width(), c.whole)
            << chips.front()->width() << " of " << chips.front()->sizeHint().width();
        EXPECT_EQ(chips.front()->toolTip().toStdString(), c.chip);
    }
}
