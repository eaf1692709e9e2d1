#include "SocketTraffic.hpp"

#include <arpa/inet.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/tcp.h>
#include <map>
#include <set>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "linux/FileText.hpp"
#include "linux/ProcFs.hpp"
#include "linux/SockDiag.hpp"

namespace sweeply::SocketTraffic {
namespace {

struct Sock {
    NetConn conn;
    std::uint32_t uid = 0;
};

std::string accountName(std::uint32_t uid) {
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found && pw.pw_name) return pw.pw_name;
    return "uid " + std::to_string(uid);
}

std::string_view stateText(int s) {
    // The kernel's TCP states, numbered as in its tcp_states.h, named as the traffic tool prints them
    // so that the model's "Listen" checks hold.
    static constexpr std::string_view names[] = {"",         "Established", "SynSent",   "SynReceived",
                                                 "FinWait1", "FinWait2",    "TimeWait",  "Closed",
                                                 "CloseWait", "LastAck",    "Listen",    "Closing"};
    return s > 0 && s < int(std::size(names)) ? names[s] : std::string_view();
}

std::string addrText(int family, const std::uint32_t* a) {
    char buf[INET6_ADDRSTRLEN] = {};
    if (!::inet_ntop(family, a, buf, sizeof buf)) return {};
    return buf;
}

bool isAny(int family, const std::uint32_t* a) {
    return family == AF_INET ? a[0] == 0 : (a[0] | a[1] | a[2] | a[3]) == 0;
}

// One dump of one family and protocol; false when the kernel could not be asked.
bool dump(int family, int proto, std::map<unsigned, Sock>& out) {
    const std::uint8_t extensions = proto == IPPROTO_TCP ? 1 << (INET_DIAG_INFO - 1) : 0;
    return sockdiag::dumpInet(family, proto, ~0u, extensions, [&](const inet_diag_msg& d, const rtattr* attrs, int alen) {
        if (d.idiag_inode == 0) return; // time-wait remnants belong to nobody
        const int fam = d.idiag_family;
        Sock s;
        s.uid = d.idiag_uid;
        s.conn.proto = proto == IPPROTO_TCP ? NetConn::Proto::tcp : NetConn::Proto::udp;
        s.conn.local = {.host = addrText(fam, d.id.idiag_src), .port = ntohs(d.id.idiag_sport)};
        if (!(isAny(fam, d.id.idiag_dst) && d.id.idiag_dport == 0))
            s.conn.remote = NetEndpoint{.host = addrText(fam, d.id.idiag_dst), .port = ntohs(d.id.idiag_dport)};
        if (proto == IPPROTO_TCP) s.conn.state = std::string(stateText(d.idiag_state));
        for (auto* a = const_cast<rtattr*>(attrs); RTA_OK(a, alen); a = RTA_NEXT(a, alen)) {
            if (a->rta_type != INET_DIAG_INFO) continue;
            tcp_info info{};
            // Older kernels send a shorter record; fields beyond it stay 0.
            std::memcpy(&info, RTA_DATA(a), std::min<std::size_t>(RTA_PAYLOAD(a), sizeof info));
            s.conn.bytesIn = info.tcpi_bytes_received;
            s.conn.bytesOut = info.tcpi_bytes_acked;
        }
        out[d.idiag_inode] = std::move(s);
    });
}

// Processes joined to the sockets by inode; `joined` collects the inodes that found a process.
std::optional<std::vector<NetProc>> collect(bool listenersOnly, std::set<unsigned>& joined,
                                            std::map<unsigned, Sock>& socks) {
    bool any = false;
    for (int fam : {AF_INET, AF_INET6})
        for (int proto : {IPPROTO_TCP, IPPROTO_UDP})
            if (!listenersOnly || proto == IPPROTO_TCP) any = dump(fam, proto, socks) || any;
    if (!any) return std::nullopt;

    std::map<std::int32_t, NetProc> procs;
    DIR* proc = ::opendir("/proc");
    if (!proc) return std::nullopt;
    while (auto* e = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (*end || pid <= 0) continue;
        const std::string base = std::string("/proc/") + e->d_name;
        DIR* fds = ::opendir((base + "/fd").c_str());
        if (!fds) continue;
        NetProc* p = nullptr;
        std::set<unsigned> seen;
        while (auto* f = ::readdir(fds)) {
            if (f->d_name[0] == '.') continue;
            const auto target = procfs::readLink(base + "/fd/" + f->d_name);
            if (!target || !target->starts_with("socket:[")) continue;
            const auto inode = unsigned(std::strtoul(target->c_str() + 8, nullptr, 10));
            const auto it = socks.find(inode);
            if (it == socks.end()) continue;
            joined.insert(inode);
            if (!p) {
                p = &procs[std::int32_t(pid)];
                p->pid = std::int32_t(pid);
                p->uid = it->second.uid;
                auto comm = procfs::readText(base + "/comm").value_or("");
                while (!comm.empty() && comm.back() == '\n') comm.pop_back();
                p->name = procfs::fullName(std::move(comm), procfs::readLink(base + "/exe").value_or(""),
                                           procfs::readText(base + "/cmdline").value_or(""));
            }
            // A socket shared by several descriptors (dup, fork) counts once per process.
            if (!seen.insert(inode).second) continue;
            p->bytesIn += it->second.conn.bytesIn;
            p->bytesOut += it->second.conn.bytesOut;
            p->conns.push_back(it->second.conn);
        }
        ::closedir(fds);
    }
    ::closedir(proc);
    std::vector<NetProc> out;
    out.reserve(procs.size());
    for (auto& [pid, p] : procs)
        if (!listenersOnly || !p.listening().empty()) out.push_back(std::move(p));
    return out;
}

} // namespace

std::optional<std::vector<NetProc>> sample() {
    std::set<unsigned> joined;
    std::map<unsigned, Sock> socks;
    return collect(false, joined, socks);
}

std::optional<std::vector<NetProc>> listeners() {
    std::set<unsigned> joined;
    std::map<unsigned, Sock> socks;
    auto out = collect(true, joined, socks);
    if (!out) return out;
    // What no readable process holds is still a port in use: listed under its owner.
    std::map<std::uint32_t, NetProc> unowned;
    for (const auto& [inode, s] : socks) {
        if (joined.contains(inode) || s.conn.proto != NetConn::Proto::tcp || s.conn.state != "Listen") continue;
        auto& p = unowned[s.uid];
        if (p.conns.empty()) {
            p.uid = s.uid;
            p.name = accountName(s.uid);
        }
        p.conns.push_back(s.conn);
    }
    for (auto& [uid, p] : unowned) out->push_back(std::move(p));
    return out;
}

} // namespace sweeply::SocketTraffic
