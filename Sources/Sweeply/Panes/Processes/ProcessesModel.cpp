#include "Panes/Processes/ProcessesModel.hpp"

#include <algorithm>
#include <utility>

#include "Engine/ManualPlanner.hpp"
#include "Kit/ItemKind.hpp"
#include "Kit/Selection.hpp"
#include "Kit/Theme.hpp"
#include "Model/Activity.hpp"
#include "Model/AllowCandidates.hpp"
#include "Model/Config.hpp"
#include "Model/Format.hpp"
#include "Model/ProtectedSummary.hpp"
#include "Panes/Processes/ProcessTexts.hpp"

namespace sweeply {

namespace {

constexpr std::array<std::pair<ProcFilter, std::string_view>, 5> filterTitles{{
    {ProcFilter::planned, "Planned"},
    {ProcFilter::terminal, "On a terminal"},
    {ProcFilter::listening, "Listening"},
    {ProcFilter::background, "No terminal"},
    {ProcFilter::all, "All"},
}};

const std::string dot = " \u00b7 ";
const std::string emDash = "\u2014";

ItemKind iconKind(const Proc& p) {
    if (p.tty) return ItemKind::session;
    if (!p.listenPorts.empty()) return ItemKind::devServer;
    return ItemKind::background;
}

const std::unordered_map<std::int32_t, double> noQuickCpu;

ProcCells cellsOf(const Proc& p, const Snapshot& s, const Activity& activity,
                  const std::unordered_map<std::int32_t, double>& quick, const std::string& home,
                  const std::optional<std::string>& refusal, RowChip chip) {
    ProcCells c;
    c.pid = p.pid;
    c.name = p.name;
    c.terminal = p.tty.value_or(emDash);
    c.memory = Format::bytes(p.rss);
    c.cpu = ProcessesView::cpuTextAtOnce(activity, {p.pid}, s.at, quick);
    c.path = p.path;
    c.origin = ProcOrigin::of(p, s, home);
    c.hasOrigin = c.origin.folder || c.origin.by;
    c.icon = iconKind(p);
    c.chip = std::move(chip);
    c.refusal = refusal;
    c.pickable = !refusal;
    return c;
}

} // namespace

std::string_view toRaw(ProcFilter f) {
    for (const auto& [v, t] : filterTitles)
        if (v == f) return t;
    return "Planned";
}

std::optional<ProcFilter> parseProcFilter(std::string_view raw) {
    for (const auto& [v, t] : filterTitles)
        if (t == raw) return v;
    return std::nullopt;
}

std::string_view helpText(ProcFilter f) {
    switch (f) {
    case ProcFilter::planned: return "What the next run stops or quits";
    case ProcFilter::terminal: return "Started from a terminal: shells, agents, scripts";
    case ProcFilter::listening: return "Serving on a network port, such as a dev server";
    case ProcFilter::background: return "Running in the background: app helpers, agents, services";
    case ProcFilter::all: return "Every process of yours, and other users' processes on a terminal";
    }
    return {};
}

bool passes(ProcFilter f, const Proc& p, const std::unordered_set<std::int32_t>& plannedPids) {
    switch (f) {
    case ProcFilter::planned: return plannedPids.contains(p.pid);
    case ProcFilter::terminal: return p.tty.has_value();
    case ProcFilter::listening: return !p.listenPorts.empty();
    case ProcFilter::background: return !p.tty;
    case ProcFilter::all: return true;
    }
    return false;
}

namespace {

// The snapshot's lookups a link needs, built once for a whole list.
struct LinkIndex {
    std::unordered_map<std::int32_t, const Proc*> procs;
    std::unordered_map<std::int32_t, const RunningApp*> regular;
    explicit LinkIndex(const Snapshot& s) {
        for (const auto& p : s.procs) procs.try_emplace(p.pid, &p);
        for (const auto& a : s.apps)
            if (a.policy == AppPolicy::regular) regular.try_emplace(a.pid, &a);
    }
    // The regular app a process runs under: its responsible app or the nearest up its parent chain.
    const RunningApp* host(const Proc& p) const {
        if (p.responsible)
            if (const auto it = regular.find(*p.responsible); it != regular.end()) return it->second;
        std::unordered_set<std::int32_t> seen{p.pid};
        for (std::int32_t at = p.ppid; at > 1 && seen.insert(at).second;) {
            if (const auto it = regular.find(at); it != regular.end()) return it->second;
            const auto up = procs.find(at);
            if (up == procs.end()) return nullptr;
            at = up->second->ppid;
        }
        return nullptr;
    }
};

ProcLink linkOf(const Proc& p, const LinkIndex& index) {
    if (const auto own = index.regular.find(p.pid); own != index.regular.end())
        return ProcLink::app(p.pid, own->second->name);
    if (!p.listenPorts.empty()) return ProcLink::toPort(p.listenPorts.front());
    if (p.tty)
        if (const auto* host = index.host(p)) return ProcLink::app(host->pid, host->name);
    return {};
}

} // namespace


std::optional<std::string> OriginLine::line(const std::vector<std::optional<std::string>>& parts) {
    std::optional<std::string> out;
    for (const auto& part : parts) {
        if (!part) continue;
        out = out ? *out + dot + *part : *part;
    }
    return out;
}

OriginLine::Split OriginLine::split(const std::string& folder) {
    const auto slash = folder.rfind('/');
    if (slash == std::string::npos) return {"", folder};
    return {folder.substr(0, slash), folder.substr(slash)};
}

std::string OriginLine::least(const std::string& head) {
    // One character as the user sees it, so "~" keeps itself; anything longer may shrink to "…".
    const auto n = std::count_if(head.begin(), head.end(), [](char ch) { return (ch & 0xC0) != 0x80; });
    return n == 1 ? head : "\u2026";
}

std::vector<std::int32_t> ProcessesView::pickOrder(const std::vector<ProcGroup>& groups,
                                                   const std::unordered_map<std::int32_t, std::string>& refusals) {
    std::vector<std::int32_t> out;
    out.reserve(groups.size());
    for (const auto& g : groups)
        if (!refusals.contains(g.main.pid)) out.push_back(g.main.pid);
    return out;
}

std::string ProcessesView::groupLine(const ProcGroup& g, std::int64_t helpers, std::int64_t windows) {
    std::string out = "app" + dot + plural(helpers, "helper");
    if (const auto others = std::int64_t(g.helpers.size()) - helpers; others >= 1)
        out += dot + plural(others, "other process", std::string("other processes"));
    if (windows >= 1) out += dot + plural(windows, "window");
    return out;
}

std::vector<std::string> ProcessesView::sharedKeeps(const std::unordered_set<std::int32_t>& pids,
                                                    const Snapshot& s) {
    std::set<std::string> out;
    for (const auto pid : pids) {
        const auto entry = ManualPlanner::keepEntry(Pick::process(pid), s);
        if (entry && entry->kind == KeepKind::process && AllowCandidates::sharedCount(entry->value, s) > 1)
            out.insert(entry->value);
    }
    return {out.begin(), out.end()};
}

std::string ProcessesView::stopTitle(std::size_t picked) {
    return "Stop " + std::to_string(picked) + (picked == 1 ? " process" : " processes") + " now?";
}

std::string_view ProcessesView::kindLabel(ActionKind k) {
    switch (k) {
    case ActionKind::closeWindow: return "Close window";
    case ActionKind::quitApp: return "Quit";
    case ActionKind::stopProcess: return "Stop";
    case ActionKind::closeTab: return "Close tab";
    case ActionKind::closeBrowserWindow: return "Close browser window";
    case ActionKind::cleanDisk: return "Clean";
    }
    return {};
}

bool ProcessesView::listsAsPlanned(const Action& a, const std::set<std::string>& skipped) {
    return !a.windowID && !a.tab && !a.disk && !skipped.contains(a.id());
}

std::int64_t ProcessesView::tabCount(const Snapshot& s, const std::vector<Action>& plan,
                                     const std::set<std::string>& skipped, ProcFilter f) {
    std::unordered_set<std::int32_t> pids;
    for (const auto& a : plan)
        if (listsAsPlanned(a, skipped)) pids.insert(a.pid);
    return std::count_if(s.procs.begin(), s.procs.end(), [&](const Proc& p) { return passes(f, p, pids); });
}

RowChip ProcessesView::chip(const Action* planned, const std::optional<std::string>& refusal) {
    if (planned) return {std::string(kindLabel(planned->kind)), Tone::close, planned->reason};
    if (refusal) return {*refusal, Tone::keep, *refusal};
    return {"Keep", Tone::neutral, "The next run leaves this alone"};
}

ProcessesModel ProcessesModel::build(const ProcessesInputs& in) {
    ProcessesModel m;
    m.filter = in.filter;
    m.hasSnapshot = in.snapshot.has_value();

    for (const auto& a : in.plan) {
        if (!ProcessesView::listsAsPlanned(a, in.skipped)) continue;
        if (m.planned.try_emplace(a.pid, a).second) m.plannedActions.push_back(a);
    }
    if (!in.snapshot) return m;
    const Snapshot& s = *in.snapshot;

    std::unordered_set<std::int32_t> plannedPids;
    for (const auto& [pid, _] : m.planned) plannedPids.insert(pid);

    for (std::size_t i = 0; i < allProcFilters.size(); ++i)
        m.counts[i] = std::count_if(s.procs.begin(), s.procs.end(),
                                    [&](const Proc& p) { return passes(allProcFilters[i], p, plannedPids); });

    // Sorted as pointers and copied once, in order: a record is large to move about.
    std::vector<const Proc*> order;
    order.reserve(s.procs.size());
    for (const auto& p : s.procs)
        if (passes(in.filter, p, plannedPids)) order.push_back(&p);
    std::stable_sort(order.begin(), order.end(), [](const Proc* a, const Proc* b) { return a->rss > b->rss; });
    std::vector<Proc> shown;
    shown.reserve(order.size());
    for (const auto* p : order) shown.push_back(*p);

    std::vector<std::pair<std::int32_t, Pick>> picks;
    picks.reserve(shown.size());
    for (const auto& p : shown) {
        picks.emplace_back(p.pid, Pick::process(p.pid));
        m.started.try_emplace(p.pid, p.started);
    }
    m.refusals = ManualPlanner::refusals(picks, s, in.config, in.scan);

    m.groups = ProcGroups::fold(std::move(shown), s.apps);
    m.pickOrder = ProcessesView::pickOrder(m.groups, m.refusals);
    for (const auto pid : m.pickOrder)
        if (plannedPids.contains(pid)) m.plannedPicks.push_back(pid);

    std::unordered_map<std::int32_t, std::int64_t> windows;
    for (const auto& w : s.windows) ++windows[w.pid];
    const auto refusalOf = [&](std::int32_t pid) -> std::optional<std::string> {
        const auto it = m.refusals.find(pid);
        return it == m.refusals.end() ? std::nullopt : std::optional<std::string>(it->second);
    };

    const auto& quick = in.quickCpu ? *in.quickCpu : noQuickCpu;
    const LinkIndex links(s);
    m.cells.reserve(m.groups.size());
    for (const auto& g : m.groups) {
        GroupCells& gc = m.cells.emplace_back();
        const auto plannedIt = m.planned.find(g.main.pid);
        const Action* action = plannedIt == m.planned.end() ? nullptr : &plannedIt->second;
        const auto refusal = refusalOf(g.main.pid);
        gc.main = cellsOf(g.main, s, in.activity, quick, in.home, refusal, ProcessesView::chip(action, refusal));
        gc.main.cpu = ProcessesView::cpuTextAtOnce(in.activity, g.pids(), s.at, quick);
        gc.main.memory = Format::bytes(g.rss());
        if (!g.helpers.empty()) {
            const auto w = windows.find(g.main.pid);
            const auto helpers = std::count_if(g.helpers.begin(), g.helpers.end(), [&](const Proc& h) {
                return ProtectedSummary::isHelper(h, s);
            });
            gc.groupLine = ProcessesView::groupLine(g, helpers, w == windows.end() ? 0 : w->second);
        }
        gc.link = linkOf(g.main, links);
        if (gc.link.kind == ProcLink::Kind::app) {
            if (gc.link.pid == g.main.pid) {
                gc.linkHelp = "Bring " + gc.link.name + " to the front";
            } else {
                const auto host = links.regular.find(gc.link.pid);
                gc.linkHelp = TerminalFocus::help(gc.link.name, host == links.regular.end()
                                                                    ? std::nullopt
                                                                    : host->second->bundleID);
            }
        } else if (gc.link.kind == ProcLink::Kind::port) {
            gc.linkHelp = "Open http://localhost:" + std::to_string(gc.link.port) + " in your browser";
        }
        for (const auto& h : g.helpers) {
            const auto hr = refusalOf(h.pid);
            auto hc = cellsOf(h, s, in.activity, quick, in.home, hr, ProcessesView::chip(nullptr, hr));
            hc.pickable = false;
            gc.helpers.push_back(std::move(hc));
        }
        m.motionKey.push_back(g.main.pid);
        for (const auto& h : g.helpers) m.motionKey.push_back(h.pid);
    }
    return m;
}

std::optional<std::string> ProcessesModel::emptyText() const {
    if (!hasSnapshot || !groups.empty()) return std::nullopt;
    return filter == ProcFilter::planned ? "Nothing planned for the next run." : "No processes match.";
}

std::vector<RowRef> ProcessesModel::rows(const std::unordered_set<std::int32_t>& expanded) const {
    std::vector<RowRef> out;
    out.reserve(groups.size());
    for (std::size_t i = 0; i < groups.size(); ++i) {
        out.push_back({i, -1});
        if (expanded.contains(groups[i].main.pid))
            for (std::size_t h = 0; h < groups[i].helpers.size(); ++h) out.push_back({i, int(h)});
    }
    return out;
}

} // namespace sweeply
