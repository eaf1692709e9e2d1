#include "Records/Actions.hpp"

#include "Base/Json.hpp"

namespace sweeply {
using namespace jsonio;

std::string Action::id() const {
    std::string out =
        std::string(toRaw(rule)) + ":" + std::to_string(pid) + ":" + std::to_string(windowID.value_or(0));
    if (tab) out += ":" + tab->key();
    if (disk) out += ":" + (disk->rule ? std::string(toRaw(*disk->rule)) : std::string("picked"));
    return out;
}

std::size_t Action::hash() const {
    return hashFields(rule, kind, pid, windowID, target, reason, memory, path, started, tty, minIdle, tab,
                      windowTabs, closeShown, quitNow, disk, closesWindows);
}

void to_json(Json& j, const Action& a) {
    j = Json::object();
    put(j, "rule", a.rule);
    put(j, "kind", a.kind);
    put(j, "pid", a.pid);
    put(j, "windowID", a.windowID);
    put(j, "target", a.target);
    put(j, "reason", a.reason);
    put(j, "memory", a.memory);
    put(j, "path", a.path);
    put(j, "started", a.started);
    put(j, "tty", a.tty);
    put(j, "minIdle", a.minIdle);
    put(j, "tab", a.tab);
    put(j, "windowTabs", a.windowTabs);
    put(j, "closeShown", a.closeShown);
    put(j, "quitNow", a.quitNow);
    put(j, "disk", a.disk);
    put(j, "closesWindows", a.closesWindows);
}

void from_json(const Json& j, Action& a) {
    a = Action{
        .rule = req<Rule>(j, "rule"),
        .kind = req<ActionKind>(j, "kind"),
        .pid = req<std::int32_t>(j, "pid"),
        .windowID = opt<std::uint32_t>(j, "windowID"),
        .target = req<std::string>(j, "target"),
        .reason = req<std::string>(j, "reason"),
        .memory = req<std::uint64_t>(j, "memory"),
        .path = opt<std::string>(j, "path"),
        .started = opt<Date>(j, "started"),
        .tty = opt<std::string>(j, "tty"),
        .minIdle = opt<double>(j, "minIdle"),
        .tab = opt<BrowserTab>(j, "tab"),
        .windowTabs = opt<std::vector<BrowserTab>>(j, "windowTabs"),
        .closeShown = opt<bool>(j, "closeShown"),
        .quitNow = opt<bool>(j, "quitNow"),
        .disk = opt<DiskJob>(j, "disk"),
        .closesWindows = opt<std::vector<std::uint32_t>>(j, "closesWindows"),
    };
}

} // namespace sweeply
