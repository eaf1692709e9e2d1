#include <gtest/gtest.h>

// The shared precompiled headers bring Qt's keyword macros, which clash with GIO's field names.
#undef signals
#include <gio/gio.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "GnomeShellExtension.hpp"
#include "Model/Shell.hpp"
#include "Session.hpp"
#include "Shared/DesktopSession.hpp"
#include "Shared/FocusReports.hpp"
#include "Shared/GSettings.hpp"
#include "Shared/GnomeSession.hpp"
#include "Shared/Namespaces.hpp"
#include "Shared/Spawn.hpp"
#include "Shared/TempDir.hpp"
#include "WindowList.hpp"

using namespace sweeply;
namespace fs = std::filesystem;

namespace {

bool waitFor(const std::function<bool()>& ready, int seconds = 15) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return ready();
}

bool haveShellSchema() { return fs::exists("/usr/share/glib-2.0/schemas/org.gnome.shell.gschema.xml"); }

} // namespace

// The extension as the app carries it: the files GNOME needs, for the shell versions it runs on.
TEST(GnomeExtensionFiles, carryTheUuidAndTheShellVersions) {
    const std::string metadata(GnomeShellExtension::metadata());
    EXPECT_NE(metadata.find("\"uuid\": \"" + std::string(GnomeShellExtension::uuid) + "\""), std::string::npos);
    EXPECT_NE(metadata.find("\"43\""), std::string::npos);
    EXPECT_NE(std::string(GnomeShellExtension::script()).find("function init()"), std::string::npos);
}

// Installing writes both files under the data folder, rewrites only what differs, replaces a planted link
// instead of writing through it; turning on keeps the user's other extensions and their order, through the
// real GSettings (dconf) in a session of its own.
TEST(GnomeExtensionSetUp, writesTheFilesAndKeepsTheUsersOtherExtensions) {
    if (!DesktopSession::inside()) {
        if (auto why = DesktopSession::unavailable(false)) GTEST_SKIP() << *why;
        if (!haveShellSchema()) GTEST_SKIP() << "GNOME Shell's settings schema is not installed";
        TempDir dir;
        EXPECT_EQ(DesktopSession::run(dir.path, false), 0);
        return;
    }
    const std::string ours(GnomeShellExtension::uuid);
    struct Case {
        const char* name;
        std::string before;           // enabled-extensions as gsettings prints it, empty: never set
        const char* disabledBefore;   // disable-user-extensions
        std::string after;
    };
    const Case cases[] = {
        {"never set", "", "false", "['" + ours + "']"},
        {"others kept in order", "['b@x.org', 'a@x.org']", "false", "['b@x.org', 'a@x.org', '" + ours + "']"},
        {"already there, not moved", "['" + ours + "', 'a@x.org']", "false", "['" + ours + "', 'a@x.org']"},
        {"user extensions were off", "['a@x.org']", "true", "['a@x.org', '" + ours + "']"},
    };
    for (const auto& c : cases) {
        gsettings({"reset", "org.gnome.shell", "enabled-extensions"});
        if (!c.before.empty()) gsettings({"set", "org.gnome.shell", "enabled-extensions", c.before});
        gsettings({"set", "org.gnome.shell", "disable-user-extensions", c.disabledBefore});
        EXPECT_EQ(GnomeShellExtension::enable(), std::nullopt) << c.name;
        EXPECT_EQ(gsettings({"get", "org.gnome.shell", "enabled-extensions"}), c.after) << c.name;
        EXPECT_EQ(gsettings({"get", "org.gnome.shell", "disable-user-extensions"}), "false") << c.name;
    }

    const std::string data = GnomeShellExtension::dataHome();
    EXPECT_EQ(data, std::string(std::getenv("XDG_DATA_HOME")));
    const fs::path folder = GnomeShellExtension::folder(data);
    EXPECT_EQ(folder, fs::path(data) / "gnome-shell/extensions" / ours);
    ASSERT_EQ(GnomeShellExtension::installFiles(data), std::nullopt);
    EXPECT_EQ(fileText(folder / "extension.js"), GnomeShellExtension::script());
    EXPECT_EQ(fileText(folder / "metadata.json"), GnomeShellExtension::metadata());
    // The extension answers this program only: the one that installed it.
    EXPECT_EQ(fileText(folder / "program.json"),
              GnomeShellExtension::programFile(fs::canonical("/proc/self/exe").string()));
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    // An older copy is replaced; a link planted in place of a file is replaced, its target left alone.
    std::ofstream(folder / "extension.js") << "// old";
    const fs::path elsewhere = fs::path(data) / "elsewhere.json";
    std::ofstream(elsewhere) << "{}";
    fs::remove(folder / "metadata.json");
    fs::create_symlink(elsewhere, folder / "metadata.json");
    const auto stamp = fs::last_write_time(folder / "extension.js");
    ASSERT_EQ(GnomeShellExtension::installFiles(data), std::nullopt);
    EXPECT_EQ(fileText(folder / "extension.js"), GnomeShellExtension::script());
    EXPECT_FALSE(fs::is_symlink(folder / "metadata.json"));
    EXPECT_EQ(fileText(folder / "metadata.json"), GnomeShellExtension::metadata());
    EXPECT_EQ(fileText(elsewhere), "{}");
    EXPECT_NE(fs::last_write_time(folder / "extension.js"), stamp);
    // Nothing differs: nothing is written again.
    const auto written = fs::last_write_time(folder / "extension.js");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(GnomeShellExtension::installFiles(data), std::nullopt);
    EXPECT_EQ(fs::last_write_time(folder / "extension.js"), written);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 3);

    // A file where the folder should be: a clear error, nothing lost.
    TempDir other;
    fs::create_directories(other.path / "gnome-shell");
    std::ofstream(other.path / "gnome-shell/extensions") << "mine";
    const auto error = GnomeShellExtension::installFiles(other.path.string());
    ASSERT_TRUE(error);
    EXPECT_NE(error->find("extensions"), std::string::npos) << *error;
    EXPECT_EQ(fileText(other.path / "gnome-shell/extensions"), "mine");
}

TEST(GnomeExtensionSetUp, saysWhatIsMissingUntilTheExtensionAnswers) {
    using GnomeShellExtension::SetUp;
    struct Case {
        std::optional<SetUp> setUp;
        std::string text;
    };
    const Case cases[] = {
        {SetUp{.installed = true, .enabled = true},
         "Sweeply's GNOME Shell extension is installed and turned on, but GNOME loads a new extension only at the "
         "next login: log out and back in. Until then only X programs are listed."},
        {SetUp{.installed = false, .error = "cannot make /h/.local: Permission denied"},
         "Sweeply could not install its GNOME Shell extension (cannot make /h/.local: Permission denied), so only X "
         "programs are listed."},
        {SetUp{.installed = true, .error = "GNOME's settings did not take the change"},
         "Sweeply could not turn on its GNOME Shell extension (GNOME's settings did not take the change), so only X "
         "programs are listed."},
        {std::nullopt, "Sweeply's GNOME Shell extension does not answer, so only X programs are listed."},
    };
    for (const auto& c : cases) EXPECT_EQ(GnomeShellExtension::unseenText(c.setUp), c.text);
}

// GNOME Shell 43, headless, with our extension installed and turned on before it starts; a native Wayland
// window (gtk3-demo) and an X program through XWayland (xlogo).
TEST(GnomeDesktop, theExtensionListsShowsAndClosesNativeAndXWaylandWindows) {
    if (!sweeply::testing::GnomeSession::available() || ::access("/usr/bin/gtk3-demo", X_OK) != 0 ||
        ::access("/usr/bin/xlogo", X_OK) != 0)
        GTEST_SKIP() << sweeply::testing::namespacesRefused().value_or("no gnome-shell, gtk3-demo, xlogo, Xwayland or unshare");
    if (!haveShellSchema()) GTEST_SKIP() << "GNOME Shell's settings schema is not installed";
    sweeply::testing::GnomeSession session;
    const auto bus = session.bus();
    ASSERT_FALSE(bus.empty()) << session.log();

    // Set up as the app does, as the session's user, with one extension of the user's own already on.
    for (const auto& [name, value] : session.environment()) ::setenv(name.c_str(), value.c_str(), 1);
    gsettings({"set", "org.gnome.shell", "enabled-extensions", "['mine@example.org']"});
    const auto setUp = GnomeShellExtension::setUp(GnomeShellExtension::dataHome(),
                                                  sweeply::testing::GnomeSession::relayProgram);
    ASSERT_EQ(setUp, (GnomeShellExtension::SetUp{.installed = true, .enabled = true}));
    EXPECT_EQ(gsettings({"get", "org.gnome.shell", "enabled-extensions"}),
              "['mine@example.org', '" + std::string(GnomeShellExtension::uuid) + "']");

    // No shell yet: X programs only (none reachable here), no focus, and why. The session bus as the app
    // opens it: the only way GLib 2.74 authenticates across the session's user namespace.
    const std::string noX = ":32767";
    auto server = connectGnome({}, noX);
    auto closer = connectGnomeCloser({}, noX);
    EXPECT_EQ(server->unseen(), GnomeShellExtension::unseenText(setUp));
    EXPECT_EQ(server->focused(), std::nullopt);
    EXPECT_FALSE(closer->canClose());

    ASSERT_TRUE(session.start()) << session.log();
    ASSERT_TRUE(waitFor([&] { return !server->unseen(); }, 90)) << "the extension never answered\n" << session.log();
    EXPECT_TRUE(server->trusted());
    // Mutter's idle monitor answers on the same bus.
    EXPECT_TRUE(connectGnome({}, noX)->idleSeconds().has_value());

    const auto open = [&](const std::string& program) -> std::optional<ServerWindow> {
        session.launch(program);
        std::optional<ServerWindow> found;
        waitFor([&] {
            for (const auto& w : server->windows())
                if (w.pid && processName(*w.pid) == program) found = w;
            return found.has_value();
        }, 90);
        return found;
    };
    const auto demo = open("gtk3-demo");
    ASSERT_TRUE(demo) << "gtk3-demo's window was not listed with its pid\n" << session.log();
    const auto logo = open("xlogo");
    ASSERT_TRUE(logo) << "xlogo's window was not listed with its pid\n" << session.log();
    EXPECT_NE(demo->number, logo->number);

    // Each window once: XWayland's window is the shell's window too. A new window is sized shortly after
    // it is mapped.
    EXPECT_TRUE(waitFor([&] {
        const auto all = server->windows();
        return all.size() == 2 && std::all_of(all.begin(), all.end(), [](const ServerWindow& w) {
                   return w.bounds && w.bounds->width >= 50 && w.bounds->height >= 50;
               });
    }));
    const auto all = server->windows();
    for (const auto* w : {&*demo, &*logo})
        EXPECT_EQ(std::count_if(all.begin(), all.end(), [&](const ServerWindow& x) { return x.pid == w->pid; }), 1);

    WindowList list(*server);
    const auto listed = list.current({RunningApp{.pid = *demo->pid, .name = "gtk3-demo"},
                                      RunningApp{.pid = *logo->pid, .name = "xlogo"}});
    EXPECT_EQ(listed.size(), 2u);

    // Show brings each window to the front and the focus follows, for the closer too. The shell starts in
    // its overview, so the first Show closes it, and both windows were mapped while it was open: the focus
    // the shell kept for the last of them must not win over the window shown.
    for (const auto& w : {*demo, *logo, *demo}) {
        ASSERT_TRUE(server->canActivate());
        EXPECT_TRUE(server->activate(w.number)) << w.number;
        const auto f = server->focused();
        EXPECT_TRUE(f && f->pid == *w.pid && f->window == w.number)
            << "focus on " << (f ? f->pid : 0) << "; demo " << *demo->pid << ", logo " << *logo->pid;
        EXPECT_EQ(server->windows().front().number, w.number);
        EXPECT_EQ(closer->focused(), (WindowFocus{*w.pid, w.number}));
    }

    // The focus watch follows the bridge's signal and Mutter's idle watches: the state at the start, beats, each
    // change of the focus. Nobody gave the headless session input: away from the start for a short idle
    // limit, present for a long one.
    {
        using namespace std::chrono_literals;
        sweeply::testing::FocusReports present, away;
        auto watch = server->watchFocus(50ms, 1h, 1h, present.sink());
        auto awayWatch = server->watchFocus(1h, 50ms, 1s, away.sink());
        ASSERT_TRUE(watch && awayWatch);
        const FocusChange onDemo{FocusedWindow{*demo->pid, demo->number}, true},
            onLogo{FocusedWindow{*logo->pid, logo->number}, true};
        ASSERT_TRUE(waitFor([&] { return present.all().size() >= 4 && away.all().size() >= 4; }));
        for (const auto& r : present.all()) EXPECT_EQ(r, onDemo);
        for (const auto& r : away.all()) EXPECT_EQ(r, (FocusChange{onDemo.focus, false}));
        EXPECT_TRUE(server->activate(logo->number));
        EXPECT_TRUE(waitFor([&] { return present.last() == onLogo; }));
        EXPECT_TRUE(waitFor([&] { return away.last() == FocusChange{onLogo.focus, false}; }));
        EXPECT_TRUE(server->activate(demo->number));
        EXPECT_TRUE(waitFor([&] { return present.last() == onDemo; }));
        const auto tasks = {present.task(), away.task()};
        watch.reset();
        awayWatch.reset();
        for (const auto& task : tasks) EXPECT_FALSE(fs::exists(task)) << "a watch's thread outlived it";
    }

    const auto desktops = server->desktops({demo->number, logo->number});
    ASSERT_TRUE(desktops);
    EXPECT_GE(desktops->count, 1);
    EXPECT_EQ(desktops->current, 0);
    EXPECT_EQ(desktops->of.size(), 2u);
    const auto screens = server->screens();
    ASSERT_EQ(screens.size(), 1u);
    EXPECT_TRUE(screens.front().main);
    EXPECT_EQ(screens.front().frame, (ScreenFrame{0, 0, 1280, 800}));

    // Closing the X window ends xlogo; the native window stays, then closes the same way.
    const auto mine = closer->windowsOf(*logo->pid);
    ASSERT_TRUE(mine);
    ASSERT_EQ(mine->size(), 1u);
    EXPECT_TRUE(closer->canClose());
    EXPECT_TRUE(closer->requestClose(logo->number));
    EXPECT_TRUE(waitFor([&] { return closer->shown(logo->number) == false; }));
    EXPECT_TRUE(waitFor([&] { return !processName(*logo->pid); })) << "xlogo still runs";
    EXPECT_EQ(closer->shown(demo->number), true);
    EXPECT_FALSE(server->activate(logo->number)); // gone: nothing to show
    EXPECT_TRUE(closer->requestClose(demo->number));
    EXPECT_TRUE(waitFor([&] { return closer->shown(demo->number) == false; }));
    EXPECT_TRUE(waitFor([&] { return !processName(*demo->pid); })) << "gtk3-demo still runs";
}

// The bridge hands the session's windows, Show and Close only to the installed app: another program of the
// session is refused, whatever it asks, until the app's own program is that one. The app takes the
// bridge's FocusChanged and Mutter's WatchFired only from their owners: the same signals from another
// program change nothing.
TEST(GnomeDesktop, theBridgeAnswersOnlyTheInstalledAppAndItsSignalsOnlyComeFromTheShell) {
    if (!sweeply::testing::GnomeSession::available() || ::access("/usr/bin/gtk3-demo", X_OK) != 0 ||
        ::access("/usr/bin/dbus-send", X_OK) != 0)
        GTEST_SKIP() << sweeply::testing::namespacesRefused().value_or("no gnome-shell, gtk3-demo, dbus-send, Xwayland or unshare");
    if (!haveShellSchema()) GTEST_SKIP() << "GNOME Shell's settings schema is not installed";
    sweeply::testing::GnomeSession session;
    ASSERT_FALSE(session.bus().empty()) << session.log();
    for (const auto& [name, value] : session.environment()) ::setenv(name.c_str(), value.c_str(), 1);
    // The app's connections reach the bus through the session's relay.
    ASSERT_EQ(GnomeShellExtension::setUp(GnomeShellExtension::dataHome(),
                                         sweeply::testing::GnomeSession::relayProgram),
              (GnomeShellExtension::SetUp{.installed = true, .enabled = true}));
    ASSERT_TRUE(session.start()) << session.log();
    const std::string noX = ":32767";
    auto server = connectGnome({}, noX);
    ASSERT_TRUE(waitFor([&] { return !server->unseen(); }, 90)) << "the extension never answered\n"
                                                                << session.log();

    // Another program of the session, on the session bus.
    const auto other = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"/usr/bin/dbus-send", "--bus=" + session.directBus()});
        return Shell::run(session.inside(args), std::nullopt, 30);
    };
    const auto ask = [&](const std::string& method, std::vector<std::string> args = {}) {
        args.insert(args.begin(),
                    {"--print-reply", "--reply-timeout=20000", "--dest=org.sweeply.WindowBridge",
                     "/org/sweeply/WindowBridge", "org.sweeply.WindowBridge." + method});
        return other(args);
    };
    const auto bridgePath = fs::path(GnomeShellExtension::folder(GnomeShellExtension::dataHome()));
    struct Case {
        const char* method;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"Windows", {}},         {"Desktop", {}},         {"Activate", {"uint32:1"}},
        {"Raise", {"uint32:1"}}, {"Close", {"uint32:1"}}, {"ShowWorkspace", {"uint32:0"}},
    };
    for (const auto& c : cases) {
        const auto r = ask(c.method, c.args);
        ASSERT_TRUE(r) << c.method;
        EXPECT_NE(r->status, 0) << c.method << " answered another program: " << r->out;
        EXPECT_NE(r->err.find("AccessDenied"), std::string::npos) << c.method << ": " << r->err;
    }
    EXPECT_FALSE(server->unseen()) << "the app itself was refused";

    // Forged signals from another connection: Mutter's idle watches firing (which would mark the user
    // away) and the bridge's focus signal, sent before a real change of the focus, which the watch reports.
    {
        using namespace std::chrono_literals;
        sweeply::testing::FocusReports reports;
        auto watch = server->watchFocus(1h, 1h, 1h, reports.sink());
        ASSERT_TRUE(watch);
        ASSERT_TRUE(waitFor([&] { return !reports.all().empty(); }));
        // As the app connects (GLib 2.74's address constructor refuses the flag the session's user namespace
        // needs).
        GError* error = nullptr;
        auto* forger = static_cast<GDBusConnection*>(
            g_initable_new(G_TYPE_DBUS_CONNECTION, nullptr, &error, "address", session.bus().c_str(), "flags",
                           GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION |
                                                G_DBUS_CONNECTION_FLAGS_CROSS_NAMESPACE),
                           "exit-on-close", FALSE, nullptr));
        ASSERT_TRUE(forger) << (error ? error->message : "");
        for (guint32 id = 1; id <= 1000; ++id)
            g_dbus_connection_emit_signal(forger, nullptr, "/org/gnome/Mutter/IdleMonitor/Core",
                                          "org.gnome.Mutter.IdleMonitor", "WatchFired",
                                          g_variant_new("(u)", id), nullptr);
        g_dbus_connection_emit_signal(forger, nullptr, "/org/sweeply/WindowBridge",
                                      "org.sweeply.WindowBridge", "FocusChanged", nullptr, nullptr);
        g_dbus_connection_flush_sync(forger, nullptr, nullptr);
        g_object_unref(forger);

        session.launch("gtk3-demo");
        std::optional<ServerWindow> demo;
        ASSERT_TRUE(waitFor(
            [&] {
                for (const auto& w : server->windows())
                    if (w.pid && processName(*w.pid) == "gtk3-demo") demo = w;
                return demo.has_value();
            },
            90))
            << session.log();
        EXPECT_TRUE(server->activate(demo->number));
        EXPECT_TRUE(waitFor([&] {
            const auto last = reports.last();
            return last && last->focus && last->focus->window == demo->number;
        }));
        for (const auto& report : reports.all())
            EXPECT_TRUE(report.active) << "a forged idle watch was taken";
    }

    // The program named at install is the one let in: with dbus-send's named, dbus-send is answered and the
    // app is not.
    std::ofstream(bridgePath / "program.json") << GnomeShellExtension::programFile("/usr/bin/dbus-send");
    const auto r = ask("Desktop");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 0) << r->err;
    EXPECT_NE(r->out.find("workspaces"), std::string::npos) << r->out;
    EXPECT_TRUE(waitFor([&] { return connectGnome({}, noX)->unseen().has_value(); }));
}
