#include "Panes/Network/PortsExtras.hpp"

#include <memory>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "Model/Shell.hpp"
#include "Model/ToolLocator.hpp"
#include "Network/DockerPorts.hpp"
#include "Network/PortRows.hpp"
#include "Network/ProjectRoot.hpp"
#include "ProcessTable.hpp"
#include "SocketTraffic.hpp"
#include "linux/FileText.hpp"

namespace sweeply {

ExtrasSources ExtrasSources::live() {
    ExtrasSources s;
    s.sockets = [] { return SocketTraffic::listeners(); };
    s.exePath = [](std::int32_t pid) -> std::optional<std::string> {
        std::string buf(4096, '\0');
        const auto path = "/proc/" + std::to_string(pid) + "/exe";
        const auto n = ::readlink(path.c_str(), buf.data(), buf.size());
        if (n < 1) return std::nullopt;
        buf.resize(std::size_t(n));
        return buf;
    };
    s.exists = [](const std::string& p) {
        struct stat st {};
        return ::stat(p.c_str(), &st) == 0;
    };
    s.home = PortRows::homeFolder();
    s.dockerOutput = [home = s.home]() -> std::optional<std::string> {
        const auto docker = ToolLocator::find("docker", home);
        if (!docker) return std::nullopt;
        std::vector<std::string> argv{*docker};
        for (auto a : DockerPorts::args) argv.emplace_back(a);
        const auto r = Shell::run(argv, ToolLocator::environment(*docker, home), 3.0);
        if (!r || r->timedOut || r->status != 0) return std::nullopt;
        return r->out;
    };
    s.me = std::uint32_t(::getuid());
    s.procs = [me = s.me, table = std::shared_ptr<const ProcessTable>(makeLinuxProcessTable())](
                  const std::vector<std::int32_t>& pids) {
        std::vector<Proc> out;
        const auto tcp = table->tcpSockets();
        for (const auto pid : pids) {
            auto r = table->read(pid, me, true);
            if (!r) continue;
            auto sockets = summarizeSockets(r->socketInodes, tcp);
            // Another user's process: what its stat and control group tell, and its executable where
            // readable.
            if (r->executable.empty())
                if (auto link = procfs::readLink("/proc/" + std::to_string(pid) + "/exe"))
                    r->executable = *link;
            out.push_back(Proc{.pid = pid,
                               .ppid = r->stat.ppid,
                               .uid = r->stat.uid,
                               .name = std::move(r->stat.name),
                               .path = std::move(r->executable),
                               .tty = std::move(r->stat.tty),
                               .cpu = r->stat.cpu,
                               .rss = r->stat.rss,
                               .listenPorts = std::move(sockets.listen),
                               .established = sockets.established,
                               .started = r->stat.started,
                               .cwd = r->cwd && *r->cwd != "/" ? r->cwd : std::nullopt,
                               .exposedPorts = std::move(sockets.exposed),
                               .cgroup = std::move(r->cgroup)});
        }
        return out;
    };
    return s;
}

PortsExtras gatherExtras(const std::vector<Proc>& procs, const ExtrasSources& src) {
    PortsExtras x;
    if (const auto socks = src.sockets()) {
        for (const auto& p : *socks)
            if (!p.listening().empty() || std::any_of(p.conns.begin(), p.conns.end(),
                                                      [](const NetConn& c) { return c.state == "Listen"; }))
                x.listeners.push_back(p);
    } else {
        x.failed = true;
    }
    std::set<std::int32_t> own;
    for (const auto& p : procs)
        if (p.uid == src.me) own.insert(p.pid);
    for (const auto& l : x.listeners)
        if (l.pid > 0 && !own.contains(l.pid))
            if (auto path = src.exePath(l.pid)) x.paths[l.pid] = std::move(*path);
    if (!x.failed && src.procs) {
        std::vector<std::int32_t> pids;
        for (const auto& l : x.listeners)
            if (l.pid > 0) pids.push_back(l.pid);
        x.current = src.procs(pids);
        std::erase_if(*x.current, [](const Proc& p) { return p.listenPorts.empty(); });
    }
    std::vector<const Proc*> holders;
    for (const auto& p : procs) holders.push_back(&p);
    if (x.current)
        for (const auto& p : *x.current) holders.push_back(&p);
    for (const auto* h : holders) {
        const auto& p = *h;
        if (p.listenPorts.empty()) continue;
        const auto key = PortRows::projectKey(p);
        if (!key || x.projects.contains(*key)) continue;
        if (auto name = ProjectRoot::name(*key, src.home, src.exists)) x.projects[*key] = std::move(*name);
    }
    if (const auto out = src.dockerOutput()) x.docker = DockerPorts::parse(*out);
    return x;
}

} // namespace sweeply
