#include <gtest/gtest.h>

#include "Engine/Planner.hpp"
#include "Model/Safety.hpp"

#include <algorithm>
#include <map>

using namespace sweeply;

namespace {

const Date now = dateFromSeconds(1'750'000'000);
Date ago(double seconds) {
    return addSeconds(now, -seconds);
}

// A small machine: apps, processes and clocks added per test.
struct World {
    Snapshot s{.at = now, .me = 501};
    Activity activity;
    Config config = Config::fresh(ago(10 * 86400));

    Proc& proc(std::int32_t pid, std::string name, std::int32_t ppid = 1,
               std::optional<std::string> tty = std::nullopt, std::uint32_t uid = 501) {
        s.procs.push_back(Proc{.pid = pid,
                               .ppid = ppid,
                               .uid = uid,
                               .name = name,
                               .path = "/opt/bin/" + name,
                               .tty = tty,
                               .rss = 1000,
                               .started = ago(90000)});
        return s.procs.back();
    }
    void app(std::int32_t pid, std::string name, AppPolicy policy = AppPolicy::regular,
             std::optional<std::string> bundle = std::nullopt) {
        proc(pid, name);
        s.apps.push_back(RunningApp{.pid = pid,
                                    .bundleID = bundle,
                                    .name = name,
                                    .bundlePath = "/Applications/" + name + ".app",
                                    .policy = policy});
    }
    // CPU readings so that `used` seconds were spent over the last `window` seconds.
    void cpu(std::int32_t pid, double window, double used) {
        activity.cpu[pid] = {CPUSample{ago(window), 10}, CPUSample{now, 10 + used}};
    }
    std::vector<Action> plan() const { return Planner::plan(s, activity, config); }
};

std::vector<std::string> ids(const std::vector<Action>& plan) {
    std::vector<std::string> out;
    for (const auto& a : plan) out.push_back(a.id());
    return out;
}

BrowserTab tab(std::string browser, std::int64_t window, std::string id, std::string url,
               bool active = false) {
    return BrowserTab{.browser = std::move(browser),
                      .windowID = window,
                      .tabID = std::move(id),
                      .index = 1,
                      .url = std::move(url),
                      .title = "T" + std::to_string(window),
                      .active = active};
}

const std::string chrome = "com.google.Chrome";

} // namespace

TEST(PlannerApps, limitsPrecedenceAndGuards) {
    World w;
    EXPECT_TRUE(w.plan().empty());
    w.app(10, "Exact");
    w.app(11, "Short");
    w.app(12, "Both");
    w.app(13, "Front");
    w.app(14, "Kept", AppPolicy::regular, "com.example.kept");
    w.s.apps.push_back(RunningApp{.pid = 15, .name = "NoProc", .policy = AppPolicy::regular});
    w.s.frontPID = 13;
    w.config.allowlist.apps = {"com.example.kept"};
    const double limit = w.config.limits.appNoWindows;
    w.activity.appNoWindowsSince = {{10, ago(limit)}, {11, ago(limit - 1)}, {12, ago(limit)},
                                    {13, ago(1e6)},   {14, ago(1e6)},       {15, ago(1e6)}};
    w.activity.appActive = {{12, ago(1e6)}, {11, ago(w.config.limits.appUnused)}};
    const auto plan = w.plan();
    EXPECT_EQ(ids(plan),
              (std::vector<std::string>{"appNoWindows:10:0", "appUnused:11:0", "appNoWindows:12:0"}));
    EXPECT_EQ(plan[0].kind, ActionKind::quitApp);
    EXPECT_EQ(plan[0].reason, "no windows for 1h 00m");
    EXPECT_EQ(plan[0].path, "/opt/bin/Exact");
    EXPECT_EQ(plan[0].memory, 1000u);
    EXPECT_EQ(plan[1].reason, "not used for 4h 00m");
}

TEST(PlannerWindows, whichWindowsCloseAndTheirTargets) {
    World w;
    w.app(10, "Notes");
    w.app(11, "Menu", AppPolicy::accessory);
    w.app(12, "Safari", AppPolicy::regular, "com.apple.Safari");
    w.s.frontPID = 10; // the front app's other windows may still close
    w.s.windows = {WindowInfo{.id = 1, .pid = 10, .app = "Notes", .title = "Groceries", .axSeen = true},
                   WindowInfo{.id = 2, .pid = 10, .app = "Notes", .title = "Notes", .axSeen = true},
                   WindowInfo{.id = 3, .pid = 10, .app = "Notes", .title = "", .axSeen = false},
                   WindowInfo{.id = 4, .pid = 10, .app = "Notes", .title = "Focused", .axSeen = true},
                   WindowInfo{.id = 5, .pid = 11, .app = "Menu", .title = "x", .axSeen = true},
                   WindowInfo{.id = 6, .pid = 12, .app = "Safari", .title = "x", .axSeen = true},
                   WindowInfo{.id = 7, .pid = 10, .app = "Notes", .title = "Recent", .axSeen = true}};
    w.s.focusedWindow = 4;
    const double limit = w.config.limits.windowIdle;
    for (std::uint32_t id = 1; id <= 6; ++id) w.activity.windowFocused[id] = ago(limit);
    w.activity.windowFocused[7] = ago(limit - 1);
    auto plan = w.plan();
    EXPECT_EQ(ids(plan), (std::vector<std::string>{"window:10:1", "window:10:2"}));
    EXPECT_EQ(plan[0].target, "Notes \u00B7 Groceries");
    EXPECT_EQ(plan[1].target, "Notes");
    EXPECT_EQ(plan[0].reason, "idle 2h 00m");
    EXPECT_EQ(plan[0].memory, 0u);

    w.config.allowlist.apps = {"Notes"};
    EXPECT_TRUE(w.plan().empty());
}

TEST(PlannerApps, nothingJudgedByWindowsTheSessionHides) {
    // Every window-dependent rule is due: a windowless app, an unused app, an idle window.
    World w;
    w.app(10, "Terminal");
    w.app(11, "Editor");
    w.app(12, "Viewer");
    w.s.windows = {WindowInfo{.id = 1, .pid = 12, .app = "Viewer", .title = "x", .axSeen = true}};
    w.activity.appNoWindowsSince = {{10, ago(1e6)}};
    w.activity.appActive = {{11, ago(1e6)}};
    w.activity.windowFocused = {{1, ago(1e6)}};
    EXPECT_EQ(ids(w.plan()), (std::vector<std::string>{"appNoWindows:10:0", "appUnused:11:0", "window:12:1"}));

    w.s.windowsUnseen = "this desktop's windows cannot be read";
    EXPECT_TRUE(w.plan().empty());
    // Rules that never look at windows still plan.
    w.proc(20, "sleepy");
    w.s.procs.back().listenPorts = {3000};
    w.activity.connSeen = {{20, ago(1e6)}};
    w.cpu(20, 3720, 0);
    EXPECT_FALSE(w.plan().empty());
}

TEST(PlannerBrowsers, wholeWindowsThenSingleTabs) {
    World w;
    w.app(20, "Google Chrome", AppPolicy::regular, chrome);
    w.config.browsers = {chrome};
    const double limit = w.config.limits.tabIdle;
    w.s.tabs = {
        tab(chrome, 1, "a", "https://a.example/1", true), // window 1: all stale -> closed whole
        tab(chrome, 1, "b", "https://a.example/2"),
        tab(chrome, 2, "c", "https://b.example/1", true), // window 2: one undated tab keeps it open
        tab(chrome, 2, "d", "https://b.example/2"),
        tab(chrome, 2, "e", "https://b.example/3"),
        tab(chrome, 3, "f", "chrome://settings/"), // window 3: not restorable
        tab(chrome, 3, "g", "https://c.example/"),
        tab(chrome, 3, "g", "https://c.example/"), // same key twice: one action
        tab(chrome, 4, "h", "https://kept.example/", false),
    };
    for (const auto& t : w.s.tabs) w.activity.tabViewed[t.key()] = ago(limit);
    w.activity.tabViewed.erase(w.s.tabs[4].key());
    w.config.allowlist.sites = {"kept.example"};
    const auto plan = w.plan();
    EXPECT_EQ(ids(plan),
              (std::vector<std::string>{"browserWindow:20:0:" + w.s.tabs[0].key(),
                                        "tab:20:0:" + w.s.tabs[3].key(), "tab:20:0:" + w.s.tabs[6].key()}));
    EXPECT_EQ(plan[0].target, "Google Chrome \u00B7 2 tabs \u00B7 T1");
    EXPECT_EQ(plan[0].windowTabs->size(), 2u);
    EXPECT_EQ(plan[0].reason, "no tab viewed for 4h 00m");
    EXPECT_EQ(plan[1].reason, "not viewed for 4h 00m");

    // A window of one tab counts it in the singular.
    const auto wholeTabs = w.s.tabs;
    w.s.tabs = {tab(chrome, 5, "i", "https://one.example/", true)};
    w.activity.tabViewed[w.s.tabs[0].key()] = ago(limit);
    const auto single = w.plan();
    ASSERT_EQ(single.size(), 1u);
    EXPECT_EQ(single[0].target, "Google Chrome \u00B7 1 tab \u00B7 T5");
    w.s.tabs = wholeTabs;

    // A browser the user did not enable is not planned at all.
    w.config.browsers = {};
    EXPECT_TRUE(w.plan().empty());
}

TEST(PlannerSessions, idleTerminalsWithLittleCpu) {
    struct Case {
        double used;
        bool otherUserChild;
        bool youngProcess;
        bool stopped;
    };
    const Case cases[] = {{0.9, false, false, true},
                          {1.0, false, false, false},
                          {0.1, true, false, false},
                          {0.1, false, true, false}};
    for (const auto& c : cases) {
        World w;
        const double limit = w.config.limits.sessionIdle;
        w.proc(100, "login", 1, "ttys001", 0); // root's login above the shell does not keep it
        w.proc(101, "zsh", 100, "ttys001");
        w.proc(102, "vim", 101, "ttys001");
        if (c.otherUserChild) w.proc(103, "sudo", 102, "ttys001", 0);
        w.s.ttyIdle["ttys001"] = limit;
        w.cpu(101, limit, c.used / 2);
        if (!c.youngProcess) w.cpu(102, limit, c.used / 2);
        const auto plan = w.plan();
        ASSERT_EQ(plan.size(), c.stopped ? 1u : 0u) << c.used;
        if (!c.stopped) continue;
        EXPECT_EQ(plan[0].id(), "session:101:0");
        EXPECT_EQ(plan[0].target, "zsh \u00B7 ttys001");
        EXPECT_EQ(plan[0].tty, "ttys001");
        EXPECT_EQ(plan[0].minIdle, limit);
        EXPECT_EQ(plan[0].memory, 2000u);
        EXPECT_EQ(plan[0].reason, "idle 1h 00m");
    }
}

TEST(PlannerProcesses, devServersBackgroundAndCpuHogs) {
    World w;
    const Limits& l = w.config.limits;
    w.app(10, "Editor");
    w.proc(11, "helper", 10); // under a regular app: never background
    w.app(12, "MenuThing", AppPolicy::accessory);
    w.proc(13, "daemon");
    Proc& server = w.proc(14, "node");
    server.listenPorts = {3000, 9229};
    Proc& fresh = w.proc(15, "vite");
    fresh.listenPorts = {5173};
    w.proc(16, "miner");
    w.proc(17, "loud");
    w.proc(18, "hogOnTty", 1, "ttys002");
    w.activity.connSeen = {{14, ago(l.devServerIdle)}, {15, ago(l.devServerIdle - 60)}};
    w.cpu(11, l.backgroundIdle, 0);
    w.cpu(12, l.backgroundIdle, 0);
    w.cpu(13, l.backgroundIdle, 0.5);
    w.cpu(14, l.devServerIdle, 0.2);
    w.cpu(15, l.devServerIdle, 0.2);
    w.cpu(16, l.cpuHogWindow, 0.875 * l.cpuHogWindow);
    w.cpu(17, l.cpuHogWindow, 0.79 * l.cpuHogWindow);
    w.cpu(18, l.cpuHogWindow, 2 * l.cpuHogWindow);
    w.s.ttyIdle["ttys002"] = l.sessionIdle - 1;
    const auto plan = w.plan();
    EXPECT_EQ(ids(plan), (std::vector<std::string>{"devServer:14:0", "background:12:0", "background:13:0",
                                                   "cpuHog:16:0"}));
    EXPECT_EQ(plan[0].target, "node \u00B7 port 3000, 9229");
    EXPECT_EQ(plan[0].reason, "no requests for 30m");
    EXPECT_EQ(plan[1].kind, ActionKind::quitApp);
    EXPECT_EQ(plan[1].target, "MenuThing");
    EXPECT_EQ(plan[2].kind, ActionKind::stopProcess);
    EXPECT_EQ(plan[2].reason, "no CPU for 1h 00m");
    EXPECT_EQ(plan[3].reason, "88% CPU for 10m");

    World big;
    big.proc(30, "burner");
    big.activity.cpu[30] = {CPUSample{ago(3600), 0}, CPUSample{ago(600), 10},
                            CPUSample{now, 10 + 1.234 * 600}};
    const auto hog = big.plan();
    ASSERT_EQ(hog.size(), 1u);
    EXPECT_EQ(hog[0].reason, "123% CPU for 10m");
}

// Where a program lives says nothing on Linux: the user's own python3 in /usr/bin, started without a
// terminal, is a dev server like any other, while the desktop's own processes and the system's services
// listening beside it are never planned.
TEST(PlannerProcesses, theUsersServersWhereverTheyLiveNotTheDesktops) {
    World w;
    const Limits& l = w.config.limits;
    const std::string manager = "/user.slice/user-501.slice/user@501.service/";
    struct Listener {
        std::int32_t pid;
        const char* name;
        const char* path;
        std::string cgroup;
        bool planned;
    };
    const Listener listeners[] = {
        {20, "python3", "/usr/bin/python3.11", "/user.slice/user-501.slice/session-2.scope", true}, // nohup'd
        {21, "node", "/usr/bin/node", manager + "app.slice/app-org.gnome.Terminal.slice/vte-spawn-1.scope",
         true},
        {22, "python3", "/usr/bin/python3.11", "", true}, // no control group known
        {23, "gnome-shell", "/usr/bin/gnome-shell", manager + "session.slice/org.gnome.Shell@x11.service",
         false},
        {24, "xdg-desktop-portal", "/usr/libexec/xdg-desktop-portal",
         manager + "app.slice/xdg-desktop-portal.service", false},
        {25, "pipewire", "/usr/bin/pipewire", manager + "session.slice/pipewire.service", false},
        {26, "cupsd", "/usr/sbin/cupsd", "/system.slice/cups.service", false},
        {27, "gsd-sharing", "/usr/libexec/gsd-sharing", manager + "session.slice/gsd-sharing.service", false},
    };
    std::vector<std::string> expected;
    for (const auto& x : listeners) {
        Proc& p = w.proc(x.pid, x.name);
        p.path = x.path;
        p.listenPorts = {std::uint16_t(8700 + x.pid)};
        if (*x.cgroup.c_str()) p.cgroup = x.cgroup;
        w.activity.connSeen[x.pid] = ago(l.devServerIdle + 60);
        w.cpu(x.pid, l.devServerIdle, 0.1);
        if (x.planned) expected.push_back("devServer:" + std::to_string(x.pid) + ":0");
    }
    EXPECT_EQ(ids(w.plan()), expected);
}

// A server started without a terminal (setsid, a launcher, autostart, a user unit) that answers requests
// is in use however little CPU its answers take; an idle one beside it is stopped as before.
TEST(PlannerProcesses, aDetachedServerAnsweringRequestsIsNotBackground) {
    World w;
    const Limits& l = w.config.limits;
    const std::string unit = "/user.slice/user-501.slice/user@501.service/app.slice/run-u7.service";
    struct Server {
        std::int32_t pid;
        std::optional<double> requestAgo;
        std::optional<std::string> cgroup; // a unit of the user's service manager, or none
        const char* planned;               // the action, or none
    };
    const Server servers[] = {
        {40, 5, std::nullopt, nullptr},                          // answering a curl every few seconds
        {41, l.devServerIdle - 60, std::nullopt, nullptr},       // its last request a little within the limit
        {42, 5, unit, nullptr},                                  // started by systemd-run --user
        {43, l.devServerIdle + 60, std::nullopt, "devServer:43:0"}, // idle past the limit
        {44, std::nullopt, unit, "background:44:0"},             // no connection ever seen
    };
    std::vector<std::string> expected;
    for (const auto& x : servers) {
        Proc& p = w.proc(x.pid, "python3");
        p.path = "/usr/bin/python3.11";
        p.listenPorts = {std::uint16_t(8000 + x.pid)};
        p.session = x.pid; // a session of its own: started detached
        p.cgroup = x.cgroup;
        if (x.requestAgo) w.activity.connSeen[x.pid] = ago(*x.requestAgo);
        w.cpu(x.pid, l.backgroundIdle, 0.2);
        if (x.planned) expected.push_back(x.planned);
    }
    EXPECT_EQ(ids(w.plan()), expected);

    // With the shortest limits, as a user trying the rules sets them.
    World quick;
    quick.config.limits.devServerIdle = quick.config.limits.backgroundIdle = 60;
    Proc& server = quick.proc(45, "python3");
    server.listenPorts = {8045};
    quick.activity.connSeen[45] = ago(1);
    quick.cpu(45, 60, 0.01);
    EXPECT_TRUE(quick.plan().empty());
}

// A shell loop driving a build, or a runner whose worker does the work, is busy through its children: the
// ones it waited for (whose seconds the kernel adds to its own) and the live ones below it. One whose
// children were idle too is stopped as before.
TEST(PlannerProcesses, backgroundCountsTheCpuOfChildren) {
    World w;
    const double window = w.config.limits.backgroundIdle;
    // Own and waited-for children's seconds over the window.
    const auto cpu = [&](std::int32_t pid, double own, double children) {
        w.activity.cpu[pid] = {CPUSample{ago(window), 10, 100}, CPUSample{now, 10 + own, 100 + children}};
    };
    w.proc(50, "sh"); // while true; do make -j4; done: every make ends within the minute
    cpu(50, 0.1, 600);
    w.proc(51, "sh"); // its children used as little as it did
    cpu(51, 0.1, 0.5);
    w.proc(52, "runner");
    cpu(52, 0.1, 0);
    w.proc(53, "worker", 52); // busy for the whole window
    cpu(53, 40, 0);
    w.proc(54, "launcher");
    cpu(54, 0.1, 0);
    Proc& young = w.proc(55, "cc1", 54); // started within the window: no reading old enough
    young.started = ago(120);
    young.cpu = 30;
    w.activity.cpu[55] = {CPUSample{now, 30, 0}};
    w.proc(56, "idler");
    cpu(56, 0.1, 0.1);
    w.proc(57, "child", 56);
    cpu(57, 0.2, 0);
    Proc& quiet = w.proc(58, "grandchild", 57);
    quiet.started = ago(60);
    quiet.cpu = 0.1;
    quiet.childCpu = 0.1;
    w.proc(59, "waiting"); // a descendant it cannot tell about keeps it
    cpu(59, 0.1, 0);
    w.proc(60, "unknown", 59).started = ago(window + 600);
    EXPECT_EQ(ids(w.plan()),
              (std::vector<std::string>{"background:51:0", "background:56:0", "background:57:0"}));
}

// Browsers' crash handlers are double-forked into a session id of their own, so no parent leads to the
// browser; they are the browser's by its own folder, while it runs, when they started in its control group
// after it. A folder many programs share proves nothing.
TEST(PlannerProcesses, aRunningAppsOwnFolderKeepsItsDetachedHelpers) {
    const std::string scope = "/user.slice/user-501.slice/user@501.service/app.slice/app-chromium-3.scope";
    struct Case {
        const char* what;
        const char* appPath;
        std::optional<std::string> appFolder; // as the desktop entries tell it
        const char* helperPath;
        std::optional<std::string> helperCgroup;
        double helperStartedAgo; // the app started 1000 s ago
        bool stopped;
    };
    const Case cases[] = {
        {"Chromium's crash handler", "/usr/lib/chromium/chromium", "/usr/lib/chromium",
         "/usr/lib/chromium/chrome_crashpad_handler", scope, 990, false},
        {"Firefox ESR's crash helper, no control groups known", "/usr/lib/firefox-esr/firefox-esr",
         "/usr/lib/firefox-esr", "/usr/lib/firefox-esr/crashhelper", std::nullopt, 1000, false},
        {"a program below the app's folder", "/opt/tool/tool", "/opt/tool", "/opt/tool/libexec/agent", scope,
         10, false},
        {"the app's folder in another control group", "/usr/lib/chromium/chromium", "/usr/lib/chromium",
         "/usr/lib/chromium/chrome_crashpad_handler", scope + "-other", 990, true},
        {"left by an earlier start of the app", "/usr/lib/chromium/chromium", "/usr/lib/chromium",
         "/usr/lib/chromium/chrome_crashpad_handler", scope, 1001, true},
        {"a folder's sibling", "/usr/lib/chromium/chromium", "/usr/lib/chromium",
         "/usr/lib/chromium-extra/daemon", scope, 990, true},
        {"an app in /usr/bin", "/usr/bin/editor", std::nullopt, "/usr/bin/daemon", scope, 990, true},
        {"a shared folder given as the app's", "/usr/lib/tool", "/usr/lib", "/usr/lib/daemon", scope, 990,
         true},
        {"a shared bin folder given as the app's", "/usr/local/bin/tool", "/usr/local/bin",
         "/usr/local/bin/daemon", scope, 990, true},
        {"the platform's library folder given as the app's", "/usr/lib/x86_64-linux-gnu/tool",
         "/usr/lib/x86_64-linux-gnu", "/usr/lib/x86_64-linux-gnu/daemon", scope, 990, true},
        {"a home folder given as the app's", "/home/ada/tool", "/home/ada", "/home/ada/daemon", scope, 990,
         true},
    };
    for (const auto& c : cases) {
        World w;
        w.app(70, "App");
        Proc& app = w.s.procs.back();
        app.path = c.appPath;
        app.cgroup = scope;
        app.started = ago(1000);
        w.s.apps.back().bundlePath = c.appFolder;
        Proc& helper = w.proc(71, "helper"); // reparented to the init process
        helper.path = c.helperPath;
        helper.cgroup = c.helperCgroup;
        helper.started = ago(c.helperStartedAgo);
        w.cpu(71, w.config.limits.backgroundIdle, 0);
        const auto plan = ids(w.plan());
        EXPECT_EQ(plan, c.stopped ? std::vector<std::string>{"background:71:0"} : std::vector<std::string>{})
            << c.what;
    }

    // Once the app has quit, what it left behind is judged like any other process.
    World gone;
    Proc& handler = gone.proc(71, "chrome_crashpad_handler");
    handler.path = "/usr/lib/chromium/chrome_crashpad_handler";
    gone.cpu(71, gone.config.limits.backgroundIdle, 0);
    EXPECT_EQ(ids(gone.plan()), std::vector<std::string>{"background:71:0"});
}

TEST(PlannerBrowsers, browserWindowsNeverCloseAsPlainWindows) {
    // Each browser id: its window idle past the window limit is left to the tab rule, which closes
    // its one idle tab; a plain app's window beside it closes as usual.
    const std::string ids_[] = {"chromium", "google-chrome", "firefox-esr", "firefox", "brave-browser",
                                "com.google.Chrome", "com.google.Chrome.canary", "com.apple.Safari"};
    for (const auto& id : ids_) {
        SCOPED_TRACE(id);
        World w;
        w.app(30, "Browser", AppPolicy::regular, id);
        w.app(31, "Notes");
        w.s.windows = {WindowInfo{.id = 1, .pid = 30, .app = "Browser", .title = "Page - Browser", .axSeen = true},
                       WindowInfo{.id = 2, .pid = 31, .app = "Notes", .title = "List", .axSeen = true}};
        w.activity.windowFocused[1] = w.activity.windowFocused[2] = ago(w.config.limits.windowIdle * 10);
        w.s.tabs = {tab(id, 7, "1", "https://a.example/", true), tab(id, 7, "2", "https://b.example/")};
        for (const auto& t : w.s.tabs) w.activity.tabViewed[t.key()] = ago(w.config.limits.tabIdle);
        w.activity.tabViewed[w.s.tabs[0].key()] = now;
        w.config.browsers = {id};
        EXPECT_EQ(ids(w.plan()), (std::vector<std::string>{"window:31:2", "tab:30:0:" + w.s.tabs[1].key()}));

        // Not enabled: its tabs are not planned, and its window still is not.
        w.config.browsers = {};
        EXPECT_EQ(ids(w.plan()), (std::vector<std::string>{"window:31:2"}));
    }
}

// A terminal emulator (50) showing a shell (51) that runs a server (52) listening on a port.
TEST(PlannerSessions, aServerInUseOrAKeptEmulatorKeepsTheSession) {
    enum class Keep { no, byApp, byPath, protectedName };
    struct Case {
        const char* what;
        std::optional<double> requestAgo; // last request to the server
        Keep kept;
        bool focused; // the emulator is the front app: the guards answer "in use" before anything else
        bool stopped;
    };
    World base;
    const double devIdle = base.config.limits.devServerIdle;
    const Case cases[] = {
        {"answered a request within the dev-server limit", devIdle - 30, Keep::no, false, false},
        {"no request for longer than the limit", devIdle + 1, Keep::no, false, true},
        {"never asked", std::nullopt, Keep::no, false, true},
        {"the emulator's window is kept", std::nullopt, Keep::byApp, false, false},
        {"the kept emulator has the focus", std::nullopt, Keep::byApp, true, false},
        {"the emulator kept by its path has the focus", std::nullopt, Keep::byPath, true, false},
        {"a protected emulator has the focus", std::nullopt, Keep::protectedName, true, false},
        {"an emulator the user did not keep has the focus", std::nullopt, Keep::no, true, true},
    };
    for (const auto& c : cases) {
        World w;
        const double limit = w.config.limits.sessionIdle;
        w.app(50, c.kept == Keep::protectedName ? "gnome-shell" : "XTerm");
        w.s.procs.back().path = "/usr/bin/xterm";
        w.proc(51, "bash", 50, "pts/1");
        w.proc(52, "node", 51, "pts/1").listenPorts = {3000};
        w.s.ttyIdle["pts/1"] = limit;
        w.cpu(51, limit, 0.1);
        w.cpu(52, limit, 0.1);
        if (c.requestAgo) w.activity.connSeen[52] = ago(*c.requestAgo);
        if (c.kept == Keep::byApp) w.config.allowlist.apps = {"XTerm"};
        if (c.kept == Keep::byPath) w.config.allowlist.processes = {"/usr/bin/xterm"};
        if (c.focused) w.s.frontPID = 50;
        const auto plan = ids(w.plan());
        EXPECT_EQ(std::count(plan.begin(), plan.end(), "session:51:0"), c.stopped ? 1 : 0) << c.what;
        // The server itself is never stopped while it answers.
        if (c.requestAgo && *c.requestAgo < devIdle)
            EXPECT_EQ(std::count(plan.begin(), plan.end(), "devServer:52:0"), 0) << c.what;
    }
}

// A terminal emulator showing a server that still answers is in use as a whole: quitting it, or closing
// its window, would end the server with its terminal. Once the server falls idle the app rules judge it.
TEST(PlannerApps, anEmulatorServingRequestsIsNotQuitNorItsWindowClosed) {
    struct Case {
        const char* what;
        std::optional<double> requestAgo;
        bool windowless;
        std::vector<std::string> planned; // of the emulator's app and window actions
    };
    World base;
    const double devIdle = base.config.limits.devServerIdle;
    const Case cases[] = {
        {"answered a request lately", devIdle - 30, false, {}},
        {"answered lately, no window", devIdle - 30, true, {}},
        {"no request for longer than the limit", devIdle + 1, false, {"appUnused:50:0"}},
        {"never asked, no window", std::nullopt, true, {"appNoWindows:50:0"}},
    };
    for (const auto& c : cases) {
        World w;
        w.app(50, "Xfce Terminal");
        w.proc(51, "bash", 50, "pts/1");
        w.proc(52, "python3", 51, "pts/1").listenPorts = {8000};
        w.cpu(51, w.config.limits.sessionIdle, 0.1);
        w.cpu(52, w.config.limits.sessionIdle, 0.1);
        if (c.requestAgo) w.activity.connSeen[52] = ago(*c.requestAgo);
        w.activity.appActive[50] = ago(w.config.limits.appUnused);
        if (c.windowless) {
            w.activity.appNoWindowsSince[50] = ago(w.config.limits.appNoWindows);
        } else {
            w.s.windows = {WindowInfo{.id = 7, .pid = 50, .app = "Xfce Terminal", .title = "python3", .axSeen = true}};
            w.activity.windowFocused[7] = ago(w.config.limits.windowIdle);
        }
        std::vector<std::string> planned;
        for (const auto& id : ids(w.plan()))
            if (id.find(":50:") != std::string::npos) planned.push_back(id);
        EXPECT_EQ(planned, c.planned) << c.what;
    }
}

// Emulator 50 shows one terminal; emulator 60 shows two. Its windows close only when both stop.
TEST(PlannerSessions, countsTheWindowsThatCloseWithTheirTerminals) {
    struct Case {
        bool secondIdle;
        std::vector<std::uint32_t> closedBy60;
        std::optional<std::string> hold;
    };
    const Case cases[] = {
        {false, {}, std::nullopt},
        {true, {901, 902}, "would close 3 of 4 open windows"},
    };
    for (const auto& c : cases) {
        World w;
        const double limit = w.config.limits.sessionIdle;
        w.proc(50, "xterm");
        w.proc(60, "multiterm");
        w.proc(61, "sh", 50, "pts/1");
        w.proc(62, "sh", 60, "pts/2");
        w.proc(63, "sh", 60, "pts/3");
        for (const auto& [id, pid] : {std::pair{900u, 50}, {901u, 60}, {902u, 60}, {903u, 70}})
            w.s.windows.push_back(WindowInfo{.id = id, .pid = pid, .axSeen = true});
        for (const char* tty : {"pts/1", "pts/2"}) w.s.ttyIdle[tty] = limit;
        w.s.ttyIdle["pts/3"] = c.secondIdle ? limit : 0;
        for (const int pid : {61, 62, 63}) w.cpu(pid, limit, 0.1);
        const auto plan = w.plan();
        std::map<std::int32_t, std::vector<std::uint32_t>> closes;
        for (const auto& a : plan)
            if (a.closesWindows) closes[a.pid] = *a.closesWindows;
        EXPECT_EQ(closes[61], (std::vector<std::uint32_t>{900})) << c.secondIdle;
        EXPECT_EQ(closes[62].size() + closes[63].size(), c.closedBy60.size()) << c.secondIdle;
        if (c.secondIdle) EXPECT_EQ(closes[63], c.closedBy60);
        EXPECT_EQ(Safety::holdReason(plan, w.s.windows, {}, {}), c.hold) << c.secondIdle;
    }
}
