// The Disk pane over an engine with a fixture sample and scan: both tabs, before the first scan,
// and while a cleanup runs, plus the strip and the row status cells in their states.
#include <QApplication>
#include <QTemporaryDir>
#include <QThread>
#include <QVBoxLayout>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "Engine/Engine.hpp"
#include "Kit/Card.hpp"
#include "Kit/Theme.hpp"
#include "Kit/Toast.hpp"
#include "Panes/Disk/DiskPane.hpp"
#include "Panes/Disk/DiskRunViews.hpp"
#include "Screens.hpp"

using namespace sweeply;
using screens::AddScreen;

namespace {

const std::string home = "/home/ann";

// A cleanup in the pictures never ends: the worker reports its progress, then waits for good.
struct Forever {
    std::mutex mutex;
    std::condition_variable cond;
    void wait() {
        std::unique_lock lock(mutex);
        cond.wait(lock, [] { return false; });
    }
};

struct Fixture {
    std::shared_ptr<Engine> engine;
    std::shared_ptr<ManualQueue> queue;
    std::shared_ptr<DiskRunControl> control;
};

Snapshot sample() {
    Snapshot s;
    s.at = currentDate();
    s.health.diskFree = 182'400'000'000;
    s.health.diskTotal = 494'380'000'000;
    return s;
}

DiskScan fixtureScan() {
    DiskScan s{.at = currentDate(), .home = home};
    // Each rule's item where the rule looks on this system.
    const auto rule = [&](DiskRule r, const std::string& folder, std::int64_t bytes,
                          std::vector<std::vector<std::string>> commands = {},
                          std::optional<std::string> note = std::nullopt) {
        std::vector<DiskItem> items;
        if (bytes > 0) items.push_back({.path = home + folder + "/item", .root = home + folder, .bytes = bytes});
        s.rules[r] = DiskRuleScan::make(items, std::move(commands), bytes, std::move(note));
    };
    rule(DiskRule::caches, "/.cache", 6'420'000'000);
    rule(DiskRule::logs, "/.local/state", 412'000'000);
    rule(DiskRule::packageCaches, "/.cargo/registry/cache", 2'870'000'000,
         {{home + "/.local/bin/pip3", "cache", "purge"}, {"/usr/bin/npm", "cache", "clean", "--force"}});
    rule(DiskRule::docker, "", 0, {}, "Docker is not running");
    rule(DiskRule::downloads, "/Downloads", 1'350'000'000);
    rule(DiskRule::trash, "/.local/share/Trash/files", 96'000'000);
    rule(DiskRule::builds, "/Projects/site", 3'100'000'000);
    rule(DiskRule::libraries, "/.nvm/versions/node", 0);
    const Date now = currentDate();
    s.suggestions = {
        {home + "/Videos/holiday-2019-full-resolution-export.mov", 14'200'000'000, addSeconds(now, -400 * 86400.0)},
        {home + "/Downloads/debian-12.4.0-amd64-DVD-1.iso", 3'900'000'000, std::nullopt},
        {home + "/Projects/archive/very/deep/folder/structure/that/goes/on/and/on/dataset-snapshot.tar.zst",
         2'100'000'000, addSeconds(now, -40 * 86400.0)},
        {home + "/VMs/windows-11-test.qcow2", 1'050'000'000, addSeconds(now, -3 * 86400.0)},
        {home + "/Music/recordings/rehearsal.wav", 780'000'000, addSeconds(now, -210 * 86400.0)},
    };
    return s;
}

Fixture fixture(bool sampled, bool scanned, std::function<void(const std::vector<Action>&, DiskRunControl&)> work = {}) {
    static QTemporaryDir dirs;
    static int n = 0;
    const auto dir = std::filesystem::path(dirs.path().toStdString()) / ("disk" + std::to_string(n++));
    Fixture f{.queue = std::make_shared<ManualQueue>(), .control = std::make_shared<DiskRunControl>()};
    Engine::Execute execute;
    if (work)
        execute = [work, control = f.control](std::vector<Action> actions) {
            work(actions, *control);
            static auto* endless = new Forever; // never destroyed: the worker waits on it until the end
            endless->wait();
            return std::vector<ActionResult>{};
        };
    f.engine = Engine::create(Store{dir}, currentDate, sample, execute, Calendar::system(), f.control, f.queue);
    if (sampled) f.engine->tick(sample());
    if (scanned) f.engine->updateDisk(fixtureScan());
    // A blocked run must never see its engine go, not even when the program ends.
    static auto* kept = new std::vector<std::shared_ptr<Engine>>;
    kept->push_back(f.engine);
    return f;
}

// Lets the fixture's worker report, then applies its reports.
void settle(Fixture& f, const std::function<bool()>& done) {
    for (int i = 0; i < 2000 && !done(); ++i) {
        QThread::msleep(1);
        f.queue->drain();
    }
}

QWidget* pane(Fixture f, DiskTab tab, std::function<void(DiskView&)> then = {}) {
    auto* v = new DiskView(f.engine, std::make_shared<Toaster>());
    v->setTab(tab);
    if (then) then(*v);
    v->refresh();
    return v;
}

const QSize paneSize(920, 900);

const AddScreen rulesTab("disk-pane-rules", [] {
    return pane(fixture(true, true), DiskTab::rules, [](DiskView& v) {
        v.rulePicks().picked = {DiskRule::caches, DiskRule::docker};
        v.setRule(DiskRule::docker, false);
        v.refresh();
    });
}, paneSize);

const AddScreen rulesNarrow("disk-pane-rules-narrow", [] { return pane(fixture(true, true), DiskTab::rules); },
                            QSize(640, 900));

const AddScreen filesTab("disk-pane-files", [] {
    return pane(fixture(true, true), DiskTab::files, [](DiskView& v) {
        v.filePicks().picked = {home + "/Downloads/debian-12.4.0-amd64-DVD-1.iso", home + "/VMs/windows-11-test.qcow2"};
    });
}, QSize(920, 760));

const AddScreen measuring("disk-pane-measuring", [] { return pane(fixture(false, false), DiskTab::rules); },
                          QSize(920, 520));

const AddScreen noFiles("disk-pane-files-empty", [] {
    auto f = fixture(true, false);
    auto scan = fixtureScan();
    scan.suggestions.clear();
    f.engine->updateDisk(scan);
    return pane(f, DiskTab::files);
}, QSize(920, 420));

const AddScreen rulesRunning("disk-pane-rules-running", [] {
    auto f = fixture(true, true, [](const std::vector<Action>&, DiskRunControl& c) {
        const auto report = c.report();
        report(DiskProgress::started("caches"));
        report(DiskProgress::finished("caches", true, 6'420'000'000, false, false));
        report(DiskProgress::started("logs"));
    });
    f.engine->actNow({Pick::diskRule(DiskRule::caches), Pick::diskRule(DiskRule::logs),
                      Pick::diskRule(DiskRule::downloads)},
                     false, nullptr);
    settle(f, [&] { return f.engine->diskRun() && f.engine->diskRun()->current == "logs"; });
    return pane(f, DiskTab::rules);
}, paneSize);

QWidget* filesPausedPane() {
    const auto first = home + "/Videos/holiday-2019-full-resolution-export.mov";
    const auto second = home + "/Downloads/debian-12.4.0-amd64-DVD-1.iso";
    auto f = fixture(true, true, [first, second](const std::vector<Action>&, DiskRunControl& c) {
        const auto report = c.report();
        report(DiskProgress::started(first));
        report(DiskProgress::finished(first, true, 14'200'000'000, true, false));
        report(DiskProgress::started(second));
        report(DiskProgress::holding(true));
    });
    f.engine->trashFiles({first, second}, nullptr);
    f.engine->pauseDisk(nullptr);
    settle(f, [&] { return f.engine->diskRun() && f.engine->diskRun()->holding; });
    return pane(f, DiskTab::files);
}

const AddScreen filesPaused("disk-pane-files-paused", filesPausedPane, QSize(920, 760));
// The narrowest the dashboard leaves the pane.
const AddScreen filesPausedNarrow("disk-pane-files-paused-narrow", filesPausedPane, QSize(640, 700));

// Every strip state and status cell, each on a card as in the pane.
const AddScreen strips("disk-run-states", [] {
    auto* w = new QWidget;
    auto* col = new QVBoxLayout(w);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(12);
    auto f = fixture(false, false);
    DiskRun rules{.rows = {"caches", "logs", "trash"}};
    rules.finished["caches"] = DiskRun::Finished{.removed = true, .bytes = 6'420'000'000};
    rules.current = "logs";
    DiskRun pausing = rules;
    pausing.paused = true;
    DiskRun holding = pausing;
    holding.holding = true;
    holding.pausedUntil = addSeconds(currentDate(), 600);
    DiskRun stopping = rules;
    stopping.stopping = true;
    DiskRun files{.rows = {"/a", "/b"}};
    for (const auto& run : {rules, pausing, holding, stopping, files}) {
        auto* strip = new DiskRunStrip(f.engine, std::make_shared<Toaster>());
        strip->setRun(run);
        col->addWidget(card(strip));
    }
    auto* cells = new QWidget;
    auto* cl = new QVBoxLayout(cells);
    cl->setSpacing(6);
    const std::vector<std::pair<DiskRun::Status, DiskRun>> states{
        {DiskRun::Waiting{}, rules},
        {DiskRun::Cleaning{}, rules},
        {DiskRun::Cleaning{}, holding},
        {DiskRun::Cleaning{}, pausing},
        {DiskRun::Cleaning{}, stopping},
        {DiskRun::Finished{.removed = true, .bytes = 6'420'000'000}, rules},
        {DiskRun::Finished{.removed = true, .bytes = 1'350'000'000, .trash = true}, rules},
        {DiskRun::Finished{.removed = true, .bytes = 3'000'000, .stopped = true}, rules},
        {DiskRun::Finished{}, rules},
        {DiskRun::Finished{.removed = true, .trash = true}, files},
        {DiskRun::Finished{}, files},
    };
    for (const auto& [status, run] : states) {
        auto* cell = new DiskRunStatus;
        cell->setCell(DiskModel::statusCell(status, run));
        cl->addWidget(cell);
    }
    col->addWidget(card(cells));
    col->addStretch(1);
    return w;
}, QSize(860, 820));

} // namespace
