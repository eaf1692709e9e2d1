#include <gtest/gtest.h>

#include "Model/Guards.hpp"

using namespace sweeply;

namespace {

Snapshot sample() {
    Snapshot s;
    s.me = 501;
    s.frontPID = 30;
    s.apps = {
        RunningApp{.pid = 10, .bundleID = "org.gnome.Shell", .name = "Shell"},
        RunningApp{
            .pid = 20, .bundleID = "com.ex.Tool", .name = "Tool", .bundlePath = "/Applications/Tool.app"},
        RunningApp{
            .pid = 30, .bundleID = "com.ex.Front", .name = "Front", .bundlePath = "/Applications/Front.app"},
        RunningApp{.pid = 40, .name = "Editor", .bundlePath = "/opt/editor"},
        RunningApp{
            .pid = 50, .name = "Agent", .bundlePath = "/usr/local/agent", .policy = AppPolicy::accessory},
    };
    return s;
}

Proc proc(std::int32_t pid, std::string name, std::string path, std::optional<std::string> tty = std::nullopt,
          std::uint32_t uid = 501) {
    return Proc{
        .pid = pid, .uid = uid, .name = std::move(name), .path = std::move(path), .tty = std::move(tty)};
}

Proc childOf(std::int32_t parent, Proc p) {
    p.ppid = parent;
    return p;
}

Proc inGroup(Proc p, std::string cgroup) {
    p.cgroup = std::move(cgroup);
    return p;
}

const std::string userManager = "/user.slice/user-501.slice/user@501.service/";

} // namespace

TEST(GuardsBlock, reasonsInStepOrder) {
    const Allowlist none;
    const Allowlist byName{.apps = {"Tool", "Editor"}, .processes = {"node", "/opt/bin/tool"}};
    const Allowlist byBundle{.apps = {"com.ex.Tool", "com.ex.Helper"}};
    struct Case {
        const char* what;
        Proc proc;
        const Allowlist& allow;
        bool window;
        std::optional<std::string> reason;
    };
    const Case cases[] = {
        {"another user wins over everything", proc(10, "gnome-shell", "", std::nullopt, 0), byName, false,
         "other user"},
        {"empty path before any other test", proc(99, "gnome-shell", ""), byName, false, "unknown path"},
        {"a system service without a terminal",
         inGroup(proc(99, "cupsd", "/usr/sbin/cupsd"), "/system.slice/cups.service"), none, false, "system"},
        {"the system manager's own group", inGroup(proc(99, "x", "/usr/bin/x"), "/init.scope"), none, false,
         "system"},
        {"a service carrying the user's session",
         inGroup(proc(99, "gsd-color", "/usr/libexec/gsd-color"),
                 userManager + "session.slice/org.gnome.SettingsDaemon.Color.service"),
         none, false, "system"},
        {"the user's service manager itself",
         inGroup(proc(99, "systemd", "/usr/lib/systemd/systemd"), userManager + "init.scope"), none, false,
         "system"},
        {"the user's own program under /usr is judged by the rules",
         inGroup(proc(99, "python3", "/usr/bin/python3"), userManager + "app.slice/app-xterm-1234.scope"),
         none, false, std::nullopt},
        {"a user service of the user's own",
         inGroup(proc(99, "node", "/usr/bin/node"), userManager + "app.slice/web.service"), none, false,
         std::nullopt},
        {"a login session's program",
         inGroup(proc(99, "python3", "/usr/bin/python3"), "/user.slice/user-501.slice/session-2.scope"), none,
         false, std::nullopt},
        {"no control group known", proc(99, "python3", "/usr/bin/python3"), none, false, std::nullopt},
        {"another user's manager is not this user's",
         inGroup(proc(99, "x", "/usr/bin/x"),
                 "/user.slice/user-1000.slice/user@1000.service/session.slice/x.service"),
         none, false, std::nullopt},
        {"a service's folder name is exact", inGroup(proc(99, "x", "/usr/bin/x"), "/system.slicer/x.service"),
         none, false, std::nullopt},
        {"shell on a terminal goes on",
         inGroup(proc(99, "bash", "/bin/bash", "pts/1"), "/system.slice/ssh.service"), none, false,
         std::nullopt},
        {"terminal skips only the system test",
         inGroup(proc(99, "gnome-shell", "/usr/bin/gnome-shell", "pts/1"), "/system.slice/x.service"), none,
         false, "protected"},
        {"a regular app in a session service is no system process",
         inGroup(proc(10, "gnome-shell", "/usr/bin/gnome-shell"),
                 userManager + "session.slice/org.gnome.Shell@x11.service"),
         none, false, "protected"},
        {"its windows may close",
         inGroup(proc(10, "gnome-shell", "/usr/bin/gnome-shell"),
                 userManager + "session.slice/org.gnome.Shell@x11.service"),
         none, true, std::nullopt},
        {"an accessory app in a system service is system",
         inGroup(proc(50, "Agent", "/usr/local/agent/agent"), "/system.slice/agent.service"), none, false,
         "system"},
        {"protected name closing a window still system",
         inGroup(proc(98, "pipewire", "/usr/bin/pipewire"), userManager + "session.slice/pipewire.service"),
         none, true, "system"},
        {"a desktop process by its family",
         proc(98, "xdg-desktop-portal-gtk", "/usr/libexec/xdg-desktop-portal-gtk"), none, false, "protected"},
        {"the capture engine", proc(98, "sweeply-proxy", "/opt/sweeply/sweeply-proxy"), none, false,
         "protected"},
        {"front app quit", proc(30, "Front", "/Applications/Front.app/Contents/MacOS/Front"), none, false,
         "in use"},
        {"front app window", proc(30, "Front", "/Applications/Front.app/Contents/MacOS/Front"), none, true,
         std::nullopt},
        {"process by name", proc(99, "node", "/home/u/.nvm/bin/node"), byName, false, "allowlisted"},
        {"process by path", proc(99, "tool", "/opt/bin/tool"), byName, false, "allowlisted"},
        {"empty allowlist", proc(99, "node", "/home/u/.nvm/bin/node"), none, false, std::nullopt},
        {"nested bundle by outermost name",
         proc(99, "Inner", "/Applications/Tool.app/Contents/Helpers/Inner.app/Contents/MacOS/Inner"), byName,
         false, "allowlisted"},
        {"helper of a running app",
         childOf(20, proc(99, "Inner", "/Applications/Tool.app/Contents/Helpers/Inner.app/Contents/MacOS/Inner")),
         none, false, "helper of Tool"},
        {"helper of an app allowlisted by bundle id",
         childOf(20, proc(99, "Helper", "/Applications/Tool.app/Contents/MacOS/H")), byBundle, false,
         "allowlisted"},
        {"a helper further down the app's process tree", childOf(98, proc(99, "render", "/opt/editor/render")),
         none, false, "helper of Editor"},
        // A crash helper the app's launch left running on its own: not the app's, and the app beside it is
        // nobody's helper either.
        {"a program of the app's folder the app did not start", childOf(1, proc(99, "crash", "/opt/editor/crash")),
         none, false, std::nullopt},
        {"a child of the app from another folder (a shell in a terminal)",
         childOf(40, proc(99, "bash", "/usr/bin/bash")), none, false, std::nullopt},
        {"sibling folder with a longer name", proc(99, "x", "/Applications/Tool.app2/x"), none, false,
         std::nullopt},
        {"the app itself by its name without bundle id", proc(40, "editor", "/opt/editor/bin/editor"), byName,
         false, "allowlisted"},
        {"the app itself is no helper of itself", proc(40, "editor", "/opt/editor/bin/editor"), none, false,
         std::nullopt},
    };
    Snapshot s = sample();
    s.procs = {childOf(40, proc(98, "zygote", "/opt/editor/editor")), proc(40, "editor", "/opt/editor/editor")};
    for (const auto& c : cases) EXPECT_EQ(Guards::block(c.proc, s, c.allow, c.window), c.reason) << c.what;

    Proc withBundle = proc(99, "X", "/opt/x/X");
    withBundle.bundleID = "com.ex.Helper";
    EXPECT_EQ(Guards::block(withBundle, s, byBundle, false), "allowlisted");
}

// What a Linux desktop cannot lose, by the names its processes carry.
TEST(GuardsProtected, theDesktopsOwnProcesses) {
    for (const char* name : {"Xorg",
                             "Xwayland",
                             "gnome-shell",
                             "kwin_x11",
                             "kwin_wayland",
                             "plasmashell",
                             "xfwm4",
                             "xfce4-session",
                             "openbox",
                             "mutter",
                             "marco",
                             "muffin",
                             "systemd",
                             "gnome-session-binary",
                             "ksmserver",
                             "gdm",
                             "gdm3",
                             "sddm",
                             "lightdm",
                             "dbus-daemon",
                             "dbus-broker",
                             "pipewire",
                             "wireplumber",
                             "pulseaudio",
                             "xdg-desktop-portal",
                             "xdg-desktop-portal-gnome",
                             "xdg-desktop-portal-kde",
                             "at-spi-bus-launcher",
                             "at-spi2-registryd",
                             "gvfsd",
                             "gvfsd-fuse",
                             "polkit-gnome-authentication-agent-1",
                             "polkit-kde-authentication-agent-1",
                             "gnome-keyring-daemon",
                             "kwalletd5",
                             "notification-daemon",
                             "xfce4-notifyd",
                             "dunst",
                             "Sweeply",
                             "SweeplyProxyHelper",
                             "sweeply-proxy",
                             "sweeply-browser-host"})
        EXPECT_TRUE(Guards::isProtected(name)) << name;
    for (const char* name : {"python3", "node", "xterm", "firefox-esr", "X", "xdg-open", "gnome-shel",
                             "systemd-run", "Finder", "WindowServer", "sweeply"})
        EXPECT_FALSE(Guards::isProtected(name)) << name;
}

TEST(GuardsBlock, firstContainingAppInListOrderDecides) {
    Snapshot s = sample();
    s.apps.insert(s.apps.begin(),
                  RunningApp{.pid = 60, .name = "Outer", .bundlePath = "/Applications/Tool.app/Contents"});
    s.procs = {childOf(60, proc(20, "Tool", "/Applications/Tool.app/Contents/MacOS/Tool"))};
    EXPECT_EQ(Guards::block(childOf(20, proc(99, "h", "/Applications/Tool.app/Contents/MacOS/h")), s, {}, false),
              "helper of Outer");
    s.frontPID.reset();
    EXPECT_EQ(Guards::block(proc(30, "Front", "/Applications/Front.app/Contents/MacOS/Front"), s, {}, false),
              std::nullopt);
}

// A browser whose start-up process waits on the instance that owns its windows: both are listed as the
// same app. The instance is that app itself, so its windows and tabs stay pickable; the processes the
// instance starts remain its helpers.
TEST(GuardsBlock, anAppStartedByItsOwnLauncherIsNoHelper) {
    const std::string folder = "/usr/lib/firefox-esr", program = folder + "/firefox-esr";
    Snapshot s;
    s.me = 501;
    s.apps = {RunningApp{.pid = 71, .bundleID = "firefox-esr", .name = "Firefox ESR", .bundlePath = folder},
              RunningApp{.pid = 70, .bundleID = "firefox-esr", .name = "Firefox ESR", .bundlePath = folder},
              RunningApp{.pid = 80, .bundleID = "other", .name = "Other", .bundlePath = folder + "/other"}};
    const Proc launcher = childOf(1, proc(70, "firefox-esr", program));
    const Proc instance = childOf(70, proc(71, "firefox-esr", program));
    s.procs = {launcher, instance};
    struct Case {
        const char* what;
        Proc proc;
        std::optional<std::string> reason;
    };
    const Case cases[] = {
        {"the instance under its launcher", instance, std::nullopt},
        {"the launcher", launcher, std::nullopt},
        {"a content process of the instance", childOf(71, proc(72, "Web Content", program)), "helper of Firefox ESR"},
        {"another app of the folder the instance started",
         childOf(71, proc(80, "other", folder + "/other/other")), "helper of Firefox ESR"},
    };
    for (const auto& c : cases)
        for (const bool window : {false, true}) EXPECT_EQ(Guards::block(c.proc, s, {}, window), c.reason) << c.what;
}
