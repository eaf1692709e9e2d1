#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "App/Sampler.hpp"
#include "Base/Dates.hpp"
#include "Base/Json.hpp"
#include "Model/Config.hpp"
#include "Model/RunLog.hpp"
#include "Model/Store.hpp"
#include "App/SessionFacts.hpp"
#include "DisplaySockets.hpp"
#include "linux/FileText.hpp"
#include "Engine/Engine.hpp"
#include "Engine/Planner.hpp"
#include "Engine/Schedule.hpp"
#include "Shared/DesktopSession.hpp"
#include "Shared/Spawn.hpp"
#include "Shared/TempDir.hpp"
#include "Shared/TestApp.hpp"
#include "Shared/XDisplay.hpp"

using namespace sweeply;

namespace {

// This test program started as a clipboard manager of the session: it owns CLIPBOARD_MANAGER until the
// display goes.
[[maybe_unused]] const bool clipboardManagerRole = [] {
    if (!std::getenv("SWEEPLY_TEST_CLIPBOARD_MANAGER")) return false;
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) std::_Exit(1);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t w = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    constexpr char name[] = "CLIPBOARD_MANAGER";
    auto* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof name - 1, name), nullptr);
    if (!atom) std::_Exit(1);
    xcb_set_selection_owner(c, w, atom->atom, XCB_CURRENT_TIME);
    std::free(atom);
    xcb_flush(c);
    while (auto* e = xcb_wait_for_event(c)) std::free(e);
    std::_Exit(0);
}();

bool waitFor(const std::function<bool()>& ready, int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return ready();
}

std::uint16_t freePort() {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    ::close(s);
    return ntohs(a.sin_port);
}

bool answers(std::uint16_t port) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
}

// Processes this test started, stopped when it ends.
struct Started {
    std::vector<pid_t> pids;
    pid_t add(pid_t pid) {
        if (pid > 0) pids.push_back(pid);
        return pid;
    }
    ~Started() {
        for (auto it = pids.rbegin(); it != pids.rend(); ++it) {
            ::kill(*it, SIGTERM);
            ::waitpid(*it, nullptr, 0);
        }
    }
};

const Proc* childOf(const Snapshot& s, pid_t parent) {
    const auto it = std::find_if(s.procs.begin(), s.procs.end(), [&](const Proc& p) { return p.ppid == parent; });
    return it == s.procs.end() ? nullptr : &*it;
}

// The hand-built desktop both live tests use: Xvfb, openbox, a tray, dconf, a notification daemon and a
// clipboard manager, the user's nohup program, an idle terminal and a terminal running `server` (node code
// given the port). Everything it started stops with it.
struct HandBuiltDesktop {
    static constexpr const char* notifier = "/usr/lib/notification-daemon/notification-daemon";
    static std::optional<std::string> missing() {
        for (const char* tool : {"/usr/bin/trayer", "/usr/libexec/dconf-service", notifier, "/usr/bin/xterm", "/usr/bin/node"})
            if (::access(tool, X_OK) != 0) return std::string(tool) + " is not installed";
        if (!sweeply::testing::XDisplay::available()) return "no Xvfb or openbox";
        return std::nullopt;
    }

    explicit HandBuiltDesktop(const std::function<std::string(std::uint16_t)>& server) : x("1024x768x24", false) {
        if (!x.name()) return;
        display = "DISPLAY=" + *x.name();
        openbox = started.add(spawnWithEnv({"/usr/bin/openbox", "--sm-disable"}, {display}));
        tray = started.add(spawnWithEnv({"/usr/bin/trayer", "--edge", "top"}, {display}));
        dconf = started.add(spawnWithEnv({"/usr/libexec/dconf-service"}, {display}));
        notifications = started.add(spawnWithEnv({notifier}, {display}));
        clipboard = started.add(spawnWithEnv({std::filesystem::read_symlink("/proc/self/exe").string(), "--gtest_list_tests"},
                                             {display, "SWEEPLY_TEST_CLIPBOARD_MANAGER=1"}));
        // A session of its own, as a terminal's `setsid nohup` job has.
        nohup = started.add(spawnWithEnv({"/usr/bin/setsid", "/usr/bin/nohup", "/usr/bin/sleep", "100000"}, {}));
        idleTerminal = started.add(spawnWithEnv({"/usr/bin/xterm", "-e", "/usr/bin/sleep", "100000"}, {display}));
        port = freePort();
        serverTerminal = started.add(spawnWithEnv({"/usr/bin/xterm", "-e", "/usr/bin/node", "-e", server(port)}, {display}));
    }

    // Whether the window manager, the tray, the clipboard manager, dconf and the notification daemon are
    // seen within a minute; `facts` is what was read last.
    bool cameUp(WindowServer& windows, SessionProcesses::Facts& facts) {
        const auto busNames = SessionBusNames::session();
        return waitFor(
            [&] {
                QCoreApplication::processEvents(); // the bus's owner changes
                facts = readSessionFacts(windows, busNames.get());
                return facts.windowManager && facts.selectionOwners.size() >= 3 &&
                       facts.busNames.contains("org.freedesktop.Notifications") &&
                       facts.busNames.contains("ca.desrt.dconf");
            },
            60);
    }

    Started started; // first, so that it stops its processes after the display is gone
    sweeply::testing::XDisplay x;
    std::string display;
    pid_t openbox = 0, tray = 0, dconf = 0, notifications = 0, clipboard = 0, nohup = 0, idleTerminal = 0,
          serverTerminal = 0;
    std::uint16_t port = 0;
};

} // namespace

// A desktop put together by hand, as on a machine without a user service manager: Xvfb, openbox, a tray, a
// session bus from dbus-run-session with dconf and a notification daemon, a clipboard manager. Every limit
// at its minimum and every clock long past: the plan holds the user's idle nohup program and the idle
// terminal without a server in use, and nothing of the session.
TEST(SessionSafety, aHandBuiltDesktopIsNeverPlanned) {
    if (const auto why = HandBuiltDesktop::missing()) GTEST_SKIP() << *why;
    if (!::DesktopSession::inside()) {
        if (const auto why = ::DesktopSession::unavailable(false)) GTEST_SKIP() << *why;
        TempDir root;
        EXPECT_EQ(::DesktopSession::run(root.path, false), 0);
        return;
    }
    app();
    HandBuiltDesktop desktop([](std::uint16_t port) {
        return "require('http').createServer((q, r) => r.end('ok')).listen(" + std::to_string(port) + ", '127.0.0.1')";
    });
    const auto& x = desktop.x;
    ASSERT_TRUE(x.name()) << "Xvfb did not start";
    const pid_t openbox = desktop.openbox, tray = desktop.tray, dconf = desktop.dconf,
                notifications = desktop.notifications, clipboard = desktop.clipboard, nohup = desktop.nohup,
                idleTerminal = desktop.idleTerminal, serverTerminal = desktop.serverTerminal;
    const std::uint16_t port = desktop.port;
    auto windows = connectX11(*x.name());
    SessionProcesses::Facts facts;
    ASSERT_TRUE(desktop.cameUp(*windows, facts)) << "the session did not come up";
    ASSERT_TRUE(waitFor([&] { return answers(port); }, 60)) << "the dev server did not listen";
    facts.self = ::getpid();
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    facts.displayListeners = displayListeners("/proc", runtime ? runtime : "");

    Sampler sampler{std::shared_ptr<const ProcessTable>(makeLinuxProcessTable()),
                    std::shared_ptr<const HostStats>(makeLinuxHostStats())};
    Snapshot s = sampler.snapshot(SampleInputs{.desktop = facts});
    const Proc* idleShell = childOf(s, idleTerminal);
    const Proc* serverProc = childOf(s, serverTerminal);
    ASSERT_TRUE(idleShell && idleShell->tty && serverProc && serverProc->tty) << "the terminals have no programs";
    ASSERT_FALSE(serverProc->listenPorts.empty());
    ASSERT_TRUE(facts.busDaemon);
    const auto xvfb = std::find_if(s.procs.begin(), s.procs.end(),
                                   [](const Proc& p) { return p.name == "Xvfb" && p.ppid == ::getpid(); });
    ASSERT_NE(xvfb, s.procs.end());

    const std::map<std::int32_t, std::string> session{
        {xvfb->pid, "serves the display"},       {openbox, "desktop service"},
        {tray, "desktop service"},               {dconf, "desktop service"},
        {notifications, "desktop service"},      {clipboard, "desktop service"},
        {*facts.busDaemon, "desktop service"},   {::getppid(), "session launcher"}, // dbus-run-session
    };
    for (const auto& [pid, reason] : session) {
        const auto found = s.desktop.find(pid);
        EXPECT_EQ(found == s.desktop.end() ? "" : found->second, reason) << pid;
    }
    for (const pid_t pid : {nohup, idleShell->pid, serverProc->pid}) EXPECT_FALSE(s.desktop.contains(pid)) << pid;

    // Every limit at its minimum, every clock long past, learning over; the server answered 30 s ago.
    Config config = Config::fresh(addSeconds(s.at, -30 * 86400.0));
    for (auto field : {&Limits::windowIdle, &Limits::tabIdle, &Limits::sessionIdle, &Limits::devServerIdle,
                       &Limits::appNoWindows, &Limits::appUnused, &Limits::backgroundIdle})
        config.limits.*field = 60;
    Activity activity;
    for (const auto& p : s.procs)
        activity.cpu[p.pid] = {CPUSample{addSeconds(s.at, -86400), 5}, CPUSample{s.at, 5}};
    for (const Proc* p : {idleShell, serverProc}) s.ttyIdle[*p->tty] = 86400;
    activity.connSeen[serverProc->pid] = addSeconds(s.at, -30);

    const auto planned = [](const std::vector<Action>& plan, std::int32_t pid) {
        return std::any_of(plan.begin(), plan.end(), [&](const Action& a) { return a.pid == pid; });
    };
    const auto plan = Planner::plan(s, activity, config);
    EXPECT_TRUE(planned(plan, nohup)) << "the idle nohup program";
    EXPECT_TRUE(planned(plan, idleShell->pid)) << "the idle terminal";
    EXPECT_FALSE(planned(plan, serverProc->pid)) << "the terminal whose server is in use";
    for (const auto& [pid, reason] : session) EXPECT_FALSE(planned(plan, pid)) << pid << " " << reason;

    // Without what the display and the bus tell, the same plan would take the session down.
    s.desktop.clear();
    const auto blind = Planner::plan(s, activity, config);
    EXPECT_TRUE(planned(blind, tray) || planned(blind, xvfb->pid) || planned(blind, dconf));
}

namespace {

// A file of /proc/<pid>; empty once the process is gone, also when it goes while being read (a stream
// would throw then).
std::string procText(pid_t pid, const char* file) {
    return sweeply::procfs::readText("/proc/" + std::to_string(pid) + "/" + file).value_or("");
}

// The state letter of /proc/<pid>/stat and its parent; absent once the process is gone. A zombie ('Z')
// has ended but waits for its parent.
struct ProcState {
    char state = 0;
    pid_t ppid = 0;
};
std::optional<ProcState> procState(pid_t pid) {
    std::string text = procText(pid, "stat");
    const auto close = text.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(text.substr(close + 1));
    ProcState s;
    rest >> s.state >> s.ppid;
    return s;
}

bool running(pid_t pid) {
    const auto s = procState(pid);
    return s && s->state != 'Z';
}

std::vector<pid_t> visiblePids() {
    std::vector<pid_t> out;
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        const auto name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") == std::string::npos) out.push_back(std::stoi(name));
    }
    return out;
}

pid_t childPid(pid_t parent) {
    for (const pid_t pid : visiblePids())
        if (const auto s = procState(pid); s && s->ppid == parent) return pid;
    return 0;
}

std::vector<pid_t> pidsNamed(const std::string& name) {
    std::vector<pid_t> out;
    for (const pid_t pid : visiblePids())
        if (processName(pid) == name) out.push_back(pid);
    return out;
}

// Asks every `every` seconds on a thread of its own until destroyed, counting the answers.
class Repeating {
  public:
    Repeating(std::chrono::seconds every, std::function<bool()> ask)
        : thread_([this, every, ask = std::move(ask)] {
              std::unique_lock hold(lock_);
              while (!stop_) {
                  hold.unlock();
                  if (ask()) ++answered_;
                  hold.lock();
                  wake_.wait_for(hold, every, [this] { return stop_; });
              }
          }) {}
    ~Repeating() {
        {
            std::lock_guard hold(lock_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    int answered() const { return answered_; }

  private:
    std::mutex lock_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::atomic<int> answered_ = 0;
    std::thread thread_;
};

// A page left open on the dev server: one kept-alive connection, a request every `every` seconds.
class PollingPage {
  public:
    PollingPage(std::uint16_t port, std::chrono::seconds every)
        : requests_(every, [this, port] { return ask(port); }) {}
    int answered() const { return requests_.answered(); }

  private:
    bool ask(std::uint16_t port) {
        int& s = socket_.fd;
        if (s < 0) {
            s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(port);
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            timeval limit{10, 0};
            ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                ::close(s);
                s = -1;
            }
        }
        constexpr char request[] = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        char reply[1024];
        if (s >= 0 && ::send(s, request, sizeof request - 1, MSG_NOSIGNAL) == ssize_t(sizeof request - 1) &&
            ::recv(s, reply, sizeof reply, 0) > 0)
            return true;
        if (s >= 0) ::close(s);
        s = -1;
        return false;
    }

    struct Socket {
        int fd = -1;
        ~Socket() {
            if (fd >= 0) ::close(fd);
        }
    } socket_; // closed after the requests have stopped
    Repeating requests_;
};

// The ordinary window of the program `pid`, when it shows one.
std::optional<std::uint32_t> windowOf(WindowServer& windows, pid_t pid) {
    for (const auto& w : windows.windows())
        if (w.pid == pid && w.layer == 0) return w.number;
    return std::nullopt;
}

// The user works in the window of `pid`: it gets the focus back whenever another took it.
void holdFocus(WindowServer& windows, pid_t pid) {
    const auto w = windowOf(windows, pid);
    const auto f = windows.focused();
    if (w && (!f || f->window != *w)) windows.activate(*w);
}

// The app's data with every limit at its minimum, learning over and a run every minute.
Store scheduleEveryMinute(const Allowlist& allowlist) {
    Store store{std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "Sweeply"};
    store.ensureDir();
    const Date now = currentDate();
    Config config = Config::fresh(addSeconds(now, -30 * 86400.0));
    for (auto field :
         {&Limits::windowIdle, &Limits::tabIdle, &Limits::sessionIdle, &Limits::devServerIdle,
          &Limits::appNoWindows, &Limits::appUnused, &Limits::backgroundIdle, &Limits::cpuHogWindow})
        config.limits.*field = Limits::clamped(0);
    config.scheduleMinutes = 1;
    config.allowlist = allowlist;
    store.save(config, configFile);
    // Not the first launch, which would learn for a day; the weekly disk rules are not due.
    store.save(ScheduleState{.lastWeeklyRun = now}, scheduleFile);
    return store;
}

// This test again in a session with a process tree of its own; its scratch folders lie outside /tmp, which
// the session replaces with its own. The inner run's exit status.
int runAlone() {
    char root[] = "/var/tmp/sweeply-session-XXXXXX";
    if (!::mkdtemp(root)) return -1;
    const int status = ::DesktopSession::runAlone(root);
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return status;
}

} // namespace

// The same kind of desktop, and a scheduled run that really acts: the real program with every limit at its
// minimum, learning over and a run every minute. The session has a process tree of its own, so the run
// sees and can signal only what this test started. It stops the idle nohup program and the idle terminal;
// the session and the terminal whose server a page still polls every 30 s survive, and the run is on record.
TEST(SessionSafety, aScheduledRunStopsOnlyWhatIsIdle) {
    if (const auto why = HandBuiltDesktop::missing()) GTEST_SKIP() << *why;
    if (!::DesktopSession::inside()) {
        if (const auto why = ::DesktopSession::unavailable(true)) GTEST_SKIP() << *why;
        EXPECT_EQ(runAlone(), 0);
        return;
    }
    // dbus-run-session is the first process of the session's own process tree.
    ASSERT_EQ(::getppid(), 1);
    app();
    // Kept-alive connections stay open between requests, as a browser keeps them.
    HandBuiltDesktop desktop([](std::uint16_t port) {
        return "const s = require('http').createServer((q, r) => r.end('ok')); s.keepAliveTimeout = 0; s.listen(" +
               std::to_string(port) + ", '127.0.0.1')";
    });
    const auto& x = desktop.x;
    ASSERT_TRUE(x.name()) << "Xvfb did not start";
    const pid_t openbox = desktop.openbox, tray = desktop.tray, dconf = desktop.dconf,
                notifications = desktop.notifications, clipboard = desktop.clipboard, nohup = desktop.nohup,
                idleTerminal = desktop.idleTerminal, serverTerminal = desktop.serverTerminal;
    const std::uint16_t port = desktop.port;
    const std::string& display = desktop.display;
    Started& started = desktop.started;
    auto windows = connectX11(*x.name());
    SessionProcesses::Facts facts;
    ASSERT_TRUE(desktop.cameUp(*windows, facts)) << "the session did not come up";
    ASSERT_TRUE(waitFor([&] { return answers(port); }, 60)) << "the dev server did not listen";
    PollingPage page(port, std::chrono::seconds(30));
    const pid_t idleShell = childPid(idleTerminal), serverProgram = childPid(serverTerminal);
    ASSERT_TRUE(idleShell && serverProgram) << "the terminals have no programs";
    ASSERT_TRUE(facts.busDaemon);
    const auto xvfbs = pidsNamed("Xvfb"); // this session sees its own server only
    ASSERT_EQ(xvfbs.size(), 1u);
    const pid_t xvfb = xvfbs.front();
    // The user works in the server's terminal.
    ASSERT_TRUE(waitFor([&] { return windowOf(*windows, serverTerminal).has_value(); }, 60))
        << "the server's terminal shows no window";
    const auto keepFocus = [&] { holdFocus(*windows, serverTerminal); };
    keepFocus();

    const Store store = scheduleEveryMinute({});
    const pid_t sweeply = started.add(spawnWithEnv({SWEEPLY_APP}, {display, "QT_QPA_PLATFORM=xcb", "ASAN_OPTIONS=detect_leaks=0",
                                                                  "SWEEPLY_SPEED_DIRECTORY=http://127.0.0.1:9"}));

    const std::map<pid_t, std::string> session{
        {xvfb, "X server"},          {openbox, "window manager"},  {tray, "tray"},
        {dconf, "dconf"},            {notifications, "notifications"}, {clipboard, "clipboard manager"},
        {*facts.busDaemon, "bus"},   {1, "dbus-run-session"},      {sweeply, "Sweeply"},
        {serverTerminal, "the server's terminal"}, {serverProgram, "the dev server"}};
    // The runs come on the minute; the CPU clocks need a minute of samples first. What a live run did.
    const auto done = [&] {
        std::set<pid_t> pids;
        for (const auto& run : store.runs(distantPast()))
            for (const auto& r : run.actions)
                if (run.mode == RunMode::live && r.done()) pids.insert(r.action.pid);
        return pids;
    };
    const auto recorded = [&] {
        const auto pids = done();
        return pids.contains(nohup) && (pids.contains(idleShell) || pids.contains(idleTerminal));
    };
    const bool stopped = waitFor(
        [&] {
            keepFocus();
            return !running(nohup) && !running(idleShell) && recorded();
        },
        240);
    for (const auto& [pid, what] : session) EXPECT_TRUE(running(pid)) << what << " (" << pid << ") was stopped";
    EXPECT_TRUE(stopped) << "nohup " << running(nohup) << ", idle terminal " << running(idleShell) << "; runs:\n"
                         << store.readAll(runLogFile).value_or("none");
    EXPECT_TRUE(answers(port));
    EXPECT_GE(page.answered(), 2) << "the page did not poll the server";
    // No run touched the session.
    for (const auto& run : store.runs(distantPast()))
        for (const auto& r : run.actions)
            EXPECT_FALSE(session.contains(r.action.pid) && r.done()) << session.at(r.action.pid) << ": " << r.action.target;
}

namespace {

// The command line of a process, its arguments joined by spaces; empty once it is gone.
std::string commandLine(pid_t pid) {
    std::string text = procText(pid, "cmdline");
    while (!text.empty() && text.back() == '\0') text.pop_back();
    std::replace(text.begin(), text.end(), '\0', ' ');
    return text;
}

// When the process started, in clock ticks after boot: a pid used again names another process.
std::optional<unsigned long long> startTicks(pid_t pid) {
    std::string text = procText(pid, "stat");
    const auto close = text.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    for (int i = 3; i < 22 && rest >> field;) ++i; // fields 3 … 21
    unsigned long long ticks = 0;
    if (!(rest >> ticks)) return std::nullopt;
    return ticks;
}

pid_t pidWhere(const std::function<bool(pid_t)>& wanted) {
    for (const pid_t pid : visiblePids())
        if (running(pid) && wanted(pid)) return pid;
    return 0;
}

// A process seen once, with what tells it apart from a later one of the same pid.
struct SeenProcess {
    pid_t pid = 0;
    unsigned long long started = 0;
    std::string name, command;

    static std::optional<SeenProcess> of(pid_t pid) {
        const auto started = startTicks(pid);
        const auto name = processName(pid);
        if (!started || !name || !running(pid)) return std::nullopt;
        return SeenProcess{pid, *started, *name, commandLine(pid)};
    }
    bool alive() const { return running(pid) && startTicks(pid) == started; }
};

// The environment a program started from the desktop gets: the session manager's own.
std::vector<std::string> environmentOf(pid_t pid) {
    std::istringstream in(procText(pid, "environ"));
    std::vector<std::string> out;
    for (std::string entry; std::getline(in, entry, '\0');)
        if (entry.find('=') != std::string::npos) out.push_back(entry);
    return out;
}

// Started as a launcher starts it: detached, so that it belongs to no process of this test. The pid is
// found by its command line, `argv` unless it executes another (`shownAs`); either names it alone.
pid_t startDetached(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                    std::optional<std::string> shownAs = std::nullopt) {
    std::vector<std::string> detached{"/usr/bin/setsid", "--fork"};
    detached.insert(detached.end(), argv.begin(), argv.end());
    const pid_t setsid = spawnWithEnv(detached, env);
    if (setsid <= 0) return 0;
    ::waitpid(setsid, nullptr, 0);
    std::string wanted;
    for (const auto& a : argv) wanted += (wanted.empty() ? "" : " ") + a;
    if (shownAs) wanted = *shownAs;
    pid_t found = 0;
    waitFor([&] { return (found = pidWhere([&](pid_t pid) { return commandLine(pid) == wanted; })) != 0; },
            30);
    return found;
}

// A request with a connection of its own, as curl in a loop makes it.
bool curl(std::uint16_t port) {
    const pid_t pid = spawnWithEnv({"/usr/bin/curl", "-sf", "-o", "/dev/null", "--max-time", "10",
                                    "http://127.0.0.1:" + std::to_string(port) + "/"},
                                   {});
    return pid > 0 && ::DesktopSession::exitStatus(pid) == 0;
}

// The visible processes outside the test process and the trees of `roots`.
std::map<pid_t, SeenProcess> processesBesides(const std::set<pid_t>& roots) {
    std::map<pid_t, pid_t> parent;
    for (const pid_t pid : visiblePids())
        if (const auto s = procState(pid); s && s->state != 'Z') parent[pid] = s->ppid;
    std::map<pid_t, SeenProcess> out;
    for (const auto& [pid, ppid] : parent) {
        bool mine = pid == ::getpid();
        for (pid_t up = pid; !mine && up > 0; up = parent.contains(up) ? parent[up] : 0)
            mine = roots.contains(up);
        if (mine) continue;
        if (auto seen = SeenProcess::of(pid); seen && seen->name != "curl")
            out.emplace(pid, std::move(*seen));
    }
    return out;
}

// A full desktop session as a display manager starts one, without a user service manager: its command
// (run under dbus-run-session), what it must find installed and set up first, and what tells it is up.
struct FullDesktop {
    const char* name;
    std::vector<std::string> tools;
    std::vector<std::string> command;
    std::vector<std::string> env;
    bool systemBus = false; // a bus of the session's own in place of the machine's, which it must reach
    std::function<void()> prepare;
    std::function<bool()> up;
    std::string sessionProcess; // whose environment a program started from the desktop's menu gets
    std::function<void(const std::string& display)> settle; // once up, before the user's programs start
    // The terminals the idle shell and the server run in (the server's command follows).
    std::vector<std::string> idleTerminal, serverTerminal;
    // The terminal the user works in, which the allowlist keeps: when null, a copy of xterm of its own, so
    // that the allowlist keeps it alone.
    const char* keptTerminal = nullptr;
    std::size_t runsActing = 1; // runs that act before the trial ends
    int runsWithin = 300;       // seconds
};

// A bus with the system bus's policy and no services to start, at `socket`: nothing runs as root, and
// what asks for logind or polkit hears nobody is there.
pid_t startSystemBus(const std::filesystem::path& folder, const std::filesystem::path& socket) {
    const auto config = folder / "system-bus.conf";
    std::ofstream(config)
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>system</type><listen>unix:path="
        << socket.string()
        << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
           "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/></policy></busconfig>\n";
    return spawnWithEnv({"/usr/bin/dbus-daemon", "--nofork", "--config-file=" + config.string()}, {});
}

// A full desktop as a new user has it without a user service manager. The user works in a kept terminal
// that holds the focus, serves short requests from another terminal and from a server started with no
// terminal, and has left an idle nohup program and an idle terminal. The real program runs every minute with every limit at its minimum and learning over;
// every 20 s a new idle program appears, so that every run from the first able to act has work. Afterwards,
// by pid and start time: everything the desktop started is still there unless it ended by itself (a bus
// service leaving when idle) with no action of a run on record, no run acted on anything but the user's
// idle programs and terminals, and the servers, the one's terminal and the kept terminal run on; the idle program
// and the idle terminal session are gone. What the desktop started and what the runs did are printed.
void keepsItsOwnThroughRunsThatAct(const FullDesktop& kind) {
    for (const auto& tool : kind.tools)
        if (::access(tool.c_str(), X_OK) != 0)
            GTEST_SKIP() << tool << " is not installed (scripts/setup installs the desktop)";
    for (const char* tool : {"/usr/bin/xterm", "/usr/bin/curl", "/usr/bin/python3", "/usr/bin/setsid"})
        if (::access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is not installed";
    if (!sweeply::testing::XDisplay::available(false)) GTEST_SKIP() << "Xvfb is not installed";
    if (!::DesktopSession::inside()) {
        if (const auto why = ::DesktopSession::unavailable(true)) GTEST_SKIP() << *why;
        EXPECT_EQ(runAlone(), 0);
        return;
    }
    ASSERT_EQ(::getppid(), 1);
    app();
    Started started;
    sweeply::testing::XDisplay x("1600x1000x24", false);
    ASSERT_TRUE(x.name()) << "Xvfb did not start";
    const std::string display = "DISPLAY=" + *x.name();
    const std::filesystem::path home = std::getenv("HOME");
    std::vector<std::string> sessionEnv{display, "SHELL=/bin/bash", "XDG_SESSION_TYPE=x11"};
    sessionEnv.insert(sessionEnv.end(), kind.env.begin(), kind.env.end());
    if (kind.systemBus) {
        const auto socket = std::filesystem::path(std::getenv("XDG_RUNTIME_DIR")) / "system-bus";
        started.add(startSystemBus(home, socket));
        ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(socket); }, 30))
            << "the system bus did not start";
        sessionEnv.push_back("DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + socket.string());
    }
    if (kind.prepare) kind.prepare();
    // In a session of its own, as a display manager or a console login starts it.
    std::vector<std::string> command{"/usr/bin/setsid", "/usr/bin/dbus-run-session", "--"};
    command.insert(command.end(), kind.command.begin(), kind.command.end());
    const auto desktopLog = home / "desktop.log";
    started.add(spawnWithEnv(command, sessionEnv, desktopLog.string()));

    // Settled: its parts run and nothing new has come for a few seconds.
    const auto settled = [&](std::chrono::seconds quiet) {
        std::vector<pid_t> last;
        auto since = std::chrono::steady_clock::now();
        return [=]() mutable {
            auto now = visiblePids();
            std::erase_if(now, [](pid_t pid) { return processName(pid) == "curl" || !running(pid); });
            if (now != last) {
                last = std::move(now);
                since = std::chrono::steady_clock::now();
            }
            return std::chrono::steady_clock::now() - since >= quiet;
        };
    };
    {
        auto quiet = settled(std::chrono::seconds(5));
        ASSERT_TRUE(waitFor([&] { return quiet() && kind.up(); }, 180))
            << "the desktop did not come up:" << [&] {
                   std::string all;
                   for (const pid_t pid : visiblePids())
                       all += "\n  " + std::to_string(pid) + " " + commandLine(pid);
                   // What the desktop said, its last lines.
                   std::ifstream in(desktopLog);
                   std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
                   if (text.size() > 6000) text.erase(0, text.size() - 6000);
                   return all + "\n" + text;
               }();
    }
    const pid_t session = pidWhere([&](pid_t pid) { return processName(pid) == kind.sessionProcess; });
    ASSERT_NE(session, 0) << kind.sessionProcess << " is gone";
    auto env = environmentOf(session);
    env.push_back("SHELL=/bin/bash");
    if (kind.settle) kind.settle(display);

    // The user's programs, each started detached as from the desktop's menu or a closed terminal.
    const pid_t nohup =
        startDetached({"/usr/bin/nohup", "/usr/bin/sleep", "100000"}, env, "/usr/bin/sleep 100000");
    const pid_t idleTerminal = startDetached(kind.idleTerminal, env);
    const std::uint16_t port = freePort();
    const auto served = home / "site";
    std::filesystem::create_directories(served);
    auto serverCommand = kind.serverTerminal;
    for (const auto& arg : {std::string("/usr/bin/python3"), std::string("-m"), std::string("http.server"),
                            std::to_string(port), std::string("--bind"), std::string("127.0.0.1"),
                            std::string("--directory"), served.string()})
        serverCommand.push_back(arg);
    const pid_t serverTerminal = startDetached(serverCommand, env);
    std::string keptProgram = kind.keptTerminal ? kind.keptTerminal : (home / "kept-xterm").string();
    if (!kind.keptTerminal) std::filesystem::copy_file("/usr/bin/xterm", keptProgram);
    const pid_t kept = startDetached({keptProgram, "-title", "kept", "-e", "/bin/bash"}, env);
    // A server started with no terminal, as a launcher or an autostart entry starts it, that a client asks
    // every few seconds: in use, however little CPU its answers take.
    const std::uint16_t detachedPort = freePort();
    const pid_t detachedServer =
        startDetached({"/usr/bin/python3", "-m", "http.server", std::to_string(detachedPort), "--bind",
                       "127.0.0.1", "--directory", served.string()},
                      env);
    ASSERT_TRUE(nohup && idleTerminal && serverTerminal && kept && detachedServer)
        << "a program of the user did not start";
    pid_t idleShell = 0, server = 0, keptShell = 0;
    ASSERT_TRUE(waitFor(
        [&] {
            idleShell = childPid(idleTerminal);
            server = childPid(serverTerminal);
            keptShell = childPid(kept);
            return idleShell && server && keptShell && answers(port) && answers(detachedPort);
        },
        60))
        << "the terminals have no programs, or a server does not listen";
    Repeating requests(std::chrono::seconds(20), [port] { return curl(port); });
    Repeating detachedRequests(std::chrono::seconds(5), [detachedPort] { return curl(detachedPort); });

    auto windows = connectX11(*x.name());
    ASSERT_TRUE(waitFor([&] { return windowOf(*windows, kept).has_value(); }, 60))
        << "the kept terminal shows no window";
    const auto keepFocus = [&] { holdFocus(*windows, kept); };
    ASSERT_TRUE(waitFor(
        [&] {
            keepFocus();
            const auto f = windows->focused();
            return f && f->pid == kept;
        },
        60))
        << "the kept terminal does not take the focus";

    // What the desktop started by now, programs the user's start brought up on its bus included.
    const std::set<pid_t> users{nohup, idleTerminal, serverTerminal, kept, detachedServer};
    {
        auto quiet = settled(std::chrono::seconds(3));
        ASSERT_TRUE(waitFor(quiet, 60));
    }
    const auto desktop = processesBesides(users);
    std::cout << kind.name << ": the desktop's processes, recorded before Sweeply starts:\n";
    for (const auto& [pid, p] : desktop) std::cout << "  " << pid << " " << p.command << "\n";

    // Every limit at its minimum, learning over, a run every minute; the kept terminal is allowlisted.
    Allowlist keep;
    keep.add(KeepKind::process, keptProgram);
    const Store store = scheduleEveryMinute(keep);
    auto appEnv = env;
    for (const char* more :
         {"QT_QPA_PLATFORM=xcb", "ASAN_OPTIONS=detect_leaks=0", "SWEEPLY_SPEED_DIRECTORY=http://127.0.0.1:9"})
        appEnv.emplace_back(more);
    const pid_t sweeply = started.add(spawnWithEnv({SWEEPLY_APP}, appEnv));

    const auto acted = [&] {
        std::size_t n = 0;
        for (const auto& run : store.runs(distantPast()))
            n += run.mode == RunMode::live && std::any_of(run.actions.begin(), run.actions.end(),
                                                          [](const ActionResult& r) { return r.done(); });
        return n;
    };
    // Runs come on the minute, and a program is idle for the background rule once a sample a minute old
    // has seen it: a new idle program every 20 s gives every run from the first able to act some work.
    std::vector<pid_t> laterIdle;
    const auto programs = home / "idle-programs";
    std::filesystem::create_directories(programs);
    auto lastSpawn = std::chrono::steady_clock::now() - std::chrono::minutes(1);
    std::map<pid_t, Date> goneAt; // when a part of the desktop was first seen gone
    const bool finished = waitFor(
        [&] {
            keepFocus();
            for (const auto& [pid, p] : desktop)
                if (!goneAt.contains(pid) && !p.alive()) goneAt.emplace(pid, currentDate());
            if (const auto now = std::chrono::steady_clock::now(); now - lastSpawn >= std::chrono::seconds(20)) {
                lastSpawn = now;
                // A program of its own each time: another start of a program a run stopped, under the same
                // parent, would rightly count as that program coming back by itself and be left alone.
                const auto program = programs / ("idle-" + std::to_string(laterIdle.size()));
                std::filesystem::copy_file("/usr/bin/sleep", program);
                std::filesystem::permissions(program, std::filesystem::perms::owner_all);
                laterIdle.push_back(startDetached({"/usr/bin/nohup", program.string(), "100000"}, env,
                                                  program.string() + " 100000"));
            }
            return acted() >= kind.runsActing && !running(nohup) && !running(idleShell);
        },
        kind.runsWithin);

    // What each run did to a process, for the messages below.
    std::map<pid_t, std::string> actions;
    std::string everything;
    for (const auto& run : store.runs(distantPast()))
        for (const auto& r : run.actions) {
            const std::string line = std::string(toRaw(r.action.rule)) + " " +
                                     std::string(toRaw(r.action.kind)) + " " + std::to_string(r.action.pid) +
                                     " " + r.action.target + " (" + r.action.reason + "): " + r.result;
            actions[r.action.pid] += "\n  " + line;
            everything += "\n  " + isoString(run.at) + " " + line;
        }
    std::cout << kind.name << ": the runs' actions:" << everything << "\n";
    const auto what = [&](pid_t pid) {
        return actions.contains(pid) ? actions.at(pid) : std::string(" (no action on record)");
    };

    // No run touched a part of the desktop, and every part still runs unless it ended by itself: a bus
    // service leaves when idle, or when another copy takes its name.
    for (const auto& [pid, p] : desktop) {
        EXPECT_FALSE(actions.contains(pid)) << "a run acted on the desktop's " << p.name << what(pid);
        if (!p.alive() && !actions.contains(pid))
            std::cout << kind.name << ": ended by itself: " << pid << " " << p.command << "\n";
    }
    // Whatever a run acted on is the user's: a part of the desktop that came after the record, or that
    // went down with another, would show here.
    std::set<pid_t> usersIdle{nohup, idleTerminal, idleShell};
    usersIdle.insert(laterIdle.begin(), laterIdle.end());
    for (const auto& [pid, lines] : actions)
        EXPECT_TRUE(usersIdle.contains(pid))
            << "a run acted on " << pid << ", not an idle program of the user's" << lines;
    for (const auto& [pid, name] : std::map<pid_t, std::string>{{serverTerminal, "the server's terminal"},
                                                                {server, "the server"},
                                                                {detachedServer, "the detached server"},
                                                                {kept, "the kept terminal"},
                                                                {keptShell, "the kept terminal's shell"},
                                                                {sweeply, "Sweeply"}})
        EXPECT_TRUE(running(pid)) << name << " (" << pid << ") is gone" << what(pid);
    EXPECT_TRUE(answers(port));
    EXPECT_TRUE(answers(detachedPort));
    EXPECT_GE(requests.answered(), 3) << "the requests did not reach the server";
    EXPECT_GE(detachedRequests.answered(), 12) << "the requests did not reach the detached server";
    EXPECT_FALSE(running(nohup)) << "the idle nohup program runs on";
    EXPECT_FALSE(running(idleShell)) << "the idle terminal session runs on";
    EXPECT_TRUE(finished) << acted() << " runs acted; all actions:" << everything;
    EXPECT_GE(acted(), kind.runsActing);
}

bool named(const char* name) {
    return !pidsNamed(name).empty();
}

// A settings key set before the session starts, on a bus of its own that ends with it.
void gsettingsSet(const char* schema, const char* key, const char* value) {
    ::DesktopSession::exitStatus(spawnWithEnv(
        {"/usr/bin/dbus-run-session", "--", "/usr/bin/gsettings", "set", schema, key, value}, {}));
}

} // namespace

// Real processes: a desktop in a session of its own, as a display manager starts one, whose window manager
// runs on and one of whose components double-forks a helper and exits; against a terminal's jobs, one left
// by `setsid nohup` and one left by `nohup … &` when the terminal's shell ended. All three end up with
// parent pid 1; only the helper is the desktop's.
TEST(SessionSafety, aHelperTheDesktopLetGoIsTheDesktopsATerminalsJobIsNot) {
    for (const char* tool : {"/usr/bin/setsid", "/usr/bin/nohup", "/usr/bin/sleep", "/bin/sh"})
        if (::access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is not installed";
    Started started;
    // Sleeps of lengths no other test uses, to find each by its command line.
    const std::string tag = std::to_string(::getpid());
    const auto sleep = [&](const char* n) { return "/usr/bin/sleep " + std::string(n) + tag; };
    started.add(spawnWithEnv(
        {"/usr/bin/setsid", "/bin/sh", "-c", sleep("71") + " & (" + sleep("72") + " &); exec " + sleep("70")},
        {}));
    started.add(spawnWithEnv({"/usr/bin/setsid", "/bin/sh", "-c",
                              "/usr/bin/setsid /usr/bin/nohup " + sleep("73") +
                                  " >/dev/null 2>&1 & /usr/bin/nohup " + sleep("74") + " >/dev/null 2>&1 &"},
                             {}));
    pid_t manager = 0, wm = 0, helper = 0, setsidJob = 0, nohupJob = 0;
    ASSERT_TRUE(waitFor(
        [&] {
            const auto find = [&](const char* n) {
                return pidWhere([&](pid_t pid) { return commandLine(pid) == sleep(n); });
            };
            manager = find("70"), wm = find("71"), helper = find("72"), setsidJob = find("73"),
            nohupJob = find("74");
            return manager && wm && helper && setsidJob && nohupJob;
        },
        30))
        << "the processes did not start";
    for (const pid_t pid : {wm, helper, setsidJob, nohupJob}) started.add(pid);
    // Once the shells that started them have ended.
    for (const pid_t pid : {helper, setsidJob, nohupJob}) {
        std::optional<ProcState> state;
        ASSERT_TRUE(
            waitFor([&] { return (state = procState(pid)) && processName(state->ppid) != "sh"; }, 30));
        if (state->ppid != 1) GTEST_SKIP() << "orphans go to a subreaper here, not to pid 1";
    }

    Sampler sampler{std::shared_ptr<const ProcessTable>(makeLinuxProcessTable()),
                    std::shared_ptr<const HostStats>(makeLinuxHostStats())};
    const auto procs = sampler.processes();
    const auto session = [&](pid_t pid) {
        const auto p = std::find_if(procs.begin(), procs.end(), [&](const Proc& q) { return q.pid == pid; });
        return p == procs.end() ? std::nullopt : p->session;
    };
    EXPECT_EQ(session(helper), std::optional<std::int32_t>(manager)) << "the double fork keeps the session";
    EXPECT_EQ(session(setsidJob), std::optional<std::int32_t>(setsidJob));
    const auto found = SessionProcesses::classify(
        procs, SessionProcesses::Facts{.windowManager = wm, .self = ::getpid()}, ::getuid(), {});
    const auto reason = [&](pid_t pid) { return found.contains(pid) ? found.at(pid) : std::string(); };
    EXPECT_EQ(reason(helper), "desktop service") << "the helper the desktop let go";
    EXPECT_EQ(reason(setsidJob), "") << "the terminal's setsid nohup job";
    EXPECT_EQ(reason(nohupJob), "") << "the terminal's nohup job";
}

// The session from startxfce4, with its panel, plugins, desktop, settings and notification daemons, file
// manager daemon and agents; several runs act.
TEST(SessionSafety, aFullDesktopKeepsItsOwnThroughRunsThatAct) {
    keepsItsOwnThroughRunsThatAct(FullDesktop{
        .name = "XFCE",
        .tools = {"/usr/bin/startxfce4", "/usr/bin/xfce4-terminal"},
        .command = {"/usr/bin/startxfce4"},
        .up =
            [] {
                const auto panels = pidsNamed("xfce4-panel");
                return named("xfce4-session") && named("xfwm4") && named("xfdesktop") &&
                       named("xfsettingsd") && named("xfce4-notifyd") && named("Thunar") &&
                       named("xfconfd") && panels.size() == 1 && childPid(panels.front()); // a plugin
            },
        .sessionProcess = "xfce4-session",
        .idleTerminal = {"/usr/bin/xfce4-terminal", "--disable-server", "--title=idle"},
        .serverTerminal = {"/usr/bin/xfce4-terminal", "--disable-server", "--title=server", "-x"},
        .keptTerminal = "/usr/bin/xterm",
        .runsActing = 3,
        .runsWithin = 420,
    });
}

// A full GNOME session on X11 from gnome-session, with the shell, the settings daemons and what they let
// go (the printer helper; the input method daemon's X11 and portal helpers when ibus is installed).
TEST(SessionSafety, aFullGnomeSessionKeepsItsOwnThroughRunsThatAct) {
    keepsItsOwnThroughRunsThatAct(FullDesktop{
        .name = "GNOME",
        .tools = {"/usr/bin/gnome-session", "/usr/bin/gnome-shell", "/usr/libexec/gsd-print-notifications",
                  "/usr/bin/gjs", "/usr/bin/gsettings", "/usr/bin/xdotool"},
        .command = {"/usr/bin/gnome-session"},
        .env = {"XDG_CURRENT_DESKTOP=GNOME", "XDG_SESSION_DESKTOP=gnome", "DESKTOP_SESSION=gnome"},
        .systemBus = true,
        .prepare =
            [] {
                gsettingsSet("org.gnome.desktop.session", "idle-delay", "0");
                gsettingsSet("org.gnome.desktop.screensaver", "lock-enabled", "false");
            },
        .up =
            [] {
                const bool ibus = ::access("/usr/bin/ibus-daemon", X_OK) == 0;
                return named("gnome-shell") && named("gsd-xsettings") && named("gsd-printer") &&
                       (!ibus || (named("ibus-x11") && named("ibus-portal")));
            },
        .sessionProcess = "gnome-shell",
        // The shell opens the Activities overview after login.
        .settle =
            [](const std::string& display) {
                ::DesktopSession::exitStatus(spawnWithEnv({"/usr/bin/xdotool", "key", "Escape"}, {display}));
            },
        .idleTerminal = {"/usr/bin/xterm", "-title", "idle"},
        .serverTerminal = {"/usr/bin/xterm", "-title", "server", "-e"},
    });
}

// A full KDE Plasma session on X11 from startplasma-x11 in its classic start (no user service manager),
// with KWin, the shell, kded and the KIO workers they start.
TEST(SessionSafety, aFullPlasmaSessionKeepsItsOwnThroughRunsThatAct) {
    keepsItsOwnThroughRunsThatAct(FullDesktop{
        .name = "KDE Plasma",
        .tools = {"/usr/bin/startplasma-x11", "/usr/bin/plasmashell", "/usr/bin/kwin_x11"},
        .command = {"/usr/bin/startplasma-x11"},
        .env = {"XDG_CURRENT_DESKTOP=KDE", "XDG_SESSION_DESKTOP=KDE", "DESKTOP_SESSION=plasma",
                "QT_QUICK_BACKEND=software"},
        .systemBus = true,
        .prepare =
            [] {
                // No splash, lock screen or wallet wizard, and no user service manager to start units.
                const std::filesystem::path config = std::getenv("XDG_CONFIG_HOME");
                std::ofstream(config / "startkderc") << "[General]\nsystemdBoot=false\n";
                std::ofstream(config / "ksplashrc") << "[KSplash]\nEngine=none\n";
                std::ofstream(config / "kscreenlockerrc") << "[Daemon]\nAutolock=false\nLockOnResume=false\n";
                std::ofstream(config / "kwalletrc") << "[Wallet]\nFirst Use=false\n";
            },
        .up =
            [] { return named("plasmashell") && named("kwin_x11") && named("kded5") && named("ksmserver"); },
        .sessionProcess = "plasmashell",
        .idleTerminal = {"/usr/bin/xterm", "-title", "idle"},
        .serverTerminal = {"/usr/bin/xterm", "-title", "server", "-e"},
    });
}

namespace {

// Bus queries that count what they are asked and answer from a table of owners.
struct CountingBus {
    std::map<std::string, std::int32_t> owners{{"org.freedesktop.DBus", 7}};
    bool answers = true;
    int listings = 0;
    std::vector<std::string> asked;
    std::function<void(const std::string&)> whileAsked; // what happens on the bus while a name is asked about

    SessionBusNames::Queries queries() {
        return {[this]() -> std::optional<std::vector<std::string>> {
                    ++listings;
                    if (!answers) return std::nullopt;
                    std::vector<std::string> names{":1.1", ":1.2"};
                    for (const auto& [name, pid] : owners) names.push_back(name);
                    return names;
                },
                [this](const std::string& name) -> std::optional<std::int32_t> {
                    asked.push_back(name);
                    if (whileAsked) whileAsked(name);
                    const auto it = owners.find(name);
                    return it == owners.end() ? std::nullopt : std::optional(it->second);
                }};
    }
};

// Runs `body` with the test's application on the bus of a desktop session of its own: the test runs again
// inside one, and the outer run says how that went.
void onOwnSessionBus(const std::function<void(const QDBusConnection&)>& body) {
    if (!::DesktopSession::inside()) {
        if (const auto why = ::DesktopSession::unavailable(false)) GTEST_SKIP() << *why;
        TempDir root;
        EXPECT_EQ(::DesktopSession::run(root.path, false), 0);
        return;
    }
    app();
    const auto bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.isConnected());
    body(bus);
}

} // namespace

// The bus is listed once; after that a sample asks only about names that are new or changed owner.
TEST(SessionBusNamesTest, asksOnlyAboutNewOrChangedNames) {
    CountingBus bus;
    bus.owners["ca.desrt.dconf"] = 100;
    bus.owners["org.freedesktop.Notifications"] = 101;
    bus.answers = false;
    SessionBusNames names(bus.queries());
    const auto read = [&] {
        SessionProcesses::Facts f;
        names.read(f);
        return f;
    };

    EXPECT_TRUE(read().busNames.empty()) << "no answer from the bus";
    bus.answers = true;
    auto f = read();
    EXPECT_EQ(bus.listings, 2) << "a bus that did not answer is listed again";
    EXPECT_EQ(f.busDaemon, std::optional<std::int32_t>(7));
    EXPECT_EQ(f.busNames, (std::map<std::string, std::int32_t>{{"ca.desrt.dconf", 100}, {"org.freedesktop.Notifications", 101}}));
    EXPECT_EQ(bus.asked.size(), 3u) << "the daemon and each well-known name once";

    struct Step {
        const char* what;
        std::vector<std::pair<std::string, std::string>> changes; // name, new owner
        std::map<std::string, std::int32_t> owners;                // the bus after the changes
        std::vector<std::string> asked;
        std::map<std::string, std::int32_t> seen;
    };
    const Step steps[] = {
        {"nothing changed", {}, bus.owners, {}, {{"ca.desrt.dconf", 100}, {"org.freedesktop.Notifications", 101}}},
        {"an owner changed",
         {{"ca.desrt.dconf", ":1.9"}},
         {{"org.freedesktop.DBus", 7}, {"ca.desrt.dconf", 200}, {"org.freedesktop.Notifications", 101}},
         {"ca.desrt.dconf"},
         {{"ca.desrt.dconf", 200}, {"org.freedesktop.Notifications", 101}}},
        {"a new name, unique names and the daemon's own",
         {{"org.freedesktop.secrets", ":1.10"}, {":1.11", ":1.11"}, {"org.freedesktop.DBus", "org.freedesktop.DBus"}},
         {{"org.freedesktop.DBus", 7}, {"ca.desrt.dconf", 200}, {"org.freedesktop.Notifications", 101},
          {"org.freedesktop.secrets", 300}},
         {"org.freedesktop.secrets"},
         {{"ca.desrt.dconf", 200}, {"org.freedesktop.Notifications", 101}, {"org.freedesktop.secrets", 300}}},
        {"a name released, and one that went before it could be read",
         {{"org.freedesktop.Notifications", ""}, {"org.example.Brief", ":1.12"}},
         {{"org.freedesktop.DBus", 7}, {"ca.desrt.dconf", 200}, {"org.freedesktop.secrets", 300}},
         {"org.example.Brief"},
         {{"ca.desrt.dconf", 200}, {"org.freedesktop.secrets", 300}}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        bus.asked.clear();
        bus.owners = step.owners;
        for (const auto& [name, owner] : step.changes) names.ownerChanged(name, owner);
        f = read();
        EXPECT_EQ(bus.asked, step.asked);
        EXPECT_EQ(f.busNames, step.seen);
        EXPECT_EQ(f.busDaemon, std::optional<std::int32_t>(7));
        EXPECT_EQ(bus.listings, 2);
    }
}

// A change reported while a sample asks the bus neither waits for the sample nor is lost: a name that changed
// owner meanwhile is asked about again next time, one that went stays gone.
TEST(SessionBusNamesTest, aChangeReportedDuringAReadIsKept) {
    CountingBus bus;
    bus.owners["ca.desrt.dconf"] = 100;
    bus.owners["org.freedesktop.Notifications"] = 101;
    SessionBusNames names(bus.queries());
    const auto read = [&] {
        SessionProcesses::Facts f;
        names.read(f);
        return f;
    };
    bus.whileAsked = [&](const std::string& name) {
        if (name == "ca.desrt.dconf") {
            bus.owners[name] = 200; // replaced by another process
            names.ownerChanged(name, ":1.9");
        } else if (name == "org.freedesktop.Notifications") {
            bus.owners.erase(name); // released
            names.ownerChanged(name, "");
        }
    };
    auto f = read();
    EXPECT_FALSE(f.busNames.contains("org.freedesktop.Notifications"));
    bus.whileAsked = nullptr;
    bus.asked.clear();
    f = read();
    EXPECT_EQ(bus.asked, std::vector<std::string>{"ca.desrt.dconf"});
    EXPECT_EQ(f.busNames, (std::map<std::string, std::int32_t>{{"ca.desrt.dconf", 200}}));
    bus.asked.clear();
    f = read();
    EXPECT_TRUE(bus.asked.empty());
    EXPECT_EQ(f.busNames, (std::map<std::string, std::int32_t>{{"ca.desrt.dconf", 200}}));
}

// On a real session bus: a service that is replaced by another process is read again, from the bus's own
// NameOwnerChanged, and samples in between ask the bus nothing.
TEST(SessionBusNamesTest, followsARealOwnerChange) {
    if (::access("/usr/libexec/dconf-service", X_OK) != 0) GTEST_SKIP() << "dconf-service is not installed";
    onOwnSessionBus([](const QDBusConnection& bus) {
        std::vector<std::string> asked;
        int listings = 0;
        auto queries = SessionBusNames::queries(bus);
        auto counted = queries;
        counted.names = [&] {
            ++listings;
            return queries.names();
        };
        counted.pid = [&](const std::string& name) {
            asked.push_back(name);
            return queries.pid(name);
        };
        const auto names = SessionBusNames::watching(bus, counted);
        const auto ownerOf = [&](const char* name) -> std::optional<std::int32_t> {
            QCoreApplication::processEvents();
            SessionProcesses::Facts f;
            names->read(f);
            const auto it = f.busNames.find(name);
            return it == f.busNames.end() ? std::nullopt : std::optional(it->second);
        };

        Started started;
        const pid_t first = started.add(spawnWithEnv({"/usr/libexec/dconf-service"}, {}));
        ASSERT_TRUE(waitFor([&] { return ownerOf("ca.desrt.dconf") == first; }, 30));
        asked.clear();
        for (int i = 0; i < 5; ++i) ownerOf("ca.desrt.dconf");
        EXPECT_TRUE(asked.empty()) << asked.size() << " calls for unchanged names";

        ::kill(first, SIGTERM);
        ::waitpid(first, nullptr, 0);
        started.pids.clear();
        const pid_t second = started.add(spawnWithEnv({"/usr/libexec/dconf-service"}, {}));
        EXPECT_TRUE(waitFor([&] { return ownerOf("ca.desrt.dconf") == second; }, 30));
        EXPECT_TRUE(std::all_of(asked.begin(), asked.end(),
                                [](const std::string& n) { return n == "ca.desrt.dconf"; }));
        EXPECT_EQ(listings, 1);
    });
}

// The session's names are asked about from the sampling queue on a connection of their own, which closes
// with them; what they read is what the app's connection sees.
TEST(SessionBusNamesTest, asksOnAConnectionOfItsOwn) {
    onOwnSessionBus([](const QDBusConnection& bus) {
        auto* daemon = bus.interface();
        const auto connections = [&] {
            int ours = 0;
            for (const auto& name : daemon->registeredServiceNames().value())
                if (name.startsWith(u':') && daemon->servicePid(name).value() == std::uint32_t(::getpid()))
                    ++ours;
            return ours;
        };
        const int before = connections();
        {
            auto names = SessionBusNames::session();
            ASSERT_TRUE(names);
            EXPECT_EQ(connections(), before); // opened by the first read, not before the first window
            SessionProcesses::Facts f;
            std::thread([&] { names->read(f); }).join();
            EXPECT_EQ(connections(), before + 1);
            std::thread([&] { names->read(f); }).join();
            EXPECT_EQ(connections(), before + 1);
            const auto busPid = daemon->servicePid(QStringLiteral("org.freedesktop.DBus")).value();
            EXPECT_EQ(f.busDaemon, std::optional<std::int32_t>(std::int32_t(busPid)));
        }
        EXPECT_TRUE(waitFor([&] { return connections() == before; }, 30));
    });
}
