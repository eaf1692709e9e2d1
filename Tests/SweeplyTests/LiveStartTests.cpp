#include <gtest/gtest.h>

#include "Shared/Namespaces.hpp"
#include "Shared/TempDir.hpp"

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>

#include "App/LiveStart.hpp"
#include "CaptureFakes.hpp"
#include "FakeTimers.hpp"
#include "Model/RunLog.hpp"
#include "WindowServer.hpp"

using namespace sweeply;

// The whole runtime on this machine, with the clock and timers in the test's hands: the first sample
// reaches the engine at start, and during the first day a scheduled run records a learning run.
TEST(LiveStart, samplesThisMachineAndRecordsALearningRunOnTheFirstDay) {
    TempDir dir;
    FakeTimers timers;
    auto main = std::make_shared<ManualQueue>();
    auto noDisplay = connectX11(std::string(":77")); // no such display: no windows, not trusted
    const Date start = currentDate();
    std::atomic<double> elapsed = 0; // read on the sampling thread
    std::vector<std::vector<Action>> executed;
    int scans = 0;

    LiveSetup setup;
    setup.timers = &timers;
    setup.main = main;
    setup.store = Store{dir.path};
    setup.now = [&] { return addSeconds(start, elapsed); };
    setup.home = dir.path.string();
    setup.windows = noDisplay.get();
    setup.notifications = [] { return nullptr; };
    setup.execute = [&](std::vector<Action> actions) {
        executed.push_back(actions);
        return std::vector<ActionResult>{};
    };
    setup.scan = [&](const DiskEnvironment&) {
        ++scans;
        return DiskScan{};
    };
    std::vector<bool> speedTests; // the auto flag of each speed test
    setup.speed.measure = [&](bool isAuto) {
        speedTests.push_back(isAuto);
        return SpeedTest::Outcome(SpeedTest::Failed{"offline", 0});
    };
    setup.speed.lineRate = [] { return std::nullopt; };
    setup.speed.background = [](std::function<void()> work) { work(); };
    setup.speed.screenOff = [] { return false; };
    int pathWatches = 0;
    setup.speed.readPath = [] { return NetPath{}; };
    setup.speed.watchPath = [&](std::function<void()>) {
        ++pathWatches;
        return std::shared_ptr<void>();
    };
    LiveObjects live = Live::start(setup);
    // The speed tester waits for the rest of the runtime, which the app builds once its window shows.
    EXPECT_FALSE(live.speed);
    EXPECT_EQ(pathWatches, 0);
    finishStart(live);
    EXPECT_EQ(pathWatches, 1);
    finishStart(live); // once only
    EXPECT_EQ(pathWatches, 1);
    live.drivers->wait();
    main->drain();
    ASSERT_TRUE(live.engine->snapshot().has_value());
    EXPECT_FALSE(live.engine->snapshot()->procs.empty());
    EXPECT_TRUE(live.engine->learning());

    // Twenty minutes of the runtime's own timers: samples every minute, the first disk scan at two.
    for (int minute = 1; minute <= 20; ++minute) {
        elapsed = elapsed + 60;
        timers.advance(60);
        live.drivers->wait();
        main->drain();
    }
    EXPECT_EQ(scans, 1);
    // The speed tester ticked first at two minutes: one automatic test, then the wait holds.
    ASSERT_NE(live.speed, nullptr);
    EXPECT_EQ(speedTests, std::vector<bool>{true});
    EXPECT_EQ(live.speed->status(), "Failed: offline");
    const auto runs = setup.store.runs(addSeconds(start, -60));
    ASSERT_FALSE(runs.empty());
    EXPECT_EQ(runs.front().mode, RunMode::learning);
    EXPECT_TRUE(executed.empty()); // learning runs act on nothing

    // Quitting writes the idle clocks and screen time.
    live.engine->save();
    EXPECT_TRUE(std::filesystem::exists(dir.path / "activity.json"));
    EXPECT_TRUE(std::filesystem::exists(dir.path / "screen-time.json"));
}

namespace {

// A runtime on a data folder of its own, with the test's timers and main queue, no notification
// service, and actions and disk scans that do nothing.
LiveSetup quietSetup(const TempDir& dir, FakeTimers& timers, std::shared_ptr<ManualQueue> main, WindowServer* windows) {
    LiveSetup setup;
    setup.timers = &timers;
    setup.main = std::move(main);
    setup.store = Store{dir.path};
    setup.home = dir.path.string();
    setup.windows = windows;
    setup.notifications = [] { return nullptr; };
    setup.execute = [](std::vector<Action>) { return std::vector<ActionResult>{}; };
    setup.scan = [](const DiskEnvironment&) { return DiskScan{}; };
    // A speed test that would run here finds no directory rather than reaching the network.
    setup.speed.directory = [](const std::string&, const std::shared_ptr<SpeedCancel>&) { return SpeedDirectoryAnswer{}; };
    setup.speed.lineRate = [] { return std::nullopt; };
    return setup;
}

// Two top-level windows: one of this process, one of its parent.
class TwoOwners final : public WindowServer {
  public:
    bool trusted() override { return true; }
    std::vector<ServerWindow> windows() override {
        return {ServerWindow{.number = 7, .layer = 0, .pid = ::getpid(), .bounds = ScreenFrame{0, 0, 900, 600}},
                ServerWindow{.number = 8, .layer = 0, .pid = ::getppid(), .bounds = ScreenFrame{0, 0, 900, 600}}};
    }
    std::optional<std::vector<AppWindow>> appWindows(std::int32_t pid) override {
        return std::vector<AppWindow>{{pid == ::getpid() ? 7u : 8u, "title"}};
    }
    std::optional<FocusedWindow> focused() override { return FocusedWindow{::getpid(), 7}; }
    std::optional<Desktops> desktops(const std::vector<std::uint32_t>&) override { return std::nullopt; }
    std::vector<ServerScreen> screens() override { return {}; }
    std::optional<double> idleSeconds() override { return 0; }
};

} // namespace

// Sweeply's own windows are a tray app's: they never count toward a hold and no rule plans to close them.
// The user the process runs as reaches the engine.
TEST(LiveStart, ownProcessIsAnAccessoryAndTheUserReachesTheEngine) {
    for (const std::uint32_t uid : {0u, 1000u}) {
        SCOPED_TRACE(uid);
        TempDir dir;
        FakeTimers timers;
        auto main = std::make_shared<ManualQueue>();
        TwoOwners server;
        LiveSetup setup = quietSetup(dir, timers, main, &server);
        setup.uid = uid;
        LiveObjects live = Live::start(setup);
        finishStart(live);
        live.drivers->wait();
        main->drain();
        ASSERT_TRUE(live.engine->snapshot().has_value());
        const auto& s = *live.engine->snapshot();
        std::map<std::int32_t, AppPolicy> policies;
        for (const auto& a : s.apps) policies[a.pid] = a.policy;
        EXPECT_EQ(policies[::getpid()], AppPolicy::accessory);
        EXPECT_EQ(policies[::getppid()], AppPolicy::regular);
        for (const auto& w : s.windows) EXPECT_NE(w.pid, ::getpid()) << w.title;
        EXPECT_EQ(live.engine->asRoot(), uid == 0);
    }
}

// Without a notification service the engine's alerts and stop reports reach the window inbox.
TEST(LiveStart, routesEngineAlertsThroughTheNotifier) {
    TempDir dir;
    FakeTimers timers;
    auto main = std::make_shared<ManualQueue>();
    auto noDisplay = connectX11(std::string(":77"));
    LiveSetup setup = quietSetup(dir, timers, main, noDisplay.get());
    LiveObjects live = Live::start(setup);
    finishStart(live);
    live.drivers->wait();
    main->drain();
    ASSERT_TRUE(live.alerts && live.notifier);
    EXPECT_TRUE(live.alerts->unavailable());
    EXPECT_FALSE(live.alerts->latest());

    ASSERT_TRUE(live.engine->onUsageAlert);
    live.engine->onUsageAlert({UsageAlert{.kind = UsageAlert::Kind::pressure(4), .app = "x", .name = "X"}});
    ASSERT_TRUE(live.alerts->latest());
    EXPECT_EQ(live.alerts->latest()->text.rfind("Memory pressure is Critical · X uses ", 0), 0u);

    ActionResult stop;
    stop.action.target = "indexer";
    stop.action.reason = "90% CPU";
    ASSERT_TRUE(live.engine->onBackgroundStopped);
    live.engine->onBackgroundStopped({stop});
    EXPECT_EQ(live.alerts->latest()->text, "Stopped indexer · It used 90% CPU in the background.");
}

// The runtime builds the capture controller with the pieces it is given and, once the main queue runs,
// switches off a system proxy that an earlier run left on: one disable, no capture started.
// After a crash of app and helper the desktop's proxy points at a dead port until the helper runs: the
// installed helper is set off by start() itself, before the window (made after it) and the rest of the
// runtime; the clean-up that follows joins that start rather than waiting for its own.
TEST(LiveStart, theInstalledHelperIsSetOffBeforeTheWindow) {
    TempDir dir;
    FakeTimers timers;
    auto main = std::make_shared<ManualQueue>();
    auto noDisplay = connectX11(std::string(":77"));
    auto helper = std::make_shared<FakeHelper>();
    LiveSetup setup = quietSetup(dir, timers, main, noDisplay.get());
    setup.captureEngine = std::make_shared<FakeRunner>();
    setup.captureHelper = helper;
    setup.captureCA = std::make_shared<FakeCA>();
    setup.defaults = std::make_shared<MemoryDefaults>();
    LiveObjects live = Live::start(setup);
    EXPECT_EQ(helper->started, 1);
    EXPECT_TRUE(helper->log.empty()); // nothing asked of it yet
    EXPECT_EQ(live.helper, helper);
    finishStart(live);
    EXPECT_EQ(live.proxy->helperApproval(), HelperApproval::enabled);
    live.drivers->wait();
    main->drain();
    EXPECT_EQ(helper->log, std::vector<FakeHelper::Kind>{FakeHelper::Kind::status});
    helper->answerStatus(HelperStatus{.applied = false});
}

// Settings a crash left switched are back before the first window: that window waits until the helper
// set off at start has started and answers a call (it answers only once it put them back). Nothing left
// switched: no wait for the start, nothing asked.
TEST(LiveStart, theFirstWindowWaitsForSettingsLeftSwitchedToBeBack) {
    for (const bool leftSwitched : {false, true}) {
        SCOPED_TRACE(leftSwitched ? "left switched" : "nothing left switched");
        TempDir dir;
        FakeTimers timers;
        auto main = std::make_shared<ManualQueue>();
        auto noDisplay = connectX11(std::string(":77"));
        auto helper = std::make_shared<FakeHelper>();
        helper->setAside = leftSwitched;
        helper->holdStarts = true;
        LiveSetup setup = quietSetup(dir, timers, main, noDisplay.get());
        setup.captureEngine = std::make_shared<FakeRunner>();
        setup.captureHelper = helper;
        setup.captureCA = std::make_shared<FakeCA>();
        setup.defaults = std::make_shared<MemoryDefaults>();
        LiveObjects live = Live::start(setup);
        bool back = false;
        live.whenSettingsBack([&] { back = true; });
        ASSERT_EQ(helper->heldStarts.size(), 1u);
        EXPECT_EQ(back, !leftSwitched);
        helper->heldStarts.front()();
        if (leftSwitched) {
            EXPECT_FALSE(back) << "the window would not wait for the helper's answer";
            ASSERT_EQ(helper->log, std::vector<FakeHelper::Kind>{FakeHelper::Kind::status});
            helper->answerStatus(HelperStatus{.applied = false});
        } else {
            EXPECT_TRUE(helper->log.empty());
        }
        EXPECT_TRUE(back);
        live.drivers->wait();
        main->drain();
    }
}

TEST(LiveStart, buildsTheCaptureControllerAndCleansUpAProxyLeftOn) {
    TempDir dir;
    FakeTimers timers;
    auto main = std::make_shared<ManualQueue>();
    auto noDisplay = connectX11(std::string(":77"));
    auto runner = std::make_shared<FakeRunner>();
    auto helper = std::make_shared<FakeHelper>();
    auto ca = std::make_shared<FakeCA>();
    LiveSetup setup = quietSetup(dir, timers, main, noDisplay.get());
    setup.captureEngine = runner;
    setup.captureHelper = helper;
    setup.captureCA = ca;
    setup.defaults = std::make_shared<MemoryDefaults>();
    setup.lanIPv4 = [] { return std::optional<std::string>("192.168.7.7"); };
    LiveObjects live = Live::start(setup);
    EXPECT_FALSE(live.proxy); // built with the rest of the runtime, after the first window
    finishStart(live);
    ASSERT_TRUE(live.proxy);
    EXPECT_TRUE(helper->log.empty()); // the clean-up runs as a task of its own, after start
    live.drivers->wait();
    main->drain();
    ASSERT_EQ(helper->log, std::vector<FakeHelper::Kind>{FakeHelper::Kind::status});
    helper->answerStatus(HelperStatus{.applied = true});
    EXPECT_EQ(helper->log, (std::vector<FakeHelper::Kind>{FakeHelper::Kind::status, FakeHelper::Kind::disable}));
    helper->answer(FakeHelper::Kind::disable);
    EXPECT_EQ(live.proxy->state(), CaptureState::idle());
    EXPECT_TRUE(runner->runs.empty());

    // The controller reads the engine's settings when it starts, and the LAN address it was given.
    Config config = live.engine->config();
    config.sslProxyHosts = {"*.dev.test"};
    live.engine->update(config);
    live.proxy->setLAN(true);
    live.proxy->start();
    ASSERT_EQ(runner->sent.size(), 1u);
    const auto& start = std::get<EngineCommand::Start>(runner->sent[0].value);
    EXPECT_EQ(start.rules.hosts, std::vector<std::string>{"*.dev.test"});
    EXPECT_EQ(start.lan, "192.168.7.7");
}

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Shared/XDisplay.hpp"

extern char** environ;

namespace {

// Sets an environment variable for the life of the object.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }

  private:
    const char* name_;
    std::optional<std::string> old_;
};

// A copy of this program in the "x-tray" role, started apart from this process (through setsid, so that
// it is nobody's helper here); its pid once its window shows, else absent.
std::optional<pid_t> startTrayApp(const std::string& exe, const std::string& display) {
    int fds[2];
    if (::pipe(fds) != 0) return std::nullopt;
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string_view v = *e;
        if (!v.starts_with("DISPLAY=") && !v.starts_with("SWEEPLY_TEST_")) env.emplace_back(v);
    }
    env.push_back("SWEEPLY_TEST_CHILD=x-tray");
    env.push_back("SWEEPLY_TEST_READY_FD=" + std::to_string(fds[1]));
    env.push_back("DISPLAY=" + display);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string setsid = "setsid", fork = "--fork", program = exe;
    char* argv[] = {setsid.data(), fork.data(), program.data(), nullptr};
    pid_t launcher = 0;
    const int rc = ::posix_spawn(&launcher, "/usr/bin/setsid", nullptr, nullptr, argv, envp.data());
    ::close(fds[1]);
    std::string message;
    char buf[32];
    for (ssize_t n; rc == 0 && (n = ::read(fds[0], buf, sizeof buf)) > 0;) message.append(buf, std::size_t(n));
    ::close(fds[0]);
    if (rc == 0) ::waitpid(launcher, nullptr, 0);
    if (message.size() < 2 || message.front() != 'r') return std::nullopt;
    return pid_t(std::stoi(message.substr(1)));
}

bool eventually(const std::function<bool()>& ready, std::chrono::seconds bound = std::chrono::seconds(10)) {
    for (auto i = bound.count() * 100; i > 0; --i) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

} // namespace

// An app whose last window closed while it keeps running (a chat left in the tray) is still an app: the
// no-windows rule starts its clock and plans to quit it once the limit has passed.
TEST(LiveStart, anAppWithoutWindowsStaysAnApp) {
    if (!sweeply::testing::XDisplay::available() || ::access("/usr/bin/setsid", X_OK) != 0)
        GTEST_SKIP() << "no Xvfb, openbox or setsid";
    sweeply::testing::XDisplay x;
    ASSERT_TRUE(x.name());
    TempDir dir;
    // The app is this program under a name and folder of its own, so that no other copy of the test
    // program running meanwhile counts as the same app: a hard link, or a copy where the system refuses
    // links to a file the user does not own (a build made by another account).
    char self[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    std::error_code error;
    std::filesystem::create_directories(dir.path / "opt/tray-tool");
    const auto exe = (dir.path / "opt/tray-tool/tray-tool").string();
    std::filesystem::create_hard_link(self, exe, error);
    if (error) std::filesystem::copy_file(self, exe, error);
    ASSERT_FALSE(error) << "the test program cannot be linked or copied into " << dir.path << ": " << error.message();
    // The app's desktop entry, in a data folder of the test's own.
    std::filesystem::create_directories(dir.path / "share/applications");
    std::ofstream(dir.path / "share/applications/tray-tool.desktop")
        << "[Desktop Entry]\nType=Application\nName=Tray Tool\nExec=" << exe << " --quiet\n";
    const ScopedEnv dataDirs("XDG_DATA_DIRS", (dir.path / "share").string());
    const ScopedEnv dataHome("XDG_DATA_HOME", (dir.path / "data").string());

    const auto tray = startTrayApp(exe, *x.name());
    ASSERT_TRUE(tray);
    const std::shared_ptr<void> ended(nullptr, [pid = *tray](void*) { ::kill(pid, SIGKILL); });
    const auto server = connectX11(*x.name());
    std::optional<std::uint32_t> window;
    ASSERT_TRUE(eventually([&] {
        for (const auto& w : server->windows())
            if (w.pid == *tray) window = w.number;
        return window.has_value();
    }));

    FakeTimers timers;
    auto main = std::make_shared<ManualQueue>();
    const Date start = currentDate();
    double elapsed = 0;
    LiveSetup setup = quietSetup(dir, timers, main, server.get());
    setup.now = [&] { return addSeconds(start, elapsed); };
    LiveObjects live = Live::start(setup);
    finishStart(live);
    const auto sample = [&] {
        live.sample();
        live.drivers->wait();
        main->drain();
        return *live.engine->snapshot();
    };
    const auto appOf = [&](const Snapshot& s) -> std::optional<RunningApp> {
        for (const auto& a : s.apps)
            if (a.pid == *tray) return a;
        return std::nullopt;
    };
    live.drivers->wait();
    main->drain();
    const auto shown = sample();
    ASSERT_TRUE(appOf(shown));
    EXPECT_EQ(appOf(shown)->name, "Tray Tool");

    // Its window closes; the program stays.
    const auto c = xcb_connect(x.name()->c_str(), nullptr);
    const auto atom = [&](const char* name) {
        auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr);
        const auto a = r ? r->atom : xcb_atom_t(XCB_NONE);
        std::free(r);
        return a;
    };
    xcb_client_message_event_t close{};
    close.response_type = XCB_CLIENT_MESSAGE;
    close.format = 32;
    close.window = *window;
    close.type = atom("WM_PROTOCOLS");
    close.data.data32[0] = atom("WM_DELETE_WINDOW");
    xcb_send_event(c, 0, *window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&close));
    xcb_flush(c);
    EXPECT_TRUE(eventually([&] {
        const auto all = server->windows();
        return std::none_of(all.begin(), all.end(), [&](const ServerWindow& w) { return w.pid == *tray; });
    }));
    xcb_disconnect(c);
    ASSERT_EQ(::kill(*tray, 0), 0);

    const auto closed = sample();
    const auto app = appOf(closed);
    ASSERT_TRUE(app) << "an app without windows is no longer an app";
    EXPECT_EQ(app->policy, AppPolicy::regular);
    EXPECT_EQ(app->bundleID, "tray-tool");

    // Past the no-windows limit (the shortest there is, sampled each minute as the runtime does), the
    // next plan quits it.
    auto config = live.engine->config();
    config.limits.appNoWindows = 120;
    live.engine->update(config);
    for (int minute = 0; minute < 3; ++minute) {
        elapsed += 60;
        sample();
    }
    const auto& plan = live.engine->plan();
    EXPECT_TRUE(std::any_of(plan.begin(), plan.end(), [&](const Action& a) {
        return a.rule == Rule::appNoWindows && a.pid == *tray;
    })) << plan.size() << " planned";
}

#include "App/MacActions.hpp"
#include "Disk/DiskRunControl.hpp"
#include "Engine/Schedule.hpp"
#include "Engine/SystemActions.hpp"
#include "GnomeShellExtension.hpp"
#include "KWinSource.hpp"
#include "ProcessTable.hpp"
#include "Session.hpp"
#include "Shared/GnomeSession.hpp"
#include "Shared/KWinSession.hpp"
#include "Shared/Spawn.hpp"
#include "Shared/SwaySession.hpp"
#include "linux/SwayIpc.hpp"

namespace {

// A desktop session's answer can take long under a loaded, sanitised run: a program's first window, say.
constexpr std::chrono::seconds sessionBound(90);

// The window of a program named `program` that was not listed in `before`, once it is listed.
std::optional<ServerWindow> newWindowOf(WindowServer& server, const std::vector<ServerWindow>& before,
                                        const std::string& program) {
    std::optional<ServerWindow> found;
    eventually([&] {
        for (const auto& w : server.windows())
            if (w.pid && processName(*w.pid) == program &&
                std::none_of(before.begin(), before.end(), [&](const ServerWindow& b) { return b.number == w.number; }))
                found = w;
        return found.has_value();
    }, sessionBound);
    return found;
}

// A live run on a real desktop session with the window limit at its shortest, through the engine, its
// planner and the machine's actions. `open` opens a native window; of two, the second is focused, the first
// never looked at. Sampled each minute on the test's clock, as the runtime does, past the limit; the run
// closes the idle window (its program ends, as `ended` tells) and keeps the focused one.
void liveRunClosesTheIdleWindowAndKeepsTheFocusedOne(WindowServer& server, WindowCloser& closer,
                                                     const std::function<std::optional<ServerWindow>()>& open,
                                                     const std::function<bool(pid_t)>& ended,
                                                     const std::function<std::string()>& log) {
    const auto idle = open();
    const auto used = open();
    ASSERT_TRUE(idle && used) << log();
    ASSERT_TRUE(server.activate(used->number));

    TempDir dir;
    FakeTimers timers;
    auto main = std::make_shared<ManualQueue>();
    // The clock starts on a slot of the schedule, so that no scheduled run falls in the sampled minutes and
    // closes the window before the plan is read.
    const Date start = Schedule::next(currentDate(), 15, Calendar::system());
    double elapsed = 0;
    LiveSetup setup = quietSetup(dir, timers, main, &server);
    setup.now = [&] { return addSeconds(start, elapsed); };
    auto procs = std::shared_ptr<const ProcessTable>(makeLinuxProcessTable());
    auto control = std::make_shared<DiskRunControl>();
    setup.procs = procs;
    setup.execute = [&](std::vector<Action> actions) {
        MacActions machine(*control, MacActions::Deps{procs.get(), &closer, nullptr, {}, {}});
        return Executor::run(actions, machine);
    };
    LiveObjects live = Live::start(setup);
    finishStart(live);
    const auto settle = [&] {
        live.drivers->wait();
        main->drain();
    };
    settle();
    ASSERT_TRUE(live.engine->endLearning());
    auto config = live.engine->config();
    config.limits.windowIdle = 60;
    config.scheduleMinutes = 15;
    ASSERT_TRUE(live.engine->update(config));
    for (int minute = 0; minute < 3; ++minute) {
        elapsed += 60;
        live.sample();
        settle();
    }
    const auto& plan = live.engine->plan();
    const auto closes = [&](std::uint32_t window) {
        return std::any_of(plan.begin(), plan.end(), [&](const Action& a) {
            return a.kind == ActionKind::closeWindow && a.windowID == window;
        });
    };
    EXPECT_TRUE(closes(idle->number)) << plan.size() << " planned";
    EXPECT_FALSE(closes(used->number));

    std::optional<std::vector<RunRecord>> records;
    live.engine->runNow([&](const std::vector<RunRecord>& r) { records = r; });
    ASSERT_TRUE(eventually([&] {
        settle();
        return records.has_value();
    })) << "the run never finished";
    EXPECT_TRUE(eventually([&] { return closer.shown(idle->number) == false; }, sessionBound));
    EXPECT_TRUE(ended(*idle->pid)) << "the idle window's program still runs";
    EXPECT_EQ(closer.shown(used->number), true);
    EXPECT_TRUE(processName(*used->pid));
}

// Root's engine never acts (its runs only record), so a run that must close a window needs an ordinary
// account, as scripts/test gives the suites.
constexpr const char* rootOnlyRecords = "as root the engine only records its runs; run as an unprivileged account";

} // namespace

TEST(LiveStart, aRunInSwayClosesTheIdleWindowAndKeepsTheFocusedOne) {
    if (::geteuid() == 0) GTEST_SKIP() << rootOnlyRecords;
    if (!sweeply::testing::SwaySession::available() || ::access("/usr/bin/foot", X_OK) != 0)
        GTEST_SKIP() << sweeply::testing::namespacesRefused().value_or("no sway, foot, Xwayland or unshare");
    sweeply::testing::SwaySession sway;
    ASSERT_TRUE(sway.ipc()) << sway.log();
    const auto server = connectSway(*sway.ipc(), sway.wayland());
    const auto closer = connectSwayCloser(*sway.ipc());
    liveRunClosesTheIdleWindowAndKeepsTheFocusedOne(
        *server, *closer,
        [&]() -> std::optional<ServerWindow> {
            const auto before = server->windows();
            swayipc::Connection c(*sway.ipc());
            if (!c.ask(swayipc::runCommand, "exec foot")) return std::nullopt;
            return newWindowOf(*server, before, "foot");
        },
        [](pid_t p) { return eventually([&] { return !processName(p); }, sessionBound); }, [&] { return sway.log(); });
}

// The same in a headless KWin, its windows read through our KWin script; gtk3-demo as the native program
// (foot dies at start on KWin's virtual output).
TEST(LiveStart, aRunInKWinClosesTheIdleWindowAndKeepsTheFocusedOne) {
    if (::geteuid() == 0) GTEST_SKIP() << rootOnlyRecords;
    using sweeply::testing::KWinSession;
    if (!KWinSession::available() || ::access("/usr/bin/gtk3-demo", X_OK) != 0)
        GTEST_SKIP() << sweeply::testing::namespacesRefused().value_or("no kwin_wayland, Xwayland, dbus-daemon, unshare or gtk3-demo");
    KWinSession kwin;
    ASSERT_TRUE(kwin.up()) << kwin.log();
    const KWinConnection c{.busAddress = kwin.bus(),
                           .xDisplay = *kwin.xSocket(),
                           .waylandDisplay = kwin.wayland(),
                           .scriptPath = kwin.runtime() + "/script/windows.js"};
    const auto server = connectKWin(c);
    const auto closer = connectKWinCloser(c);
    ASSERT_TRUE(eventually([&] { return !server->unseen(); }, sessionBound)) << "the script never reported\n" << kwin.log();
    liveRunClosesTheIdleWindowAndKeepsTheFocusedOne(
        *server, *closer,
        [&]() -> std::optional<ServerWindow> {
            const auto before = server->windows();
            if (kwin.startWayland({"/usr/bin/gtk3-demo"}, {"GDK_BACKEND=wayland"}) <= 0) return std::nullopt;
            return newWindowOf(*server, before, "gtk3-demo");
        },
        // Started by the test, so reaped here.
        [&](pid_t p) { return eventually([&] { return kwin.ended(p); }, sessionBound); }, [&] { return kwin.log(); });
}

// The same in a headless GNOME Shell, its windows read through our Shell extension, set up as the app does
// before the shell starts.
TEST(LiveStart, aRunInGnomeClosesTheIdleWindowAndKeepsTheFocusedOne) {
    if (::geteuid() == 0) GTEST_SKIP() << rootOnlyRecords;
    using sweeply::testing::GnomeSession;
    if (!GnomeSession::available() || ::access("/usr/bin/gtk3-demo", X_OK) != 0)
        GTEST_SKIP() << sweeply::testing::namespacesRefused().value_or("no gnome-shell, Xwayland, dbus-daemon, unshare or gtk3-demo");
    if (!std::filesystem::exists("/usr/share/glib-2.0/schemas/org.gnome.shell.gschema.xml"))
        GTEST_SKIP() << "GNOME Shell's settings schema is not installed";
    GnomeSession gnome;
    ASSERT_FALSE(gnome.bus().empty()) << gnome.log();
    // The app's code reaches the session as its user does: through the session bus and the user's folders.
    std::vector<std::unique_ptr<ScopedEnv>> env;
    for (const auto& [name, value] : gnome.environment())
        env.push_back(std::make_unique<ScopedEnv>(name.c_str(), value));
    // The app's connections reach the bus through the session's relay.
    ASSERT_EQ(GnomeShellExtension::setUp(GnomeShellExtension::dataHome(), GnomeSession::relayProgram),
              (GnomeShellExtension::SetUp{.installed = true, .enabled = true}));
    ASSERT_TRUE(gnome.start()) << gnome.log();
    const std::string noX = ":32767"; // native windows only
    const auto server = connectGnome({}, noX);
    const auto closer = connectGnomeCloser({}, noX);
    ASSERT_TRUE(eventually([&] { return !server->unseen(); }, sessionBound)) << "the extension never answered\n" << gnome.log();
    liveRunClosesTheIdleWindowAndKeepsTheFocusedOne(
        *server, *closer,
        [&] {
            const auto before = server->windows();
            gnome.launch("gtk3-demo");
            return newWindowOf(*server, before, "gtk3-demo");
        },
        [](pid_t p) { return eventually([&] { return !processName(p); }, sessionBound); }, [&] { return gnome.log(); });
}
