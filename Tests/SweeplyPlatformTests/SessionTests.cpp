#include <gtest/gtest.h>

// The shared precompiled headers bring Qt's keyword macros, which clash with GIO's field names.
#undef signals
#include <gio/gio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Session.hpp"
#include "Shared/FakeSway.hpp"
#include "Shared/FocusReports.hpp"
#include "Shared/Namespaces.hpp"
#include "Shared/Spawn.hpp"
#include "Shared/SwaySession.hpp"
#include "SwayTree.hpp"
#include "WaylandIdle.hpp"
#include "WindowList.hpp"
#include "WindowServer.hpp"
#include "linux/SwayFocusWatch.hpp"
#include "linux/SwayIpc.hpp"

using namespace sweeply;

namespace {

bool waitFor(const std::function<bool()>& ready, int tenths = 150) {
    for (int i = 0; i < tenths * 10; ++i) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

} // namespace

TEST(SessionKinds, chosenFromTheSessionsVariables) {
    struct Case {
        SessionEnv env;
        SessionKind kind;
    };
    const Case cases[] = {
        {{"x11", "", "GNOME", ""}, SessionKind::x11},
        {{"x11", "wayland-0", "KDE", ""}, SessionKind::x11}, // a nested compositor inside an X session
        {{"", "", "", ""}, SessionKind::x11},
        {{"tty", "", "", ""}, SessionKind::x11},
        {{"wayland", "wayland-1", "sway", "/run/user/1000/sway-ipc.sock"}, SessionKind::sway},
        {{"", "wayland-1", "", "/run/user/1000/sway-ipc.sock"}, SessionKind::sway}, // no logind session
        {{"wayland", "wayland-1", "SWAY", ""}, SessionKind::sway},                  // its socket missing
        {{"wayland", "wayland-0", "KDE", ""}, SessionKind::kde},
        {{"Wayland", "wayland-0", "ubuntu:GNOME", ""}, SessionKind::gnome},
        {{"wayland", "wayland-0", "GNOME-Classic:GNOME", ""}, SessionKind::gnome},
        {{"wayland", "wayland-0", "Hyprland", ""}, SessionKind::otherWayland},
        {{"wayland", "", "", ""}, SessionKind::otherWayland},
        {{"wayland", "wayland-0", "GNOMEish", ""}, SessionKind::otherWayland}, // whole names only
    };
    for (const auto& c : cases)
        EXPECT_EQ(sessionKind(c.env), c.kind) << c.env.sessionType << " " << c.env.currentDesktop;
}

TEST(SwayLayout, windowsWorkspacesAndFocusFromTheTree) {
    // Trimmed from a real get_tree answer: a native window, an X window on another workspace, a window in
    // the scratchpad, a container of two windows, and outputs.
    const char* tree = R"({"id":1,"type":"root","nodes":[
      {"id":2147483647,"type":"output","name":"__i3","rect":{"x":0,"y":0,"width":1280,"height":800},"nodes":[
        {"id":2147483646,"type":"workspace","name":"__i3_scratch","nodes":[],"floating_nodes":[
          {"id":9,"type":"floating_con","name":"notes","pid":300,"app_id":"gedit","focused":false,
           "rect":{"x":1,"y":2,"width":300,"height":200}}]}]},
      {"id":3,"type":"output","name":"HEADLESS-1","rect":{"x":0,"y":0,"width":1280,"height":800},"nodes":[
        {"id":4,"type":"workspace","name":"1","focused":false,"nodes":[
          {"id":5,"type":"con","name":"~ — foot","pid":100,"app_id":"foot","shell":"xdg_shell","focused":true,
           "rect":{"x":0,"y":25,"width":640,"height":752}},
          {"id":6,"type":"con","name":null,"layout":"splitv","nodes":[
            {"id":7,"type":"con","name":"a","pid":101,"app_id":null,"shell":"xwayland","window":4194307,
             "window_properties":{"class":"XLogo","title":"a"},"rect":{"x":640,"y":25,"width":640,"height":376}}],
           "floating_nodes":[]}]},
        {"id":8,"type":"workspace","name":"web \"2\"","nodes":[],"floating_nodes":[
          {"id":10,"type":"floating_con","name":"b","pid":0,"app_id":"odd","rect":{"x":0,"y":0,"width":10,"height":10}}]}]}]})";
    const auto l = SwayTree::parse(tree);
    ASSERT_TRUE(l);
    struct Want {
        std::int64_t id;
        std::optional<std::int32_t> pid;
        std::string appID;
        bool xwayland, focused;
        std::optional<std::size_t> workspace;
    };
    const Want want[] = {
        {9, 300, "gedit", false, false, std::nullopt}, // the scratchpad is no workspace
        {5, 100, "foot", false, true, 0},
        {7, 101, "XLogo", true, false, 0}, // an X window names its class
        {10, std::nullopt, "odd", false, false, 1},
    };
    ASSERT_EQ(l->windows.size(), std::size(want));
    for (std::size_t i = 0; i < l->windows.size(); ++i) {
        const auto& w = l->windows[i];
        EXPECT_EQ(w.id, want[i].id);
        EXPECT_EQ(w.pid, want[i].pid) << w.id;
        EXPECT_EQ(w.appID, want[i].appID) << w.id;
        EXPECT_EQ(w.xwayland, want[i].xwayland) << w.id;
        EXPECT_EQ(w.focused, want[i].focused) << w.id;
        EXPECT_EQ(w.workspace, want[i].workspace) << w.id;
    }
    EXPECT_EQ(l->windows[1].title, "~ — foot");
    EXPECT_EQ(l->windows[1].frame, (ScreenFrame{0, 25, 640, 752}));
    EXPECT_EQ(l->workspaces, (std::vector<std::string>{"1", "web \"2\""}));
    EXPECT_EQ(l->current, 0u);
    ASSERT_EQ(l->outputs.size(), 1u); // the hidden "__i3" output is none
    EXPECT_EQ(l->outputs[0].name, "HEADLESS-1");

    for (const char* bad : {"", "[]", "{\"id\":1}", "{\"nodes\":[{\"type\":\"con\",\"pid\":5,\"id\":\"x\"}]}", "{"})
        EXPECT_FALSE(SwayTree::parse(bad)) << bad;
}

// A headless Sway with a native terminal (foot) and an X program (xlogo) through XWayland.
class SwayDesktop : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!sweeply::testing::SwaySession::available() || ::access("/usr/bin/foot", X_OK) != 0 ||
            ::access("/usr/bin/xlogo", X_OK) != 0)
            return;
        session_ = std::make_unique<sweeply::testing::SwaySession>();
    }
    static void TearDownTestSuite() { session_.reset(); }
    void SetUp() override {
        if (!session_) GTEST_SKIP() << sweeply::testing::namespacesRefused().value_or("no sway, foot, xlogo, Xwayland or unshare");
        ASSERT_TRUE(session_->ipc()) << session_->log();
        server_ = connectSway(*session_->ipc(), session_->wayland());
        closer_ = connectSwayCloser(*session_->ipc());
    }

    void run(const std::string& command) {
        swayipc::Connection c(*session_->ipc());
        ASSERT_TRUE(c.ask(swayipc::runCommand, command));
    }
    // Starts the program through the compositor and waits for its window; returns the window.
    std::optional<ServerWindow> open(const std::string& program) {
        const auto before = server_->windows();
        run("exec " + program);
        std::optional<ServerWindow> found;
        // A program's first window can take long under a loaded, sanitised test run: a generous bound.
        waitFor([&] {
            for (const auto& w : server_->windows())
                if (w.pid && processName(*w.pid) == program &&
                    std::none_of(before.begin(), before.end(), [&](const ServerWindow& b) { return b.number == w.number; }))
                    found = w;
            return found.has_value();
        }, 600);
        return found;
    }

    static inline std::unique_ptr<sweeply::testing::SwaySession> session_;
    std::unique_ptr<WindowServer> server_;
    std::unique_ptr<WindowCloser> closer_;
};

TEST_F(SwayDesktop, listsNativeAndXWaylandWindowsOnceWithTheirPidsFocusesAndCloses) {
    const auto foot = open("foot");
    ASSERT_TRUE(foot) << "foot's window was not listed with its pid";
    const auto logo = open("xlogo");
    ASSERT_TRUE(logo) << "xlogo's window was not listed with its pid";
    EXPECT_TRUE(server_->trusted());
    EXPECT_EQ(server_->unseen(), std::nullopt);

    // Each window once: the X window is not listed again beside its compositor container.
    const auto all = server_->windows();
    EXPECT_EQ(std::count_if(all.begin(), all.end(), [&](const ServerWindow& w) { return w.pid == logo->pid; }), 1);
    EXPECT_EQ(all.front().layer, 0);
    for (const auto& w : all) EXPECT_TRUE(w.bounds && w.bounds->width >= 100) << w.number;

    // The window list joins them with their apps as any other window.
    WindowList list(*server_);
    const auto listed = list.current({RunningApp{.pid = *foot->pid, .name = "foot"},
                                      RunningApp{.pid = *logo->pid, .name = "xlogo"}});
    EXPECT_EQ(listed.size(), 2u);
    for (const auto& w : listed) EXPECT_TRUE(w.axSeen) << w.app;

    // Showing a window makes it the focused one; the focus follows each change.
    for (const auto& w : {*foot, *logo, *foot}) {
        ASSERT_TRUE(server_->canActivate());
        EXPECT_TRUE(server_->activate(w.number));
        const auto f = server_->focused();
        ASSERT_TRUE(f);
        EXPECT_EQ(f->window, w.number);
        EXPECT_EQ(f->pid, *w.pid);
        EXPECT_EQ(closer_->focused(), (WindowFocus{*w.pid, w.number}));
    }

    const auto desktops = server_->desktops({foot->number, logo->number});
    ASSERT_TRUE(desktops);
    EXPECT_GE(desktops->count, 1);
    EXPECT_EQ(desktops->of.size(), 2u);
    ASSERT_FALSE(server_->screens().empty());
    EXPECT_TRUE(server_->screens().front().main);

    // Closing the X window, which is not in use, ends xlogo; the focused terminal stays.
    const auto mine = closer_->windowsOf(*logo->pid);
    ASSERT_TRUE(mine);
    ASSERT_EQ(mine->size(), 1u);
    EXPECT_TRUE(closer_->canClose());
    EXPECT_TRUE(closer_->requestClose(logo->number));
    EXPECT_TRUE(waitFor([&] { return closer_->shown(logo->number) == false; }));
    EXPECT_TRUE(waitFor([&] { return !processName(*logo->pid); })) << "xlogo still runs";
    EXPECT_EQ(closer_->shown(foot->number), true);
    EXPECT_FALSE(server_->activate(logo->number)); // gone: nothing to show
    // The native window closes the same way.
    EXPECT_TRUE(closer_->requestClose(foot->number));
    EXPECT_TRUE(waitFor([&] { return closer_->shown(foot->number) == false; }));
}

// The watch follows the compositor's announcements: the focus at the start, each change of it (to no window
// where the focus leaves the windows), and beats while a window has the focus.
TEST_F(SwayDesktop, watchFocusReportsChangesAndBeats) {
    using namespace std::chrono_literals;
    const auto foot = open("foot");
    const auto logo = open("xlogo");
    ASSERT_TRUE(foot && logo);
    ASSERT_TRUE(server_->activate(foot->number));
    sweeply::testing::FocusReports reports;
    // Nobody gives input to the headless session: the idle limit is long enough never to come.
    auto watch = server_->watchFocus(50ms, 1h, 1h, reports.sink());
    ASSERT_NE(watch, nullptr);
    const FocusChange onFoot{FocusedWindow{*foot->pid, foot->number}, true},
        onLogo{FocusedWindow{*logo->pid, logo->number}, true}, onNone{std::nullopt, true};
    ASSERT_TRUE(waitFor([&] { return !reports.all().empty(); }));
    EXPECT_EQ(reports.all().front(), onFoot) << "the state at the start";
    // Beats repeat the state while a window has the focus.
    ASSERT_TRUE(waitFor([&] { return reports.all().size() >= 4; }));
    for (const auto& r : reports.all()) EXPECT_EQ(r, onFoot);

    struct Step {
        std::string command;
        FocusChange then;
        const char* what;
    };
    const std::string logoCon = "[con_id=" + std::to_string(logo->number) + "] ",
                      footCon = "[con_id=" + std::to_string(foot->number) + "] ";
    const Step steps[] = {
        {logoCon + "focus", onLogo, "a window taking the focus"},
        {"workspace 9", onNone, "an empty workspace taking it"},
        {"workspace back_and_forth", onLogo, "a workspace with a window taking it"},
        {logoCon + "kill", onFoot, "the focused window closing, another taking the focus"},
        {footCon + "move container to workspace 8", onNone, "the focused window leaving its workspace"},
        {"workspace 8", onFoot, "following it"},
    };
    for (const auto& step : steps) {
        run(step.command);
        EXPECT_TRUE(waitFor([&] { return reports.last() == step.then; })) << step.what;
    }
    // The beats go on with the focus back on a window.
    const auto before = reports.all().size();
    ASSERT_TRUE(waitFor([&] { return reports.all().size() >= before + 3; }));
    EXPECT_EQ(reports.last(), onFoot);

    const auto task = reports.task();
    ASSERT_TRUE(std::filesystem::exists(task));
    watch.reset();
    EXPECT_FALSE(std::filesystem::exists(task)) << "the watch's thread outlived it";
    run(footCon + "kill");
    run("workspace 1");
}

TEST_F(SwayDesktop, idleTimeRisesWithoutInputAndDropsWithIt) {
    const auto idle = connectWaylandIdle(session_->wayland());
    ASSERT_TRUE(idle) << "the compositor offers no idle protocol";
    EXPECT_TRUE(waitFor([&] { return idle->seconds().value_or(0) >= 1.5; })) << "idle time never rose";
    // The pointer moved by the compositor's command counts as input.
    run("seat seat0 cursor move 5 5");
    EXPECT_TRUE(waitFor([&] { return idle->seconds().value_or(99) < 1.0; })) << "input did not reset the idle time";
}

TEST_F(SwayDesktop, theSessionPicksTheCompositorAndSaysWhenItCannot) {
    const auto sway = connectSession({"wayland", session_->wayland(), "sway", *session_->ipc()});
    EXPECT_TRUE(sway->trusted());
    EXPECT_EQ(sway->unseen(), std::nullopt);
    EXPECT_TRUE(sway->idleSeconds().has_value());
    EXPECT_NE(sway->watchFocus(std::chrono::seconds(2), std::chrono::minutes(1), std::chrono::minutes(2),
                               [](const FocusChange&) {}),
              nullptr);

    // A socket that does not answer, and compositors without a source here: X programs only, and why.
    for (const SessionEnv& e : {SessionEnv{"wayland", session_->wayland(), "sway", session_->runtime() + "/none.sock"},
                               SessionEnv{"wayland", session_->wayland(), "Hyprland", ""}}) {
        const auto partial = connectSession(e);
        ASSERT_TRUE(partial->unseen()) << e.currentDesktop;
        EXPECT_EQ(partial->focused(), std::nullopt);
        // The idle time still comes from the compositor.
        EXPECT_TRUE(partial->idleSeconds().has_value()) << e.currentDesktop;
        // The focus is asked for at intervals.
        EXPECT_EQ(partial->watchFocus(std::chrono::seconds(2), std::chrono::minutes(1), std::chrono::minutes(2),
                                      [](const FocusChange&) {}),
                  nullptr);
    }
}

// A watch needs both the IPC socket and the idle notices. The user leaves at the idle limit, beats come at the
// away beat then, input brings the user back; the watch ends by itself when the compositor goes.
TEST(SwayFocusWatch, reportsPresenceAndEndsWithTheCompositor) {
    using namespace std::chrono_literals;
    if (!sweeply::testing::SwaySession::available() || ::access("/usr/bin/foot", X_OK) != 0)
        GTEST_SKIP() << sweeply::testing::namespacesRefused().value_or("no sway, foot, Xwayland or unshare");
    auto session = std::make_unique<sweeply::testing::SwaySession>();
    ASSERT_TRUE(session->ipc()) << session->log();
    const auto ignore = [](const FocusChange&) {};
    EXPECT_EQ(watchSwayFocus(session->runtime() + "/none.sock", session->wayland(), 1s, 1min, 2min, ignore), nullptr);
    EXPECT_EQ(watchSwayFocus(*session->ipc(), session->runtime() + "/none", 1s, 1min, 2min, ignore), nullptr);
    swayipc::Connection sway(*session->ipc());

    sweeply::testing::FocusReports reports;
    auto watch = watchSwayFocus(*session->ipc(), session->wayland(), 1h, 50ms, 1s, reports.sink());
    ASSERT_NE(watch, nullptr);
    ASSERT_TRUE(waitFor([&] { return !reports.all().empty(); }));
    EXPECT_EQ(reports.all().front(), (FocusChange{std::nullopt, true})) << "present at the start, no window";
    // No input comes to the headless session: the user leaves at the limit.
    ASSERT_TRUE(waitFor([&] { return reports.last() == FocusChange{std::nullopt, false}; }));
    ASSERT_TRUE(sway.ask(swayipc::runCommand, "exec foot"));
    ASSERT_TRUE(waitFor([&] { return reports.last() && reports.last()->focus; }, 600));
    const FocusChange away = *reports.last();
    EXPECT_FALSE(away.active);
    const auto before = reports.all().size();
    ASSERT_TRUE(waitFor([&] { return reports.all().size() >= before + 3; })) << "no away beats";
    EXPECT_EQ(reports.last(), away);
    // The pointer moved by the compositor's command counts as input.
    ASSERT_TRUE(sway.ask(swayipc::runCommand, "seat seat0 cursor move 5 5"));
    EXPECT_TRUE(waitFor([&] { return reports.last() == FocusChange{away.focus, true}; }));

    const auto task = reports.task();
    ASSERT_TRUE(std::filesystem::exists(task));
    session.reset();
    EXPECT_TRUE(waitFor([&] { return !std::filesystem::exists(task); })) << "the watch still runs";
    watch.reset();
}

// A compositor that floods its subscribers never holds the watch: the reports go on between the events,
// and the watch ends at once when told, whatever is still coming.
TEST(SwayFocusWatch, endsAtOnceUnderAnEventFlood) {
    using namespace std::chrono_literals;
    if (!sweeply::testing::SwaySession::available()) GTEST_SKIP() << sweeply::testing::namespacesRefused().value_or("no sway, Xwayland or unshare");
    // The real compositor gives the idle notices; the flood comes on an IPC socket of its own.
    sweeply::testing::SwaySession session;
    ASSERT_TRUE(session.ipc()) << session.log();
    sweeply::testing::FakeSway flood(session.runtime() + "/flood.sock",
                                     sweeply::testing::FakeSway::Answer::flood);
    ASSERT_TRUE(flood.listening());
    sweeply::testing::FocusReports reports;
    auto watch = watchSwayFocus(flood.path(), session.wayland(), 1h, 1h, 1h, reports.sink());
    ASSERT_NE(watch, nullptr);
    // Far more events than the socket's buffers hold: the watch is reading the flood.
    ASSERT_TRUE(waitFor([&] { return flood.events() > 10'000; })) << "the watch reads no events";
    auto ended = std::async(std::launch::async, [&] { watch.reset(); });
    EXPECT_EQ(ended.wait_for(5s), std::future_status::ready) << "the watch still reads the flood";
    ended.wait();
}

TEST(MutterIdle, readsGnomesIdleMonitorAndIsAbsentWithoutIt) {
    if (::access("/usr/bin/dbus-daemon", X_OK) != 0) GTEST_SKIP() << "no dbus-daemon";
    char folder[] = "/tmp/sweeply-bus-XXXXXX";
    ASSERT_TRUE(::mkdtemp(folder));
    const std::string socket = std::string(folder) + "/bus", address = "unix:path=" + socket;
    const pid_t daemon =
        spawnWithEnv({"/usr/bin/dbus-daemon", "--session", "--nofork", "--address=" + address}, {});
    ASSERT_GT(daemon, 0);
    ASSERT_TRUE(waitFor([&] { return ::access(socket.c_str(), F_OK) == 0; }));
    EXPECT_EQ(connectMutterIdle(address), nullptr); // nobody answers

    // The shell's idle monitor, served on a thread of its own.
    GMainContext* context = g_main_context_new();
    GMainLoop* loop = g_main_loop_new(context, false);
    std::thread service([&] {
        g_main_context_push_thread_default(context);
        GError* error = nullptr;
        GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
            "<node><interface name='org.gnome.Mutter.IdleMonitor'><method name='GetIdletime'>"
            "<arg type='t' direction='out'/></method></interface></node>",
            nullptr);
        static const GDBusInterfaceVTable vtable{
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
               GDBusMethodInvocation* call, gpointer) {
                g_dbus_method_invocation_return_value(call, g_variant_new("(t)", guint64(4321)));
            },
            nullptr, nullptr, {}};
        g_dbus_connection_register_object(bus, "/org/gnome/Mutter/IdleMonitor/Core", node->interfaces[0], &vtable,
                                          nullptr, nullptr, nullptr);
        g_bus_own_name_on_connection(bus, "org.gnome.Mutter.IdleMonitor", G_BUS_NAME_OWNER_FLAGS_NONE, nullptr,
                                     nullptr, nullptr, nullptr);
        g_main_loop_run(loop);
        g_dbus_node_info_unref(node);
        g_object_unref(bus);
        g_main_context_pop_thread_default(context);
    });
    std::unique_ptr<WaylandIdle> idle;
    EXPECT_TRUE(waitFor([&] { return (idle = connectMutterIdle(address)) != nullptr; }));
    if (idle) EXPECT_EQ(idle->seconds(), 4.321);

    g_main_loop_quit(loop);
    service.join();
    g_main_loop_unref(loop);
    g_main_context_unref(context);
    ::kill(daemon, SIGTERM);
    ::waitpid(daemon, nullptr, 0);
    std::filesystem::remove_all(folder);
}
