#include "Records/Process.hpp"

#include <cmath>

#include "Base/Json.hpp"

namespace sweeply {
using namespace jsonio;

std::size_t Proc::hash() const {
    return hashFields(pid, ppid, uid, name, path, tty, cpu, childCpu, rss, listenPorts, established, bundleID, started,
                      cwd, responsible, exposedPorts, cgroup, recentlyClosed, pss, session);
}
std::size_t RunningApp::hash() const {
    return hashFields(pid, bundleID, name, bundlePath, policy);
}
std::size_t ScreenFrame::hash() const {
    return hashFields(x, y, width, height);
}
std::size_t WindowInfo::hash() const {
    return hashFields(id, pid, app, title, axSeen, frame);
}
std::size_t Health::hash() const {
    return hashFields(pressure, memUsed, memTotal, cpu, diskFree, diskTotal);
}

ScreenFrame ScreenFrame::rounded() const {
    // std::round takes halves away from zero.
    const double rx = std::round(x), ry = std::round(y);
    return {rx, ry, std::round(x + width) - rx, std::round(y + height) - ry};
}

void to_json(Json& j, const Proc& p) {
    j = Json::object();
    put(j, "pid", p.pid);
    put(j, "ppid", p.ppid);
    put(j, "uid", p.uid);
    put(j, "name", p.name);
    put(j, "path", p.path);
    put(j, "tty", p.tty);
    put(j, "cpu", p.cpu);
    if (p.childCpu != 0) put(j, "childCpu", p.childCpu);
    put(j, "rss", p.rss);
    put(j, "listenPorts", p.listenPorts);
    put(j, "established", p.established);
    put(j, "bundleID", p.bundleID);
    put(j, "started", p.started);
    put(j, "cwd", p.cwd);
    put(j, "responsible", p.responsible);
    put(j, "exposedPorts", p.exposedPorts);
    put(j, "cgroup", p.cgroup);
    put(j, "recentlyClosed", p.recentlyClosed);
    put(j, "pss", p.pss);
    put(j, "session", p.session);
}

void from_json(const Json& j, Proc& p) {
    p = Proc{
        .pid = req<std::int32_t>(j, "pid"),
        .ppid = req<std::int32_t>(j, "ppid"),
        .uid = req<std::uint32_t>(j, "uid"),
        .name = req<std::string>(j, "name"),
        .path = req<std::string>(j, "path"),
        .tty = opt<std::string>(j, "tty"),
        .cpu = req<double>(j, "cpu"),
        .childCpu = opt<double>(j, "childCpu").value_or(0),
        .rss = req<std::uint64_t>(j, "rss"),
        .listenPorts = req<std::vector<std::uint16_t>>(j, "listenPorts"),
        .established = req<std::int64_t>(j, "established"),
        .bundleID = opt<std::string>(j, "bundleID"),
        .started = opt<Date>(j, "started"),
        .cwd = opt<std::string>(j, "cwd"),
        .responsible = opt<std::int32_t>(j, "responsible"),
        .exposedPorts = opt<std::vector<std::uint16_t>>(j, "exposedPorts"),
        .cgroup = opt<std::string>(j, "cgroup"),
        .recentlyClosed = opt<std::int64_t>(j, "recentlyClosed"),
        .pss = opt<std::uint64_t>(j, "pss"),
        .session = opt<std::int32_t>(j, "session"),
    };
}

void to_json(Json& j, const RunningApp& a) {
    j = Json::object();
    put(j, "pid", a.pid);
    put(j, "bundleID", a.bundleID);
    put(j, "name", a.name);
    put(j, "bundlePath", a.bundlePath);
    put(j, "policy", a.policy);
}

void from_json(const Json& j, RunningApp& a) {
    a = RunningApp{
        .pid = req<std::int32_t>(j, "pid"),
        .bundleID = opt<std::string>(j, "bundleID"),
        .name = req<std::string>(j, "name"),
        .bundlePath = opt<std::string>(j, "bundlePath"),
        .policy = req<AppPolicy>(j, "policy"),
    };
}

void to_json(Json& j, const ScreenFrame& f) {
    j = Json::object();
    put(j, "x", f.x);
    put(j, "y", f.y);
    put(j, "width", f.width);
    put(j, "height", f.height);
}

void from_json(const Json& j, ScreenFrame& f) {
    f = ScreenFrame{req<double>(j, "x"), req<double>(j, "y"), req<double>(j, "width"),
                    req<double>(j, "height")};
}

void to_json(Json& j, const WindowInfo& w) {
    j = Json::object();
    put(j, "id", w.id);
    put(j, "pid", w.pid);
    put(j, "app", w.app);
    put(j, "title", w.title);
    put(j, "axSeen", w.axSeen);
    put(j, "frame", w.frame);
}

void from_json(const Json& j, WindowInfo& w) {
    w = WindowInfo{
        .id = req<std::uint32_t>(j, "id"),
        .pid = req<std::int32_t>(j, "pid"),
        .app = req<std::string>(j, "app"),
        .title = req<std::string>(j, "title"),
        .axSeen = req<bool>(j, "axSeen"),
        .frame = opt<ScreenFrame>(j, "frame"),
    };
}

void to_json(Json& j, const Health& h) {
    j = Json::object();
    put(j, "pressure", h.pressure);
    put(j, "memUsed", h.memUsed);
    put(j, "memTotal", h.memTotal);
    put(j, "cpu", h.cpu);
    put(j, "diskFree", h.diskFree);
    put(j, "diskTotal", h.diskTotal);
}

void from_json(const Json& j, Health& h) {
    h = Health{
        .pressure = req<std::int64_t>(j, "pressure"),
        .memUsed = req<std::uint64_t>(j, "memUsed"),
        .memTotal = req<std::uint64_t>(j, "memTotal"),
        .cpu = req<double>(j, "cpu"),
        .diskFree = req<std::int64_t>(j, "diskFree"),
        .diskTotal = req<std::int64_t>(j, "diskTotal"),
    };
}

} // namespace sweeply
