#include <gtest/gtest.h>

#include "Base/Json.hpp"
#include "Model/Activity.hpp"
#include "Model/Guards.hpp"
#include "Model/ProtectedSummary.hpp"
#include "Model/SessionProcesses.hpp"

using namespace sweeply;

namespace {

constexpr std::uint32_t me = 501;
const std::string userManager = "/user.slice/user-501.slice/user@501.service/";

Proc proc(std::int32_t pid, std::int32_t ppid, std::string name, std::optional<std::string> cgroup = std::nullopt,
          std::uint32_t uid = me) {
    return Proc{.pid = pid,
                .ppid = ppid,
                .uid = uid,
                .name = name,
                .path = "/usr/bin/" + name,
                .cgroup = std::move(cgroup)};
}

// A session as a user builds it by hand: xinit starts the X server and a session script, which starts the
// window manager, a tray, a bus (through dbus-run-session) and its services; Sweeply runs from a terminal.
struct Session {
    std::vector<Proc> procs{
        proc(90, 1, "xinit"),
        proc(100, 90, "Xvfb"),
        proc(101, 90, "Xcustom"), // a display server under a name nobody lists
        proc(105, 90, "sh"),      // the session script
        proc(110, 105, "openbox"),
        proc(120, 105, "trayer"),
        proc(131, 105, "dbus-run-session"),
        proc(130, 131, "dbus-daemon"),
        proc(140, 130, "dconf-service"),
        proc(150, 105, "xfce4-notifyd-like"),
        proc(160, 105, "clipman"),
        proc(172, 110, "xterm"),
        proc(171, 172, "bash"),
        proc(170, 171, "Sweeply"),
        proc(180, 110, "firefox-esr"),
        proc(181, 1, "vlc"),
        proc(182, 1, "tray-chat"),
        proc(190, 1, "sleeper"),
        proc(200, 1, "gpg-agent", userManager + "app.slice/gpg-agent.service"),
        proc(201, 1, "tracker-miner-fs-3", userManager + "background.slice/tracker-miner-fs-3.service"),
        proc(202, 1, "python3", userManager + "app.slice/app-xterm-1234.scope"),
        proc(203, 1, "gnome-terminal-", userManager + "app.slice/app-org.gnome.Terminal.slice/vte-spawn-1.scope"),
        proc(204, 1, "bash", "/user.slice/user-501.slice/session-2.scope"),
        proc(210, 1, "Xorg", std::nullopt, 0), // another user's: never this user's to guard
        proc(211, 210, "helper"),               // its child is no launcher of anything of ours
        proc(212, 1, "owner-of-name", std::nullopt, 1000),
    };
    SessionProcesses::Facts facts{
        .displayListeners = {100, 101, 210},
        .selectionOwners = {110, 120, 160},
        .windowManager = 110,
        .busNames = {{"ca.desrt.dconf", 140},
                     {"org.freedesktop.Notifications", 150},
                     {"org.mozilla.firefox.ZGVmYXVsdA__", 180},
                     {"org.mpris.MediaPlayer2.vlc", 181},
                     {"org.kde.StatusNotifierItem-182-1", 182},
                     {"com.example.Other", 212}},
        .busDaemon = 130,
        .self = 170,
    };
    std::set<std::int32_t> apps{172, 180};
};

// A process and the reason the classification should give it (none: it is the user's).
struct Expected {
    std::int32_t pid;
    std::optional<std::string_view> reason;
    const char* why;
};

template <std::size_t N>
void expectReasons(const std::map<std::int32_t, std::string>& found, const Expected (&cases)[N]) {
    for (const auto& c : cases) {
        const auto it = found.find(c.pid);
        const auto reason = it == found.end() ? std::nullopt : std::optional<std::string_view>(it->second);
        EXPECT_EQ(reason, c.reason) << c.pid << ": " << c.why;
    }
}

} // namespace

TEST(SessionProcesses, theSessionsOwnProcessesWhateverTheirNames) {
    const Session s;
    const auto found = SessionProcesses::classify(s.procs, s.facts, me, s.apps);
    const Expected cases[] = {
        {100, SessionProcesses::servesDisplay, "listens on the display socket"},
        {101, SessionProcesses::servesDisplay, "found by its socket, not its name"},
        {110, SessionProcesses::desktopService, "owns the window manager's selection"},
        {120, SessionProcesses::desktopService, "owns the tray's selection"},
        {160, SessionProcesses::desktopService, "owns the clipboard manager's selection"},
        {130, SessionProcesses::desktopService, "the bus daemon"},
        {140, SessionProcesses::desktopService, "owns a well-known bus name"},
        {150, SessionProcesses::desktopService, "the notification service"},
        {200, SessionProcesses::desktopService, "a unit of the user's service manager"},
        {201, SessionProcesses::desktopService, "a unit in another slice"},
        {105, SessionProcesses::sessionLauncher, "started the window manager"},
        {90, SessionProcesses::sessionLauncher, "started everything"},
        {131, SessionProcesses::sessionLauncher, "started the bus daemon"},
        {171, SessionProcesses::sessionLauncher, "the shell Sweeply runs in"},
        {172, SessionProcesses::sessionLauncher, "the terminal Sweeply runs in, an app or not"},
        {180, std::nullopt, "a regular app's own bus name"},
        {181, std::nullopt, "media controls are the player's own"},
        {182, std::nullopt, "a tray item is the app's own"},
        {190, std::nullopt, "an idle program the user left"},
        {202, std::nullopt, "a program the user launched in a scope"},
        {203, std::nullopt, "a scope inside a service's slice"},
        {204, std::nullopt, "a login session's program"},
        {210, std::nullopt, "another user's display server"},
        {211, std::nullopt, "the walk stops at another user's process"},
        {212, std::nullopt, "another user's bus name"},
    };
    expectReasons(found, cases);
    EXPECT_EQ(found.size(), 15U);
}

TEST(SessionProcesses, launchersFollowWhatIsThere) {
    Session s;
    s.facts.self = 999; // not among the processes (gone, or another namespace)
    s.facts.windowManager.reset();
    s.facts.busDaemon.reset();
    s.facts.selectionOwners.clear();
    const auto found = SessionProcesses::classify(s.procs, s.facts, me, s.apps);
    for (const std::int32_t pid : {90, 105, 131, 171, 172})
        EXPECT_FALSE(found.contains(pid)) << pid;
    // A cycle in a damaged table ends the walk.
    std::vector<Proc> loop{proc(1000, 1001, "a"), proc(1001, 1000, "b"), proc(1002, 1000, "Sweeply")};
    const auto looped =
        SessionProcesses::classify(loop, SessionProcesses::Facts{.self = 1002}, me, {});
    EXPECT_EQ(looped.size(), 2U);
}

TEST(SessionProcesses, guardsRefuseThemForRulesAndPicksAndShowThemAsCore) {
    const Session session;
    Snapshot s;
    s.me = me;
    s.procs = session.procs;
    s.desktop = SessionProcesses::classify(session.procs, session.facts, me, session.apps);
    const Allowlist none;
    for (const bool window : {false, true}) {
        EXPECT_EQ(Guards::block(s.procs[1], s, none, window), "serves the display") << window;
        EXPECT_EQ(Guards::block(s.procs[4], s, none, window), "desktop service") << window;
        EXPECT_EQ(Guards::block(s.procs[3], s, none, window), "session launcher") << window;
        EXPECT_EQ(Guards::block(s.procs[17], s, none, window), std::nullopt) << window;
    }
    const auto rows = ProtectedSummary::rows(s);
    const auto core = std::find_if(rows.begin(), rows.end(),
                                   [](const ProtectedRow& r) { return r.kind == ProtectedRow::Kind::core; });
    ASSERT_NE(core, rows.end());
    EXPECT_EQ(core->count, 16); // the session's 15 and Sweeply, protected by name
}

TEST(SessionProcesses, snapshotKeepsTheSessionThroughItsJsonForm) {
    Snapshot s;
    s.desktop = {{100, "serves the display"}, {130, "desktop service"}};
    Json j;
    to_json(j, s);
    Snapshot back;
    from_json(j, back);
    EXPECT_EQ(back.desktop, s.desktop);
    j.erase("desktop"); // written by a build that did not know the session
    from_json(j, back);
    EXPECT_TRUE(back.desktop.empty());
}

namespace {

Proc onTerminal(Proc p, std::string tty) {
    p.tty = std::move(tty);
    return p;
}

// A full desktop as its session manager starts it: the window manager, a panel with plugins and a menu the
// user opens apps from, the file manager's daemon, the desktop's own window, agents, autostart programs
// and a bar that hosts the tray.
struct FullDesktop {
    static constexpr const char* plugin = "/usr/lib/x86_64-linux-gnu/xfce4/panel/wrapper-2.0";
    std::vector<Proc> procs{
        proc(300, 1, "xfce4-session"),
        proc(301, 300, "xfwm4"),
        proc(302, 300, "xfce4-panel"),
        Proc{.pid = 303, .ppid = 302, .uid = me, .name = "panel-6-pulseau", .path = plugin},
        Proc{.pid = 304, .ppid = 302, .uid = me, .name = "panel-9-actions", .path = plugin},
        proc(305, 304, "plugin-helper"),  // a plugin's own child
        proc(306, 302, "mousepad"),       // opened from the panel's menu
        proc(307, 306, "mousepad-spell"), // and a helper of that app
        proc(308, 302, "xfce4-terminal"),
        onTerminal(proc(309, 308, "bash"), "pts/1"),
        onTerminal(proc(310, 309, "sleep"), "pts/1"),
        proc(311, 309, "setsid-job"), // left the terminal, but started from its shell
        proc(312, 300, "Thunar"),     // the session's file manager daemon
        proc(313, 300, "xfdesktop"),
        proc(314, 300, "polkit-agent"),
        proc(315, 300, "firefox-esr"), // restored by the session, a window of its own
        proc(316, 1, "xiccd"),         // autostarted, then left its parent
        proc(317, 1, "syncthing"),     // the user's own autostart entry
        proc(318, 1, "waybar"),
        proc(319, 1, "thunar"), // autostarted with a desktop entry of its own
        proc(320, 1, "editor"), // an app no desktop process started
        proc(321, 302, "other-user-child", std::nullopt, 1000),
        proc(322, 321, "below-other"),
    };
    SessionProcesses::Facts facts{
        .selectionOwners = {301},
        .windowManager = 301,
        .busNames = {{"org.xfce.SessionManager", 300},
                     {"org.xfce.Panel", 302},
                     {"org.kde.StatusNotifierWatcher", 318}},
        .self = 999,
        .panels = {302, 313},
        .autostarted = {316, 319},
    };
    // Window owners and programs of launchable entries: the panel is the program of its preferences entry,
    // waybar of a bar's.
    std::set<std::int32_t> apps{302, 306, 308, 315, 317, 318, 319, 320};
};

} // namespace

TEST(SessionProcesses, whatTheDesktopStartsIsTheDesktopsUnlessTheUserOpenedIt) {
    const FullDesktop d;
    const auto found = SessionProcesses::classify(d.procs, d.facts, me, d.apps);
    using namespace SessionProcesses;
    const Expected cases[] = {
        {300, desktopService, "the session manager's bus name"},
        {301, desktopService, "the window manager"},
        {302, desktopService, "draws a panel, though an entry names its program"},
        {303, desktopService, "a panel's plugin"},
        {304, desktopService, "another plugin"},
        {305, desktopService, "a plugin's own child"},
        {306, std::nullopt, "an app opened from the panel's menu"},
        {307, std::nullopt, "a helper of that app"},
        {308, std::nullopt, "a terminal opened from the menu"},
        {309, std::nullopt, "the shell in it"},
        {310, std::nullopt, "what the shell runs"},
        {311, std::nullopt, "what the shell started, off the terminal"},
        {312, desktopService, "the file manager's daemon the session started"},
        {313, desktopService, "draws the desktop"},
        {314, desktopService, "an agent the session started"},
        {315, std::nullopt, "an app with a window the session restored"},
        {316, startsWithDesktop, "a program of the desktop's autostart"},
        {317, std::nullopt, "a program of the user's own autostart"},
        {318, desktopService, "the tray's host, though counted as an app"},
        {319, startsWithDesktop, "autostarted, though counted as an app"},
        {320, std::nullopt, "an app started elsewhere"},
        {321, std::nullopt, "another user's"},
        {322, std::nullopt, "the walk stops at another user's process"},
    };
    expectReasons(found, cases);
    EXPECT_TRUE(isReason(startsWithDesktop));
}

// A bar or the desktop's drawer counted as an app shows no window by design: no clock of the no-windows
// rule runs for it, and no rule may quit it.
TEST(SessionProcesses, panelsAreNeverAppsWithoutWindows) {
    const FullDesktop d;
    Snapshot s;
    s.at = dateFromSeconds(1'700'000'000);
    s.me = me;
    s.procs = d.procs;
    for (const auto pid : {302, 318, 319, 320}) s.apps.push_back(RunningApp{.pid = pid, .name = "app"});
    s.desktop = SessionProcesses::classify(s.procs, d.facts, me, d.apps);
    const Activity a = Activity().updated(s, FocusLog{}, 3600);
    EXPECT_EQ(a.appNoWindowsSince, (std::map<std::int32_t, Date>{{320, s.at}}));
    const Allowlist none;
    for (const auto pid : {302, 318, 319}) {
        const auto p =
            std::find_if(s.procs.begin(), s.procs.end(), [&](const Proc& q) { return q.pid == pid; });
        EXPECT_TRUE(Guards::block(*p, s, none, false)) << pid;
    }
}

namespace {

// A process in session `sid`, as /proc tells it.
Proc inSession(Proc p, std::int32_t sid, std::optional<std::string> tty = std::nullopt) {
    p.session = sid;
    p.tty = std::move(tty);
    return p;
}

// A full desktop without a user service manager, started under dbus-run-session (the session's leader),
// with the helpers its components started and let go (parent pid 1), and the user's jobs: a terminal's
// shell and job, a nohup job whose terminal was closed, a setsid job, and a job a setsid shell left behind.
struct LetGoCase {
    const char* desktop;
    std::vector<Proc> procs;
    SessionProcesses::Facts facts;
    std::set<std::int32_t> apps;
    std::vector<Expected> expected;
};

std::vector<LetGoCase> letGoCases() {
    using namespace SessionProcesses;
    std::vector<LetGoCase> out;
    {
        constexpr std::int32_t s = 2000; // the desktop's session
        out.push_back(LetGoCase{
            "GNOME",
            {inSession(proc(2000, 1, "dbus-run-session"), s), inSession(proc(2001, 2000, "dbus-daemon"), s),
             inSession(proc(2002, 2000, "gnome-session-binary"), s),
             inSession(proc(2003, 2002, "gnome-shell"), s),
             inSession(proc(2004, 2002, "gsd-print-notifications"), s),
             inSession(proc(2005, 2003, "ibus-daemon"), s),
             inSession(proc(2006, 2005, "ibus-engine-simple"), s), inSession(proc(2010, 1, "gsd-printer"), s),
             inSession(proc(2011, 1, "ibus-x11"), s), inSession(proc(2012, 1, "ibus-portal"), s),
             inSession(proc(2013, 2011, "ibus-x11-child"), s),
             inSession(proc(2014, 1, "gedit"), s),                 // an app the shell started and let go
             inSession(proc(2020, 1, "gnome-terminal-server"), s), // bus-activated, the user's windows
             inSession(proc(2021, 2020, "bash"), 2021, "pts/0"),
             inSession(proc(2022, 2021, "sleep"), 2021, "pts/0"),
             inSession(proc(2023, 1, "nohup-job"), 2030), // its terminal (session 2030) is gone
             inSession(proc(2024, 1, "setsid-job"), 2024),
             inSession(proc(2025, 1, "left-by-setsid-sh"), 2031),
             inSession(proc(2026, 1, "other-users", std::nullopt, 1000), s)},
            Facts{.windowManager = 2003,
                  .busNames = {{"org.gnome.Shell", 2003}},
                  .busDaemon = 2001,
                  .self = 999},
            {2014, 2020},
            {{2010, desktopService, "gsd-printer, let go by the print notifications"},
             {2011, desktopService, "ibus-x11, let go by ibus-daemon"},
             {2012, desktopService, "ibus-portal"},
             {2013, desktopService, "what a let-go helper started"},
             {2006, desktopService, "an engine of the shell's input method daemon"},
             {2014, std::nullopt, "an app, though the shell let it go"},
             {2020, std::nullopt, "the terminal server, an app"},
             {2021, std::nullopt, "a terminal's shell"},
             {2022, std::nullopt, "a terminal's job"},
             {2023, std::nullopt, "a nohup job of a closed terminal"},
             {2024, std::nullopt, "a setsid job"},
             {2025, std::nullopt, "left by a setsid shell"},
             {2026, std::nullopt, "another user's"}}});
    }
    {
        constexpr std::int32_t s = 3000;
        out.push_back(LetGoCase{
            "KDE Plasma",
            {inSession(proc(3000, 1, "dbus-run-session"), s), inSession(proc(3001, 3000, "dbus-daemon"), s),
             inSession(proc(3002, 3000, "startplasma-x11"), s),
             inSession(proc(3003, 3002, "plasma_session"), s), inSession(proc(3004, 3003, "kwin_x11"), s),
             inSession(proc(3005, 3003, "plasmashell"), s), inSession(proc(3006, 3003, "kded5"), s),
             inSession(proc(3010, 1, "kglobalaccel5"), s), inSession(proc(3011, 1, "kactivitymanagerd"), s),
             // Workers KIO started detached, in sessions of their own.
             inSession(proc(3012, 1, "kioslave5"), 3098), inSession(proc(3013, 1, "kioslave5"), 3099),
             inSession(proc(3014, 1, "kioslave5"), 3097), inSession(proc(3020, 3005, "konsole"), s),
             inSession(proc(3021, 3020, "bash"), 3021, "pts/1"),
             inSession(proc(3022, 1, "nohup-job"), 3021), // left when konsole's tab closed
             inSession(proc(3023, 1, "setsid-job"), 3023), inSession(proc(3024, 1, "unserved-worker"), 3096),
             // kdeinit daemonizes into a session of its own; its klauncher serves the desktop's bus name.
             inSession(proc(3030, 1, "kdeinit5"), 3030), inSession(proc(3031, 3030, "klauncher"), 3030),
             inSession(proc(3032, 3031, "kioslave5"), 3030),
             inSession(proc(3033, 3023, "setsid-jobs-child"), 3023)},
            Facts{.windowManager = 3004,
                  .busNames = {{"org.kde.kded5", 3006}, {"org.kde.klauncher5", 3031}},
                  .busDaemon = 3001,
                  .self = 999,
                  .panels = {3005},
                  .workers = {{3012, 3005}, {3013, 3006}, {3014, 3020}, {3024, 4242}}},
            {3020},
            {{3010, desktopService, "kglobalaccel5, let go by the session"},
             {3011, desktopService, "the activity manager"},
             {3012, desktopService, "plasmashell's worker"},
             {3013, desktopService, "a worker of kded5, the desktop's by ancestry"},
             {3014, std::nullopt, "a worker of the user's terminal app"},
             {3021, std::nullopt, "a terminal's shell"},
             {3022, std::nullopt, "a nohup job of a closed tab"},
             {3023, std::nullopt, "a setsid job"},
             {3024, std::nullopt, "names a socket of no process here"},
             {3030, sessionLauncher, "kdeinit, which started the desktop's launcher"},
             {3032, desktopService, "a worker the desktop's launcher started"},
             {3033, std::nullopt, "what a setsid job started"}}});
    }
    {
        constexpr std::int32_t s = 4000;
        out.push_back(LetGoCase{
            "XFCE",
            {inSession(proc(4000, 1, "dbus-run-session"), s), inSession(proc(4001, 4000, "dbus-daemon"), s),
             inSession(proc(4002, 4000, "xfce4-session"), s), inSession(proc(4003, 4002, "xfwm4"), s),
             inSession(proc(4004, 4002, "xfce4-panel"), s),
             inSession(proc(4010, 1, "xfce4-power-manager"), s), // daemonizes itself
             inSession(proc(4020, 4004, "xfce4-terminal"), s),
             inSession(proc(4021, 4020, "bash"), 4021, "pts/2"), inSession(proc(4022, 1, "nohup-job"), 4021),
             inSession(proc(4023, 1, "setsid-job"), 4023),
             proc(4024, 1, "unknown-session")}, // read by a build that did not know sessions
            Facts{.windowManager = 4003, .busDaemon = 4001, .self = 999, .panels = {4004}},
            {4020},
            {{4010, desktopService, "a daemon the session started"},
             {4021, std::nullopt, "a terminal's shell"},
             {4022, std::nullopt, "a nohup job of that terminal"},
             {4023, std::nullopt, "a setsid job"},
             {4024, std::nullopt, "no session on record"}}});
    }
    {
        // In a container or a pid namespace the first process may be the user's, and a session led from
        // outside reads as 0: neither makes the orphans it adopts, or others of session 0, the desktop's.
        out.push_back(LetGoCase{
            "a namespace whose first process is the user's",
            {inSession(proc(1, 0, "dbus-run-session"), 0), inSession(proc(5001, 1, "dbus-daemon"), 0),
             inSession(proc(5002, 1, "xfce4-session"), 0), inSession(proc(5003, 5002, "xfwm4"), 0),
             inSession(proc(5010, 1, "setsid-job"), 5010), inSession(proc(5011, 1, "nohup-job"), 0),
             inSession(proc(5012, 5010, "its-child"), 5010)},
            Facts{.windowManager = 5003, .busDaemon = 5001, .self = 999},
            {},
            {{5010, std::nullopt, "a setsid job init adopted"},
             {5011, std::nullopt, "a job in a session led from outside"},
             {5012, std::nullopt, "what that job started"}}});
    }
    return out;
}

} // namespace

// What a desktop component started and let go stays the desktop's by its session (or, for a worker in a
// session of its own, by the socket of the process it serves); what the user started off a terminal, by
// nohup or setsid, stays the user's.
TEST(SessionProcesses, helpersTheDesktopLetGoStayTheDesktops) {
    for (const auto& c : letGoCases()) {
        SCOPED_TRACE(c.desktop);
        const auto found = SessionProcesses::classify(c.procs, c.facts, me, c.apps);
        for (const auto& e : c.expected) {
            const auto it = found.find(e.pid);
            EXPECT_EQ(it == found.end() ? std::nullopt : std::optional<std::string_view>(it->second),
                      e.reason)
                << e.pid << ": " << e.why;
        }
    }
}
