#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <unistd.h>

#include "DesktopEntries.hpp"

using namespace sweeply;
namespace fs = std::filesystem;

TEST(DesktopEntryParse, nameAndProgramOfTheMainGroup) {
    struct Case {
        std::string text;
        std::optional<DesktopEntry> entry;
    };
    const Case cases[] = {
        {"[Desktop Entry]\nName=Files\nExec=nautilus --new-window %U\n",
         DesktopEntry{.id = "x", .name = "Files", .exec = "nautilus", .args = {"--new-window"}}},
        {"# c\n[Desktop Entry]\nName = Spaced \nExec=\"/opt/My App/run\" %f\n",
         DesktopEntry{"x", "Spaced", "/opt/My App/run"}},
        {"[Desktop Entry]\nExec=env GDK_BACKEND=x11 LANG=C /opt/tool/tool\n",
         DesktopEntry{"x", {}, "/opt/tool/tool"}},
        // Keys of other groups (actions) and localized names do not count.
        {"[Desktop Action New]\nName=New\nExec=other\n[Desktop Entry]\nName[de]=Dateien\nName=Files\n",
         DesktopEntry{"x", "Files", {}}},
        {"[Desktop Entry]\nIcon=org.files\nIcon=second\nExec=files\n",
         DesktopEntry{"x", {}, "files", "org.files"}},
        {"[Desktop Entry]\nIcon=/opt/files/icon.png\n", DesktopEntry{"x", {}, {}, "/opt/files/icon.png"}},
        {"Name=Loose\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parseDesktopEntry(c.text, "x"), c.entry) << c.text;
}

// What runs an entry is an app, windows or not, only when the entry is one the user launches.
TEST(DesktopEntryParse, launchableAppsOnly) {
    struct Case {
        const char* keys;
        bool launchable;
    };
    const Case cases[] = {
        {"Type=Application\n", true},
        {"Type=Application\nNoDisplay=false\nTerminal=false\n", true},
        {"Type=Application\nNoDisplay=true\n", false}, // a handler or helper kept out of menus
        {"Type=Application\nHidden=true\n", false},    // deleted by the user
        {"Type=Application\nTerminal=true\n", false},  // runs inside a terminal
        {"Type=Link\nURL=https://example.org\n", false},
        {"", false}, // no type
    };
    for (const auto& c : cases) {
        const auto e = parseDesktopEntry(std::string("[Desktop Entry]\nName=A\nExec=a\n") + c.keys, "a");
        ASSERT_TRUE(e) << c.keys;
        EXPECT_EQ(e->launchable, c.launchable) << c.keys;
    }
    // Keys of another group do not count.
    EXPECT_FALSE(parseDesktopEntry("[Desktop Action X]\nType=Application\n[Desktop Entry]\nExec=a\n", "a")->launchable);
}

TEST(AppIdentityMatch, byProgramOrByItsApplicationFolder) {
    auto tmpl = (fs::temp_directory_path() / "sweeply-XXXXXX").string();
    const fs::path root = mkdtemp(tmpl.data());
    auto exe = [&](const fs::path& p) {
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "#!/bin/sh\n";
        fs::permissions(p, fs::perms::owner_all);
        return fs::canonical(p).string();
    };
    const auto browser = exe(root / "opt" / "browser" / "browser");
    const auto helper = exe(root / "opt" / "browser" / "browser-helper");
    const auto viewer = exe(root / "bin" / "viewer");
    const auto other = exe(root / "bin" / "other");
    const std::string home = (root / "home").string();
    AppIdentity id({{"org.browser", "Browser", browser},
                    {"viewer", "Viewer", "viewer"},
                    {"viewer-again", "Second", "viewer"},
                    {"broken", "Broken", "relative/path"}},
                   {(root / "nothing").string(), (root / "bin").string()}, home);

    EXPECT_EQ(id.entryFor(browser)->id, "org.browser");
    EXPECT_EQ(id.entryFor(helper)->id, "org.browser"); // shares the browser's own folder
    EXPECT_EQ(id.entryFor(viewer)->id, "viewer");      // found through the search path; first entry wins
    EXPECT_EQ(id.entryFor(other), nullptr);            // a shared bin folder says nothing

    struct Case {
        std::string exe;
        std::optional<std::string> folder;
    };
    const Case cases[] = {
        {"/opt/browser/browser", "/opt/browser"}, {"/usr/lib/firefox/firefox", "/usr/lib/firefox"},
        {"/usr/bin/vim", std::nullopt},           {"/usr/libexec/helper", std::nullopt},
        {"/usr/lib/tool", std::nullopt},          {"/opt/tool", std::nullopt}, // a top-level folder
        {home + "/script", std::nullopt},         {"tool", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(id.appFolder(c.exe), c.folder) << c.exe;

    EXPECT_EQ(id.describe(10, helper, "browser-helper"),
              (AppHandle{.pid = 10,
                         .bundleID = "org.browser",
                         .localizedName = "Browser",
                         .bundlePath = fs::path(browser).parent_path().string()}));
    EXPECT_EQ(id.describe(11, other, "other"), (AppHandle{.pid = 11, .localizedName = "other"}));
    EXPECT_EQ(id.describe(12, other, ""), (AppHandle{.pid = 12}));

    // Only a launchable entry makes its program an app without a window.
    AppIdentity launch({{.id = "org.browser", .exec = browser, .launchable = true},
                        {.id = "viewer", .exec = "viewer", .launchable = false}},
                       {(root / "bin").string()}, home);
    EXPECT_EQ(launch.appEntry(browser)->id, "org.browser");
    EXPECT_EQ(launch.appEntry(helper), nullptr); // named after the app, but not the app's own program
    EXPECT_EQ(launch.appEntry(viewer), nullptr);
    EXPECT_EQ(launch.appEntry(other), nullptr);
    fs::remove_all(root);
}

// A process is an app by the program its entry runs: Exec= or TryExec=, a launcher script followed to the
// program it hands over to, or a known browser's binary; a program that only shares the folder is not one.
TEST(AppIdentityMatch, appsByTheirOwnProgram) {
    auto tmpl = (fs::temp_directory_path() / "sweeply-XXXXXX").string();
    const fs::path root = mkdtemp(tmpl.data());
    auto file = [&](const fs::path& p, const std::string& text) {
        fs::create_directories(p.parent_path());
        std::ofstream(p) << text;
        fs::permissions(p, fs::perms::owner_all);
        return fs::canonical(p).string();
    };
    const auto binary = "\x7f" "ELF binary";
    const auto real = file(root / "lib" / "viewer" / "viewer", binary);
    const auto crash = file(root / "lib" / "viewer" / "crashhelper", binary);
    const auto launcher =
        file(root / "bin" / "viewer", "#!/bin/sh\nAPPNAME=viewer\nLIBDIR=\"" + (root / "lib").string() +
                                          "/$APPNAME\"\nif [ -n \"$X\" ]; then\n  exec /nowhere/x\nfi\n" +
                                          "exec ${LIBDIR}/$APPNAME --flag \"$@\"\n");
    const auto tried = file(root / "opt" / "tool" / "tool-bin", binary);
    const auto toolRun = file(root / "opt" / "tool" / "run", "#!/bin/sh\n\"$0\"-bin \"$@\"\n");
    AppIdentity ids({{.id = "viewer", .exec = launcher, .launchable = true},
                     {.id = "tool", .exec = toolRun, .launchable = true, .tryExec = tried},
                     {.id = "firefox-esr", .exec = "/nowhere/firefox-esr", .launchable = true}},
                    {}, (root / "home").string());
    struct Case {
        std::string exe;
        const char* entry;
    };
    const Case cases[] = {
        {real, "viewer"},                              // behind the launcher script
        {crash, nullptr},                              // beside it in the same folder
        {launcher, "viewer"},                          // the script itself
        {tried, "tool"},                               // TryExec=
        {toolRun, "tool"},                             // a script with no plain exec line is its own program
        {"/usr/lib/firefox-esr/firefox-esr", "firefox-esr"}, // a known browser's binary
        {"/usr/lib/firefox-esr/crashhelper", nullptr},
    };
    for (const auto& c : cases) {
        const auto* e = ids.appEntry(c.exe);
        EXPECT_EQ(e ? std::optional<std::string>(e->id) : std::nullopt,
                  c.entry ? std::optional<std::string>(c.entry) : std::nullopt)
            << c.exe;
    }
    EXPECT_EQ(parseDesktopEntry("[Desktop Entry]\nExec=a %u\nTryExec=/opt/a/a-bin\n", "a")->tryExec, "/opt/a/a-bin");
    fs::remove_all(root);
}

// Which entry a program's process is named after, and whether it is the app an entry opens, depend on the
// arguments it runs with: a program's settings dialog, its bulk renamer or its daemon mode are entries of
// the same program.
TEST(AppIdentityMatch, theEntryWhoseExecFitsTheArguments) {
    struct Parsed {
        const char* text;
        std::vector<std::string> args;
        bool fallback, hidden, launchable;
    };
    const Parsed parsed[] = {
        {"Type=Application\nExec=tool --preferences\nCategories=XFCE;GTK;Settings;DesktopSettings;\n",
         {"--preferences"},
         true,
         false,
         true},
        {"Type=Application\nExec=tool %U\nNoDisplay=true\n", {}, true, false, false},
        {"Type=Application\nExec=tool --new \"%f\" %i\nHidden=true\n", {"--new"}, false, true, false},
        {"Type=Application\nExec=env A=1 tool -x %k\nCategories=Utility;SettingsLike;\n",
         {"-x"},
         false,
         false,
         true},
    };
    for (const auto& c : parsed) {
        const auto e = parseDesktopEntry(std::string("[Desktop Entry]\n") + c.text, "x");
        ASSERT_TRUE(e) << c.text;
        EXPECT_EQ(e->exec, "tool") << c.text;
        EXPECT_EQ(e->args, c.args) << c.text;
        EXPECT_EQ(e->fallback, c.fallback) << c.text;
        EXPECT_EQ(e->hidden, c.hidden) << c.text;
        EXPECT_EQ(e->launchable, c.launchable) << c.text;
    }

    auto tmpl = (fs::temp_directory_path() / "sweeply-XXXXXX").string();
    const fs::path root = mkdtemp(tmpl.data());
    auto exe = [&](const std::string& name) {
        const auto p = root / "bin" / name;
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "\x7f"
                            "ELF";
        fs::permissions(p, fs::perms::owner_all);
        return fs::canonical(p).string();
    };
    const auto terminal = exe("terminal"), files = exe("files"), editor = exe("editor"), panel = exe("panel");
    const auto entry = [](const char* id, const char* text) {
        return *parseDesktopEntry(std::string("[Desktop Entry]\nType=Application\n") + text, id);
    };
    // In file-name order, as the folders list them: each dialog's entry comes before its program's.
    AppIdentity ids(
        {entry("editor-settings", "Name=Editor Settings\nExec=editor --preferences\nCategories=Settings;\n"),
         entry("editor", "Name=Editor\nExec=editor %U\n"),
         entry("files-bulk-rename", "Name=Bulk Rename\nExec=files --bulk-rename %F\n"),
         entry("files", "Name=Files\nExec=files %U\n"),
         entry("panel-preferences", "Name=Panel Preferences\nExec=panel --preferences\n"),
         entry("terminal-settings",
               "Name=Terminal Settings\nExec=terminal --preferences\nCategories=Settings;\n"),
         entry("terminal-handler", "Name=Terminal Handler\nExec=terminal --open %u\nNoDisplay=true\n"),
         entry("terminal", "Name=Terminal\nExec=terminal\n")},
        {(root / "bin").string()}, (root / "home").string());
    struct Case {
        std::string exe;
        std::vector<std::string> args;
        const char* name; // the entry it is named after
        const char* app;  // the entry that makes it an app without a window
    };
    const Case cases[] = {
        {terminal, {}, "terminal", "terminal"},
        {terminal, {"--preferences"}, "terminal", "terminal-settings"}, // the program's own entry fits too
        {terminal, {"--open", "ssh://host"}, "terminal", nullptr},      // only a hidden handler takes that
        {terminal, {"-e", "top"}, "terminal", nullptr},
        {editor, {}, "editor", "editor"},
        {editor, {"/home/u/notes.txt"}, "editor", "editor"},
        {editor,
         {"--preferences"},
         "editor",
         "editor-settings"},                     // a settings entry names only when none else fits
        {files, {"--daemon"}, "files", nullptr}, // the daemon mode is no app the user opened
        {files, {"--bulk-rename", "/tmp/a"}, "files-bulk-rename", "files-bulk-rename"},
        {files, {"/tmp"}, "files", "files"},
        {panel, {}, "panel-preferences", "panel-preferences"}, // the only entry: a panel is found otherwise
        {panel, {"--preferences"}, "panel-preferences", "panel-preferences"},
    };
    for (const auto& c : cases) {
        const auto* named = ids.entryFor(c.exe, c.args);
        const auto* app = ids.appEntry(c.exe, c.args);
        EXPECT_EQ(named ? named->id : "", c.name) << c.exe << " " << c.args.size();
        EXPECT_EQ(app ? app->id : "", c.app ? c.app : "") << c.exe << " " << c.args.size();
        EXPECT_TRUE(ids.argumentsMatter(c.exe)) << c.exe;
    }
    EXPECT_EQ(ids.describe(7, files, "Thunar", {"--daemon"}).localizedName, "Files");
    EXPECT_FALSE(ids.argumentsMatter(exe("other")));
    fs::remove_all(root);
}

// A desktop's handler and dialog entries (NoDisplay, a Settings category) give a program's actions, not
// its name: a panel whose only entries are "panel --add=launcher %u" (hidden) and "panel --preferences"
// (a settings dialog) keeps its process name, while a program whose only entry is hidden and runs it as
// it is still takes that entry's name.
TEST(AppIdentityMatch, hiddenAndActionEntriesNameNoProgram) {
    auto tmpl = (fs::temp_directory_path() / "sweeply-XXXXXX").string();
    const fs::path root = mkdtemp(tmpl.data());
    auto exe = [&](const std::string& name) {
        const auto p = root / "bin" / name;
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "\x7f"
                            "ELF";
        fs::permissions(p, fs::perms::owner_all);
        return fs::canonical(p).string();
    };
    const auto panel = exe("xpanel"), notifier = exe("notifier"), player = exe("player"), gone = exe("gone"),
               viewer = exe("viewer");
    const auto entry = [](const char* id, const char* text) {
        return *parseDesktopEntry(std::string("[Desktop Entry]\nType=Application\n") + text, id);
    };
    AppIdentity ids(
        {entry("panel-desktop-handler",
               "Name=Create Launcher on the panel\nExec=xpanel --add=launcher %u\nNoDisplay=true\n"),
         entry("panel-preferences",
               "Name=Panel Preferences\nExec=xpanel --preferences\nCategories=X-XFCE;Settings;\n"),
         entry("notifier", "Name=Notifications\nExec=notifier\nNoDisplay=true\n"),
         // Listed first, so only the ranking puts the shown entry before it.
         entry("player-handler", "Name=Player URL Handler\nExec=player %u\nNoDisplay=true\n"),
         entry("player", "Name=Player\nExec=player --started-from-file %U\n"),
         entry("gone", "Name=Gone\nExec=gone\nHidden=true\n"),
         entry("viewer-old", "Name=Old Viewer\nExec=viewer\nHidden=true\n"),
         entry("viewer", "Name=Viewer\nExec=viewer %f\n")},
        {(root / "bin").string()}, (root / "home").string());
    struct Case {
        const char* why;
        std::string exe;
        std::vector<std::string> args;
        const char* name; // the entry's id, or "" for none
    };
    const Case cases[] = {
        {"a hidden handler's action is not the panel", panel, {}, ""},
        {"nor is it with other options", panel, {"--display", ":0.0"}, ""},
        {"the dialog's own process is the dialog", panel, {"--preferences"}, "panel-preferences"},
        {"the handler's own process is the handler", panel, {"--add=launcher", "x.desktop"},
         "panel-desktop-handler"},
        {"a hidden entry that runs the program as it is names it", notifier, {}, "notifier"},
        {"a shown entry before a hidden one that fits", player, {"song.ogg"}, "player"},
        {"a shown entry's launcher option may be missing", player, {}, "player"},
        {"a deleted entry names nothing", gone, {}, ""},
        {"a deleted entry gives way to the next", viewer, {}, "viewer"},
    };
    for (const auto& c : cases) {
        const auto* named = ids.entryFor(c.exe, c.args);
        EXPECT_EQ(named ? named->id : "", c.name) << c.why;
    }
    EXPECT_EQ(ids.describe(5, panel, "xpanel").localizedName, "xpanel");
    EXPECT_EQ(ids.describe(5, panel, "xpanel").bundleID, std::nullopt);
    fs::remove_all(root);
}

// Add apps lists what the desktop's own menu lists: shown entries of this desktop only.
TEST(DesktopEntryMenu, hiddenFromThisDesktopsMenu) {
    struct Case {
        const char* keys;
        const char* desktops;
        bool listed;
    };
    const Case cases[] = {
        {"", "XFCE", true},
        {"NoDisplay=true\n", "XFCE", false},
        {"NoDisplay=false\n", "XFCE", true},
        {"Hidden=true\n", "XFCE", false},
        {"OnlyShowIn=GNOME;\n", "XFCE", false},
        {"OnlyShowIn=GNOME;XFCE;\n", "XFCE", true},
        {"OnlyShowIn=XFCE;\n", "ubuntu:GNOME", false},
        {"OnlyShowIn=GNOME;\n", "ubuntu:GNOME", true}, // any name of the colon-separated list
        {"OnlyShowIn=KDE;\n", "", false},              // no desktop named: none of those it is limited to
        {"NotShowIn=KDE;\n", "XFCE", true},
        {"NotShowIn=XFCE;\n", "XFCE", false},
        {"NotShowIn=GNOME;\n", "ubuntu:GNOME", false},
        {"Categories=Settings;\n", "XFCE", true}, // a settings dialog is in the menu
    };
    for (const auto& c : cases) {
        const auto e = parseDesktopEntry(std::string("[Desktop Entry]\nType=Application\nName=A\nExec=a\n") + c.keys, "a");
        ASSERT_TRUE(e) << c.keys;
        EXPECT_EQ(inMenu(*e, c.desktops), c.listed) << c.keys << " in " << c.desktops;
    }
}

// The desktop's own entries, as this machine has them installed.
TEST(AppIdentityMatch, installedDesktopNamesItsPrograms) {
    const std::string apps = "/usr/share/applications/";
    std::vector<DesktopEntry> entries;
    for (const auto& n : desktopFileNames(apps))
        if (auto e = readDesktopEntry(apps + n)) entries.push_back(std::move(*e));
    const AppIdentity ids(entries, {"/usr/bin"}, "/nonexistent");
    struct Case {
        const char* program;
        std::vector<std::string> args;
        const char* name;
    };
    const Case cases[] = {
        {"/usr/bin/xfce4-terminal", {}, "Xfce Terminal"},
        {"/usr/bin/mousepad", {}, "Mousepad"},
        {"/usr/bin/mousepad", {"/tmp/notes.txt"}, "Mousepad"},
        {"/usr/bin/thunar", {"--daemon"}, "Thunar File Manager"},
        {"/usr/bin/thunar", {"--bulk-rename"}, "Bulk Rename"},
        // Its entries are a hidden launcher handler and the preferences dialog: neither names the panel.
        {"/usr/bin/xfce4-panel", {}, "p"},
        {"/usr/bin/xfce4-panel", {"--preferences"}, "Panel"},
    };
    int checked = 0;
    for (const auto& c : cases) {
        if (::access(c.program, X_OK) != 0) continue;
        ++checked;
        const auto h = ids.describe(1, fs::canonical(c.program).string(), "p", c.args);
        EXPECT_EQ(h.localizedName, c.name) << c.program;
    }
    if (checked == 0) GTEST_SKIP() << "the desktop's programs are not installed";
    if (::access("/usr/bin/thunar", X_OK) == 0) {
        EXPECT_EQ(ids.appEntry(fs::canonical("/usr/bin/thunar").string(), {"--daemon"}), nullptr);
        EXPECT_NE(ids.appEntry(fs::canonical("/usr/bin/thunar").string(), {}), nullptr);
    }
}

TEST(DesktopAutostartTest, shownInThisDesktop) {
    struct Case {
        const char* keys;
        const char* desktops;
        bool shown;
    };
    const Case cases[] = {
        {"", "", true},
        {"", "XFCE", true},
        {"OnlyShowIn=XFCE;\n", "XFCE", true},
        {"OnlyShowIn=XFCE;\n", "ubuntu:GNOME", false},
        {"OnlyShowIn=XFCE;\n", "", false},
        {"OnlyShowIn=GNOME;Unity;\n", "ubuntu:GNOME", true}, // any of the colon-separated names
        {"NotShowIn=GNOME;\n", "ubuntu:GNOME", false},
        {"NotShowIn=GNOME;\n", "XFCE", true},
        {"NotShowIn=GNOME;\n", "", true},
        {"Hidden=true\n", "XFCE", false},
    };
    for (const auto& c : cases) {
        const auto e = parseDesktopEntry(std::string("[Desktop Entry]\nExec=a\n") + c.keys, "a");
        EXPECT_EQ(shownIn(*e, c.desktops), c.shown) << c.keys << " in " << c.desktops;
    }
}

// Which processes run an autostart entry of the desktop: the folders' entries shown in this desktop, less
// those the user's own folder replaces; a command line is one when its program and arguments are the
// entry's Exec=.
TEST(DesktopAutostartTest, theDesktopsOwnAutostartCommandLines) {
    auto tmpl = (fs::temp_directory_path() / "sweeply-XXXXXX").string();
    const fs::path root = mkdtemp(tmpl.data());
    const auto write = [&](const fs::path& p, const std::string& text, bool program = false) {
        fs::create_directories(p.parent_path());
        std::ofstream(p) << text;
        if (program) fs::permissions(p, fs::perms::owner_all);
        return p.string();
    };
    const auto bin = root / "bin";
    const auto daemon = write(bin / "daemon",
                              "\x7f"
                              "ELF",
                              true);
    const auto agent = write(bin / "agent",
                             "\x7f"
                             "ELF",
                             true);
    const auto script = write(bin / "applet.py", "#!/usr/bin/python3\n", true);
    write(bin / "syncer",
          "\x7f"
          "ELF",
          true);
    write(bin / "gnome-only",
          "\x7f"
          "ELF",
          true);
    const auto entry = [](const std::string& exec, const std::string& more = "") {
        return "[Desktop Entry]\nType=Application\nExec=" + exec + "\n" + more;
    };
    const auto first = root / "xdg1" / "autostart", second = root / "xdg2" / "autostart",
               user = root / "home" / "autostart";
    write(first / "daemon.desktop", entry("daemon --daemon", "OnlyShowIn=XFCE;\n"));
    write(first / "agent.desktop", entry(agent));
    write(second / "agent.desktop", entry("agent --from-second")); // the earlier folder has this name
    write(first / "applet.desktop", entry(script + " --tray"));
    write(first / "gnome.desktop", entry("gnome-only", "OnlyShowIn=GNOME;\n"));
    write(first / "off.desktop", entry("syncer", "Hidden=true\n"));
    write(second / "syncer.desktop", entry("syncer --serve"));
    write(user / "syncer.desktop", entry("syncer --serve")); // the user's: replaces the system's
    const auto shown =
        DesktopAutostart::shownEntries({first.string(), second.string()}, user.string(), "XFCE");
    std::vector<std::string> ids;
    for (const auto& e : shown) ids.push_back(e.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"agent", "applet", "daemon"}));

    const DesktopAutostart autostart(shown, {bin.string()});
    const auto real = [](const std::string& p) { return fs::canonical(p).string(); };
    struct Case {
        std::string exe;
        std::vector<std::string> argv;
        bool runs;
    };
    const Case cases[] = {
        {real(daemon), {"daemon", "--daemon"}, true},
        {real(daemon), {"Daemon", "--daemon"}, true}, // started through a link of another name
        {real(daemon), {"daemon"}, false},            // the user started it without the option
        {real(daemon), {"daemon", "--daemon", "--replace"}, false},
        {real(agent), {agent}, true},
        {real(agent), {"agent", "--from-second"}, false},
        {"/usr/bin/python3.11", {"/usr/bin/python3", real(script), "--tray"}, true},
        {"/usr/bin/python3.11", {"/usr/bin/python3", real(script)}, false},
        {real(bin / "syncer"), {"syncer", "--serve"}, false}, // the user's own entry
        {real(bin / "gnome-only"), {"gnome-only"}, false},
        {real(daemon), {}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(autostart.runs(c.exe, c.argv), c.runs) << c.exe << " " << c.argv.size();
        if (c.runs) EXPECT_TRUE(autostart.mayRun(c.exe, "applet.py")) << c.exe;
    }
    EXPECT_FALSE(autostart.mayRun(real(bin / "syncer"), "syncer"));
    fs::remove_all(root);
}

// This machine's system-wide autostart, where the desktop's notification daemon is one for XFCE only.
TEST(DesktopAutostartTest, installedAutostartPerDesktop) {
    const std::string folder = "/etc/xdg/autostart";
    const auto names = desktopFileNames(folder);
    if (std::find(names.begin(), names.end(), "xfce4-notifyd.desktop") == names.end())
        GTEST_SKIP() << "the desktop's notification daemon is not installed";
    const auto ids = [&](const char* desktops) {
        std::set<std::string> out;
        for (const auto& e : DesktopAutostart::shownEntries({folder}, "/nonexistent", desktops))
            out.insert(e.id);
        return out;
    };
    EXPECT_TRUE(ids("XFCE").contains("xfce4-notifyd"));
    EXPECT_FALSE(ids("GNOME").contains("xfce4-notifyd"));
    const DesktopAutostart xfce(DesktopAutostart::shownEntries({folder}, "/nonexistent", "XFCE"),
                                {"/usr/bin"});
    const std::string notifyd = "/usr/lib/x86_64-linux-gnu/xfce4/notifyd/xfce4-notifyd";
    if (::access(notifyd.c_str(), X_OK) == 0) {
        EXPECT_TRUE(xfce.runs(fs::canonical(notifyd).string(), {notifyd}));
        EXPECT_FALSE(xfce.runs(fs::canonical(notifyd).string(), {notifyd, "--debug"}));
    }
}
