// The Processes pane, the protected-processes section and the top-usage card over a recorded-style
// sample: an editor with helpers, a browser, shells with dev servers and background agents.
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <filesystem>

#include "Engine/Engine.hpp"
#include "Kit/Toast.hpp"
#include "Panes/Processes/ProcessesPane.hpp"
#include "Panes/Processes/ProtectedSection.hpp"
#include "Panes/Processes/TopUsageCard.hpp"
#include "Screens.hpp"

using namespace sweeply;
using screens::AddScreen;

namespace {

const Date t0 = *parseIso("2025-03-04T09:00:00Z");
constexpr std::uint32_t me = 1000;

Proc proc(std::int32_t pid, std::int32_t ppid, std::string name, std::string path, std::uint64_t mb) {
    return Proc{.pid = pid, .ppid = ppid, .uid = me, .name = std::move(name), .path = std::move(path),
                .rss = mb * 1'000'000, .started = addSeconds(t0, -7200)};
}

Snapshot sample(Date at, double cpuTick) {
    Snapshot s;
    s.at = at;
    s.me = me;
    s.axTrusted = true;
    s.health = Health{.pressure = 2, .memUsed = 11'000'000'000, .memTotal = 16'000'000'000};
    const std::string editor = "/opt/Code.app", browser = "/opt/Firefox.app";
    s.procs = {
        proc(1200, 1, "Code", editor + "/code", 610),
        proc(1201, 1200, "Code Helper (Renderer)", editor + "/helpers/renderer", 420),
        proc(1202, 1200, "Code Helper (GPU)", editor + "/helpers/gpu", 180),
        proc(1203, 1200, "Code Helper", editor + "/helpers/helper", 95),
        proc(1300, 1, "Firefox", browser + "/firefox", 880),
        proc(1301, 1300, "Web Content", browser + "/plugin-container", 350),
        proc(2100, 1, "zsh", "/home/ann/.local/bin/zsh", 6),
        proc(2101, 2100, "node", "/home/ann/.nvm/versions/node/v20/bin/node", 240),
        proc(2102, 2100, "vite", "/home/ann/.nvm/versions/node/v20/bin/node", 160),
        proc(2200, 1, "python3", "/home/ann/.pyenv/versions/3.12/bin/python3", 75),
        proc(2300, 1, "syncthing", "/home/ann/bin/syncthing", 48),
        proc(2400, 1, "dbus-daemon", "/usr/bin/dbus-daemon", 5),
        proc(2500, 1, "bash", "/usr/bin/bash", 4),
    };
    s.procs[6].tty = "pts/1";
    s.procs[7].tty = "pts/1";
    s.procs[7].listenPorts = {3000};
    s.procs[7].cwd = "/home/ann/Projects/shop-frontend";
    s.procs[8].tty = "pts/1";
    s.procs[8].listenPorts = {5173};
    s.procs[8].cwd = "/home/ann/Projects/a-very-long-folder-name-for-the-design-system/packages/docs";
    s.procs[9].cwd = "/home/ann/notebooks";
    s.procs[12].uid = 0;
    s.procs[12].tty = "pts/2";
    for (auto& p : s.procs) p.cpu = cpuTick * (p.pid % 7);
    s.apps = {RunningApp{.pid = 1200, .bundleID = "code", .name = "Code", .bundlePath = editor},
              RunningApp{.pid = 1300, .bundleID = "firefox", .name = "Firefox", .bundlePath = browser}};
    s.windows = {WindowInfo{.id = 1, .pid = 1200, .app = "Code", .title = "a"},
                 WindowInfo{.id = 2, .pid = 1200, .app = "Code", .title = "b"},
                 WindowInfo{.id = 3, .pid = 1300, .app = "Firefox", .title = "c"}};
    s.frontPID = 1300;
    return s;
}

struct Fixture {
    std::shared_ptr<Engine> engine;
    std::shared_ptr<Toaster> toaster = std::make_shared<Toaster>();
};

// An engine that has seen two samples a minute apart, so the CPU cells have figures.
Fixture fixture(bool withSample = true) {
    static QTemporaryDir dirs;
    static int n = 0;
    const auto dir = std::filesystem::path(dirs.path().toStdString()) / ("processes" + std::to_string(n++));
    std::filesystem::create_directories(dir);
    auto clock = std::make_shared<Date>(addSeconds(t0, -60));
    auto queue = std::make_shared<ManualQueue>();
    Fixture f;
    f.engine = Engine::create(Store{dir}, [clock] { return *clock; }, [] { return Snapshot{}; },
                              [](std::vector<Action> a) {
                                  std::vector<ActionResult> out;
                                  for (auto& x : a) out.push_back({x, "done"});
                                  return out;
                              },
                              Calendar::zone("Europe/Berlin"), nullptr, queue, me);
    if (withSample) {
        f.engine->tick(sample(*clock, 0));
        *clock = t0;
        f.engine->tick(sample(t0, 6));
        queue->drain();
    }
    return f;
}

ProcessesPane::Hooks noDesktop() {
    auto h = ProcessesPane::desktopHooks();
    h.activate = nullptr;
    h.home = "/home/ann";
    return h;
}

QWidget* pane(ProcFilter filter, bool expand, std::vector<std::int32_t> picks, bool withSample = true) {
    auto f = fixture(withSample);
    auto* p = new ProcessesPane(f.engine, f.toaster, noDesktop());
    p->setFilter(filter);
    if (expand) p->actions().toggleExpanded(1200);
    for (const auto pid : picks) p->actions().toggle(pid, true, false, p->model());
    p->refresh();
    return p;
}

const AddScreen all("processes-all", [] { return pane(ProcFilter::all, true, {}); }, QSize(1100, 760));
const AddScreen picked("processes-picked", [] { return pane(ProcFilter::terminal, false, {2101, 2102}); },
                       QSize(1100, 560));
const AddScreen planned("processes-planned-empty", [] { return pane(ProcFilter::planned, false, {}); },
                        QSize(1100, 300));
const AddScreen first("processes-no-sample", [] { return pane(ProcFilter::all, false, {}, false); },
                      QSize(1100, 300));

QWidget* framed(QWidget* content, int width) {
    auto* frame = new QWidget;
    frame->setFixedWidth(width);
    auto* v = new QVBoxLayout(frame);
    v->setContentsMargins(16, 16, 16, 16);
    v->addWidget(content);
    v->addStretch(1);
    return frame;
}

const AddScreen protectedNow("protected-section", [] {
    auto f = fixture();
    return framed(new ProtectedSection(f.engine, [] {}), 640);
});
const AddScreen protectedBefore("protected-section-no-sample", [] {
    auto f = fixture(false);
    return framed(new ProtectedSection(f.engine, [] {}), 640);
});

std::vector<TopUsageRow> usageRows() {
    return {
        {.id = "code", .name = "Code", .path = "/opt/Code.app/code", .pid = 1200, .isApp = true, .cpu = 2.6,
         .memory = 4'200'000'000},
        {.id = "firefox", .name = "Firefox", .path = "/opt/Firefox.app/firefox", .pid = 1300, .isApp = true,
         .cpu = 0.456, .memory = 1'900'000'000},
        {.id = "/home/ann/.nvm/versions/node/v20/bin/node#2101", .name = "node", .path = "/home/ann/.nvm/bin/node",
         .pid = 2101, .cpu = 3.1, .memory = 240'000'000},
        {.id = "/home/ann/bin/syncthing#2300", .name = "syncthing", .path = "/home/ann/bin/syncthing", .pid = 2300,
         .cpu = 0.02, .memory = 48'000'000},
        {.id = "python3#2200", .name = "python3 with a name long enough to be cut at its end", .path = "",
         .pid = 2200, .cpu = 0.31, .memory = 75'000'000},
        {.id = "zsh#2100", .name = "zsh", .path = "/home/ann/.local/bin/zsh", .pid = 2100, .cpu = 0, .memory = 6'000'000},
    };
}

QWidget* usage(int width, bool measured) {
    auto f = fixture();
    // A reader over an empty folder: the screen shows the fixture rows, never this machine's.
    static QTemporaryDir empty;
    auto reader = std::make_shared<TopUsageReader>(TopUsageReader::Source{.procRoot = empty.path().toStdString()});
    auto* card = new TopUsageCard(f.engine, [] {}, reader);
    auto rows = usageRows();
    if (!measured)
        for (auto& r : rows) r.cpu.reset();
    card->setRows(std::move(rows));
    return framed(card, width);
}

const AddScreen usageWide("top-usage-card", [] { return usage(900, true); });
const AddScreen usageNarrow("top-usage-card-narrow", [] { return usage(560, true); });
const AddScreen usageFirst("top-usage-card-first", [] { return usage(900, false); });

} // namespace
