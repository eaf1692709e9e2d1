#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "GnomeShellExtension.hpp"
#include "KWinSource.hpp"
#include "Model/Shell.hpp"
#include "Shared/FocusReports.hpp"
#include "Shared/KWinSession.hpp"
#include "Shared/Namespaces.hpp"
#include "Shared/Spawn.hpp"
#include "Shared/TempDir.hpp"
#include "WaylandIdle.hpp"
#include "WindowList.hpp"

using namespace sweeply;
using sweeply::testing::KWinSession;

// A headless KWin with a native Wayland program (gtk3-demo; foot dies at start on KWin's virtual output)
// and an X program that names no process (xlogo) through XWayland.
class KWinDesktop : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!KWinSession::available() || ::access("/usr/bin/gtk3-demo", X_OK) != 0 || ::access("/usr/bin/xlogo", X_OK) != 0)
            return;
        session_ = std::make_unique<KWinSession>();
    }
    static void TearDownTestSuite() { session_.reset(); }
    void SetUp() override {
        if (!session_) GTEST_SKIP() << sweeply::testing::namespacesRefused().value_or("no kwin_wayland, Xwayland, dbus-daemon, unshare, gtk3-demo or xlogo");
        ASSERT_TRUE(session_->up()) << session_->log();
        start();
    }

    // Connects as the app does when it starts.
    void start() {
        const KWinConnection c{.busAddress = session_->bus(),
                               .xDisplay = *session_->xSocket(),
                               .waylandDisplay = session_->wayland(),
                               .scriptPath = session_->runtime() + "/script/windows.js"};
        server_ = connectKWin(c);
        closer_ = connectKWinCloser(c);
    }

    // Waits for the program's one new window; returns it.
    std::optional<ServerWindow> windowOf(pid_t pid) {
        std::optional<ServerWindow> found;
        // A program's first window can take long under a loaded, sanitised test run: a generous bound.
        KWinSession::waitFor([&] {
            for (const auto& w : server_->windows())
                if (w.pid == pid) found = w;
            return found.has_value();
        });
        return found;
    }

    // The app ends and starts again: the script's standing question ends with the app; its next one finds
    // nobody on the bus and its chain of questions ends, as after a quit or a crash.
    void restart() {
        const auto missed = [&] {
            const auto log = session_->log();
            std::size_t n = 0;
            for (auto at = log.find("was not provided by any .service files"); at != std::string::npos;
                 at = log.find("was not provided by any .service files", at + 1))
                ++n;
            return n;
        };
        const auto before = missed();
        server_.reset();
        closer_.reset();
        KWinSession::waitFor([&] { return missed() > before; }, 10);
        start();
    }

    // A call to KWin's scripting interface as another program of the session makes it.
    std::optional<ShellResult> callKWin(const std::string& object, const std::string& method,
                                        std::vector<std::string> args = {}) {
        args.insert(args.begin(), {"/usr/bin/dbus-send", "--bus=" + session_->bus(), "--print-reply",
                                   "--reply-timeout=20000", "--dest=org.kde.KWin", object, method});
        return Shell::run(args, std::nullopt, 30);
    }

    // The listed windows, for a failure's message.
    std::string listed() {
        std::string out;
        for (const auto& w : server_->windows())
            out += std::to_string(w.number) + " pid " + (w.pid ? std::to_string(*w.pid) : "?") + " " + w.name.value_or("") + "\n";
        return out;
    }

    static inline std::unique_ptr<KWinSession> session_;
    std::unique_ptr<WindowServer> server_;
    std::unique_ptr<WindowCloser> closer_;
};

TEST_F(KWinDesktop, theScriptListsNativeAndXWaylandWindowsOnceWithTheirPidsFocusesAndCloses) {
    ASSERT_TRUE(KWinSession::waitFor([&] { return !server_->unseen(); })) << "the script never reported\n"
                                                                          << session_->log();
    EXPECT_TRUE(server_->trusted());

    const pid_t demo = session_->startWayland({"/usr/bin/gtk3-demo"}, {"GDK_BACKEND=wayland"});
    const pid_t logo = session_->startX({"/usr/bin/xlogo"});
    ASSERT_GT(demo, 0);
    ASSERT_GT(logo, 0);
    const auto native = windowOf(demo);
    ASSERT_TRUE(native) << "gtk3-demo's window was not listed with its pid; listed:\n" << listed();
    // KWin knows no process for xlogo; the X server names it.
    const auto x = windowOf(logo);
    ASSERT_TRUE(x) << "xlogo's window was not listed with its pid " << logo << " (" << processName(logo).value_or("gone")
                   << "); listed:\n" << listed();

    const auto all = server_->windows();
    for (const pid_t pid : {demo, logo})
        EXPECT_EQ(std::count_if(all.begin(), all.end(), [&](const ServerWindow& w) { return w.pid == pid; }), 1) << pid;
    for (const auto& w : all) {
        EXPECT_EQ(w.layer, 0);
        EXPECT_TRUE(w.bounds && w.bounds->width >= 50) << w.number;
    }
    EXPECT_EQ(native->name, "Application Class");

    WindowList list(*server_);
    const auto listed =
        list.current({RunningApp{.pid = demo, .name = "gtk3-demo"}, RunningApp{.pid = logo, .name = "xlogo"}});
    EXPECT_EQ(listed.size(), 2u);

    // Showing a window makes it the active one; the focus follows each change.
    for (const auto& w : {*native, *x, *native}) {
        ASSERT_TRUE(server_->canActivate());
        EXPECT_TRUE(server_->activate(w.number)) << w.number;
        EXPECT_EQ(server_->focused(), (FocusedWindow{*w.pid, w.number}));
        EXPECT_EQ(closer_->focused(), (WindowFocus{*w.pid, w.number}));
        EXPECT_EQ(server_->windows().front().number, w.number); // in front
    }

    // The focus watch follows the script's reports and the compositor's idle notices: the state at the
    // start, beats, each change of the focus. Nobody gives the headless session input: with a short idle
    // limit the user leaves.
    {
        using namespace std::chrono_literals;
        sweeply::testing::FocusReports present, away;
        auto watch = server_->watchFocus(50ms, 1h, 1h, present.sink());
        auto awayWatch = server_->watchFocus(1h, 50ms, 1s, away.sink());
        ASSERT_TRUE(watch && awayWatch);
        const FocusChange onNative{FocusedWindow{*native->pid, native->number}, true},
            onX{FocusedWindow{*x->pid, x->number}, true};
        ASSERT_TRUE(KWinSession::waitFor([&] { return present.all().size() >= 4; }));
        for (const auto& r : present.all()) EXPECT_EQ(r, onNative);
        ASSERT_TRUE(KWinSession::waitFor([&] { return away.last() == FocusChange{onNative.focus, false}; }));
        EXPECT_EQ(away.all().front(), onNative) << "present at the start";
        EXPECT_TRUE(server_->activate(x->number));
        EXPECT_TRUE(KWinSession::waitFor([&] { return present.last() == onX; }));
        EXPECT_TRUE(KWinSession::waitFor([&] { return away.last() == FocusChange{onX.focus, false}; }));
        EXPECT_TRUE(server_->activate(native->number));
        EXPECT_TRUE(KWinSession::waitFor([&] { return present.last() == onNative; }));
        const auto tasks = {present.task(), away.task()};
        watch.reset();
        awayWatch.reset();
        for (const auto& task : tasks) EXPECT_FALSE(std::filesystem::exists(task)) << "a watch's thread outlived it";
    }

    const auto desktops = server_->desktops({native->number, x->number});
    ASSERT_TRUE(desktops);
    EXPECT_GE(desktops->count, 1);
    EXPECT_EQ(desktops->current, 0);
    EXPECT_EQ(desktops->of.size(), 2u);

    // Closing the X window ends xlogo; the focused window stays.
    const auto mine = closer_->windowsOf(logo);
    ASSERT_TRUE(mine);
    ASSERT_EQ(mine->size(), 1u);
    EXPECT_TRUE(closer_->canClose());
    EXPECT_TRUE(closer_->requestClose(x->number));
    EXPECT_TRUE(KWinSession::waitFor([&] { return closer_->shown(x->number) == false; }));
    EXPECT_TRUE(KWinSession::waitFor([&] { return session_->ended(logo); })) << "xlogo still runs";
    EXPECT_EQ(closer_->shown(native->number), true);
    EXPECT_FALSE(server_->activate(x->number)); // gone: nothing to show
    EXPECT_FALSE(closer_->requestClose(x->number));
    // The native window closes the same way.
    EXPECT_TRUE(closer_->requestClose(native->number));
    EXPECT_TRUE(KWinSession::waitFor([&] { return closer_->shown(native->number) == false; }));
}

TEST_F(KWinDesktop, idleTimeAnswersAndRisesWithoutInput) {
    EXPECT_TRUE(KWinSession::waitFor([&] { return server_->idleSeconds().value_or(0) >= 1.5; }, 30))
        << "the idle time never rose";
}

TEST_F(KWinDesktop, withoutTheScriptTheSessionsWindowsAreUnseen) {
    // A bus where no KWin runs the script: X programs only, no focus, and why.
    const pid_t daemon = spawnWithEnv(
        {"/usr/bin/dbus-daemon", "--session", "--nofork", "--address=unix:path=" + session_->runtime() + "/bare"}, {});
    ASSERT_GT(daemon, 0);
    ASSERT_TRUE(KWinSession::waitFor([&] { return std::filesystem::exists(session_->runtime() + "/bare"); }));
    const KWinConnection c{.busAddress = "unix:path=" + session_->runtime() + "/bare",
                           .xDisplay = *session_->xSocket(),
                           .scriptPath = session_->runtime() + "/bare-script/windows.js"};
    const auto server = connectKWin(c);
    const auto closer = connectKWinCloser(c);
    ASSERT_TRUE(server->unseen());
    EXPECT_EQ(server->focused(), std::nullopt);
    EXPECT_EQ(server->watchFocus(std::chrono::seconds(2), std::chrono::minutes(1), std::chrono::minutes(2),
                                 [](const FocusChange&) {}),
              nullptr);
    EXPECT_FALSE(server->activate(1));
    EXPECT_FALSE(closer->requestClose(1));
    ::kill(daemon, SIGTERM);
    ::waitpid(daemon, nullptr, 0);
}

// A second start in the same KWin session (the app quit or crashed, its script still loaded): the script
// is loaded afresh and reports the native windows again, and requests reach it. Meanwhile another program
// of the session calling the app's object is refused: neither a made-up window list nor the script's
// standing question is taken from it.
TEST_F(KWinDesktop, aSecondStartSeesNativeWindowsAgainAndOnlyKWinIsHeard) {
    ASSERT_TRUE(KWinSession::waitFor([&] { return !server_->unseen(); }))
        << "the script never reported: " << server_->unseen().value_or("") << "\n"
        << session_->log();
    const pid_t demo = session_->startWayland({"/usr/bin/gtk3-demo"}, {"GDK_BACKEND=wayland"});
    ASSERT_GT(demo, 0);
    ASSERT_TRUE(windowOf(demo)) << "gtk3-demo's window was not listed; listed:\n" << listed();

    for (int n = 2; n <= 3; ++n) {
        restart();
        EXPECT_TRUE(windowOf(demo)) << "start " << n << ": the native window was not listed again; "
                                    << server_->unseen().value_or("") << "\nlisted:\n"
                                    << listed() << session_->log();
    }
    const auto native = windowOf(demo);
    ASSERT_TRUE(native);

    const std::string dest = "--dest=org.sweeply.KWinWindows";
    const auto call = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"/usr/bin/dbus-send", "--bus=" + session_->bus(), "--print-reply",
                                   "--reply-timeout=20000", dest, "/org/sweeply/KWinWindows"});
        return sweeply::Shell::run(args, std::nullopt, 30);
    };
    const std::string forged = R"({"windows":[{"number":4000000,"pid":)" + std::to_string(::getpid()) +
                               R"(,"caption":"forged","active":true}],"desktops":1,"current":1})";
    struct Case {
        const char* name;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"a made-up window list", {"org.sweeply.KWinWindows.Update", "string:" + forged}},
        {"the script's question for the next request", {"org.sweeply.KWinWindows.Next"}},
    };
    for (const auto& c : cases) {
        const auto r = call(c.args);
        ASSERT_TRUE(r) << c.name;
        EXPECT_NE(r->status, 0) << c.name << ": " << r->out;
        EXPECT_NE(r->err.find("AccessDenied"), std::string::npos) << c.name << ": " << r->err;
    }
    const auto all = server_->windows();
    EXPECT_TRUE(std::none_of(all.begin(), all.end(), [](const ServerWindow& w) {
        return w.name == "forged";
    })) << listed();
    EXPECT_NE(server_->focused(), (FocusedWindow{::getpid(), 4000000}));

    // Requests still reach the script: the native window closes.
    EXPECT_TRUE(closer_->requestClose(native->number));
    EXPECT_TRUE(KWinSession::waitFor([&] { return closer_->shown(native->number) == false; })) << listed();
    EXPECT_TRUE(KWinSession::waitFor([&] { return session_->ended(demo); })) << "gtk3-demo still runs";
}

// Another program's script loaded after ours (a user's script, a desktop tool's) is still running when the
// app starts again. KWin numbers scripts by how many are loaded, so the copy loaded anew gets a number that
// script holds: every start must still list the native windows.
TEST_F(KWinDesktop, everyStartListsNativeWindowsWhileAScriptLoadedAfterOursRuns) {
    ASSERT_TRUE(KWinSession::waitFor([&] { return !server_->unseen(); }))
        << "the script never reported: " << server_->unseen().value_or("") << "\n"
        << session_->log();
    const pid_t demo = session_->startWayland({"/usr/bin/gtk3-demo"}, {"GDK_BACKEND=wayland"});
    ASSERT_GT(demo, 0);
    ASSERT_TRUE(windowOf(demo)) << "start 1: gtk3-demo's window was not listed; listed:\n" << listed();

    const auto other = session_->runtime() + "/other-script.js";
    std::ofstream(other) << "workspace.clientList();\n";
    const auto loaded = callKWin("/Scripting", "org.kde.kwin.Scripting.loadScript",
                                 {"string:" + other, "string:another-program"});
    ASSERT_TRUE(loaded && loaded->status == 0) << (loaded ? loaded->err : "dbus-send did not run");
    const auto id = loaded->out.substr(loaded->out.find_last_of(' ') + 1);
    const auto ran =
        callKWin("/" + id.substr(0, id.find_first_not_of("0123456789")), "org.kde.kwin.Script.run");
    ASSERT_TRUE(ran && ran->status == 0) << loaded->out << (ran ? ran->err : "");

    for (int n = 2; n <= 3; ++n) {
        restart();
        EXPECT_TRUE(windowOf(demo)) << "start " << n << ": the native window was not listed; "
                                    << server_->unseen().value_or("") << "\nlisted:\n"
                                    << listed() << session_->log();
    }
    const auto unloaded =
        callKWin("/Scripting", "org.kde.kwin.Scripting.unloadScript", {"string:another-program"});
    EXPECT_TRUE(unloaded && unloaded->status == 0);
    ::kill(demo, SIGTERM);
    EXPECT_TRUE(KWinSession::waitFor([&] { return session_->ended(demo); }));
}

// Files the app writes for the desktop's window bridges replace a link planted in their place and leave
// what it leads to alone (another program of the user's could otherwise have them overwrite any file).
TEST(DesktopBridgeFiles, replaceALinkPlantedInTheirPlace) {
    struct Writer {
        const char* name;
        std::string file; // below the folder
        std::function<std::optional<std::string>(const std::string& folder)> write;
    };
    const auto extension = [](const std::string& folder) {
        return GnomeShellExtension::installFiles(folder + "/share", "/usr/bin/true");
    };
    const std::string extensionFolder =
        "share/gnome-shell/extensions/" + std::string(GnomeShellExtension::uuid) + "/";
    const Writer writers[] = {
        {"KWin script", "kwin/windows.js",
         [](const std::string& folder) { return writeKWinScript(folder + "/kwin/windows.js"); }},
        {"Shell extension's script", extensionFolder + "extension.js", extension},
        {"Shell extension's metadata", extensionFolder + "metadata.json", extension},
        {"Shell extension's allowed program", extensionFolder + "program.json", extension},
    };
    enum class Plant { linkToFile, danglingLink, linkToFolder, olderFile };
    const auto text = [](const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    for (const auto& w : writers)
        for (const auto plant :
             {Plant::linkToFile, Plant::danglingLink, Plant::linkToFolder, Plant::olderFile}) {
            SCOPED_TRACE(std::string(w.name) + ", case " + std::to_string(int(plant)));
            TempDir dir;
            const auto file = dir.path / w.file;
            const auto precious = dir.path / "precious.txt";
            std::filesystem::create_directories(file.parent_path());
            std::filesystem::create_directories(dir.path / "folder");
            std::ofstream(precious) << "keep me";
            switch (plant) {
            case Plant::linkToFile:
                std::filesystem::create_symlink(precious, file);
                break;
            case Plant::danglingLink:
                std::filesystem::create_symlink(dir.path / "nowhere", file);
                break;
            case Plant::linkToFolder:
                std::filesystem::create_directory_symlink(dir.path / "folder", file);
                break;
            case Plant::olderFile:
                std::ofstream(file) << "old";
                break;
            }
            ASSERT_EQ(w.write(dir.path.string()), std::nullopt);
            EXPECT_FALSE(std::filesystem::is_symlink(file));
            EXPECT_TRUE(std::filesystem::is_regular_file(file));
            EXPECT_NE(text(file), "old");
            EXPECT_FALSE(text(file).empty());
            EXPECT_EQ(text(precious), "keep me");
            EXPECT_FALSE(std::filesystem::exists(dir.path / "nowhere"));
            EXPECT_TRUE(std::filesystem::is_empty(dir.path / "folder"));
        }
}

// The folders these files go in are the app's alone: a link at one (to another folder, to a file, to
// nothing) is replaced by a private folder before anything is written, and what it led to stays as it was;
// a file found there is set aside, not lost.
TEST(DesktopBridgeFiles, replaceALinkAtTheirFolder) {
    namespace fs = std::filesystem;
    struct Writer {
        const char* name;
        std::string folder; // below the scratch folder
        std::vector<std::string> files;
        std::function<std::optional<std::string>(const std::string& scratch)> write;
    };
    const Writer writers[] = {
        {"KWin script", "kwin", {"windows.js"},
         [](const std::string& scratch) { return writeKWinScript(scratch + "/kwin/windows.js"); }},
        {"Shell extension", "share/gnome-shell/extensions/" + std::string(GnomeShellExtension::uuid),
         {"extension.js", "metadata.json", "program.json"},
         [](const std::string& scratch) {
             return GnomeShellExtension::installFiles(scratch + "/share", "/usr/bin/true");
         }},
    };
    enum class Plant { linkToFolder, linkToFile, danglingLink, file };
    const auto text = [](const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    for (const auto& w : writers)
        for (const auto plant : {Plant::linkToFolder, Plant::linkToFile, Plant::danglingLink, Plant::file}) {
            SCOPED_TRACE(std::string(w.name) + ", case " + std::to_string(int(plant)));
            TempDir dir;
            const auto folder = dir.path / w.folder;
            const auto elsewhere = dir.path / "elsewhere", precious = dir.path / "precious.txt";
            fs::create_directories(folder.parent_path());
            fs::create_directories(elsewhere);
            std::ofstream(elsewhere / "mine.txt") << "keep me";
            std::ofstream(precious) << "keep me";
            switch (plant) {
            case Plant::linkToFolder:
                fs::create_directory_symlink(elsewhere, folder);
                break;
            case Plant::linkToFile:
                fs::create_symlink(precious, folder);
                break;
            case Plant::danglingLink:
                fs::create_symlink(dir.path / "nowhere", folder);
                break;
            case Plant::file:
                std::ofstream(folder) << "a file of the user's";
                break;
            }
            ASSERT_EQ(w.write(dir.path.string()), std::nullopt);
            const auto st = fs::symlink_status(folder);
            ASSERT_EQ(st.type(), fs::file_type::directory);
            EXPECT_EQ(st.permissions() & fs::perms::all, fs::perms::owner_all);
            for (const auto& f : w.files) {
                EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder / f))) << f;
                EXPECT_FALSE(text(folder / f).empty()) << f;
            }
            EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere), fs::directory_iterator()), 1);
            EXPECT_EQ(text(elsewhere / "mine.txt"), "keep me");
            EXPECT_EQ(text(precious), "keep me");
            EXPECT_FALSE(fs::exists(dir.path / "nowhere"));
            if (plant == Plant::file) EXPECT_EQ(text(folder.string() + ".bad"), "a file of the user's");
        }
}
