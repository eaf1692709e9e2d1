// Bringing windows, apps and terminal tabs forward, and what a process row links to.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <set>
#include <thread>

#include "Panes/Windows/Focus.hpp"
#include "Panes/Windows/TerminalFocus.hpp"
#include "KitApp.hpp"
#include "Shared/Spawn.hpp"
#include "Shared/XDisplay.hpp"
#include "TestChild.hpp"
#include "Panes/Windows/WindowRow.hpp"
#include "WindowServer.hpp"

using namespace sweeply;

namespace {

// A window server whose answers the test sets, recording the requests it gets.
class FakeServer final : public WindowServer {
  public:
    bool readable = true;
    bool canActivateWindows = true;
    std::vector<ServerWindow> list;
    std::set<std::uint32_t> activatable;
    std::vector<std::string> calls;

    bool trusted() override { return readable; }
    std::vector<ServerWindow> windows() override { return readable ? list : std::vector<ServerWindow>{}; }
    std::optional<std::vector<AppWindow>> appWindows(std::int32_t) override { return std::nullopt; }
    std::optional<FocusedWindow> focused() override { return std::nullopt; }
    std::optional<Desktops> desktops(const std::vector<std::uint32_t>&) override { return std::nullopt; }
    std::vector<ServerScreen> screens() override { return {}; }
    std::optional<double> idleSeconds() override { return std::nullopt; }
    bool canActivate() override { return canActivateWindows; }
    bool activate(std::uint32_t w) override {
        calls.push_back("activate " + std::to_string(w));
        return activatable.contains(w);
    }
    bool raise(std::uint32_t w) override {
        calls.push_back("raise " + std::to_string(w));
        return true;
    }
};

ServerWindow listed(std::uint32_t number, std::int32_t pid) { return {.number = number, .layer = 0, .pid = pid}; }

// Waits up to 10 s for the window manager, handling Qt's events meanwhile.
bool until(const std::function<bool()>& ok) {
    using namespace std::chrono_literals;
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!ok() && std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(20ms);
    }
    return ok();
}

} // namespace

TEST(FocusWindow, strongestWayFirstThenTheApp) {
    using Calls = std::vector<std::string>;
    struct Case {
        std::string what;
        bool readable, canActivate;
        std::vector<ServerWindow> list;
        std::set<std::uint32_t> activatable;
        bool shown;
        Calls calls;
        std::string failure; // the toast when not shown
    };
    const std::string gone = "Couldn't show Notes: it's no longer open",
                      refused = "Couldn't show Notes: the desktop did not bring it forward";
    const Case cases[] = {
        {"gone since the list was drawn", true, true, {listed(6, 10)}, {5, 6}, false, {}, gone},
        {"activated, and raised in every case", true, true, {listed(5, 10)}, {5}, true, {"activate 5", "raise 5"}, {}},
        {"the app's front window when the window refuses", true, true, {listed(6, 10), listed(5, 10)}, {6}, true,
         {"activate 5", "raise 5", "activate 6"}, {}},
        {"the app has ended", true, true, {listed(5, 99)}, {}, false, {"activate 5", "raise 5"}, refused},
        {"no activation: raised, not shown, still open", true, false, {listed(5, 10)}, {5}, false, {"raise 5"}, refused},
        {"an unreadable list counts as holding the window", false, true, {}, {5}, true, {"activate 5", "raise 5"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeServer server;
        server.readable = c.readable;
        server.canActivateWindows = c.canActivate;
        server.list = c.list;
        server.activatable = c.activatable;
        Focus focus(server);
        EXPECT_EQ(focus.window(5, 10), c.shown);
        EXPECT_EQ(server.calls, c.calls);
        if (!c.shown) EXPECT_EQ(WindowListSection::showFailedText("Notes", focus.present(5)), c.failure);
        EXPECT_EQ(focus.canSwitch(), c.canActivate);
    }
}

TEST(ProcLinks, appThenPortThenTerminalHost) {
    Snapshot s;
    s.apps = {RunningApp{.pid = 10, .name = "Code"}, RunningApp{.pid = 20, .name = "Terminal"},
              RunningApp{.pid = 30, .name = "Agent", .policy = AppPolicy::accessory}};
    s.procs = {Proc{.pid = 10, .ppid = 1},
               Proc{.pid = 20, .ppid = 1},
               Proc{.pid = 21, .ppid = 20, .tty = "pts/1"},
               Proc{.pid = 40, .ppid = 99, .tty = "pts/2"}};
    struct Case {
        Proc proc;
        ProcLink link;
    };
    const Case cases[] = {
        {Proc{.pid = 10, .ppid = 1, .listenPorts = {3000}}, ProcLink::app(10, "Code")}, // an app beats its port
        {Proc{.pid = 30, .ppid = 1, .listenPorts = {8080, 9090}}, ProcLink::toPort(8080)},
        {Proc{.pid = 22, .ppid = 21, .tty = "pts/1", .listenPorts = {5173}}, ProcLink::toPort(5173)},
        {Proc{.pid = 22, .ppid = 21, .tty = "pts/1"}, ProcLink::app(20, "Terminal")},
        {Proc{.pid = 41, .ppid = 40, .tty = "pts/2"}, ProcLink::none()}, // its host is not a regular app
        {Proc{.pid = 50, .ppid = 1}, ProcLink::none()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.proc.pid);
        EXPECT_EQ(ProcLink::of(c.proc, s), c.link);
    }
    Snapshot noApps = s;
    noApps.apps = {};
    EXPECT_EQ(ProcLink::of(Proc{.pid = 10, .listenPorts = {1}}, noApps), ProcLink::toPort(1));
    EXPECT_EQ(ProcLink::of(Proc{.pid = 22, .ppid = 21, .tty = "pts/1"}, noApps), ProcLink::none());
}

TEST(TerminalFocusTexts, help) {
    EXPECT_EQ(TerminalFocus::help("Terminal", std::string("com.apple.Terminal")),
              "Bring the Terminal tab where it runs to the front");
    EXPECT_EQ(TerminalFocus::help("Orca", std::string("com.stablyai.orca")), "Bring the Orca tab where it runs to the front");
    EXPECT_EQ(TerminalFocus::help("Konsole", std::string("org.kde.konsole")), "Bring Konsole, where it runs, to the front");
    EXPECT_EQ(TerminalFocus::help("xterm", std::nullopt), "Bring xterm, where it runs, to the front");
}

TEST(TerminalFocusTarget, choosesTheWayToTheTab) {
    using Target = TerminalFocus::Target;
    const RunningApp terminal{.pid = 5, .bundleID = "com.apple.Terminal", .name = "Terminal"};
    const RunningApp orca{.pid = 6, .bundleID = "com.stablyai.orca", .name = "Orca", .bundlePath = "/Apps/Orca.app"};
    const std::string cli = "/Apps/Orca.app/Contents/Resources/bin/orca";
    struct Case {
        std::string what;
        Proc proc;
        RunningApp host;
        bool trusted;
        std::map<std::int32_t, std::string> panes; // pid -> ORCA_AGENT_PANE
        Target target;
        std::vector<std::int32_t> asked;
    };
    const Proc agent{.pid = 100, .uid = 1000, .tty = "ttys003"};
    const Case cases[] = {
        {"no terminal", Proc{.pid = 100, .uid = 1000}, terminal, true, {}, Target::app(), {}},
        {"host without bundle id", agent, RunningApp{.pid = 7, .name = "xterm"}, true, {}, Target::app(), {}},
        {"Terminal", agent, terminal, true, {}, Target::terminal("/dev/ttys003"), {}},
        {"other host", agent, RunningApp{.pid = 7, .bundleID = "org.kde.konsole"}, true, {}, Target::app(), {}},
        {"Orca unsigned: never asked", agent, orca, false, {{100, "T1:P2"}}, Target::app(), {}},
        {"Orca: the shell on the same terminal has the pane", agent, orca, true, {{101, "T1:P2"}},
         Target::orca("T1", "P2", cli), {100, 101}},
        {"pane ids may hold colons", agent, orca, true, {{100, "T1:P2:X"}}, Target::orca("T1", "P2:X", cli), {100}},
        {"values without both sides are passed over", agent, orca, true, {{100, "T1"}, {101, ":P2"}, {103, "T1:"}},
         Target::app(), {100, 101, 103}},
    };
    Snapshot s{.me = 1000};
    s.procs = {Proc{.pid = 101, .uid = 1000, .tty = "ttys003"}, Proc{.pid = 102, .uid = 0, .tty = "ttys003"},
               Proc{.pid = 103, .uid = 1000, .tty = "ttys003"}, Proc{.pid = 104, .uid = 1000, .tty = "ttys004"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::int32_t> asked;
        const auto env = [&](std::int32_t pid) -> std::optional<TerminalFocus::Environment> {
            asked.push_back(pid);
            const auto it = c.panes.find(pid);
            if (it == c.panes.end()) return TerminalFocus::Environment{};
            return TerminalFocus::Environment{{"ORCA_AGENT_PANE", it->second}};
        };
        EXPECT_EQ(TerminalFocus::target(c.proc, c.host, s, env, [&](const std::string&) { return c.trusted; }), c.target);
        // Another user's process (102) is never asked for its environment.
        EXPECT_EQ(asked, c.asked);
    }
    // Here no signature can be checked, so the multiplexer's tool never runs.
    EXPECT_FALSE(TerminalFocus::trusted("/Apps/Orca.app"));
}

TEST(TerminalFocusEnvironment, parsesProcessArguments) {
    const auto buf = [](std::uint32_t argc, const std::string& rest) {
        std::string b(4, '\0');
        for (int i = 0; i < 4; ++i) b[std::size_t(i)] = char((argc >> (8 * i)) & 0xFF);
        return b + rest;
    };
    using Env = TerminalFocus::Environment;
    struct Case {
        std::string what, buffer;
        std::optional<Env> env;
    };
    const Case cases[] = {
        {"four bytes", std::string(4, '\0'), std::nullopt},
        {"ends inside the arguments", buf(3, std::string("/bin/zsh\0\0\0zsh\0-l", 17)), std::nullopt},
        {"ends right after the arguments", buf(2, std::string("/bin/zsh\0\0\0zsh\0-l\0", 18)), Env{}},
        {"a later value wins, an entry without = is skipped",
         buf(1, std::string("/bin/zsh\0\0zsh\0A=1\0junk\0A=2\0B=x=y\0", 33)), Env{{"A", "2"}, {"B", "x=y"}}},
        {"an empty string ends the list", buf(0, std::string("/x\0\0A=1\0\0B=2\0", 13)), Env{{"A", "1"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(TerminalFocus::parseProcargs(c.buffer), c.env);
    }
    // The buffer built from a process's cmdline and environ files reads back its environment.
    EXPECT_EQ(TerminalFocus::parseProcargs(TerminalFocus::procargs(std::string("sh\0-c\0true\0", 11),
                                                                    std::string("A=1\0B=2\0", 8))),
              (Env{{"A", "1"}, {"B", "2"}}));
    EXPECT_EQ(TerminalFocus::parseProcargs(TerminalFocus::procargs("", std::string("A=1\0", 4))), (Env{{"A", "1"}}));
}

// Only the pane variable of one of the user's own processes is read; nothing else of it is kept.
TEST(TerminalFocusEnvironment, readsOnlyThePaneOfOwnProcesses) {
    const pid_t child = spawnWithEnv({"/bin/sleep", "30"}, {"ORCA_AGENT_PANE=T1:P2", "SECRET_TOKEN=hunter2"});
    ASSERT_GT(child, 0);
    // Until the child's exec has set up its new stack, its environ file holds this process's environment
    // or nothing at all; the program's name switches earlier than that, so wait for the variables themselves.
    const auto envFile = "/proc/" + std::to_string(child) + "/environ";
    for (int i = 0; i < 500; ++i) {
        std::ifstream in(envFile, std::ios::binary);
        const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (raw.find("SECRET_TOKEN=hunter2") != std::string::npos) break;
        ::usleep(10'000);
    }
    EXPECT_EQ(TerminalFocus::environment(child), (TerminalFocus::Environment{{"ORCA_AGENT_PANE", "T1:P2"}}));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(TerminalFocus::environment(child), std::nullopt); // gone
    if (::geteuid() != 0) {
        EXPECT_EQ(TerminalFocus::environment(1), std::nullopt); // another user's
    }
}

TEST(TerminalFocusOrca, findsTheHandleOfThePane) {
    const std::string two = R"({"result":{"terminals":[{"handle":"h1","tabId":"T1","leafId":"P9"},)"
                            R"({"handle":"h2","tabId":"T1","leafId":"P2","extra":1}]},"ok":true})";
    EXPECT_EQ(TerminalFocus::orcaHandle(two, "T1", "P2"), "h2");
    EXPECT_EQ(TerminalFocus::orcaHandle(two, "T1", "P3"), std::nullopt); // matching the tab alone is not enough
    EXPECT_EQ(TerminalFocus::orcaHandle(R"({"result":{"terminals":[{"handle":"h","tabId":"T1"}]}})", "T1", "P2"),
              std::nullopt);
    EXPECT_EQ(TerminalFocus::orcaHandle(R"({"result":{"terminals":[{"handle":"h","tabId":"T1","leafId":2}]}})", "T1", "2"),
              std::nullopt);
    EXPECT_EQ(TerminalFocus::orcaHandle("not json", "T1", "P2"), std::nullopt);
}

TEST(TerminalFocusScript, onlyWholeDeviceNamesReachTheScript) {
    const auto script = TerminalFocus::terminalScript("/dev/ttys003");
    ASSERT_TRUE(script);
    EXPECT_NE(script->find("if tty of t is \"/dev/ttys003\" then"), std::string::npos);
    EXPECT_EQ(script->substr(0, 27), "tell application \"Terminal\"");
    EXPECT_EQ(script->substr(script->size() - 12), "return false");
    EXPECT_TRUE(TerminalFocus::terminalScript("/dev/pts/4"));
    for (const char* bad : {"/dev/console", "/dev/ttys", "/dev/pts/", "/dev/ttys3\"", "/dev/pts/4/../1", "/dev/ttys003\n",
                            "ttys003", "/dev/ttys003 end tell"})
        EXPECT_FALSE(TerminalFocus::terminalScript(bad)) << bad;
}

// The emulator of a terminal is the process holding its master side: its window comes forward, the
// terminal's host app only when no window holds the terminal. Real windows under Xvfb and openbox.
TEST(TerminalFocusShow, raisesTheEmulatorsWindowElseTheHostApp) {
    test::kitApp();
    if (!sweeply::testing::XDisplay::available()) GTEST_SKIP() << "no Xvfb or openbox";
    sweeply::testing::XDisplay x;
    ASSERT_TRUE(x.name());

    // The emulator: a window app that inherits the master of a fresh terminal and is its only holder.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string tty = std::string(::ptsname(master)).substr(std::string("/dev/").size());
    ASSERT_TRUE(tty.starts_with("pts/")) << tty;
    const auto emulator = sweeply::testing::spawnChild("x-close", x.name());
    ::close(master);
    ASSERT_TRUE(emulator);
    const auto other = sweeply::testing::spawnChild("x-close", x.name());
    ASSERT_TRUE(other);
    auto server = connectX11(x.name());
    ASSERT_TRUE(until([&] {
        const auto f = server->focused();
        return f && f->pid == other->pid;
    }));
    EXPECT_EQ(TerminalFocus::emulatorOf(tty), emulator->pid);
    EXPECT_EQ(TerminalFocus::emulatorOf("pts/x"), std::nullopt);
    EXPECT_EQ(TerminalFocus::emulatorOf("tty1"), std::nullopt);

    Focus focus(*server);
    const Snapshot snapshot{.at = currentDate(), .me = ::getuid()};
    // The host found by ancestry is another app: the emulator's window still comes forward.
    EXPECT_TRUE(TerminalFocus::show(Proc{.pid = 1, .tty = tty}, RunningApp{.pid = other->pid}, snapshot, focus));
    EXPECT_TRUE(until([&] {
        const auto f = server->focused();
        return f && f->pid == emulator->pid;
    }));
    // A terminal no window holds: the host app comes forward.
    EXPECT_TRUE(TerminalFocus::show(Proc{.pid = 1, .tty = "pts/999999"}, RunningApp{.pid = other->pid}, snapshot,
                                    focus));
    EXPECT_TRUE(until([&] {
        const auto f = server->focused();
        return f && f->pid == other->pid;
    }));
    // Neither: nothing came forward.
    EXPECT_FALSE(TerminalFocus::show(Proc{.pid = 1, .tty = "pts/999999"}, RunningApp{.pid = 999999999}, snapshot,
                                     focus));
    sweeply::testing::reap(*emulator);
    sweeply::testing::reap(*other);
}

// Going to a window or a desktop elsewhere takes our own window along, so Sweeply is not left behind on
// the desktop the user leaves. Real windows under Xvfb and openbox, with its several desktops.
TEST(FocusDesktops, ourWindowGoesAlongToTheDesktopShown) {
    test::kitApp();
    if (!sweeply::testing::XDisplay::available()) GTEST_SKIP() << "no Xvfb or openbox";
    sweeply::testing::XDisplay x;
    ASSERT_TRUE(x.name());
    const auto own = sweeply::testing::spawnChild("x-close", x.name());
    const auto other = sweeply::testing::spawnChild("x-close", x.name());
    ASSERT_TRUE(own && other);
    auto server = connectX11(x.name());
    const auto windowOf = [&](std::int32_t pid) -> std::optional<std::uint32_t> {
        for (const auto& w : server->windows())
            if (w.pid == pid) return w.number;
        return std::nullopt;
    };
    ASSERT_TRUE(until([&] { return windowOf(own->pid) && windowOf(other->pid); }));
    const auto mine = *windowOf(own->pid), target = *windowOf(other->pid);
    const auto desktopOf = [&](std::uint32_t w) -> std::optional<std::uint32_t> {
        const auto d = server->desktops({w});
        if (!d || d->of.empty()) return std::nullopt;
        return d->of.front().second;
    };
    ASSERT_GE(server->desktops({})->count, 3);
    ASSERT_TRUE(server->moveToDesktop(target, 1));
    EXPECT_EQ(desktopOf(target), 1u);
    EXPECT_EQ(desktopOf(mine), 0u);
    EXPECT_FALSE(server->moveToDesktop(target, 99)); // no such desktop

    Focus focus(*server, own->pid);
    // "Go to" a window on desktop 2: the desktop changes and our window is there too.
    EXPECT_TRUE(focus.window(target, other->pid));
    EXPECT_EQ(server->desktops({})->current, 1);
    EXPECT_EQ(desktopOf(mine), 1u);
    // "Go to" an empty desktop (the third).
    EXPECT_TRUE(focus.space(3));
    EXPECT_EQ(server->desktops({})->current, 2);
    EXPECT_EQ(desktopOf(mine), 2u);
    EXPECT_EQ(desktopOf(target), 1u); // other windows stay where they are
    // A window of our own on every desktop stays so.
    ASSERT_TRUE(server->moveToDesktop(mine, 0xFFFFFFFF));
    EXPECT_TRUE(focus.space(1));
    EXPECT_EQ(desktopOf(mine), 0xFFFFFFFFu);
    sweeply::testing::reap(*own);
    sweeply::testing::reap(*other);
}
