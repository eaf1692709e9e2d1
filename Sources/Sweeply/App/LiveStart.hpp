#pragma once
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Alerts/AlertInbox.hpp"
#include "Alerts/NotificationCenter.hpp"
#include "Alerts/Notifier.hpp"
#include "App/Live.hpp"
#include "App/Sampler.hpp"
#include "Base/Calendar.hpp"
#include "Capture/ProxyCAStoring.hpp"
#include "Capture/ProxyController.hpp"
#include "Capture/ProxyEngineRunning.hpp"
#include "Capture/ProxyHelping.hpp"
#include "Capture/UserDefaults.hpp"
#include "Disk/DiskRunControl.hpp"
#include "Engine/Engine.hpp"
#include "Kit/Timers.hpp"
#include "Model/Store.hpp"
#include "Speed/SpeedTester.hpp"

namespace sweeply {

class AppIdentity;
class ProcessTable;
class WindowServer;

// The user's running apps, named after their desktop entries: the processes owning an ordinary top-level
// window, and the processes running the own program of a launchable entry (windows or not).
std::vector<RunningApp> runningApps(WindowServer& server, const ProcessTable& procs, const AppIdentity& ids,
                                    std::int32_t self, std::uint32_t user);
// The same from processes a sample already read (`read` holds every process of `user`); only window
// owners missing from it are read from `procs`.
std::vector<RunningApp> runningApps(WindowServer& server, const ProcessTable& procs, const std::vector<Proc>& read,
                                    const AppIdentity& ids, std::int32_t self, std::uint32_t user);

// Everything the runtime builds once and keeps for the life of the process.
struct LiveObjects {
    std::shared_ptr<Sampler> sampler;
    std::shared_ptr<DiskRunControl> diskControl;
    std::shared_ptr<Engine> engine;
    std::shared_ptr<EngineInputs> inputs;
    std::shared_ptr<Live> drivers;
    // Reads the running apps, the front app and the screens on the main thread and queues a sample.
    std::function<void()> sample;
    // Queues a scan of the disk rules with the engine's current settings (after a settings change).
    std::function<void()> scanDisk;
    std::shared_ptr<AlertInbox> alerts;
    std::shared_ptr<Notifier> notifier; // kept for the life of the process
    // The helper's client: made first, when start() sets off the installed helper.
    std::shared_ptr<ProxyHelping> helper;
    // Calls back on the main thread once the proxy settings an earlier run left switched are back (the
    // helper set off by start() answers only after it put them back), at once when none were left; the
    // first window waits for it. Bounded by the helper's start and its answer.
    std::function<void(std::function<void()>)> whenSettingsBack;
    // Made by finishStart(); empty before.
    std::shared_ptr<ProxyController> proxy;
    std::shared_ptr<SpeedTester> speed;
    // What start() leaves for finishStart().
    std::function<void(LiveObjects&)> rest;
};

// The part of the runtime the first window does not wait for, once that window is up: the desktop's
// Shell extension and the browsers' bridge, the notification status, the capture controller (which then
// switches off a system proxy an earlier run left on) and the speed tester. Main thread, after
// Live::start(); a second call does nothing.
void finishStart(LiveObjects&);

// What start() takes from its caller: the app passes the machine's own, tests fakes.
struct LiveSetup {
    TimerSource* timers = nullptr;
    std::shared_ptr<MainQueue> main;
    Store store;
    Engine::Clock now = currentDate;
    Calendar calendar = Calendar::system();
    std::string home;                           // the user's home folder
    std::shared_ptr<const ProcessTable> procs;  // procfs when empty
    std::shared_ptr<const HostStats> host;      // procfs when empty
    WindowServer* windows = nullptr;            // the shared X connection when empty
    Engine::Execute execute;                    // the machine's own actions when empty
    Live::Scan scan;                            // DiskScanner::scan when empty
    std::int32_t self = ::getpid();             // Sweeply's own process: a tray app, never the user's clutter
    std::uint32_t uid = ::geteuid();            // as root the engine only records
    // The desktop's notification service when empty; a function returning null means none.
    std::function<std::shared_ptr<NotificationCenter>()> notifications;
    // Capture: the engine runner beside this program, the helper's socket client, the authority in the
    // data directory, the app's settings and the default route's address when empty.
    std::shared_ptr<ProxyEngineRunning> captureEngine;
    std::shared_ptr<ProxyHelping> captureHelper;
    std::shared_ptr<ProxyCAStoring> captureCA;
    std::shared_ptr<UserDefaults> defaults;
    std::function<std::optional<std::string>()> lanIPv4;
    // The speed tester's measurement, line probe and screen state; the machine's own where empty.
    SpeedTesterDeps speed;
};

} // namespace sweeply
