#include "Panes/Overview/HealthTiles.hpp"

#include <cmath>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "Browser/KnownBrowsers.hpp"
#include "Model/Format.hpp"
#include "Model/Guards.hpp"
#include "Kit/Selection.hpp"
#include "Panes/Counts.hpp"

namespace sweeply {

HealthTiles::Freed HealthTiles::freed(const std::vector<ActionResult>& results) {
    Freed f;
    for (const auto& r : results) {
        if (!r.done()) continue;
        f.memory += r.action.memory;
        // A move to the Trash frees nothing until the Trash is emptied.
        if (r.action.disk && !r.action.disk->trash) f.disk += r.action.disk->bytes;
    }
    return f;
}

HealthTiles::FreedToday HealthTiles::freedToday(const std::vector<RunRecord>& runs, Date now,
                                                const Calendar& calendar) {
    const Date start = calendar.startOfDay(now);
    std::vector<ActionResult> results;
    bool any = false;
    for (const auto& run : runs) {
        if (run.mode != RunMode::live || run.at < start) continue;
        any = true;
        results.insert(results.end(), run.actions.begin(), run.actions.end());
    }
    const auto f = freed(results);
    return {f.memory, f.disk, any};
}

int HealthTiles::tabsClosing(const std::vector<Action>& plan, const std::set<std::string>& skipped) {
    int n = 0;
    for (const auto& a : plan) {
        if (a.kind != ActionKind::closeTab && a.kind != ActionKind::closeBrowserWindow) continue;
        if (skipped.count(a.id())) continue;
        n += a.windowTabs ? int(a.windowTabs->size()) : 1;
    }
    return n;
}

int HealthTiles::idleDevServers(const std::vector<Action>& plan, const std::set<std::string>& skipped) {
    int n = 0;
    for (const auto& a : plan)
        if (a.rule == Rule::devServer && !skipped.count(a.id())) ++n;
    return n;
}

int HealthTiles::devServers(const Snapshot& snap, const Allowlist& allowlist) {
    std::unordered_set<std::int32_t> regular;
    for (const auto& app : snap.apps)
        if (app.policy == AppPolicy::regular) regular.insert(app.pid);
    int n = 0;
    for (const auto& p : snap.procs) {
        if (p.listenPorts.empty() || regular.count(p.pid)) continue;
        if (!Guards::block(p, snap, allowlist, false)) ++n;
    }
    return n;
}

std::string HealthTiles::pressureText(std::int64_t level) {
    if (level <= 1) return "Normal";
    if (level <= 3) return "Warning";
    return "Critical";
}

std::string HealthTiles::cpuText(double share) {
    const double pct = std::isfinite(share) ? std::floor(share * 100 + 1e-9) : 0;
    return std::to_string(std::int64_t(std::max(0.0, pct))) + "%";
}

std::vector<StatTile> HealthTiles::tiles(const Inputs& in) {
    static const Snapshot none = [] {
        Snapshot s;
        s.health.pressure = 1;
        return s;
    }();
    static const std::vector<RunRecord> noRuns;
    static const std::vector<Action> noPlan;
    static const std::set<std::string> noSkips;
    static const Allowlist noAllowlist;
    const Snapshot& snap = in.snapshot ? *in.snapshot : none;
    const auto& plan = in.plan ? *in.plan : noPlan;
    const auto& skipped = in.skipped ? *in.skipped : noSkips;
    const auto& h = snap.health;
    const auto fileBytes = [](std::int64_t b) { return Format::byteCount(b, Format::ByteCountStyle::file); };

    std::vector<StatTile> out;
    out.push_back({"Memory pressure", pressureText(h.pressure),
                   Format::bytes(h.memUsed) + " of " + Format::bytes(h.memTotal) + " in use"});
    out.push_back({"CPU", cpuText(h.cpu), plural(in.cores, "core")});
    out.push_back({"Disk", fileBytes(h.diskFree) + " free", "of " + fileBytes(h.diskTotal)});

    const auto today = in.runs && in.calendar ? freedToday(*in.runs, in.now, *in.calendar) : FreedToday{};
    if (!today.any)
        out.push_back({"Freed today", "None yet",
                       in.learning ? "Learning mode · nothing removed" : "Nothing cleaned yet today"});
    else if (today.memory == 0 && today.disk > 0)
        out.push_back({"Freed today", fileBytes(today.disk), "disk"});
    else if (today.disk <= 0)
        out.push_back({"Freed today", Format::bytes(today.memory), "memory"});
    else
        out.push_back({"Freed today", Format::bytes(today.memory),
                       "memory · plus " + fileBytes(today.disk) + " disk"});

    // The windows the Windows tab lists. One program can run a process per window (terminals do): apps
    // count by program, not by pid.
    static const std::vector<std::string> noBrowsers;
    const auto listed = Counts::listedWindows(snap, in.browsers ? *in.browsers : noBrowsers);
    std::unordered_map<std::int32_t, const std::string*> programOf;
    for (const auto& p : snap.procs)
        if (!p.path.empty()) programOf.emplace(p.pid, &p.path);
    std::unordered_set<std::string> windowApps;
    for (const auto& w : listed) {
        const auto it = programOf.find(w.pid);
        windowApps.insert(it != programOf.end() ? *it->second : "pid:" + std::to_string(w.pid));
    }
    out.push_back(
        {"Windows", std::to_string(listed.size()) + " open", plural(std::int64_t(windowApps.size()), "app")});
    const int closing = tabsClosing(plan, skipped);
    // A running browser whose extension is not connected shows no tabs; say where to connect it.
    const auto& unlinked = snap.automationDenied;
    const std::string tabsNote =
        closing >= 1       ? std::to_string(closing) + " close at the next run"
        : unlinked.empty() ? "none idle"
        : "Connect " +
              (unlinked.size() == 1 ? browserDisplayName(unlinked.front())
                                    : std::to_string(unlinked.size()) + " browsers") +
              " in Settings";
    out.push_back({"Browser tabs", std::to_string(snap.tabs.size()) + " open", tabsNote});
    const int idle = idleDevServers(plan, skipped);
    out.push_back({"Dev servers",
                   std::to_string(devServers(snap, in.allowlist ? *in.allowlist : noAllowlist)) + " listening",
                   idle < 1 ? "none idle" : std::to_string(idle) + " idle · stop at the next run"});
    // What Processes › Planned lists: disk cleanups are no processes.
    out.push_back({"Processes", std::to_string(snap.procs.size()),
                   std::to_string(Counts::plannedProcesses(snap, plan, skipped)) + " to clean"});
    return out;
}

} // namespace sweeply
