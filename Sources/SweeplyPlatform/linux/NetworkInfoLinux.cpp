#include "NetworkInfo.hpp"

#include <arpa/inet.h>
#include <cstring>
#include <ifaddrs.h>
#include <limits>
#include <string>
#include <netdb.h>
#include <net/route.h>
#include <sys/stat.h>

#include "linux/FileText.hpp"

namespace sweeply::NetworkInfo {
namespace {

std::vector<std::string_view> split(std::string_view text, std::string_view seps) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = text.find_first_not_of(seps, i);
        if (b == std::string_view::npos) break;
        auto e = text.find_first_of(seps, b);
        if (e == std::string_view::npos) e = text.size();
        out.push_back(text.substr(b, e - b));
        i = e;
    }
    return out;
}

std::optional<std::uint64_t> hex(std::string_view s) {
    if (s.empty() || s.size() > 16) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return std::nullopt;
        v = v * 16 + std::uint64_t(d);
    }
    return v;
}

std::optional<in6_addr> hex6(std::string_view s) {
    if (s.size() != 32) return std::nullopt;
    in6_addr a{};
    for (int i = 0; i < 16; ++i) {
        const auto b = hex(s.substr(std::size_t(i) * 2, 2));
        if (!b) return std::nullopt;
        a.s6_addr[i] = std::uint8_t(*b);
    }
    return a;
}

bool exists(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0;
}

std::pair<std::optional<std::string>, std::optional<std::string>> addresses(const std::string& bsd) {
    std::pair<std::optional<std::string>, std::optional<std::string>> out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return out;
    for (auto* a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr || !a->ifa_name || bsd != a->ifa_name) continue;
        const int fam = a->ifa_addr->sa_family;
        if (fam != AF_INET && fam != AF_INET6) continue;
        char host[NI_MAXHOST] = {};
        const socklen_t len = fam == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
        if (::getnameinfo(a->ifa_addr, len, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0) continue;
        const std::string text = host;
        if (fam == AF_INET && !out.first) out.first = text;
        if (fam == AF_INET6 && !out.second && !text.starts_with("fe80")) out.second = text;
    }
    ::freeifaddrs(list);
    return out;
}

} // namespace

std::optional<DefaultRoute> parseRoute(std::string_view text) {
    std::optional<DefaultRoute> best;
    std::uint64_t bestMetric = std::numeric_limits<std::uint64_t>::max();
    for (const auto line : split(text, "\n")) {
        const auto f = split(line, " \t");
        if (f.size() < 8 || f[0] == "Iface") continue;
        const auto dest = hex(f[1]), gw = hex(f[2]), flags = hex(f[3]), mask = hex(f[7]);
        const auto metric = std::strtoull(std::string(f[6]).c_str(), nullptr, 10);
        if (!dest || !gw || !flags || !mask || *dest != 0 || *mask != 0 || !(*flags & RTF_UP)) continue;
        if (best && metric >= bestMetric) continue;
        DefaultRoute r{.iface = std::string(f[0])};
        if ((*flags & RTF_GATEWAY) && *gw != 0) {
            // The kernel prints the address in memory order, so the host value is the in_addr itself.
            in_addr a{};
            a.s_addr = std::uint32_t(*gw);
            char buf[INET_ADDRSTRLEN] = {};
            if (::inet_ntop(AF_INET, &a, buf, sizeof buf)) r.router = buf;
        }
        best = r;
        bestMetric = metric;
    }
    return best;
}

std::optional<DefaultRoute> parseIPv6Route(std::string_view text) {
    std::optional<DefaultRoute> best;
    std::uint64_t bestMetric = std::numeric_limits<std::uint64_t>::max();
    for (const auto line : split(text, "\n")) {
        const auto f = split(line, " \t");
        if (f.size() < 10 || f[9] == "lo") continue;
        const auto plen = hex(f[1]), metric = hex(f[5]), flags = hex(f[8]);
        const auto dest = hex6(f[0]), hop = hex6(f[4]);
        if (!plen || !metric || !flags || !dest || !hop || *plen != 0 || !(*flags & RTF_UP)) continue;
        if (!IN6_IS_ADDR_UNSPECIFIED(&*dest)) continue;
        if (best && *metric >= bestMetric) continue;
        DefaultRoute r{.iface = std::string(f[9])};
        if (!IN6_IS_ADDR_UNSPECIFIED(&*hop)) {
            char buf[INET6_ADDRSTRLEN] = {};
            if (::inet_ntop(AF_INET6, &*hop, buf, sizeof buf)) r.router = buf;
        }
        best = r;
        bestMetric = *metric;
    }
    return best;
}

std::vector<std::string> parseResolvConf(std::string_view text) {
    std::vector<std::string> out;
    for (const auto line : split(text, "\n")) {
        const auto f = split(line, " \t\r");
        if (f.size() >= 2 && f[0] == "nameserver") out.emplace_back(f[1]);
    }
    return out;
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> parseNetDev(std::string_view text, std::string_view iface) {
    for (const auto line : split(text, "\n")) {
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const auto name = split(line.substr(0, colon), " \t");
        if (name.size() != 1 || name[0] != iface) continue;
        const auto f = split(line.substr(colon + 1), " \t");
        if (f.size() < 9) return std::nullopt;
        char* end = nullptr;
        const std::string rx(f[0]), tx(f[8]);
        const auto in = std::strtoull(rx.c_str(), &end, 10);
        if (*end) return std::nullopt;
        const auto out = std::strtoull(tx.c_str(), &end, 10);
        if (*end) return std::nullopt;
        return std::pair{std::uint64_t(in), std::uint64_t(out)};
    }
    return std::nullopt;
}

bool isTunnel(std::string_view bsd) {
    // The first three are the names other systems use; tun and wg are Linux's VPN interfaces.
    for (std::string_view p : {"utun", "ppp", "ipsec", "tun", "wg"})
        if (bsd.starts_with(p)) return true;
    return false;
}

std::string kindOf(std::string_view bsd, bool wireless, std::optional<int> hardwareType) {
    constexpr int ethernet = 1; // ARPHRD_ETHER
    if (isTunnel(bsd)) return "VPN";
    if (wireless) return "Wi-Fi";
    if (hardwareType == ethernet) return "Ethernet";
    return std::string(bsd);
}

std::optional<NetLink> current() {
    auto route = procfs::readText("/proc/net/route");
    auto def = route ? parseRoute(*route) : std::nullopt;
    if (!def) {
        const auto v6 = procfs::readText("/proc/net/ipv6_route");
        def = v6 ? parseIPv6Route(*v6) : std::nullopt;
    }
    if (!def) return std::nullopt;
    NetLink link{.bsd = def->iface, .router = def->router};
    // With systemd-resolved the main file names only its local stub; its own copy lists the servers.
    auto dns = procfs::readText("/run/systemd/resolve/resolv.conf");
    if (!dns) dns = procfs::readText("/etc/resolv.conf");
    if (dns) link.dns = parseResolvConf(*dns);
    auto [v4, v6] = addresses(link.bsd);
    link.ipv4 = std::move(v4);
    link.ipv6 = std::move(v6);
    link.vpn = isTunnel(link.bsd);
    const std::string sys = "/sys/class/net/" + link.bsd;
    std::optional<int> type;
    if (const auto t = procfs::readText(sys + "/type")) {
        const std::string digits(t->substr(0, t->find_first_not_of("0123456789")));
        if (!digits.empty() && digits.size() < 6) type = std::stoi(digits);
    }
    // The Wi-Fi rate is not read here: linkMbps stays absent, as for a rate the system does not give.
    link.kind = kindOf(link.bsd, exists(sys + "/wireless"), type);
    return link;
}

std::optional<CounterRead> read(const std::string& bsd, Date at) {
    const auto text = procfs::readText("/proc/net/dev");
    if (!text) return std::nullopt;
    const auto c = parseNetDev(*text, bsd);
    if (!c) return std::nullopt;
    return CounterRead{.bsd = bsd, .inBytes = std::uint32_t(c->first), .outBytes = std::uint32_t(c->second), .at = at};
}

} // namespace sweeply::NetworkInfo
