#include <gtest/gtest.h>

#include <QAbstractButton>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>

#include <QCoreApplication>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "Engine/Engine.hpp"
#include "GnomeShellExtension.hpp"
#include "KeyWalk.hpp"
#include "Kit/BulkBar.hpp"
#include "Kit/PickerSheet.hpp"
#include "Kit/Toast.hpp"
#include "KitApp.hpp"
#include "LoginItem.hpp"
#include "Panes/Settings/IdleLimits.hpp"
#include "Panes/Settings/IdleLimitsSection.hpp"
#include "Panes/Settings/RulesModel.hpp"
#include "Panes/Settings/RulesView.hpp"
#include "Panes/Windows/WindowRow.hpp"
#include "Records/Snapshot.hpp"
#include "Shared/TempDir.hpp"

using namespace sweeply;
namespace fs = std::filesystem;

namespace {

// A home folder with projects, a Library, and links that lead out of home or into its Library.
struct Home {
    TempDir dir;
    std::string home = (dir.path / "home").string();
    Home() {
        fs::create_directories(home + "/Code/app");
        fs::create_directories(home + "/.local/share/app");
        fs::create_directories(home + "/.config");
        fs::create_directories(home + "/.cache/thumbnails");
        fs::create_directories(dir.path / "outside/proj");
        fs::create_symlink(dir.path / "outside", home + "/elsewhere");
        fs::create_symlink(home + "/.cache", home + "/lib");
        fs::create_symlink(home + "/Code", home + "/code-link");
        std::ofstream(home + "/notes.txt") << "x";
    }
};

QStringList labels(const QWidget& w) {
    QStringList out;
    for (auto* l : w.findChildren<QLabel*>())
        if (l->isVisibleTo(&w) || !l->isHidden()) out << l->text();
    return out;
}

class FakeLogin : public LoginItem {
  public:
    Status state = Status::notRegistered;
    Status afterEnable = Status::enabled;
    std::optional<std::string> failure;
    int calls = 0;
    Status status() const override { return state; }
    std::optional<std::string> enable() override {
        ++calls;
        if (failure) return failure;
        state = afterEnable;
        return std::nullopt;
    }
    std::optional<std::string> disable() override {
        ++calls;
        if (failure) return failure;
        state = Status::notRegistered;
        return std::nullopt;
    }
};

// The pane over a real engine in a fresh data folder; scans and saves are counted.
struct Pane {
    TempDir data;
    Home home;
    std::shared_ptr<ManualQueue> queue = std::make_shared<ManualQueue>();
    std::shared_ptr<Engine> engine;
    std::shared_ptr<Toaster> toaster = std::make_shared<Toaster>();
    std::shared_ptr<FakeLogin> login = std::make_shared<FakeLogin>();
    int scans = 0;
    std::unique_ptr<RulesView> view;

    explicit Pane(RulesTab tab = RulesTab::schedule, std::function<void(Config&)> edit = {}) {
        test::kitApp();
        QSettings().setValue("rulesTab", QString::fromUtf8(toRaw(tab).data()));
        engine = Engine::create(Store{data.path}, currentDate, [] { return Snapshot{}; }, nullptr, Calendar::system(),
                                nullptr, queue);
        if (edit) {
            Config c = engine->config();
            edit(c);
            engine->update(c);
        }
        view = std::make_unique<RulesView>(
            engine, toaster,
            RulesView::Services{.login = login, .home = home.home, .scanDisk = [this] { ++scans; }});
    }
    ~Pane() { QSettings().remove("rulesTab"); }
    // From here on the settings cannot be written: a folder stands where config.json goes.
    void breakSaving() {
        fs::remove(data.path / "config.json");
        fs::create_directory(data.path / "config.json");
    }
    std::string toast() const { return toaster->current() ? toaster->current()->text : ""; }
};

} // namespace

TEST(RulesTabs, storedValueOpensItsTabElseSchedule) {
    struct Case {
        std::string stored;
        RulesTab tab;
    };
    const Case cases[] = {
        {"Network", RulesTab::network},     {"Always protected", RulesTab::protected_},
        {"Idle limits", RulesTab::limits},  {"", RulesTab::schedule},
        {"network", RulesTab::schedule},    {"Requests", RulesTab::schedule},
    };
    for (const auto& c : cases) EXPECT_EQ(Rules::storedTab(c.stored), c.tab) << c.stored;
    std::vector<std::string_view> order;
    for (const auto t : allCases<RulesTab>()) order.push_back(toRaw(t));
    EXPECT_EQ(order, (std::vector<std::string_view>{"Schedule", "Idle limits", "Alerts", "Browsers", "Windows", "Disk",
                                                    "Network", "Allowlist", "Always protected"}));
}

// The Windows tab names where windows are read, and the Windows pane what is missing, in GNOME's case until
// the extension answers after the next login.
TEST(RulesWindows, theTabAndThePaneSayWhereWindowsComeFromAndWhatIsMissing) {
    const std::string gnomeSource = "Windows are read through Sweeply's GNOME Shell extension, which Sweeply installs "
                                    "and turns on; GNOME loads a new extension at the next login on Wayland.";
    const std::string waiting = GnomeShellExtension::unseenText(GnomeShellExtension::SetUp{.installed = true, .enabled = true});
    struct Case {
        SessionKind kind;
        std::optional<std::string> unseen;
        std::string source;
        std::optional<std::string> paneNote;
    };
    const Case cases[] = {
        {SessionKind::x11, std::nullopt, "Windows are read from the X display.", std::nullopt},
        {SessionKind::sway, std::nullopt, "Windows are read through Sway's IPC socket.", std::nullopt},
        {SessionKind::gnome, std::nullopt, gnomeSource, std::nullopt}, // the extension answers
        {SessionKind::gnome, waiting, gnomeSource,
         "Sweeply's GNOME Shell extension is installed and turned on, but GNOME loads a new extension only at the next "
         "login: log out and back in. Until then only X programs are listed. Until every window can be read, Sweeply "
         "closes no windows and quits no apps for having no windows or going unused."},
        {SessionKind::otherWayland, "Sweeply cannot read this Wayland desktop's windows, so only X programs are listed.",
         "Sweeply cannot read this desktop's Wayland windows; X programs are read through XWayland.",
         "Sweeply cannot read this Wayland desktop's windows, so only X programs are listed. Until every window can be "
         "read, Sweeply closes no windows and quits no apps for having no windows or going unused."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Rules::windowSource(c.kind, c.unseen), (Rules::WindowSourceText{c.source, c.unseen}));
        Snapshot s;
        s.windowsUnseen = c.unseen;
        EXPECT_EQ(WindowListSection::unseenNote(s), c.paneNote);
    }
}

// An empty list blames the display only when the window source did not answer.
TEST(WindowListEmpty, blamesTheDisplayOnlyWhenItIsNotReached) {
    Snapshot reached;
    reached.axTrusted = true;
    Snapshot partly = reached;
    partly.windowsUnseen = "Until then only X programs are listed.";
    Snapshot unreached;
    unreached.axTrusted = false;
    struct Case {
        const Snapshot* snapshot;
        const char* text;
    };
    const Case cases[] = {
        {nullptr, "No windows found. Check that Sweeply reaches your X display."},
        {&unreached, "No windows found. Check that Sweeply reaches your X display."},
        {&partly, "No windows that Sweeply can read are open."},
        {&reached, "No windows are open."},
    };
    for (const auto& c : cases) EXPECT_EQ(WindowListSection::emptyText(c.snapshot), c.text);
}

TEST(RulesBrowsers, switchMovesOnlyItsOwnIdAndKeepsUnknownOnes) {
    struct Case {
        std::vector<std::string> before;
        std::string id;
        bool on;
        std::vector<std::string> after;
    };
    const Case cases[] = {
        {{"com.google.Chrome"}, "com.apple.Safari", true, {"com.google.Chrome", "com.apple.Safari"}},
        {{"com.google.Chrome", "com.google.Chrome.canary", "com.google.Chrome"}, "com.google.Chrome", false,
         {"com.google.Chrome.canary"}},
        {{"org.example.Other", "com.apple.Safari"}, "com.apple.Safari", true, {"org.example.Other", "com.apple.Safari"}},
        {{"org.example.Other"}, "com.google.Chrome", false, {"org.example.Other"}},
    };
    for (const auto& c : cases) EXPECT_EQ(Rules::withBrowser(c.before, c.id, c.on), c.after);
    EXPECT_EQ(Rules::browserName("com.google.Chrome.canary"), "Chrome Canary");
    EXPECT_EQ(Rules::browserName("org.example.Other"), "org.example.Other");
}

TEST(RulesProjectFolders, addRootChecksRealPathsInOrder) {
    Home h;
    const std::string& home = h.home;
    const std::string out = (h.dir.path / "outside/proj").string();
    struct Case {
        std::string path;
        std::vector<std::string> roots;
        std::optional<std::string> stored, error;
    };
    const std::string inside = "Choose a folder inside your home folder.", local = "~/.local holds app data, not projects.",
                      config = "~/.config holds app data, not projects.", cache = "~/.cache holds app data, not projects.",
                      missing = "That folder does not exist.", listed = "That folder is already listed.";
    const Case cases[] = {
        {home + "/Code/app", {"~/Projects"}, "~/Code/app", {}},
        {home + "/Code/./app/", {}, "~/Code/app", {}},
        {home + "/.cache/../Code/app", {}, "~/Code/app", {}},
        {home + "/code-link/app", {}, "~/code-link/app", {}}, // a link that stays home is stored as chosen
        {home, {}, {}, inside},
        {home + "/", {}, {}, inside},
        {out, {}, {}, inside},
        {home + "/elsewhere/proj", {}, {}, inside}, // a link inside home leading out of it
        {home + "/elsewhere/gone", {}, {}, missing}, // cannot be resolved: judged as written, and missing
        {home + "/.local", {}, {}, local},
        {home + "/.local/share/app", {}, {}, local},
        {home + "/.config", {}, {}, config},
        {home + "/.cache/thumbnails", {}, {}, cache},
        {home + "/lib/thumbnails", {}, {}, cache}, // a link into the caches
        {home + "/.localised", {}, {}, missing},   // only the folder itself and what lies inside it
        {home + "/missing", {}, {}, missing},
        {home + "/notes.txt", {}, {}, missing},
        {home + "/Code/app", {"~/code/APP"}, {}, listed},
        {home + "/Code/app", {home + "/Code/app/"}, {}, listed},
        {home + "/missing", {"~/missing"}, {}, missing}, // existence is checked before the list
    };
    for (const auto& c : cases) {
        const auto r = Rules::addRoot(c.path, home, c.roots);
        EXPECT_EQ(r.stored, c.stored) << c.path;
        EXPECT_EQ(r.error, c.error) << c.path;
    }
}

TEST(RulesProjectFolders, homeReachedThroughALinkStoresThePathBelowIt) {
    TempDir dir;
    fs::create_directories(dir.path / "real/u/Code/app");
    fs::create_symlink(dir.path / "real/u", dir.path / "u");
    const std::string home = (dir.path / "u").string();
    // The panel may hand over the resolved path.
    const auto r = Rules::addRoot((dir.path / "real/u/Code/app").string(), home, {});
    EXPECT_EQ(r.stored, "~/Code/app");
    EXPECT_EQ(Rules::addRoot((dir.path / "real/u").string(), home, {}).error, "Choose a folder inside your home folder.");
}

TEST(RulesRows, removalGoesByValueWithinBounds) {
    struct Case {
        std::vector<std::string> list;
        std::size_t index;
        std::string value;
        std::vector<std::string> after;
    };
    const Case cases[] = {
        {{"a", "b", "c"}, 1, "b", {"a", "c"}},
        {{"a", "c"}, 1, "b", {"a", "c"}},      // already gone: nothing else is removed
        {{"b", "c"}, 1, "b", {"c"}},           // the list shifted: the value, not the position
        {{"a"}, 7, "a", {}},                   // a stale position past the end
        {{"x", "b", "x"}, 2, "x", {"x", "b"}}, // duplicates: the row's own copy
        {{}, 0, "a", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(Rules::without(c.list, c.index, c.value), c.after) << c.value;
}

TEST(RulesAllowlist, entriesPicksAndTheirRemoval) {
    Allowlist a{.apps = {"Same", "org.example.Mail"}, .processes = {"Same"}, .sites = {"example.com"}, .paths = {"~/Keep"}};
    const auto rows = Rules::entries(a);
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0], (AllowEntry{KeepKind::app, "Same"}));
    EXPECT_EQ(rows[2], (AllowEntry{KeepKind::process, "Same"}));
    EXPECT_EQ(rows[4], (AllowEntry{KeepKind::path, "~/Keep"}));

    // The same text as an app and as a process is two rows: removing the app keeps the process.
    const std::unordered_set<AllowEntry> picks{{KeepKind::app, "Same"}, {KeepKind::site, "example.com"}};
    const auto left = Rules::withoutPicks(a, picks);
    EXPECT_EQ(left.apps, std::vector<std::string>{"org.example.Mail"});
    EXPECT_EQ(left.processes, std::vector<std::string>{"Same"});
    EXPECT_TRUE(left.sites.empty());
    EXPECT_FALSE(Rules::anyPath(picks));
    EXPECT_TRUE(Rules::anyPath({{KeepKind::path, "~/Keep"}}));

    EXPECT_EQ(Rules::trimmed(picks, Rules::entries(left)), (std::unordered_set<AllowEntry>{}));
    EXPECT_EQ(Rules::trimmed(picks, rows), picks);

    EXPECT_EQ(Rules::removedText(1), "Removed 1 entry from the allowlist");
    EXPECT_EQ(Rules::removedText(2), "Removed 2 entries from the allowlist");
}

TEST(RulesAllowlist, checkPathStoresHomePathsWithTildeAndRefusesRepeats) {
    Home h;
    const std::string& home = h.home;
    fs::create_symlink(h.dir.path / "nowhere", home + "/dangling");
    struct Case {
        std::string path;
        std::vector<std::string> stored;
        std::optional<std::string> entry, error;
    };
    const Case cases[] = {
        {home + "/Code/app/", {}, "~/Code/app", {}},
        {home, {}, home, {}}, // home itself stays absolute
        {(h.dir.path / "outside").string(), {}, (h.dir.path / "outside").string(), {}},
        {home + "/dangling", {}, "~/dangling", {}}, // a link is there even when its target is not
        {home + "/gone", {}, {}, "No file or folder at ~/gone."},
        {home + "/Code", {"~/code"}, {}, "~/Code is already listed."},
        {home + "/Code", {home + "/CODE"}, {}, "~/Code is already listed."},
    };
    for (const auto& c : cases) {
        const auto r = Rules::checkPath(c.path, home, c.stored);
        EXPECT_EQ(r.entry, c.entry) << c.path;
        EXPECT_EQ(r.error, c.error) << c.path;
    }
}

TEST(IdleLimitRows, labelsChoicesAndPercent) {
    const Limits defaults;
    std::vector<std::string> shown;
    for (const auto& row : IdleLimits::rows(defaults)) shown.push_back(Limits::label(defaults.*row.field));
    EXPECT_EQ(shown, (std::vector<std::string>{"2 hours", "4 hours", "1 hour", "30 minutes", "1 hour", "4 hours",
                                               "1 hour", "10 minutes"}));
    EXPECT_EQ(IdleLimits::rows(defaults).back().label, "Process above 80% CPU for");

    struct Share {
        double share;
        std::int64_t percent;
    };
    for (const auto& c : {Share{0.125, 13}, Share{0.625, 63}, Share{0.05, 5}, Share{0.8, 80}, Share{64, 6400}})
        EXPECT_EQ(IdleLimits::percent(c.share), c.percent) << c.share;

    std::vector<std::string> texts;
    for (const auto& c : IdleLimits::choices(&Limits::windowIdle, 5400)) texts.push_back(c.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"30 minutes", "1 hour", "1h 30m", "2 hours", "4 hours", "8 hours",
                                               "1 day", "1 week"}));
    EXPECT_EQ(IdleLimits::choices(&Limits::windowIdle, 7200).size(), 7u);
    EXPECT_EQ(IdleLimits::choices(&Limits::tabIdle, 2592000).back().text, "30 days");

    // Written values stay within a minute and a week; other fields travel unchanged.
    EXPECT_EQ(IdleLimits::with(defaults, &Limits::tabIdle, 2592000).tabIdle, 604800);
    EXPECT_EQ(IdleLimits::with(defaults, &Limits::tabIdle, 5).tabIdle, 60);
    EXPECT_EQ(IdleLimits::with(defaults, &Limits::tabIdle, 5).windowIdle, defaults.windowIdle);
}

TEST(CustomDurationAmount, splitPicksTheLargestWholeUnit) {
    struct Case {
        double seconds;
        CustomDuration::Split split;
    };
    const Case cases[] = {
        {7200, {2, 3600}}, {5400, {90, 60}}, {172800, {2, 86400}}, {86400, {1, 86400}}, {90, {2, 60}},
        {60, {1, 60}},     {2592000, {30, 86400}}, {604800, {7, 86400}}, {29, {1, 60}}, {150, {3, 60}},
    };
    for (const auto& c : cases) EXPECT_EQ(CustomDuration::split(c.seconds), c.split) << c.seconds;
}

TEST(CustomDurationAmount, typedAcceptsOnlyWholeNumbersAboveZero) {
    struct Case {
        std::string text;
        std::optional<std::int64_t> value;
    };
    const Case cases[] = {
        {" 45 ", 45},       {"+3", 3},          {"\t7\t", 7},       {"\u00a012\u2003", 12},
        {"1.5", {}},        {"abc", {}},        {"0", {}},          {"-3", {}},
        {"", {}},           {"   ", {}},        {"4 5", {}},        {"5\n", {}}, // line breaks are not trimmed
        {"\u0661", {}},     {"99999999999999999999", {}},           {"9223372036854775807", 9223372036854775807},
        {"+", {}},          {"--1", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(CustomDuration::typed(c.text), c.value) << c.text;
    EXPECT_EQ(CustomDuration::value(45, 60), 2700);
    EXPECT_EQ(CustomDuration::value(10, 86400), 604800);
    EXPECT_EQ(CustomDuration::value(1, 60), 60);
    EXPECT_EQ(CustomDuration::value(9223372036854775807, 86400), 604800);
}

TEST(RulesSaving, unsavedChangesSaySoOnTheirToast) {
    EXPECT_EQ(Rules::savedText("Learning ended. The next run acts.", true), "Learning ended. The next run acts.");
    EXPECT_EQ(Rules::savedText("Learning ended. The next run acts.", false),
              std::string("Learning ended. The next run acts. ") + Rules::notSaved);
    EXPECT_EQ(Rules::savedText("Removed 1 entry from the allowlist", false),
              std::string("Removed 1 entry from the allowlist. ") + Rules::notSaved);
}

// MARK: The pane over a real engine

TEST(RulesViewTabs, tabIsRememberedAndAChangeClearsPicksAndErrors) {
    Pane p(RulesTab::allowlist, [](Config& c) { c.allowlist.apps = {"a", "b", "c"}; });
    EXPECT_EQ(p.view->tab(), RulesTab::allowlist);
    for (const auto* v : {"a", "b", "c"}) p.view->picks().picked.insert({KeepKind::app, v});
    p.view->picksChanged();
    ASSERT_TRUE(p.view->bulkState());
    EXPECT_EQ(p.view->bulkState()->count, 3);
    EXPECT_EQ(p.view->bulkState()->actions.at(0).title, "Remove");
    EXPECT_FALSE(p.view->bulkBar()->isHidden());
    p.view->addPaths({p.home.home + "/gone"});
    EXPECT_TRUE(p.view->pathError());

    p.view->setTab(RulesTab::network);
    EXPECT_TRUE(p.view->picks().picked.empty());
    EXPECT_FALSE(p.view->bulkState());
    EXPECT_TRUE(p.view->bulkBar()->isHidden());
    EXPECT_FALSE(p.view->pathError());
    EXPECT_EQ(QSettings().value("rulesTab").toString(), "Network");

    // Picks on another tab publish no bar.
    p.view->picks().picked.insert({KeepKind::app, "a"});
    EXPECT_FALSE(p.view->bulkState());
}

TEST(RulesViewTabs, unknownStoredTabOpensSchedule) {
    test::kitApp();
    QSettings().setValue("rulesTab", "Sideways");
    TempDir data;
    auto engine = Engine::create(Store{data.path}, currentDate, [] { return Snapshot{}; }, nullptr, Calendar::system(),
                                 nullptr, std::make_shared<ManualQueue>());
    RulesView view(engine, std::make_shared<Toaster>(), {});
    EXPECT_EQ(view.tab(), RulesTab::schedule);
    QSettings().remove("rulesTab");
}

// Too narrow for every section (the window at its minimum with the sidebar out): the strip shows that
// more lie beyond its end, and a click on that sign brings them in.
TEST(RulesViewTabs, aNarrowStripShowsThereIsMore) {
    Pane p;
    p.view->resize(620, 560);
    p.view->show();
    QCoreApplication::processEvents();
    EXPECT_EQ(p.view->stripMore(), std::make_pair(false, true));
    QAbstractButton* more = nullptr;
    for (auto* b : p.view->findChildren<QAbstractButton*>())
        if (b->accessibleName() == "More sections") more = b;
    ASSERT_TRUE(more);
    for (int i = 0; i < 10 && p.view->stripMore().second; ++i) more->click();
    EXPECT_EQ(p.view->stripMore(), std::make_pair(true, false));
    // Choosing the first section brings it back into view.
    p.view->setTab(RulesTab::limits);
    p.view->setTab(RulesTab::schedule);
    EXPECT_EQ(p.view->stripMore(), std::make_pair(false, true));
    // Wide enough: no sign.
    p.view->resize(1100, 560);
    QCoreApplication::processEvents();
    EXPECT_EQ(p.view->stripMore(), std::make_pair(false, false));
}

TEST(RulesViewSchedule, openAtLoginShowsWhatTheSystemHolds) {
    struct Case {
        LoginItem::Status afterEnable;
        std::optional<std::string> failure;
        bool shown;
        std::optional<std::string> error;
        bool approvalNote;
    };
    const Case cases[] = {
        {LoginItem::Status::enabled, {}, true, {}, false},
        {LoginItem::Status::requiresApproval, {}, false, {}, true},
        {LoginItem::Status::enabled, "Could not write /x: Permission denied", false,
         "Could not write /x: Permission denied", false},
    };
    for (const auto& c : cases) {
        Pane p;
        p.login->afterEnable = c.afterEnable;
        p.login->failure = c.failure;
        p.view->setOpenAtLogin(true);
        EXPECT_EQ(p.view->openAtLogin(), c.shown);
        EXPECT_EQ(p.view->loginError(), c.error);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const auto texts = labels(*p.view);
        EXPECT_EQ(texts.contains("Allow Sweeply in your desktop's startup applications."), c.approvalNote);
        if (c.error) {
            EXPECT_TRUE(texts.contains(QString::fromStdString(*c.error)));
        }
    }
    // A later success clears the error; switching off removes the item.
    Pane p;
    p.login->failure = "no";
    p.view->setOpenAtLogin(true);
    p.login->failure.reset();
    p.view->setOpenAtLogin(true);
    EXPECT_EQ(p.view->loginError(), std::nullopt);
    EXPECT_TRUE(p.view->openAtLogin());
    p.view->setOpenAtLogin(false);
    EXPECT_FALSE(p.view->openAtLogin());
}

TEST(RulesViewSchedule, endingLearningToastsAndTheRowSaysOver) {
    Pane p;
    ASSERT_TRUE(p.engine->learning());
    p.view->setInterval(30);
    EXPECT_EQ(p.engine->config().scheduleMinutes, 30);
    p.view->endLearning();
    EXPECT_FALSE(p.engine->learning());
    EXPECT_EQ(p.toast(), "Learning ended. The next run acts.");
    EXPECT_FALSE(p.toaster->current()->failed);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(labels(*p.view).contains("over"));
}

TEST(RulesViewSaving, aChangeThatCouldNotBeSavedIsReported) {
    Pane p(RulesTab::allowlist, [](Config& c) { c.allowlist.apps = {"a"}; });
    p.breakSaving();
    p.view->setInterval(5);
    EXPECT_EQ(p.engine->config().scheduleMinutes, 5); // the change holds until quitting
    EXPECT_EQ(p.toast(), Rules::notSaved);
    EXPECT_TRUE(p.toaster->current()->failed);

    p.view->picks().picked.insert({KeepKind::app, "a"});
    p.view->removeAllowEntries();
    EXPECT_EQ(p.toast(), Rules::savedText("Removed 1 entry from the allowlist", false));

    p.view->endLearning();
    EXPECT_EQ(p.toast(), Rules::savedText("Learning ended. The next run acts.", false));
    EXPECT_TRUE(p.toaster->current()->failed);
}

TEST(RulesViewFolders, addAndRemoveProjectFolders) {
    Pane p(RulesTab::disk, [](Config& c) { c.projectRoots = {"~/Projects", "~/Old"}; });
    p.view->addRoot(p.home.home + "/elsewhere/proj");
    EXPECT_EQ(p.view->rootError(), "Choose a folder inside your home folder.");
    EXPECT_EQ(p.scans, 0);

    p.view->addRoot(p.home.home + "/Code/app");
    EXPECT_EQ(p.engine->config().projectRoots, (std::vector<std::string>{"~/Projects", "~/Old", "~/Code/app"}));
    EXPECT_EQ(p.view->rootError(), std::nullopt);
    EXPECT_EQ(p.scans, 1);

    // A row drawn before another change removes its own folder, not whatever took its place.
    Config c = p.engine->config();
    c.projectRoots.erase(c.projectRoots.begin());
    p.engine->update(c);
    p.view->removeRoot(1, "~/Old");
    EXPECT_EQ(p.engine->config().projectRoots, (std::vector<std::string>{"~/Code/app"}));
    p.view->removeRoot(5, "~/Gone");
    EXPECT_EQ(p.engine->config().projectRoots, (std::vector<std::string>{"~/Code/app"}));
    EXPECT_EQ(p.scans, 3);
}

TEST(RulesViewAllowlist, removingRowsAndPicks) {
    Pane p(RulesTab::allowlist, [](Config& c) {
        c.allowlist = {.apps = {"Same", "b"}, .processes = {"Same"}, .sites = {"example.com"}, .paths = {"~/Keep"}};
    });
    // One row by its own button, after the list moved under it.
    p.view->removeAllowEntry(1, {KeepKind::app, "b"});
    EXPECT_EQ(p.engine->config().allowlist.apps, std::vector<std::string>{"Same"});
    EXPECT_EQ(p.scans, 0);

    p.view->picks().picked = {{KeepKind::app, "Same"}, {KeepKind::path, "~/Keep"}};
    p.view->removeAllowEntries();
    const auto& a = p.engine->config().allowlist;
    EXPECT_TRUE(a.apps.empty());
    EXPECT_EQ(a.processes, std::vector<std::string>{"Same"});
    EXPECT_TRUE(a.paths.empty());
    EXPECT_EQ(p.toast(), "Removed 2 entries from the allowlist");
    EXPECT_TRUE(p.view->picks().picked.empty());
    EXPECT_EQ(p.scans, 1); // a path was among them

    // A pick whose row went away elsewhere is dropped.
    p.view->picks().picked = {{KeepKind::site, "example.com"}, {KeepKind::process, "Same"}};
    Config c = p.engine->config();
    c.allowlist.sites.clear();
    p.engine->update(c);
    EXPECT_EQ(p.view->picks().picked, (std::unordered_set<AllowEntry>{{KeepKind::process, "Same"}}));
}

TEST(RulesViewAllowlist, addingPathsAndValues) {
    Pane p(RulesTab::allowlist, [](Config& c) { c.allowlist.paths = {"~/CODE"}; });
    const std::string& home = p.home.home;
    p.view->addPaths({home + "/notes.txt", home + "/gone", home + "/.cache"});
    EXPECT_EQ(p.engine->config().allowlist.paths, (std::vector<std::string>{"~/CODE", "~/notes.txt", "~/.cache"}));
    EXPECT_EQ(p.view->pathError(), "No file or folder at ~/gone.");
    EXPECT_EQ(p.scans, 1);

    p.view->addPaths({home + "/gone", home + "/Code"}); // listed in another letter case
    EXPECT_EQ(p.view->pathError(), "No file or folder at ~/gone. ~/Code is already listed.");
    EXPECT_EQ(p.scans, 1); // nothing was added

    p.view->addAllow(KeepKind::site, {"example.com", "example.com", "news.example"});
    EXPECT_EQ(p.engine->config().allowlist.sites, (std::vector<std::string>{"example.com", "news.example"}));
    EXPECT_EQ(p.view->pathError(), std::nullopt);
}

TEST(RulesViewAllowlist, sheetsWaitForTheirCandidates) {
    Pane p(RulesTab::allowlist);
    // Without a first sample the processes and sites sheets stay at "Reading…".
    for (const auto s : {RulesView::AddSheet::processes, RulesView::AddSheet::sites, RulesView::AddSheet::apps}) {
        auto* sheet = p.view->openSheet(s);
        EXPECT_EQ(sheet->listState(), "Reading…");
        delete sheet;
    }
}

TEST(IdleLimitsWidget, choicesCustomAmountsAndReset) {
    test::kitApp();
    TempDir data;
    auto engine = Engine::create(Store{data.path}, currentDate, [] { return Snapshot{}; }, nullptr, Calendar::system(),
                                 nullptr, std::make_shared<ManualQueue>());
    Config c = engine->config();
    c.limits.windowIdle = 5400;
    c.limits.cpuHogShare = 0.125;
    engine->update(c);
    IdleLimitsSection section(engine, std::make_shared<Toaster>());
    auto* box = section.picker(&Limits::windowIdle);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->currentText(), "1h 30m");
    EXPECT_EQ(box->itemText(box->count() - 1), "Custom…");

    section.choose(&Limits::windowIdle, 7200);
    EXPECT_EQ(engine->config().limits.windowIdle, 7200);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    box = section.picker(&Limits::windowIdle);
    EXPECT_EQ(box->findText("1h 30m"), -1); // the extra entry is gone with the value

    auto* custom = section.openCustom(&Limits::windowIdle);
    EXPECT_EQ(custom->amount()->text(), "2");
    EXPECT_EQ(custom->unit()->currentText(), "hours");
    custom->amount()->setText("abc");
    EXPECT_FALSE(custom->setButton()->isEnabled());
    custom->amount()->setText(" 45 ");
    custom->unit()->setCurrentIndex(custom->unit()->findText("minutes"));
    custom->commit();
    EXPECT_EQ(engine->config().limits.windowIdle, 2700);

    custom = section.openCustom(&Limits::tabIdle);
    custom->amount()->setText("10");
    custom->unit()->setCurrentIndex(custom->unit()->findText("days"));
    custom->commit();
    EXPECT_EQ(engine->config().limits.tabIdle, 604800);

    // Closing without "Set" writes nothing.
    custom = section.openCustom(&Limits::sessionIdle);
    custom->amount()->setText("9");
    custom->close();
    EXPECT_EQ(engine->config().limits.sessionIdle, 3600);

    int writes = 0;
    const auto token = engine->observers().observe("config", [&] { ++writes; });
    section.reset();
    engine->observers().remove(token);
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(engine->config().limits, Limits{});
}

TEST(RulesViewAllowlist, aRowsRemoveButtonRemovesItsOwnEntry) {
    Pane p(RulesTab::allowlist, [](Config& c) {
        c.allowlist.apps = {"a", "b"};
        c.allowlist.processes = {"b"};
    });
    Theme::shared().setReduceMotion(true); // the row's fade-out ends at once
    QPushButton* remove = nullptr;
    for (auto* b : p.view->findChildren<QPushButton*>())
        if (b->accessibleName() == "Remove b" && !remove) remove = b; // the app row comes first
    ASSERT_TRUE(remove);
    remove->click();
    Theme::shared().setReduceMotion(false);
    EXPECT_EQ(p.engine->config().allowlist.apps, std::vector<std::string>{"a"});
    EXPECT_EQ(p.engine->config().allowlist.processes, std::vector<std::string>{"b"});
}

TEST(RulesViewBrowsers, aRuntimeFolderTheBridgeCannotUseIsNamed) {
    const std::string text = "Sweeply can't use /run/user/1000/sweeply: it was made by another user, so …";
    for (const bool problem : {false, true}) {
        Pane p(RulesTab::browsers);
        RulesView view(p.engine, p.toaster,
                       RulesView::Services{.installedBrowsers = [] { return std::vector<std::string>{"chromium"}; },
                                           .runtimeFolderProblem = [&]() -> std::optional<std::string> {
                                               if (!problem) return std::nullopt;
                                               return text;
                                           }});
        ASSERT_EQ(view.tab(), RulesTab::browsers);
        EXPECT_EQ(labels(view).contains(QString::fromStdString(text)), problem);
    }
}

// Extensions connect and go away without the settings changing: the open Browsers tab follows them.
TEST(RulesBrowsers, browsersTabFollowsTheLinkWhileShown) {
    Pane p(RulesTab::browsers);
    bool connected = false;
    RulesView view(p.engine, p.toaster,
                   RulesView::Services{.home = p.home.home,
                                       .installedBrowsers = [] { return std::vector<std::string>{"chromium"}; },
                                       .browserLink = [&](const std::string&) {
                                           return connected ? BrowserLink{true, ""}
                                                            : BrowserLink{false, "Open Chromium."};
                                       }});
    const auto stepShown = [&] {
        for (auto* l : view.findChildren<QLabel*>())
            if (l->text() == "Open Chromium." && l->isVisibleTo(&view)) return true;
        return false;
    };
    const auto within = [](const std::function<bool()>& condition) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!condition() && std::chrono::steady_clock::now() < end) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return condition();
    };
    EXPECT_TRUE(stepShown());
    connected = true;
    EXPECT_TRUE(within([&] { return !stepShown(); })) << "still shown as not connected";
    connected = false;
    EXPECT_TRUE(within(stepShown)) << "still shown as connected";
}

TEST(RulesBrowsers, installedBrowserRowsWithTheirLink) {
    const BrowserLinkProbe link = [](const std::string& id) {
        if (id == "chromium") return BrowserLink{true, "Its latest list of tabs was too large to read."};
        return BrowserLink{false, "Load the extension in " + id + "."};
    };
    const std::vector<std::string> installed{"chromium", "firefox-esr", "chromium", "org.example.Web"};
    const std::vector<std::string> enabled{"com.google.Chrome", "firefox-esr"};
    EXPECT_EQ(Rules::browserRows(installed, enabled, link),
              (std::vector<Rules::BrowserRow>{
                  {"chromium", "Close idle tabs in Chromium", false, true, "Connected",
                   "Its latest list of tabs was too large to read."},
                  {"firefox-esr", "Close idle tabs in Firefox ESR", true, false, "Not connected",
                   "Load the extension in firefox-esr."},
                  {"org.example.Web", "Close idle tabs in org.example.Web", false, false, "Not connected",
                   "Load the extension in org.example.Web."}}));
    // Without a probe nothing is claimed to be connected, and no step is invented.
    EXPECT_EQ(Rules::browserRows({"chromium"}, {"chromium"}, {}),
              (std::vector<Rules::BrowserRow>{{"chromium", "Close idle tabs in Chromium", true, false, "Not connected", ""}}));
    EXPECT_TRUE(Rules::browserRows({}, enabled, link).empty());
}

// After an Add sheet closes, cancelled or with an entry added (which builds the list and its Add
// button again), the focus is back on the Add button, not on the window's first control.
TEST(RulesViewAllowlist, theFocusReturnsToAddAfterASheet) {
    Pane p(RulesTab::allowlist);
    p.view->resize(900, 700);
    p.view->show();
    QApplication::setActiveWindow(p.view.get());
    const auto addButton = [&]() -> QPushButton* {
        for (auto* b : p.view->findChildren<QPushButton*>())
            if (b->text() == "Add" && b->isVisible()) return b;
        return nullptr;
    };
    // The window's own focus: what has the keyboard once the window is active again.
    const auto focusBack = [&] {
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 10000 && !(addButton() && p.view->focusWidget() == addButton()))
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return addButton() && p.view->focusWidget() == addButton();
    };
    for (const bool adding : {false, true}) {
        SCOPED_TRACE(adding ? "added" : "cancelled");
        ASSERT_NE(addButton(), nullptr);
        addButton()->setFocus(Qt::TabFocusReason);
        auto* sheet = p.view->openSheet(RulesView::AddSheet::sites);
        sheet->open();
        QCoreApplication::processEvents();
        if (adding) {
            sheet->setTyped("example.com");
            sheet->findChild<QPushButton*>("add")->click();
        } else {
            sheet->reject();
        }
        EXPECT_TRUE(focusBack());
    }
    EXPECT_EQ(p.engine->config().allowlist.sites, std::vector<std::string>{"example.com"});
}

// On every tab Tab goes through the pane in reading order and leaves it; Shift+Tab comes back the same
// way. The tab strip, every switch, box, field and button are reached, and the strip's scroll area is
// no stop of its own.
TEST(RulesViewKeyboard, tabWalksEveryTabInReadingOrder) {
    Pane p;
    auto* view = p.view.release();
    const auto window = keywalk::windowAround(view, {1100, 800});
    std::vector<std::string> strip;
    for (const auto& [tab, raw] : EnumNames<RulesTab>::values) strip.emplace_back(raw);
    // What each tab holds after the strip; the browsers listed are the ones this machine has.
    const std::map<RulesTab, std::vector<std::string>> content{
        {RulesTab::schedule,
         {"Run every", "Start Sweeply at login", "End learning now", "About Learning mode"}},
        {RulesTab::limits,
         {"Window not focused for", "Browser tab or window not viewed for",
          "Terminal or agent session idle for", "Dev server with no requests for", "App with no windows for",
          "App not used for", "Background process with no CPU for", "Process above 80% CPU for",
          "Reset to defaults"}},
        {RulesTab::alerts, {}},
        {RulesTab::windows, {}},
        {RulesTab::disk, {"Remove", "Add folder…"}},
        {RulesTab::network, {}},
        {RulesTab::allowlist, {"Add"}},
        {RulesTab::protected_, {}},
    };
    for (const auto& [tab, raw] : EnumNames<RulesTab>::values) {
        SCOPED_TRACE(raw);
        view->setTab(tab);
        QApplication::processEvents();
        std::vector<QWidget*> stops;
        for (const auto& fault : keywalk::walkFaults(view, stops)) ADD_FAILURE() << fault;
        auto names = keywalk::namesOf(stops);
        ASSERT_GE(names.size(), strip.size());
        EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + std::ptrdiff_t(strip.size())),
                  strip);
        if (const auto it = content.find(tab); it != content.end())
            EXPECT_EQ(std::vector<std::string>(names.begin() + std::ptrdiff_t(strip.size()), names.end()),
                      it->second);
    }
}
