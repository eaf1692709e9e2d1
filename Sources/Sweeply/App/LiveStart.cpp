#include "App/LiveStart.hpp"

#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <unistd.h>
#include <utility>
#include <vector>

#include "Alerts/DesktopNotifications.hpp"
#include "App/Jobs.hpp"
#include "App/MacActions.hpp"
#include "App/SessionAutostart.hpp"
#include "App/SessionFacts.hpp"
#include "Base/AppLayout.hpp"
#include "Browser/BridgeInstall.hpp"
#include "Browser/BridgeWire.hpp"
#include "Browser/BrowserBridge.hpp"
#include "Browser/BrowserReader.hpp"
#include "Browser/ChromeProfiles.hpp"
#include "Browser/KnownBrowsers.hpp"
#include "Capture/LanAddress.hpp"
#include "Capture/ProxyCA.hpp"
#include "Capture/ProxyEngineProcess.hpp"
#include "Capture/ProxyHelperClient.hpp"
#include "DesktopEntries.hpp"
#include "Disk/DiskScanner.hpp"
#include "DisplaySockets.hpp"
#include "Engine/SystemActions.hpp"
#include "GnomeShellExtension.hpp"
#include "Kit/OpenFiles.hpp"
#include "Session.hpp"
#include "SpacesReader.hpp"
#include "UserActivity.hpp"
#include "WindowCloser.hpp"
#include "WindowList.hpp"
#include "WindowServer.hpp"
#include "linux/ProcFs.hpp"

namespace sweeply {

namespace {

// The real engine behind the drivers' narrow interface.
class EngineLink final : public EngineInputs {
public:
    explicit EngineLink(std::shared_ptr<Engine> engine) : engine_(std::move(engine)) {}
    const Config& config() const override { return engine_->config(); }
    const std::optional<Snapshot>& snapshot() const override { return engine_->snapshot(); }
    void tick(const Snapshot& s) override { engine_->tick(s); }
    void noteFocus(std::int32_t pid, std::optional<std::uint32_t> window, bool active) override {
        engine_->noteFocus(pid, window, active);
    }
    void updateDisk(const DiskScan& scan) override { engine_->updateDisk(scan); }

private:
    std::shared_ptr<Engine> engine_;
};

AppHandle handleOf(const RunningApp& app) {
    const auto policy = app.policy == AppPolicy::regular     ? ActivationPolicy::regular
                        : app.policy == AppPolicy::accessory ? ActivationPolicy::accessory
                                                             : ActivationPolicy::prohibited;
    return AppHandle{app.pid, app.bundleID, app.name, app.bundlePath, policy};
}

// The applications' desktop entries, read where they are first needed (the
// sampling queue) rather than before the first window.
template <class Entries> class LoadedOnce {
  public:
    explicit LoadedOnce(std::string home) : home_(std::move(home)) {}
    const Entries& get() {
        std::call_once(once_, [this] { value_.emplace(Entries::load(home_)); });
        return *value_;
    }

  private:
    std::string home_;
    std::once_flag once_;
    std::optional<Entries> value_;
};
using LazyIdentity = LoadedOnce<AppIdentity>;

// The running apps' ids of the latest sample, written on the main thread and read by cleanups elsewhere.
struct RunningIDs {
    std::mutex lock;
    std::set<std::string> ids;
};

} // namespace

// Besides window owners, the user's processes that run a launchable entry's own program count (a chat left
// in the tray, an editor whose last window closed); a program that only lies in the same folder (a crash
// helper) does not. A child running the same entry as its parent is a helper of that app, not an app of
// its own. Sweeply's own process is an accessory (a tray app): its windows never count toward a rule or a
// hold.
std::vector<RunningApp> runningApps(WindowServer& server, const ProcessTable& procs, const std::vector<Proc>& read,
                                    const AppIdentity& ids, std::int32_t self, std::uint32_t user) {
    std::map<std::int32_t, const Proc*> mine;
    for (const auto& p : read)
        if (p.uid == user) mine[p.pid] = &p;
    const auto exe = [](const Proc& p) { return procfs::executablePath(p.path); };
    // The arguments after the program, read only where an entry's fit depends on them.
    std::map<std::int32_t, std::vector<std::string>> argsRead;
    const auto args = [&](std::int32_t pid, const std::string& path) -> const std::vector<std::string>& {
        static const std::vector<std::string> none;
        if (!ids.argumentsMatter(path)) return none;
        if (const auto it = argsRead.find(pid); it != argsRead.end()) return it->second;
        auto out = procs.arguments(pid);
        if (!out.empty()) out.erase(out.begin());
        return argsRead.emplace(pid, std::move(out)).first->second;
    };
    std::set<std::int32_t> seen;
    std::vector<RunningApp> apps;
    for (const auto& w : server.windows()) {
        if (!w.pid || (w.layer && *w.layer != 0) || !seen.insert(*w.pid).second) continue;
        AppHandle handle;
        if (const auto it = mine.find(*w.pid); it != mine.end()) {
            const auto path = exe(*it->second);
            handle = ids.describe(*w.pid, path, it->second->name, args(*w.pid, path));
        } else {
            const auto stat = procs.stat(*w.pid);
            if (!stat) continue;
            const auto path = procs.executable(*w.pid);
            handle = ids.describe(*w.pid, path, stat->name, args(*w.pid, path));
        }
        if (*w.pid == self) handle.policy = ActivationPolicy::accessory;
        apps.push_back(Sampler::app(handle));
    }
    std::map<std::int32_t, std::pair<std::int32_t, const DesktopEntry*>> entries; // pid -> parent, entry
    for (const auto& [pid, p] : mine) {
        const auto path = exe(*p);
        entries[pid] = {p->ppid, path.empty() ? nullptr : ids.appEntry(path, args(pid, path))};
    }
    for (const auto& [pid, at] : entries) {
        const auto& [parent, entry] = at;
        if (!entry || pid == self || seen.contains(pid)) continue;
        if (const auto up = entries.find(parent); up != entries.end() && up->second.second == entry) continue;
        seen.insert(pid);
        const auto path = exe(*mine.at(pid));
        apps.push_back(Sampler::app(ids.describe(pid, path, mine.at(pid)->name, args(pid, path))));
    }
    return apps;
}

std::vector<RunningApp> runningApps(WindowServer& server, const ProcessTable& procs, const AppIdentity& ids,
                                    std::int32_t self, std::uint32_t user) {
    std::vector<Proc> read;
    for (const auto pid : procs.pids())
        if (const auto stat = procs.stat(pid); stat && stat->uid == user)
            read.push_back(Proc{.pid = pid, .ppid = stat->ppid, .uid = stat->uid, .name = stat->name,
                                .path = procs.executable(pid)});
    return runningApps(server, procs, read, ids, self, user);
}

namespace {

// What the display and the session bus say about the session's own processes, read on the main thread
// for the sampler's thread.
struct SessionFactsBox {
    std::mutex lock;
    SessionProcesses::Facts facts;
    // The processes read once per sample: for the running apps first, then for the snapshot.
    std::optional<std::vector<Proc>> procs;
};

} // namespace

namespace {

// The browsers reach the app through their extensions only while the bridge listens, and start our host
// only where a host manifest names it: the user's own folders get one for each installed browser.
void startTabBridge(const std::string& home) {
    BrowserBridge::shared().start();
    std::string hostPath = AppLayout::companion(BridgeWire::hostProgram);
    if (::access(hostPath.c_str(), X_OK) != 0) hostPath = "/usr/local/lib/sweeply/" + std::string(BridgeWire::hostProgram);
    if (::access(hostPath.c_str(), X_OK) != 0) return;
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    BridgeInstall::writeUserManifests(installedBrowsers(defaultInstallPlaces()), home,
                                      configHome && configHome[0] == '/' ? configHome : "", hostPath);
}

// $XDG_CONFIG_HOME when home is this user's own; another home (a test's) keeps its own ~/.config.
std::string configHomeFor(const std::string& home) {
    const char* own = std::getenv("HOME");
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    return own && home == own && configHome && configHome[0] == '/' ? configHome : "";
}

// $XDG_DATA_HOME when home is this user's own; another home (a test's) keeps its own ~/.local/share.
std::string dataHomeFor(const std::string& home) {
    const char* own = std::getenv("HOME");
    return own && home == own ? GnomeShellExtension::dataHome() : home + "/.local/share";
}

// What the first window does not wait for: the desktop's extension and the browsers' bridge, the
// notification status, the capture controller and the speed tester.
void startRest(const LiveSetup& setup, const std::shared_ptr<Sampler>& sampler, bool ownActions, LiveObjects& live) {
    if (ownActions) {
        // GNOME on Wayland shows its windows only to our Shell extension: put it in place and turn it on.
        if (sessionKind(sessionEnvironment()) == SessionKind::gnome)
            GnomeShellExtension::setUp(dataHomeFor(setup.home));
        startTabBridge(setup.home);
    }
    live.notifier->refreshStatus();
    const std::weak_ptr<Engine> weak = live.engine;

    // Capture: the controller with its engine runner, helper client and authority store; then, in a
    // task of its own, the switch-off of a system proxy that an earlier run left on.
    ProxyController::Setup capture;
    capture.engine = setup.captureEngine ? setup.captureEngine : ProxyEngineProcess::create(setup.main);
    capture.helper = live.helper;
    capture.ca = setup.captureCA ? setup.captureCA
                                 : std::make_shared<KeychainProxyCA>(
                                       ProxyCASetup{.dir = setup.store.dir,
                                                    .main = setup.main,
                                                    .home = setup.home,
                                                    .configHome = configHomeFor(setup.home)});
    capture.config = [weak]() -> Config {
        const auto engine = weak.lock();
        return engine ? engine->config() : Config{};
    };
    capture.lanIPv4 = setup.lanIPv4 ? setup.lanIPv4 : std::function<std::optional<std::string>()>(primaryIPv4);
    capture.pollInterval = 30;
    capture.timers = setup.timers;
    capture.store.defaults = setup.defaults ? setup.defaults : appDefaults();
    capture.store.processName = [sampler](std::int32_t pid) -> std::optional<std::string> {
        if (auto basic = sampler->basic(pid)) return basic->name;
        return std::nullopt;
    };
    live.proxy = ProxyController::create(std::move(capture));
    setup.main->post([weak = std::weak_ptr<ProxyController>(live.proxy)] {
        if (const auto proxy = weak.lock()) proxy->launchCleanup();
    });

    // The speed test: a first tick two minutes after launch, then one every quarter of an hour.
    auto speedDeps = setup.speed;
    if (!speedDeps.now) speedDeps.now = setup.now;
    speedDeps.calendar = setup.calendar;
    live.speed = SpeedTester::make(setup.store, setup.main, std::move(speedDeps));
    live.speed->watchPath();
    auto speedTick = [weakSpeed = std::weak_ptr<SpeedTester>(live.speed), weak] {
        const auto speed = weakSpeed.lock();
        const auto engine = weak.lock();
        if (speed && engine) speed->tick(engine->config());
    };
    setup.timers->after(120, [timers = setup.timers, speedTick] {
        speedTick();
        timers->every(900, speedTick);
    });
}

// Sets off the installed helper. Settings left switched (both crashed) are back once the helper answers a
// call: it listens before it restores them but answers only after.
std::function<void(std::function<void()>)> awaitSettingsBack(const std::shared_ptr<ProxyHelping>& helper) {
    struct Back {
        bool done = false;
        std::vector<std::function<void()>> waiting;
        void finish() {
            done = true;
            for (const auto& w : std::exchange(waiting, {})) w();
        }
    };
    auto back = std::make_shared<Back>();
    // Nothing left switched: nothing to wait for, however long the start takes.
    back->done = !helper->settingsSetAside();
    helper->startInstalled([back, weak = std::weak_ptr<ProxyHelping>(helper)] {
        const auto helper = weak.lock();
        if (back->done || !helper) return back->finish();
        helper->status([back](std::optional<HelperStatus>) { back->finish(); });
    });
    return [back](std::function<void()> then) {
        if (back->done)
            then();
        else
            back->waiting.push_back(std::move(then));
    };
}

} // namespace

LiveObjects Live::start(LiveSetup setup) {
    LiveObjects live;
    // A helper that ended with the app (both crashed) leaves the desktop's proxy on a dead port until it
    // runs again: the installed one is set off first, in the background, before anything the window
    // waits for. It puts the settings back as it starts.
    live.helper = setup.captureHelper ? setup.captureHelper : std::make_shared<ProxyHelperClient>(setup.main);
    live.whenSettingsBack = awaitSettingsBack(live.helper);
    WindowServer& server = setup.windows ? *setup.windows : sharedWindowServer();
    // Trust is the X display answering; every sample reads it again, so there is nothing to ask first.
    auto procs = setup.procs ? setup.procs : std::shared_ptr<const ProcessTable>(makeLinuxProcessTable());
    auto host = setup.host ? setup.host : std::shared_ptr<const HostStats>(makeLinuxHostStats());
    auto identity = std::make_shared<LazyIdentity>(setup.home);

    SamplerHooks hooks;
    hooks.axTrusted = [&server] { return server.trusted(); };
    hooks.windowsUnseen = [&server] { return server.unseen(); };
    hooks.bundleIdentifier = [identity](const std::string& path) -> std::optional<std::string> {
        if (const auto* entry = identity->get().entryFor(path)) return entry->id;
        return std::nullopt;
    };
    hooks.home = setup.home;
    hooks.user = setup.uid; // the user whose running apps are read from the sample's processes
    live.sampler = std::make_shared<Sampler>(procs, host, hooks);
    live.diskControl = std::make_shared<DiskRunControl>();

    auto runningIDs = std::make_shared<RunningIDs>();
    Engine::Execute execute = setup.execute;
    if (!execute) {
        std::shared_ptr<WindowCloser> closer = connectSessionCloser(sessionEnvironment());
        std::shared_ptr<BrowserScripts> scripts = liveBrowserScripts();
        auto clean = liveCleanEnvironment(setup.home, procs, [runningIDs] {
            std::lock_guard hold(runningIDs->lock);
            return runningIDs->ids;
        });
        clean.journal = (setup.store.dir / cleanJournalFile).string();
        // A fresh set of actions per batch, all sharing the one cleanup control.
        execute = [control = live.diskControl, procs, closer, scripts, clean](std::vector<Action> actions) {
            MacActions machine(*control, MacActions::Deps{procs.get(), closer.get(), scripts.get(), clean, {}});
            return Executor::run(actions, machine);
        };
    }
    // The engine never samples by itself here: snapshots arrive through tick(with:).
    live.engine = Engine::create(setup.store, setup.now, [] { return Snapshot{}; }, execute, setup.calendar,
                                 live.diskControl, setup.main, setup.uid);
    live.engine->observers().observe("snapshot", [weak = std::weak_ptr<Engine>(live.engine), runningIDs] {
        const auto engine = weak.lock();
        if (!engine || !engine->snapshot()) return;
        std::set<std::string> ids;
        for (const auto& a : engine->snapshot()->apps)
            if (a.bundleID) ids.insert(*a.bundleID);
        std::lock_guard hold(runningIDs->lock);
        runningIDs->ids = std::move(ids);
    });
    live.inputs = std::make_shared<EngineLink>(live.engine);

    live.alerts = std::make_shared<AlertInbox>();
    live.notifier = Notifier::create(alertEngine(live.engine), live.alerts,
                                     setup.notifications ? setup.notifications() : desktopNotifications());

    auto windowList = std::make_shared<WindowList>(server);
    auto sampler = live.sampler;
    SampleReaders readers;
    readers.browsers = [](const std::set<std::string>& running, const std::vector<std::string>& enabled) {
        return BrowserReader::read(running, enabled, BrowserReader::runTool);
    };
    readers.windows = [windowList](const std::vector<RunningApp>& apps) { return windowList->current(apps); };
    readers.spaces = [&server](const std::vector<std::uint32_t>& windows,
                               const Screens& screens) -> std::optional<SpacesRead> {
        const auto read = SpacesReader::read(server, windows, screens);
        if (!read) return std::nullopt;
        return SpacesRead{read->spaces, read->windowSpaces};
    };
    readers.focused = [&server]() -> std::optional<FocusRead> {
        const auto f = server.focused();
        if (!f) return std::nullopt;
        return FocusRead{f->pid, f->window};
    };
    readers.watchFocus = [&server](std::chrono::milliseconds beat, std::function<void(const FocusChange&)> report) {
        // Away, a report a minute keeps the screen-time day turning at midnight.
        return server.watchFocus(beat, std::chrono::minutes(1), UserActivity::idleLimit, std::move(report));
    };
    readers.profileNames = [](const std::vector<std::string>& b) { return ChromeProfiles::shared().caches(b); };
    readers.givenNames = [](const std::vector<std::string>& b) { return ChromeProfiles::shared().givenCaches(b); };
    auto sessionFacts = std::make_shared<SessionFactsBox>();
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // The display servers among the sample's processes, for live processes only.
    auto listeners = setup.procs ? nullptr
                                 : std::make_shared<DisplayListeners>("/proc", runtime && runtime[0] == '/' ? runtime : "");
    readers.snapshot = [sampler, now = setup.now, sessionFacts, self = setup.self, listeners](const std::vector<RunningApp>& apps, const std::vector<WindowInfo>& windows,
                                 std::optional<std::uint32_t> focused, std::optional<std::int32_t> front,
                                 const std::vector<BrowserTab>& tabs, const std::optional<std::vector<SpaceInfo>>& spaces,
                                 const WindowSpaces& windowSpaces, const std::vector<std::string>& denied) {
        SampleInputs in;
        for (const auto& a : apps) in.apps.push_back(handleOf(a));
        in.windows = windows;
        in.focused = focused;
        in.front = front;
        in.tabs = tabs;
        in.spaces = spaces;
        in.windowSpaces = windowSpaces;
        in.automationDenied = denied;
        {
            std::lock_guard hold(sessionFacts->lock);
            in.desktop = sessionFacts->facts;
            in.procs = std::exchange(sessionFacts->procs, std::nullopt);
        }
        in.desktop.self = self;
        if (listeners) {
            if (!in.procs) in.procs = sampler->processes();
            in.desktop.displayListeners = listeners->among(*in.procs);
        }
        auto snapshot = sampler->snapshot(in);
        snapshot.at = now(); // the runtime's clock, the one the engine schedules by
        return snapshot;
    };
    Live::Scan scan = setup.scan ? setup.scan : Live::Scan([](const DiskEnvironment& env) { return DiskScanner::scan(env); });
    live.drivers = std::make_shared<Live>(
        *live.inputs, *setup.main, std::move(readers),
        [procs](const std::string& under) { return sweeply::OpenFiles::under(*procs, under); }, std::move(scan));

    // What a sample reads besides /proc: running apps, the front app, the enabled browsers, screens.
    const std::weak_ptr<Engine> weakEngine = live.engine;
    const std::weak_ptr<Live> weakDrivers = live.drivers;
    std::shared_ptr<SessionBusNames> busNames = SessionBusNames::session();
    auto autostart = SessionAutostart::forUser(setup.home);
    auto workers = std::make_shared<SocketWorkers>("/proc");
    live.sample = [weakEngine, weakDrivers, &server, procs, sampler, identity, autostart, workers,
                   self = setup.self, user = setup.uid, sessionFacts, busNames] {
        const auto engine = weakEngine.lock();
        const auto drivers = weakDrivers.lock();
        if (!engine || !drivers) return;
        // Only the settings are read here: the bus, the display and /proc are read on the sampling
        // queue, so that the first window shows without waiting for them.
        drivers->sample([&server, procs, sampler, identity, autostart, workers, self, user, sessionFacts,
                         busNames, browsers = engine->config().browsers] {
            auto read = sampler->processes();
            SampleRequest request;
            request.apps = runningApps(server, *procs, read, identity->get(), self, user);
            {
                auto facts = readSessionFacts(server, busNames.get());
                facts.autostarted =
                    autostartedProcesses(read, *procs, *autostart->get(facts, read, *procs, user), user);
                facts.workers = workers->among(read, user);
                std::lock_guard hold(sessionFacts->lock);
                sessionFacts->facts = std::move(facts);
                sessionFacts->procs = std::move(read);
            }
            if (const auto f = server.focused()) request.front = f->pid;
            request.browsers = browsers;
            request.screens = SpacesReader::screens(server);
            return request;
        });
    };

    // Alerts and background-stop notices go to the notifier; every finished run is followed by a fresh sample.
    live.engine->onUsageAlert = [weak = std::weak_ptr<Notifier>(live.notifier)](const std::vector<UsageAlert>& a) {
        if (const auto n = weak.lock()) n->post(a);
    };
    live.engine->onBackgroundStopped = [weak = std::weak_ptr<Notifier>(live.notifier)](const std::vector<ActionResult>& r) {
        if (const auto n = weak.lock()) n->stopped(r);
    };
    live.engine->onFinish = live.sample;

    const std::string home = setup.home;
    live.scanDisk = [weakEngine, weakDrivers, home] {
        const auto engine = weakEngine.lock();
        const auto drivers = weakDrivers.lock();
        if (!engine || !drivers) return;
        std::set<std::string> running;
        if (const auto& s = engine->snapshot())
            for (const auto& a : s->apps)
                if (a.bundleID) running.insert(*a.bundleID);
        drivers->scanDisk(home, std::move(running));
    };
    installJobs(*setup.timers, {live.sample, live.scanDisk});
    live.drivers->watchFocus(std::chrono::seconds(2), [&server] { return UserActivity::active(server); });

    live.rest = [setup, sampler = live.sampler, ownActions = !setup.execute](LiveObjects& live) {
        startRest(setup, sampler, ownActions, live);
    };
    live.sample(); // the first snapshot comes at once, not a minute later
    return live;
}

void finishStart(LiveObjects& live) {
    if (const auto rest = std::exchange(live.rest, nullptr)) rest(live);
}

} // namespace sweeply
