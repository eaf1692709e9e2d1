#include "App/Sampler.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <pwd.h>
#include <set>
#include <unistd.h>

#include "App/ProportionalSize.hpp"
#include "Base/Json.hpp"
#include "Disk/FolderProbe.hpp"
#include "Kit/PathFacts.hpp"
#include "Model/ProcGroups.hpp"

namespace sweeply {

namespace {

std::string homeFolder() {
    if (const char* h = std::getenv("HOME"); h && *h) return h;
    if (const auto* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/";
}

} // namespace

Sampler::Sampler(std::shared_ptr<const ProcessTable> procs, std::shared_ptr<const HostStats> host,
                 SamplerHooks hooks)
    : procs_(std::move(procs)), host_(std::move(host)), hooks_(std::move(hooks)) {
    if (hooks_.home.empty()) hooks_.home = homeFolder();
    if (hooks_.trash.empty()) hooks_.trash = trashFolder(hooks_.home);
}

Snapshot Sampler::snapshot(const SampleInputs& in) {
    const std::uint32_t me = hooks_.user.value_or(::getuid());
    const Date at = hooks_.now ? hooks_.now() : currentDate();
    auto procs = in.procs ? *in.procs : processes();

    std::map<std::string, double> idle;
    for (const auto& p : procs) {
        if (!p.tty || idle.count(*p.tty)) continue;
        if (auto s = ttyIdle(*p.tty, at)) idle[*p.tty] = *s;
    }

    std::vector<RunningApp> apps;
    std::set<std::int32_t> regular;
    for (const auto& a : in.apps) {
        apps.push_back(app(a));
        if (apps.back().policy == AppPolicy::regular) regular.insert(a.pid);
    }
    auto desktop = SessionProcesses::classify(procs, in.desktop, me, regular);

    Snapshot snapshot{.at = at,
                      .me = me,
                      .frontPID = in.front,
                      .focusedWindow = in.focused,
                      .procs = std::move(procs),
                      .apps = std::move(apps),
                      .windows = in.windows,
                      .ttyIdle = std::move(idle),
                      .health = health(),
                      .boot = host_->bootTime(),
                      .axTrusted = hooks_.axTrusted ? hooks_.axTrusted() : false,
                      .session = host_->session(),
                      .tabs = in.tabs,
                      .spaces = in.spaces,
                      .windowSpaces = in.windowSpaces,
                      .automationDenied = in.automationDenied,
                      .browserWindowOf = {},
                      .trashReadable = probeFolder(hooks_.trash) != FolderAccess::refused,
                      .desktop = std::move(desktop),
                      .windowsUnseen = hooks_.windowsUnseen ? hooks_.windowsUnseen() : std::nullopt};
    readShared(snapshot);
    return snapshot;
}

void Sampler::readShared(Snapshot& s) {
    // The user's processes, which Top usage ranks by one measure, and the apps': their totals are what
    // shared memory would inflate. Other users' processes are not readable.
    const auto withApps = ProcGroups::withApps(s.procs, s.apps);
    std::unordered_map<std::int32_t, SharedReading> kept;
    std::vector<std::size_t> aged; // processes whose reading only grew old
    std::size_t asked = 0;
    const auto readNow = [&](Proc& p) {
        p.pss = procs_->proportionalSize(p.pid);
        kept.insert_or_assign(p.pid, SharedReading{.pss = p.pss, .rss = p.rss, .started = p.started, .at = s.at});
    };
    const auto keep = [&](Proc& p, const SharedReading& r) {
        p.pss = r.pss;
        kept.insert_or_assign(p.pid, r);
    };
    for (std::size_t i = 0; i < s.procs.size(); ++i) {
        if (!withApps[i] && s.procs[i].uid != s.me) continue;
        ++asked;
        auto& p = s.procs[i];
        const auto it = shared_.find(p.pid);
        if (it == shared_.end() || it->second.started != p.started ||
            !proportionalSize::residentHeld(it->second.rss, p.rss))
            readNow(p); // a new process, or one whose memory moved: at once
        else if (secondsBetween(it->second.at, s.at) >= proportionalSize::maxAge)
            aged.push_back(i);
        else
            keep(p, it->second);
    }
    // Readings taken together (all of them at the first snapshot) would all come due together, and that
    // snapshot would pay for every one: the oldest are renewed first, a share of them per snapshot, and the
    // rest stand until a later one.
    const auto turn = (asked + agedShare - 1) / agedShare;
    const auto takenAt = [this, &s](std::size_t i) { return shared_.at(s.procs[i].pid).at; };
    if (aged.size() > turn)
        std::nth_element(aged.begin(), aged.begin() + std::ptrdiff_t(turn), aged.end(),
                         [&](std::size_t a, std::size_t b) { return takenAt(a) < takenAt(b); });
    for (std::size_t k = 0; k < aged.size(); ++k) {
        auto& p = s.procs[aged[k]];
        if (k < turn)
            readNow(p);
        else
            keep(p, shared_.at(p.pid));
    }
    shared_ = std::move(kept);
}

std::vector<Proc> Sampler::processes() {
    const std::uint32_t me = hooks_.user.value_or(::getuid());
    // The TCP table is read once and shared by every process of this sample. Descriptors are read only
    // until every listening socket this user made has its process: most processes hold none, and
    // reading every descriptor of every process costs more than the rest of the snapshot. Connections
    // are counted only for listening processes, so without a listener of this user they are not asked for.
    // The connections that closed since the last sample, still remembered by the machine for a minute, come
    // with the same read: a server of short requests is seldom caught with one open.
    auto table = procs_->listeningTcpSockets();
    std::unordered_set<std::uint64_t> unheld;
    for (const auto& [inode, s] : table)
        if (s.state == TcpState::listening && s.uid == me) unheld.insert(inode);
    std::vector<ClosedTcp> closed;
    if (!unheld.empty()) table = procs_->tcpSocketsAndClosed(closed);
    std::unordered_set<std::int32_t> listeners;
    const auto all = pids();
    std::vector<Proc> procs;
    procs.reserve(all.size());
    // The kept facts are updated in place, and those of processes that are gone dropped afterwards.
    ++reads_;
    const Date now = hooks_.now ? hooks_.now() : currentDate();
    for (auto pid : all) {
        auto& kept = facts_[pid];
        kept.read = reads_;
        // Another user's process off any terminal is not listed, and stays so while the same process runs
        // as that user: its folder tells both without a read. It is read in full once in a while all the
        // same, in case it took a terminal since; those reads are spread over the samples by pid.
        if (kept.unlisted && (std::uint64_t(pid) + reads_) % fullReadEvery != 0 && kept.facts.folder &&
            procs_->folder(pid) == kept.facts.folder)
            continue;
        kept.unlisted = false;
        if (auto p = probe(pid, me, table, &unheld, &listeners, &kept.facts, &kept.unlisted, now)) {
            if (!p->listenPorts.empty()) {
                listeners.insert(pid);
                if (const auto n = closedConnections(p->listenPorts, closed); n > 0 && p->uid == me)
                    p->recentlyClosed = n;
            }
            procs.push_back(std::move(*p));
        }
    }
    std::erase_if(facts_, [this](const auto& entry) { return entry.second.read != reads_; });
    return procs;
}

Health Sampler::health() {
    Health h;
    h.pressure = host_->pressure();
    const auto mem = host_->memory();
    h.memUsed = mem.used;
    const auto ticks = host_->cpuTicks();
    // Counters that stood still or went back (a reset, a failed read) give no share, only a new reference.
    if (lastTicks_ && ticks.total > lastTicks_->total && ticks.busy >= lastTicks_->busy)
        h.cpu = double(ticks.busy - lastTicks_->busy) / double(ticks.total - lastTicks_->total);
    lastTicks_ = ticks;
    // The volume the user's files and caches live on, which cleanups free; here it need not be "/".
    if (auto v = host_->volume(hooks_.home)) {
        h.diskFree = v->free;
        h.diskTotal = v->total;
    }
    h.memTotal = mem.total;
    return h;
}

std::optional<Proc> Sampler::proc(std::int32_t pid, std::uint32_t me) {
    return probe(pid, me, procs_->tcpSockets());
}

std::optional<Proc> Sampler::probe(std::int32_t pid, std::uint32_t me, const TcpTable& table,
                                   std::unordered_set<std::uint64_t>* unheld,
                                   const std::unordered_set<std::int32_t>* listeners, ProcFacts* kept,
                                   bool* unlisted, Date now) {
    // Descriptors are read only when some TCP socket exists for them to match.
    const bool sockets = unheld ? !unheld->empty() : !table.empty();
    auto r = procs_->read(pid, me, sockets, kept);
    if (!r) return std::nullopt;
    // A child of a listening process may share its sockets (a forking server's workers) after all were
    // found: it is read again, with its descriptors.
    if (!sockets && !table.empty() && r->stat.uid == me && listeners && listeners->contains(r->stat.ppid))
        if (auto again = procs_->read(pid, me, true)) r = std::move(again);
    if (unheld)
        for (const auto inode : r->socketInodes) unheld->erase(inode);
    auto& s = r->stat;
    if (s.uid != me) {
        // Another user's process is shown only when it runs on a terminal, with what its stat tells. One
        // that has run a while without a terminal is a service's: a login takes its terminal at once.
        if (!s.tty) {
            if (unlisted) *unlisted = s.started && *s.started + std::chrono::minutes(1) <= now;
            return std::nullopt;
        }
        return Proc{.pid = pid,
                    .ppid = s.ppid,
                    .uid = s.uid,
                    .name = std::move(s.name),
                    .tty = std::move(s.tty),
                    .cpu = s.cpu,
                    .childCpu = s.childCpu,
                    .rss = s.rss,
                    .started = s.started,
                    .cgroup = std::move(r->cgroup),
                    .session = s.session};
    }
    auto held = summarizeSockets(r->socketInodes, table);
    // Connections matter only for a process that listens; in a snapshot only those are counted, since
    // whether another process's descriptors were read depends on the order they were read in.
    if (unheld && held.listen.empty()) held.established = 0;
    auto id = bundleID(r->executable);
    return Proc{.pid = pid,
                .ppid = s.ppid,
                .uid = s.uid,
                .name = std::move(s.name),
                .path = std::move(r->executable),
                .tty = std::move(s.tty),
                .cpu = s.cpu,
                .childCpu = s.childCpu,
                .rss = s.rss,
                .listenPorts = std::move(held.listen),
                .established = held.established,
                .bundleID = std::move(id),
                .started = s.started,
                .cwd = shownCwd(std::move(r->cwd)),
                .responsible = std::nullopt,
                .exposedPorts = std::move(held.exposed),
                .cgroup = std::move(r->cgroup),
                .session = s.session};
}

std::optional<std::string> Sampler::bundleID(const std::string& path) {
    if (path.empty()) return std::nullopt;
    // Executables inside one application folder share an entry; a lone program is its own key. Asked for
    // each process of each sample: a path with no ".app" in it names no folder and is its own key as it is.
    std::optional<std::string> bundle;
    if (path.find(".app") != std::string::npos) bundle = outermostBundleURL(path);
    const std::string& key = bundle ? *bundle : path;
    if (auto it = bundleIDs_.find(key); it != bundleIDs_.end()) return it->second;
    auto id = hooks_.bundleIdentifier ? hooks_.bundleIdentifier(key) : std::nullopt;
    bundleIDs_.emplace(key, id);
    return id;
}

std::uint64_t Sampler::memoryUsed() const {
    return host_->memory().used;
}

CpuTicks Sampler::cpuTicks() const {
    return host_->cpuTicks();
}

std::optional<double> Sampler::ttyIdle(const std::string& tty, Date now) const {
    auto used = procs_->terminalLastUsed(tty);
    if (!used) return std::nullopt;
    const double idle = secondsSince1970(now) - double(*used);
    return idle < 0 ? 0 : idle;
}

std::vector<std::int32_t> Sampler::pids() const {
    return procs_->pids();
}

std::optional<Sampler::Basic> Sampler::basic(std::int32_t pid) const {
    auto s = procs_->stat(pid);
    if (!s) return std::nullopt;
    return Basic{.uid = s->uid, .ppid = s->ppid, .tty = s->tty, .name = s->name};
}

SocketSummary Sampler::sockets(std::int32_t pid) const {
    return summarizeSockets(procs_->descriptors(pid), procs_->tcpSockets());
}

std::optional<std::string> Sampler::cwd(std::int32_t pid) const {
    if (pid < 1) return std::nullopt;
    return shownCwd(procs_->workingDirectory(pid));
}

std::optional<std::string> Sampler::shownCwd(std::optional<std::string> d) {
    if (!d || d->empty() || *d == "/") return std::nullopt;
    // Most folders are plain ASCII, which needs no repair and no copy.
    if (std::all_of(d->begin(), d->end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return d;
    return validUtf8(*d);
}

RunningApp Sampler::app(const AppHandle& a) {
    return RunningApp{.pid = a.pid,
                      .bundleID = a.bundleID,
                      .name = a.localizedName.value_or("?"),
                      .bundlePath = a.bundlePath,
                      .policy = a.policy == ActivationPolicy::regular     ? AppPolicy::regular
                                : a.policy == ActivationPolicy::accessory ? AppPolicy::accessory
                                                                          : AppPolicy::background};
}

std::optional<std::string> Sampler::outermostBundleURL(const std::string& path) {
    return PathFacts::outermostBundle(path);
}

std::string Sampler::trashFolder(const std::string& home) {
    return PathFacts::trashFolder(home);
}

} // namespace sweeply
