// The Disk pane over a real engine on a temporary data folder and home: header figures, tabs,
// lasting settings changes, and a real move to the Trash driven through the strip's Pause, Resume
// and Stop.
#include <gtest/gtest.h>

#include <QApplication>
#include <QAbstractButton>
#include <QCoreApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "App/MacActions.hpp"
#include "Disk/DiskRules.hpp"
#include "Engine/Engine.hpp"
#include "FileRemoval.hpp"
#include "KeyWalk.hpp"
#include "Kit/BulkBar.hpp"
#include "Kit/Dialogs.hpp"
#include "Kit/PickBox.hpp"
#include "Kit/PillTabs.hpp"
#include "Kit/Toast.hpp"
#include "Panes/Disk/DiskPane.hpp"
#include "Panes/Disk/DiskRunViews.hpp"
#include "Shared/TestApp.hpp"

using namespace sweeply;
namespace fs = std::filesystem;

namespace {

constexpr std::int64_t GB = 1'000'000'000;

// Holds the cleanup inside its first item until the test lets it go.
struct Gate {
    std::mutex mutex;
    std::condition_variable cond;
    bool open = true;
    bool entered = false;

    void arm() {
        std::lock_guard lock(mutex);
        open = false;
        entered = false;
    }
    void pass() {
        std::unique_lock lock(mutex);
        entered = true;
        cond.wait(lock, [this] { return open; });
    }
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        cond.notify_all();
    }
    bool holding() {
        std::lock_guard lock(mutex);
        return entered && !open;
    }
};

class DiskPane : public ::testing::Test {
  protected:
    void SetUp() override {
        app();
        QSettings().remove("diskTab");
        char tmpl[] = "/tmp/sweeply-diskpane-XXXXXX";
        ASSERT_TRUE(::mkdtemp(tmpl));
        base = tmpl;
        home = base + "/home";
        data = base + "/data";
        fs::create_directories(home);
        auto gate = this->gate;
        env.home = home;
        env.trashDir = FileRemoval::trashDir(home);
        env.openFilesUnder = [gate](const std::string&) {
            gate->pass();
            return std::set<std::string>{};
        };
        engine = makeEngine();
    }
    // An engine over the data folder, as a start of the app makes it.
    std::shared_ptr<Engine> makeEngine() {
        return Engine::create(
            Store{data}, [this] { return clock; }, [this] { return sample(); },
            [control = control, env = env](std::vector<Action> actions) {
                MacActions machine(*control, {.clean = env});
                return Executor::run(actions, machine);
            },
            Calendar::zone("Europe/Berlin"), control, queue);
    }
    void TearDown() override {
        if (engine && engine->running()) {
            control->stop();
            gate->release();
            pump([&] { return !engine->running(); });
        }
        engine.reset();
        QSettings().remove("diskTab");
        fs::remove_all(base);
    }

    Snapshot sample() const {
        Snapshot s;
        s.at = clock;
        s.me = 0;
        s.health.diskFree = 40 * GB;
        s.health.diskTotal = 100 * GB;
        return s;
    }

    // Applies what the cleanup posted and lets Qt run until `done` holds.
    bool pump(const std::function<bool()>& done) {
        for (int i = 0; i < 5000; ++i) {
            queue->drain();
            QCoreApplication::processEvents();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    std::string file(const std::string& name) {
        const auto path = home + "/" + name;
        std::ofstream(path) << name;
        return path;
    }

    void scan(const std::vector<std::string>& paths) {
        DiskScan s{.at = clock, .home = home};
        s.rules[DiskRule::caches] = DiskRuleScan::make({}, {}, 3 * GB);
        s.rules[DiskRule::logs] = DiskRuleScan::make({}, {}, GB);
        std::int64_t bytes = 5 * GB;
        for (const auto& p : paths) s.suggestions.push_back({p, bytes--, std::nullopt});
        engine->updateDisk(s);
    }

    // Saving the settings fails from now on: a folder stands where the file is replaced.
    void breakSettingsFile() {
        fs::remove(fs::path(data) / "config.json");
        fs::create_directories(fs::path(data) / "config.json" / "in-the-way");
    }

    static QString statusOf(QWidget* row) {
        auto* s = row->findChild<DiskRunStatus*>("status");
        return s && !s->isHidden() ? s->text() : QString();
    }
    static QStringList barTitles(const DiskView& v) {
        QStringList out;
        if (v.bulkBar()->isHidden()) return out;
        for (auto* b : v.bulkBar()->actionButtons()) out << b->text();
        return out;
    }

    std::string base, home, data;
    Date clock = dateFromSeconds(1'741'078'800);
    std::shared_ptr<ManualQueue> queue = std::make_shared<ManualQueue>();
    std::shared_ptr<DiskRunControl> control = std::make_shared<DiskRunControl>();
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    CleanEnvironment env;
    std::shared_ptr<Engine> engine;
    std::shared_ptr<Toaster> toaster = std::make_shared<Toaster>();
};

} // namespace

TEST_F(DiskPane, headerFiguresFollowTheSampleAndTheScan) {
    DiskView view(engine, toaster);
    EXPECT_TRUE(view.summary()->isHidden());
    EXPECT_TRUE(view.usage()->isHidden());
    EXPECT_FALSE(view.measuring()->isHidden());
    EXPECT_EQ(view.tabs()->button("Cleaned automatically")->accessibleName(), "Cleaned automatically");

    engine->tick(sample());
    view.refresh();
    EXPECT_FALSE(view.summary()->isHidden());
    EXPECT_EQ(view.summary()->text(), "40 GB free of 100 GB");
    EXPECT_FALSE(view.usage()->isHidden());
    EXPECT_FALSE(view.measuring()->isHidden());

    scan({file("a.iso")});
    pump([] { return true; });
    EXPECT_TRUE(view.summary()->text().startsWith("40 GB free of 100 GB · 4 GB cleanable · "));
    EXPECT_TRUE(view.summary()->text().endsWith(" at the next run"));
    EXPECT_TRUE(view.measuring()->isHidden());
    EXPECT_EQ(view.tabs()->button("Cleaned automatically")->accessibleName(), "Cleaned automatically, 4 GB");
    EXPECT_EQ(view.tabs()->button("Large and stale files")->accessibleName(), "Large and stale files, 1");

    // Switching a rule off lowers the figures at once, without a new scan.
    auto* sw = view.ruleRow(DiskRule::caches)->findChild<QAbstractButton*>("switch");
    ASSERT_TRUE(sw);
    EXPECT_TRUE(sw->isChecked());
    sw->click();
    pump([] { return true; });
    EXPECT_EQ(engine->config().diskOff, std::vector<std::string>{"caches"});
    EXPECT_TRUE(view.summary()->text().startsWith("40 GB free of 100 GB · 1 GB cleanable"));
    EXPECT_FALSE(sw->isChecked());
}

TEST_F(DiskPane, tabSwitchClearsPicksAndIsRemembered) {
    const auto a = file("a.iso");
    scan({a});
    {
        DiskView view(engine, toaster);
        EXPECT_EQ(view.tab(), DiskTab::rules);
        view.rulePicks().toggle(DiskRule::logs, true, false, {});
        view.refresh();
        EXPECT_EQ(barTitles(view), (QStringList{"Clean now", "Turn off"}));
        view.setTab(DiskTab::files);
        EXPECT_TRUE(view.rulePicks().picked.empty());
        EXPECT_TRUE(view.bulkBar()->isHidden());
        view.filePicks().toggle(a, true, false, {});
        view.refresh();
        EXPECT_EQ(barTitles(view), (QStringList{"Move 1 to Trash · 5 GB", "Ignore"}));
        // A file the next scan no longer lists is no longer picked.
        scan({});
        pump([] { return true; });
        EXPECT_TRUE(view.filePicks().picked.empty());
        EXPECT_TRUE(view.bulkBar()->isHidden());
    }
    EXPECT_EQ(QSettings().value("diskTab").toString(), "Large and stale files");
    DiskView again(engine, toaster);
    EXPECT_EQ(again.tab(), DiskTab::files);
}

TEST_F(DiskPane, lastingChangesPromiseOnlyWhatWasSaved) {
    const auto a = file("a.iso"), b = file("b.iso");
    scan({a, b});
    DiskView view(engine, toaster);
    view.setTab(DiskTab::files);
    view.filePicks().toggle(a, true, false, {});
    view.ignore({{a, 5 * GB}});
    EXPECT_EQ(toaster->current()->text, "Ignoring 1 file from now on");
    EXPECT_FALSE(toaster->current()->failed);
    pump([] { return true; });
    EXPECT_EQ(view.fileRow(a), nullptr);
    EXPECT_TRUE(view.filePicks().picked.empty());

    view.setTab(DiskTab::rules);
    view.rulePicks().toggle(DiskRule::trash, true, false, {});
    view.rulePicks().toggle(DiskRule::logs, true, false, {});
    view.turnRules(false);
    EXPECT_EQ(toaster->current()->text, "Turned off 2 rules");
    EXPECT_TRUE(view.rulePicks().picked.empty());

    breakSettingsFile();
    view.setTab(DiskTab::files);
    view.ignore({{b, 5 * GB - 1}});
    EXPECT_EQ(toaster->current()->text, "Ignoring 1 file until Sweeply quits: the settings could not be saved");
    EXPECT_TRUE(toaster->current()->failed);
    EXPECT_EQ(engine->config().ignoredFiles, (std::vector<std::string>{a, b})); // held in memory all the same

    view.setTab(DiskTab::rules);
    view.rulePicks().toggle(DiskRule::trash, true, false, {});
    view.turnRules(true);
    EXPECT_EQ(toaster->current()->text, "Turned on 1 rule until Sweeply quits: the settings could not be saved");
    EXPECT_EQ(engine->config().diskOff, std::vector<std::string>{"logs"});
}

TEST_F(DiskPane, pauseResumeAndStopReachARealCleanup) {
    const auto a = file("a.iso"), b = file("b.iso"), c = file("c.iso"), d = file("d.iso");
    scan({a, b, c, d});
    DiskView view(engine, toaster);
    view.setTab(DiskTab::files);
    for (const auto& p : {a, b, c}) view.filePicks().toggle(p, true, false, {});

    // The move starts and holds inside its first file.
    gate->arm();
    view.moveToTrash({{a, 5 * GB}, {b, 5 * GB - 1}, {c, 5 * GB - 2}});
    EXPECT_TRUE(view.filePicks().picked.empty());
    ASSERT_TRUE(pump([&] { return gate->holding() && engine->diskRun() && engine->diskRun()->current == a; }));
    view.refresh();
    auto* strip = view.strip();
    ASSERT_TRUE(strip);
    EXPECT_EQ(strip->title()->text(), "Moving 3 files to the Trash");
    EXPECT_EQ(strip->detail()->toolTip(), "0 of 3 done");
    EXPECT_EQ(strip->stopButton()->toolTip(), "Ends after the file it is on; the rest stay where they are");
    EXPECT_EQ(statusOf(view.fileRow(a)), "Moving…");
    EXPECT_TRUE(static_cast<DiskRow*>(view.fileRow(a))->sweeping());
    EXPECT_EQ(statusOf(view.fileRow(b)), "Waiting");
    auto* outsider = static_cast<DiskRow*>(view.fileRow(d));
    EXPECT_TRUE(outsider->outside());
    EXPECT_FALSE(outsider->isEnabled());
    EXPECT_FALSE(view.fileRow(b)->findChild<PickBox*>("pick")->isEnabled());

    // A second move while this one runs is refused and keeps its picks.
    view.filePicks().toggle(d, true, false, {});
    view.moveToTrash({{d, 5 * GB - 3}});
    EXPECT_EQ(toaster->current()->text, DiskModel::trashRefused);
    EXPECT_TRUE(view.filePicks().contains(d));

    // Pause: the file under way finishes, then the cleanup holds.
    strip->pauseButton()->click();
    view.refresh();
    EXPECT_EQ(strip->title()->text(), "Pausing…");
    EXPECT_TRUE(strip->pauseButton()->isHidden());
    EXPECT_FALSE(strip->resumeButton()->isHidden());
    EXPECT_EQ(statusOf(view.fileRow(a)), "Pausing after this item…");
    gate->release();
    ASSERT_TRUE(pump([&] { return engine->diskRun() && engine->diskRun()->holding; }));
    view.refresh();
    EXPECT_EQ(strip->title()->text(), "Paused");
    EXPECT_EQ(strip->detail()->toolTip(),
              QString::fromStdString("1 of 3 done · stops on its own at " + shortTime(*engine->diskRun()->pausedUntil)));
    EXPECT_EQ(statusOf(view.fileRow(a)), "Moved to the Trash");
    EXPECT_EQ(statusOf(view.fileRow(b)), "Waiting");
    EXPECT_FALSE(fs::exists(a));
    EXPECT_TRUE(fs::exists(b));
    view.moveToTrash({{d, 5 * GB - 3}});
    EXPECT_EQ(toaster->current()->text, Toast::paused().text);

    // Resume: the rest goes, and the move reports itself.
    strip->resumeButton()->click();
    ASSERT_TRUE(pump([&] { return !engine->running(); }));
    view.refresh();
    EXPECT_EQ(view.strip(), nullptr);
    EXPECT_EQ(toaster->current()->text, "3 of 3 moved to the Trash");
    EXPECT_FALSE(toaster->current()->failed);
    for (const auto& p : {a, b, c}) {
        EXPECT_FALSE(fs::exists(p));
        EXPECT_TRUE(fs::exists(env.trashDir + "/files/" + fs::path(p).filename().string()));
        EXPECT_EQ(view.fileRow(p), nullptr) << p;
    }
    EXPECT_TRUE(view.filePicks().contains(d)); // the refused pick is still there

    // Stop: the file under way finishes and the others stay where they are.
    const auto e = file("e.iso"), f = file("f.iso");
    scan({d, e, f});
    view.filePicks().toggle(e, true, false, {});
    view.filePicks().toggle(f, true, false, {});
    gate->arm();
    view.moveToTrash({{d, 5 * GB}, {e, 5 * GB - 1}, {f, 5 * GB - 2}});
    ASSERT_TRUE(pump([&] { return gate->holding() && engine->diskRun() && engine->diskRun()->current == d; }));
    view.refresh();
    strip = view.strip();
    ASSERT_TRUE(strip);
    strip->stopButton()->click();
    view.refresh();
    EXPECT_EQ(strip->title()->text(), "Stopping…");
    EXPECT_EQ(strip->detail()->toolTip(), "Finishing the current item, then skipping the rest");
    EXPECT_FALSE(strip->stopButton()->isEnabled());
    EXPECT_FALSE(strip->pauseButton()->isEnabled());
    EXPECT_EQ(statusOf(view.fileRow(d)), "Stopping after this item…");
    gate->release();
    ASSERT_TRUE(pump([&] { return !engine->running(); }));
    EXPECT_FALSE(fs::exists(d));
    EXPECT_TRUE(fs::exists(e));
    EXPECT_TRUE(fs::exists(f));
    ASSERT_TRUE(toaster->current());
    EXPECT_TRUE(toaster->current()->text.starts_with("Stopped · ")) << toaster->current()->text;
    EXPECT_TRUE(toaster->current()->failed);
    view.refresh();
    EXPECT_EQ(view.fileRow(d), nullptr);
    EXPECT_NE(view.fileRow(e), nullptr);
    EXPECT_NE(view.fileRow(f), nullptr);
}

TEST_F(DiskPane, cleanNowAsksFirstAndKeepsPicksWhenRefused) {
    scan({});
    DiskView view(engine, toaster);
    view.rulePicks().toggle(DiskRule::logs, true, false, {});
    view.refresh();
    ASSERT_TRUE(pump([&] { return !view.bulkBar()->actionButtons().empty(); }));
    view.bulkBar()->actionButtons().front()->click(); // "Clean now"
    ASSERT_TRUE(pump([&] { return view.confirmation() != nullptr; }));
    auto* box = view.confirmation();
    EXPECT_EQ(box->text(), "Clean 1 rule now?");
    // Wide enough that the title bar shows the whole question.
    QApplication::processEvents();
    EXPECT_GT(wholeTitleWidth(*box), 0);
    EXPECT_GE(box->width(), wholeTitleWidth(*box));
    EXPECT_EQ(box->informativeText(), "Deleted for good, not moved to the Trash: Logs and crash reports.");
    QAbstractButton* clean = nullptr;
    for (auto* b : box->buttons())
        if (b->text() == "Clean") clean = b;
    ASSERT_TRUE(clean);
    clean->click(); // no sample yet: the engine cannot act
    pump([] { return true; });
    ASSERT_TRUE(toaster->current());
    EXPECT_TRUE(toaster->current()->failed);
    EXPECT_TRUE(view.rulePicks().contains(DiskRule::logs));
    EXPECT_FALSE(engine->running());
}

// A scan older than the hourly rescan is measured again before its sizes are trusted, and Clean now
// waits for the new scan and cleans what that one found.
TEST_F(DiskPane, anOldScanIsMeasuredAgainBeforeCleaning) {
    engine->tick(sample());
    const auto root = home + "/.cache";
    fs::create_directories(root + "/App");
    const auto old = root + "/App/old", fresh = root + "/App/fresh";
    std::ofstream(old) << "x";
    std::ofstream(fresh) << "y";
    const auto scanAt = [&](Date at, const std::string& item) {
        DiskScan s{.at = at, .home = home};
        s.rules[DiskRule::caches] = DiskRuleScan::make({{.path = item, .root = root, .bytes = 1}});
        engine->updateDisk(s);
    };
    int asked = 0;
    scanAt(addSeconds(currentDate(), -2 * 3600), old);
    DiskView view(engine, toaster, [&] { ++asked; });
    EXPECT_EQ(asked, 1);
    view.refresh();
    EXPECT_EQ(asked, 1); // once for each old scan

    view.rulePicks().toggle(DiskRule::caches, true, false, {});
    view.cleanNow();
    EXPECT_EQ(asked, 2);
    EXPECT_FALSE(engine->running());
    ASSERT_TRUE(toaster->current());
    EXPECT_EQ(toaster->current()->text, "Measuring the disk before cleaning…");
    EXPECT_TRUE(view.rulePicks().contains(DiskRule::caches)); // kept until the cleanup starts

    scanAt(currentDate(), fresh); // the scan it asked for
    ASSERT_TRUE(pump([&] { return !fs::exists(fresh) && !engine->running(); }));
    EXPECT_TRUE(fs::exists(old));
    EXPECT_TRUE(view.rulePicks().picked.empty());
    EXPECT_EQ(asked, 2);

    // A recent scan is acted on at once.
    std::ofstream(fresh) << "y";
    scanAt(currentDate(), fresh);
    pump([] { return true; });
    view.rulePicks().toggle(DiskRule::caches, true, false, {});
    view.cleanNow();
    EXPECT_EQ(asked, 2);
    ASSERT_TRUE(pump([&] { return !fs::exists(fresh) && !engine->running(); }));
}

// After a restart the pane shows the last session's scan, which no cleanup acts on: Clean now measures
// first instead of answering that the rule was not measured yet.
TEST_F(DiskPane, cleanNowAfterARestartMeasuresFirst) {
    engine->tick(sample());
    const auto root = home + "/.cache";
    fs::create_directories(root + "/App");
    const auto item = root + "/App/item";
    std::ofstream(item) << "x";
    DiskScan last{.at = currentDate(), .home = home};
    last.rules[DiskRule::caches] = DiskRuleScan::make({{.path = item, .root = root, .bytes = 1}});
    engine->updateDisk(last);
    engine.reset();
    engine = makeEngine();
    engine->tick(sample());
    ASSERT_TRUE(engine->shownDiskScan());
    ASSERT_FALSE(engine->diskScan());

    int asked = 0;
    DiskView view(engine, toaster, [&] { ++asked; });
    view.refresh();
    const int before = asked;
    view.rulePicks().toggle(DiskRule::caches, true, false, {});
    view.cleanNow();
    EXPECT_EQ(asked, before + 1);
    ASSERT_TRUE(toaster->current());
    EXPECT_EQ(toaster->current()->text, "Measuring the disk before cleaning…");
    EXPECT_FALSE(engine->running());
    EXPECT_TRUE(fs::exists(item));
}

TEST_F(DiskPane, rulesOfAnotherPlatformHaveNoRow) {
    DiskView view(engine, toaster);
    for (const auto rule : allCases<DiskRule>())
        EXPECT_EQ(view.ruleRow(rule) != nullptr, available(rule)) << toRaw(rule);
}

// Tab goes through both tabs of the pane in reading order and leaves it; Shift+Tab comes back the
// same way: the tab bar, every rule's switch and pick, every file's pick and actions.
TEST_F(DiskPane, tabWalksBothTabsInReadingOrder) {
    const auto a = file("a.iso"), b = file("b.log");
    scan({a, b});
    auto* view = new DiskView(engine, toaster);
    const auto window = keywalk::windowAround(view, {1100, 800});
    struct Case {
        DiskTab tab;
        std::vector<std::string> stops;
    };
    std::vector<std::string> rules{"Cleaned automatically, 4 GB", "Large and stale files, 2",
                                   "Select all shown"};
    for (const char* rule :
         {"App caches", "Logs and crash reports", "Package caches", "Docker dangling images",
          "Old Downloads to Trash", "Old Trash", "Stale project builds", "Stale libraries"})
        for (const char* control : {"Select ", "Clean "}) rules.push_back(control + std::string(rule));
    const Case cases[] = {
        {DiskTab::rules, rules},
        {DiskTab::files,
         {"Cleaned automatically, 4 GB", "Large and stale files, 2", "Select all shown", "Select " + a,
          "Show in folder", "Select " + b, "Show in folder"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(toRaw(c.tab));
        view->setTab(c.tab);
        pump([] { return true; });
        std::vector<QWidget*> stops;
        for (const auto& fault : keywalk::walkFaults(view, stops)) ADD_FAILURE() << fault;
        EXPECT_EQ(keywalk::namesOf(stops), c.stops);
    }
}
