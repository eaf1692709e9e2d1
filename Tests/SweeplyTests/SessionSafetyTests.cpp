#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "App/Sampler.hpp"
#include "App/SessionFacts.hpp"
#include "DisplaySockets.hpp"
#include "Engine/Planner.hpp"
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

} // namespace

// A desktop put together by hand, as on a machine without a user service manager: Xvfb, openbox, a tray, a
// session bus from dbus-run-session with dconf and a notification daemon, a clipboard manager. Every limit
// at its minimum and every clock long past: the plan holds the user's idle nohup program and the idle
// terminal without a server in use, and nothing of the session.
TEST(SessionSafety, aHandBuiltDesktopIsNeverPlanned) {
    const char* notifier = "/usr/lib/notification-daemon/notification-daemon";
    for (const char* tool : {"/usr/bin/trayer", "/usr/libexec/dconf-service", notifier, "/usr/bin/xterm", "/usr/bin/node"})
        if (::access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is not installed";
    if (!sweeply::testing::XDisplay::available()) GTEST_SKIP() << "no Xvfb or openbox";
    if (!::DesktopSession::inside()) {
        if (const auto why = ::DesktopSession::unavailable(false)) GTEST_SKIP() << *why;
        TempDir root;
        EXPECT_EQ(::DesktopSession::run(root.path, false), 0);
        return;
    }
    app();
    Started started;
    sweeply::testing::XDisplay x("1024x768x24", false);
    ASSERT_TRUE(x.name()) << "Xvfb did not start";
    const std::string display = "DISPLAY=" + *x.name();
    const pid_t openbox = started.add(spawnWithEnv({"/usr/bin/openbox", "--sm-disable"}, {display}));
    const pid_t tray = started.add(spawnWithEnv({"/usr/bin/trayer", "--edge", "top"}, {display}));
    const pid_t dconf = started.add(spawnWithEnv({"/usr/libexec/dconf-service"}, {display}));
    const pid_t notifications = started.add(spawnWithEnv({notifier}, {display}));
    const pid_t clipboard = started.add(spawnWithEnv({std::filesystem::read_symlink("/proc/self/exe").string(),
                                                      "--gtest_list_tests"},
                                                     {display, "SWEEPLY_TEST_CLIPBOARD_MANAGER=1"}));
    const pid_t nohup = started.add(spawnWithEnv({"/usr/bin/nohup", "/usr/bin/sleep", "100000"}, {}));
    const pid_t idleTerminal = started.add(spawnWithEnv({"/usr/bin/xterm", "-e", "/usr/bin/sleep", "100000"}, {display}));
    const std::uint16_t port = freePort();
    const std::string server = "require('http').createServer((q, r) => r.end('ok')).listen(" + std::to_string(port) +
                               ", '127.0.0.1')";
    const pid_t serverTerminal = started.add(spawnWithEnv({"/usr/bin/xterm", "-e", "/usr/bin/node", "-e", server}, {display}));

    auto windows = connectX11(*x.name());
    SessionProcesses::Facts facts;
    ASSERT_TRUE(waitFor(
        [&] {
            facts = readSessionFacts(*windows);
            return facts.windowManager && facts.selectionOwners.size() >= 3 &&
                   facts.busNames.contains("org.freedesktop.Notifications") && facts.busNames.contains("ca.desrt.dconf");
        },
        60))
        << "the session did not come up";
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
