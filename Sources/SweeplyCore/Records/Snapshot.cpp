#include "Records/Snapshot.hpp"

#include "Base/Json.hpp"

namespace sweeply {
using namespace jsonio;

void to_json(Json& j, const Snapshot& s) {
    j = Json::object();
    put(j, "at", s.at);
    put(j, "me", s.me);
    put(j, "frontPID", s.frontPID);
    put(j, "focusedWindow", s.focusedWindow);
    put(j, "procs", s.procs);
    put(j, "apps", s.apps);
    put(j, "windows", s.windows);
    put(j, "ttyIdle", s.ttyIdle);
    put(j, "health", s.health);
    put(j, "boot", s.boot);
    put(j, "axTrusted", s.axTrusted);
    put(j, "session", s.session);
    put(j, "tabs", s.tabs);
    put(j, "spaces", s.spaces);
    j["windowSpaces"] = encFlat(s.windowSpaces);
    put(j, "automationDenied", s.automationDenied);
    j["browserWindowOf"] = encFlat(s.browserWindowOf);
    put(j, "trashReadable", s.trashReadable);
    if (!s.desktop.empty()) j["desktop"] = encFlat(s.desktop);
    put(j, "windowsUnseen", s.windowsUnseen);
}

void from_json(const Json& j, Snapshot& s) {
    s = Snapshot{
        .at = req<Date>(j, "at"),
        .me = req<std::uint32_t>(j, "me"),
        .frontPID = opt<std::int32_t>(j, "frontPID"),
        .focusedWindow = opt<std::uint32_t>(j, "focusedWindow"),
        .procs = req<std::vector<Proc>>(j, "procs"),
        .apps = req<std::vector<RunningApp>>(j, "apps"),
        .windows = req<std::vector<WindowInfo>>(j, "windows"),
        .ttyIdle = req<std::map<std::string, double>>(j, "ttyIdle"),
        .health = req<Health>(j, "health"),
        .boot = req<Date>(j, "boot"),
        .axTrusted = req<bool>(j, "axTrusted"),
        .session = req<std::int32_t>(j, "session"),
        .tabs = req<std::vector<BrowserTab>>(j, "tabs"),
        .spaces = opt<std::vector<SpaceInfo>>(j, "spaces"),
        .windowSpaces = reqFlat<std::uint32_t, std::vector<std::int64_t>>(j, "windowSpaces"),
        .automationDenied = req<std::vector<std::string>>(j, "automationDenied"),
        .browserWindowOf = reqFlat<std::uint32_t, BrowserWindow>(j, "browserWindowOf"),
        .trashReadable = opt<bool>(j, "trashReadable"),
        .windowsUnseen = opt<std::string>(j, "windowsUnseen"),
    };
    if (j.contains("desktop")) s.desktop = reqFlat<std::int32_t, std::string>(j, "desktop");
}

} // namespace sweeply
