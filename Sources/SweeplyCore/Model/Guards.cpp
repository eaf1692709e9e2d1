#include "Model/Guards.hpp"

#include <algorithm>
#include <string_view>

namespace sweeply::Guards {
namespace {

bool startsWith(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

bool holds(const std::vector<std::string>& list, std::string_view value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// The first bundle from the root: /Applications/Tool.app/…/Inner.app/… is Tool's.
std::optional<std::string> outermostAppName(std::string_view path) {
    while (!path.empty()) {
        const auto slash = path.find('/');
        const auto piece = path.substr(0, slash);
        if (piece.size() >= 4 && piece.substr(piece.size() - 4) == ".app")
            return std::string(piece.substr(0, piece.size() - 4));
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return std::nullopt;
}

// Whether the app's process started this one, directly or through others, as far as the sample shows.
bool descendsFrom(const Proc& p, std::int32_t app, const Snapshot& s) {
    auto parent = p.ppid;
    for (int depth = 0; parent > 1 && depth < 64; ++depth) {
        if (parent == app) return true;
        const auto up = std::find_if(s.procs.begin(), s.procs.end(), [&](const Proc& q) { return q.pid == parent; });
        if (up == s.procs.end()) return false;
        parent = up->ppid;
    }
    return false;
}

} // namespace

const std::set<std::string>& protectedNames() {
    static const std::set<std::string> names{
        // X server
        "Xorg", "Xwayland",
        // window managers and shells
        "gnome-shell", "kwin_x11", "kwin_wayland", "plasmashell", "xfwm4", "xfce4-session", "openbox",
        "mutter", "marco", "muffin",
        // session and login managers
        "systemd", "gnome-session-binary", "ksmserver", "gdm", "gdm3", "gdm-session-worker", "sddm",
        "sddm-helper", "lightdm",
        // message bus, sound
        "dbus-daemon", "dbus-broker", "dbus-broker-launch", "pipewire", "pipewire-pulse", "wireplumber",
        "pulseaudio",
        // polkit and keyring agents
        "polkitd", "polkit-gnome-authentication-agent-1", "polkit-kde-authentication-agent-1", "lxpolkit",
        "polkit-mate-authentication-agent-1", "gnome-keyring-daemon", "kwalletd5", "kwalletd6", "ksecretd",
        // notification daemons
        "notification-daemon", "xfce4-notifyd", "mate-notification-daemon", "dunst", "mako", "notify-osd",
        // this app, its helper, capture engine and browser host
        "Sweeply", "SweeplyProxyHelper", "sweeply-proxy", "sweeply-browser-host"};
    return names;
}

bool isProtected(std::string_view name) {
    constexpr std::string_view families[] = {"xdg-desktop-portal", "xdg-document-portal",
                                             "xdg-permission-store", "at-spi", "gvfs"};
    if (protectedNames().contains(std::string(name))) return true;
    return std::any_of(std::begin(families), std::end(families),
                       [&](std::string_view f) { return startsWith(name, f); });
}

bool systemService(const Proc& p) {
    if (!p.cgroup) return false;
    const std::string_view g = *p.cgroup;
    if (startsWith(g, "/system.slice/") || g == "/init.scope") return true;
    const std::string manager = "/user@" + std::to_string(p.uid) + ".service/";
    const auto at = g.find(manager);
    if (at == std::string_view::npos) return false;
    const auto inside = g.substr(at + manager.size());
    return startsWith(inside, "session.slice/") || inside == "init.scope";
}

namespace {

// "allowlisted" for the process, its app, or the app it helps; "helper of <app>" for a helper of an app
// that is not; absent otherwise.
std::optional<std::string> listed(const Proc& p, const Snapshot& s, const Allowlist& a) {
    const auto self = std::find_if(s.apps.begin(), s.apps.end(), [&](const RunningApp& app) {
        return app.pid == p.pid && app.policy == AppPolicy::regular;
    });
    const bool isApp = self != s.apps.end();
    if (a.has(p)) return "allowlisted";
    if (p.bundleID && holds(a.apps, *p.bundleID)) return "allowlisted";
    if (const auto app = outermostAppName(p.path); app && holds(a.apps, *app)) return "allowlisted";

    for (const auto& app : s.apps) {
        if (app.pid == p.pid) {
            if ((app.bundleID && holds(a.apps, *app.bundleID)) || holds(a.apps, app.name))
                return "allowlisted";
            continue;
        }
        // An app started through a launcher of its own (a browser's start-up process waiting on the
        // instance) is that app, not its helper.
        if (isApp && self->bundleID && app.bundleID == self->bundleID) continue;
        // A helper is what the app started from its own folder; a program of that folder running on its own
        // (a crash reporter left behind by the launch) is no helper, and neither is the app it sits beside.
        if (app.bundlePath && startsWith(p.path, *app.bundlePath + "/") && descendsFrom(p, app.pid, s))
            return a.has(app) ? std::optional<std::string>("allowlisted") : "helper of " + app.name;
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> block(const Proc& p, const Snapshot& s, const Allowlist& a, bool window) {
    if (p.uid != s.me) return "other user";
    if (p.path.empty()) return "unknown path";

    const bool isApp = std::any_of(s.apps.begin(), s.apps.end(), [&](const RunningApp& app) {
        return app.pid == p.pid && app.policy == AppPolicy::regular;
    });
    // The user's own programs are judged by the rules wherever their executable lives; apps and
    // processes on a terminal were started by the user whatever runs them.
    if (!isApp && !p.tty && systemService(p)) return "system";
    // The session's own processes: closing even one of their windows may end the session.
    if (const auto own = s.desktop.find(p.pid); own != s.desktop.end()) return own->second;

    if (!window) {
        if (isProtected(p.name)) return "protected";
        if (s.frontPID && *s.frontPID == p.pid) return "in use";
    }
    return listed(p, s, a);
}

bool kept(const Proc& p, const Snapshot& s, const Allowlist& a) {
    if (p.uid != s.me || p.path.empty()) return false;
    return isProtected(p.name) || listed(p, s, a) == "allowlisted";
}

} // namespace sweeply::Guards
