#include "Panes/Network/PortsExtras.hpp"

#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "Model/Shell.hpp"
#include "Model/ToolLocator.hpp"
#include "Network/DockerPorts.hpp"
#include "Network/PortRows.hpp"
#include "Network/ProjectRoot.hpp"
#include "SocketTraffic.hpp"

namespace sweeply {

ExtrasSources ExtrasSources::live() {
    ExtrasSources s;
    s.sockets = [] { return SocketTraffic::sample(); };
    s.exePath = [](std::int32_t pid) -> std::optional<std::string> {
        std::string buf(4096, '\0');
        const auto path = "/proc/" + std::to_string(pid) + "/exe";
        const auto n = ::readlink(path.c_str(), buf.data(), buf.size());
        if (n < 1) return std::nullopt;
        buf.resize(std::size_t(n));
        return buf;
    };
    s.exists = [](const std::string& p) {
        struct stat st{};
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
        if (!own.contains(l.pid))
            if (auto path = src.exePath(l.pid)) x.paths[l.pid] = std::move(*path);
    for (const auto& p : procs) {
        if (p.listenPorts.empty()) continue;
        const auto key = PortRows::projectKey(p);
        if (!key || x.projects.contains(*key)) continue;
        if (auto name = ProjectRoot::name(*key, src.home, src.exists)) x.projects[*key] = std::move(*name);
    }
    if (const auto out = src.dockerOutput()) x.docker = DockerPorts::parse(*out);
    return x;
}

} // namespace sweeply
