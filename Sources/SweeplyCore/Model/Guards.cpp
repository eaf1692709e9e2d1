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

constexpr std::string_view systemPrefixes[] = {"/System/", "/usr/", "/bin/", "/sbin/", "/Library/Apple/"};
constexpr std::string_view simulatorRoot = "/Library/Developer/CoreSimulator/";

} // namespace

const std::set<std::string>& protectedNames() {
    static const std::set<std::string> names{"WindowServer",       "Dock",           "Finder",
                                             "loginwindow",        "SystemUIServer", "ControlCenter",
                                             "NotificationCenter", "Sweeply"};
    return names;
}

std::optional<std::string> block(const Proc& p, const Snapshot& s, const Allowlist& a, bool window) {
    if (p.uid != s.me) return "other user";
    if (p.path.empty()) return "unknown path";

    const bool isApp = std::any_of(s.apps.begin(), s.apps.end(), [&](const RunningApp& app) {
        return app.pid == p.pid && app.policy == AppPolicy::regular;
    });
    // Apps and processes on a terminal were started by the user, wherever they live.
    if (!isApp && !p.tty)
        for (const auto prefix : systemPrefixes)
            if (startsWith(p.path, prefix)) return "system";

    if (!window) {
        if (protectedNames().contains(p.name)) return "protected";
        if (s.frontPID && *s.frontPID == p.pid) return "in use";
    }

    if (a.has(p)) return "allowlisted";
    if (p.bundleID && holds(a.apps, *p.bundleID)) return "allowlisted";
    if (const auto app = outermostAppName(p.path); app && holds(a.apps, *app)) return "allowlisted";

    if (p.path.find(simulatorRoot) != std::string::npos) return "helper of Simulator";

    for (const auto& app : s.apps) {
        if (app.pid == p.pid) {
            if ((app.bundleID && holds(a.apps, *app.bundleID)) || holds(a.apps, app.name))
                return "allowlisted";
            continue;
        }
        if (app.bundlePath && startsWith(p.path, *app.bundlePath + "/"))
            return a.has(app) ? std::optional<std::string>("allowlisted") : "helper of " + app.name;
    }
    return std::nullopt;
}

} // namespace sweeply::Guards
