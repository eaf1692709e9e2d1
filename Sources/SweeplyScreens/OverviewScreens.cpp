// The Overview pane over real engines with fixture data: first start, a learning day, a held run
// with recent results, a run in progress and a paused schedule.
#include <QApplication>
#include <QPushButton>
#include <QTemporaryDir>
#include <filesystem>

#include "Base/Json.hpp" // the fixtures save documents through the store
#include "Engine/Engine.hpp"
#include "Model/Format.hpp"
#include "Panes/Overview/OverviewView.hpp"
#include "Panes/Processes/ProcessTexts.hpp"
#include "Screens.hpp"

using namespace sweeply;
using screens::AddScreen;

namespace {

constexpr std::uint32_t me = 1000;

// Today at 14:20 local time, so the times on the pictures read naturally.
Date fixtureNow() {
    const auto cal = Calendar::system();
    return addSeconds(cal.startOfDay(currentDate()), 14 * 3600 + 20 * 60);
}

Snapshot desk(Date at) {
    Snapshot s;
    s.at = at;
    s.me = me;
    s.axTrusted = true;
    s.health = Health{.pressure = 1,
                      .memUsed = 9'400'000'000,
                      .memTotal = 17'179'869'184,
                      .cpu = 0.374,
                      .diskFree = 182'300'000'000,
                      .diskTotal = 494'380'000'000};
    auto proc = [&](std::int32_t pid, std::string name, std::string path, std::uint64_t rss) {
        return Proc{.pid = pid, .ppid = 1, .uid = me, .name = std::move(name), .path = std::move(path), .rss = rss};
    };
    s.procs = {proc(100, "gedit", "/usr/bin/gedit", 182'000'000),
               proc(200, "firefox", "/usr/lib/firefox/firefox", 1'240'000'000),
               proc(300, "node", "/home/sam/.nvm/versions/node/v20.11.0/bin/node", 96'000'000),
               proc(400, "sync-agent", "/home/sam/.local/bin/sync-agent", 41'000'000),
               proc(500, "Figma", "/opt/Figma/figma", 640'000'000)};
    s.procs[2].listenPorts = {5173};
    s.procs[2].cwd = "/home/sam/code/shop-frontend";
    s.apps = {RunningApp{.pid = 100, .bundleID = "org.gnome.gedit", .name = "Text Editor"},
              RunningApp{.pid = 200, .bundleID = "firefox", .name = "Firefox"},
              RunningApp{.pid = 500, .bundleID = "figma-linux", .name = "Figma"}};
    for (std::uint32_t id : {11u, 12u, 13u})
        s.windows.push_back(WindowInfo{.id = id, .pid = 100, .app = "Text Editor",
                                       .title = "notes-" + std::to_string(id) + ".md", .axSeen = true});
    s.windows.push_back(WindowInfo{.id = 21, .pid = 200, .app = "Firefox", .title = "Docs", .axSeen = true});
    s.windows.push_back(WindowInfo{.id = 31, .pid = 500, .app = "Figma", .title = "Landing page", .axSeen = true});
    for (int i = 1; i <= 6; ++i)
        s.tabs.push_back(BrowserTab{.browser = "firefox", .windowID = 1, .tabID = std::to_string(i), .index = i,
                                    .url = "https://example.org/article/" + std::to_string(i),
                                    .title = "Long read, part " + std::to_string(i)});
    return s;
}

Action action(Rule rule, ActionKind kind, std::int32_t pid, std::string target, std::string reason,
              std::uint64_t memory = 0, std::optional<std::string> path = std::nullopt) {
    return Action{.rule = rule, .kind = kind, .pid = pid, .target = std::move(target), .reason = std::move(reason),
                  .memory = memory, .path = std::move(path)};
}

ActionResult result(Action a, std::string text, std::optional<std::string> note = std::nullopt,
                    std::optional<std::string> undo = std::nullopt) {
    return ActionResult{.action = std::move(a), .result = std::move(text), .undo = std::move(undo), .note = std::move(note)};
}

std::vector<RunRecord> fixtureRuns(Date now, bool learning, bool held) {
    const auto win = action(Rule::window, ActionKind::closeWindow, 100, "notes-12.md", "idle 3h 10m", 0, "/usr/bin/gedit");
    const auto quit = action(Rule::appUnused, ActionKind::quitApp, 500, "Figma", "unused for 2 days", 640'000'000,
                             "/opt/Figma/figma");
    const auto stop = action(Rule::background, ActionKind::stopProcess, 400, "sync-agent", "no CPU for 6h",
                             41'000'000, "/home/sam/.local/bin/sync-agent");
    auto tab = action(Rule::tab, ActionKind::closeTab, 200, "Long read, part 4", "not viewed for 2 days");
    tab.tab = BrowserTab{.browser = "firefox", .tabID = "4"};
    std::vector<RunRecord> runs;
    int n = 0;
    auto add = [&](double minutesAgo, RunMode mode, std::vector<ActionResult> r) {
        char id[40];
        std::snprintf(id, sizeof id, "6F1A2B3C-0000-4000-8000-%012d", ++n);
        runs.push_back(RunRecord{.id = id, .at = addSeconds(now, -minutesAgo * 60), .mode = mode, .actions = std::move(r)});
    };
    if (learning) {
        add(230, RunMode::learning, {result(win, "would run"), result(tab, "would run"), result(tab, "would run")});
        add(140, RunMode::learning, {});
        add(50, RunMode::learning, {result(stop, "would run")});
        add(5, RunMode::learning, {result(win, "would run"), result(quit, "would run")});
        return runs;
    }
    add(290, RunMode::live, {result(win, "done"), result(tab, "done")});
    add(200, RunMode::cancelled, {});
    add(110, RunMode::live,
        {result(quit, "done", std::nullopt, "/opt/Figma/figma"), result(stop, "done"),
         result(win, "needs you: unsaved changes", "The window asked to save; it stays open."),
         result(tab, "skipped: gone")});
    add(65, RunMode::paused, {});
    if (held) add(5, RunMode::held, {result(win, "held"), result(win, "held"), result(quit, "held")});
    return runs;
}

struct Setup {
    bool sampled = true;
    bool learning = false;
    bool runs = true;
    bool held = false;
    bool paused = false;
    bool running = false;
    bool queue = true;
    bool recentTab = false;
    int openRow = -1; // the recent run shown expanded
    bool unlinked = false; // the browser runs without its extension connected: no tabs read
};

QWidget* pane(const Setup& s) {
    static QTemporaryDir dirs;
    static int n = 0;
    const auto dir = std::filesystem::path(dirs.path().toStdString()) / ("overview-" + std::to_string(n++));
    std::filesystem::create_directories(dir);
    const Date now = fixtureNow();
    const Store store{dir};
    store.save(Config::fresh(s.learning ? addSeconds(now, -5 * 3600) : addSeconds(now, -4 * 86400)), configFile);
    ScheduleState schedule;
    schedule.lastWeeklyRun = addSeconds(now, -3600);
    if (s.paused) schedule.pausedUntil = distantFuture();
    store.save(schedule, scheduleFile);
    if (s.runs)
        for (const auto& r : fixtureRuns(now, s.learning, s.held)) store.append(r);

    auto queue = std::make_shared<ManualQueue>();
    // The run in progress never finishes: its results wait in a queue nobody drains.
    Engine::Execute execute = [](std::vector<Action> a) {
        std::vector<ActionResult> out;
        for (auto& x : a) out.push_back({std::move(x), "done"});
        return out;
    };
    auto engine = Engine::create(store, [now] { return now; }, [now] { return desk(now); }, execute,
                                 Calendar::system(), nullptr, queue, me);
    if (s.sampled) {
        auto snap = desk(now);
        if (s.unlinked) {
            snap.tabs.clear();
            snap.automationDenied = {"firefox"};
        }
        engine->tick(snap);
    }
    if (s.sampled && s.queue) {
        const auto snap = desk(now);
        engine->queue({Pick::window(13), Pick::tab(snap.tabs[2]), Pick::tab(snap.tabs[4]), Pick::process(300),
                       Pick::process(400), Pick::app(500)});
        if (!engine->plan().empty()) engine->skip(engine->plan().back());
    }
    if (s.running) engine->actNow({Pick::window(12)}, false, [](const auto&, const auto&) {});

    OverviewView::Deps deps;
    deps.engine = engine;
    deps.cores = 8;
    deps.now = [now] { return now; };
    deps.home = "/home/sam";
    deps.queueTexts = {ProcessesView::cpuText, ProcessesView::keepTitle, ProcessesView::keepMessage};
    auto* view = new OverviewView(std::move(deps));
    view->setTab(s.recentTab ? OverviewTab::recent : OverviewTab::next);
    if (s.openRow >= 0 && view->recent()->rowCount() > s.openRow) {
        view->recent()->row(s.openRow)->line()->click();
        QApplication::processEvents();
    }
    return view;
}

const QSize size(1100, 1180);
const AddScreen firstStart("overview-first-start", [] {
    return pane({.sampled = false, .learning = true, .runs = false, .queue = false});
}, QSize(1100, 640));
const AddScreen learningDay("overview-learning", [] { return pane({.learning = true}); }, size);
const AddScreen learningRecent("overview-learning-recent", [] {
    return pane({.learning = true, .recentTab = true, .openRow = 0});
}, size);
const AddScreen held("overview-held", [] {
    return pane({.held = true, .recentTab = true, .openRow = 0});
}, size);
const AddScreen liveResults("overview-results", [] { return pane({.recentTab = true, .openRow = 1}); }, size);
const AddScreen running("overview-running", [] { return pane({.running = true}); }, size);
const AddScreen paused("overview-paused", [] { return pane({.paused = true}); }, size);
const AddScreen unlinked("overview-browser-not-connected", [] {
    return pane({.runs = false, .queue = false, .unlinked = true});
}, QSize(1100, 640));
const AddScreen narrow("overview-narrow", [] { return pane({}); }, QSize(700, 1320));

} // namespace
