#include "linux/ProcFs.hpp"

#include <array>
#include <charconv>
#include <cstring>
#include <limits>
#include <sys/sysmacros.h>

namespace sweeply::procfs {

namespace {

template <class T> std::optional<T> number(std::string_view s, int base = 10) {
    T v{};
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
    if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
    return v;
}

// Splits at runs of blanks.
std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        std::size_t j = i;
        while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
        if (j > i) out.push_back(line.substr(i, j - i));
        i = j;
    }
    return out;
}

template <class F> void eachLine(std::string_view text, F&& f) {
    while (!text.empty()) {
        auto nl = text.find('\n');
        auto line = text.substr(0, nl);
        f(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
}

bool startsWith(std::string_view s, std::string_view p) {
    return s.substr(0, p.size()) == p;
}

} // namespace

std::optional<std::string> parseCgroup(std::string_view text) {
    std::optional<std::string> unified, named;
    eachLine(text, [&](std::string_view line) {
        if (startsWith(line, "0::"))
            unified = std::string(line.substr(3));
        else if (const auto at = line.find(":name=systemd:"); at != std::string_view::npos)
            named = std::string(line.substr(at + 14));
    });
    if (unified && !unified->empty() && *unified != "/") return unified;
    if (named && !named->empty()) return named;
    return unified && !unified->empty() ? unified : std::nullopt;
}

std::string executablePath(std::string linkTarget) {
    constexpr std::string_view deleted = " (deleted)";
    if (linkTarget.size() > deleted.size() && std::string_view(linkTarget).ends_with(deleted))
        linkTarget.resize(linkTarget.size() - deleted.size());
    return linkTarget;
}

std::string fullName(std::string comm, std::string_view executable, std::string_view cmdline) {
    constexpr std::size_t kept = 15;
    if (comm.size() != kept) return comm;
    const auto lastComponent = [](std::string_view path) {
        constexpr std::string_view deleted = " (deleted)"; // an executable replaced on disk
        if (path.ends_with(deleted)) path.remove_suffix(deleted.size());
        const auto slash = path.rfind('/');
        return slash == std::string_view::npos ? path : path.substr(slash + 1);
    };
    const auto firstWord = cmdline.substr(0, cmdline.find('\0'));
    for (const auto candidate : {lastComponent(executable), lastComponent(firstWord)})
        if (candidate.size() > kept && candidate.starts_with(comm)) return std::string(candidate);
    return comm;
}

std::optional<StatFields> parseStat(std::string_view text) {
    // The name may hold blanks and ")" itself, so it ends at the last ")".
    auto open = text.find('(');
    auto close = text.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
        return std::nullopt;
    // Field n after the name is the (n - 2)th run of non-blanks; only the ones used are kept. Every
    // process is read each sample, so the fields are not split into a list first.
    constexpr int last = 24;
    std::array<std::string_view, last + 1> at{};
    const auto rest = text.substr(close + 1);
    int n = 2;
    for (std::size_t i = 0; i < rest.size() && n < last;) {
        while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t')) ++i;
        std::size_t j = i;
        while (j < rest.size() && rest[j] != ' ' && rest[j] != '\t') ++j;
        if (j > i) at[std::size_t(++n)] = rest.substr(i, j - i);
        i = j;
    }
    if (n < last) return std::nullopt;
    auto ppid = number<std::int32_t>(at[4]);
    auto session = number<std::int32_t>(at[6]);
    auto tty = number<std::int32_t>(at[7]);
    auto utime = number<std::uint64_t>(at[14]);
    auto stime = number<std::uint64_t>(at[15]);
    auto cutime = number<std::uint64_t>(at[16]);
    auto cstime = number<std::uint64_t>(at[17]);
    auto start = number<std::uint64_t>(at[22]);
    auto rss = number<std::int64_t>(at[24]);
    if (!ppid || !session || !tty || !utime || !stime || !start) return std::nullopt;
    StatFields f;
    f.name = std::string(text.substr(open + 1, close - open - 1));
    f.ppid = *ppid;
    f.session = *session;
    f.ttyNr = std::uint32_t(*tty);
    f.utime = *utime;
    f.stime = *stime;
    f.cutime = cutime.value_or(0);
    f.cstime = cstime.value_or(0);
    f.startTicks = *start;
    f.rssPages = rss.value_or(0);
    return f;
}

std::optional<std::uint32_t> parseEffectiveUid(std::string_view text) {
    std::optional<std::uint32_t> uid;
    eachLine(text, [&](std::string_view line) {
        if (uid || !startsWith(line, "Uid:")) return;
        auto f = fields(line.substr(4));
        if (f.size() >= 2) uid = number<std::uint32_t>(f[1]);
    });
    return uid;
}

std::optional<std::string> ttyName(std::uint32_t ttyNr) {
    if (ttyNr == 0) return std::nullopt;
    const unsigned major = gnu_dev_major(ttyNr), minor = gnu_dev_minor(ttyNr);
    if (major >= 136 && major <= 143) return "pts/" + std::to_string((major - 136) * 256 + minor);
    if (major == 4 && minor < 64) return "tty" + std::to_string(minor);
    if (major == 4) return "ttyS" + std::to_string(minor - 64);
    if (major == 5 && minor == 1) return "console";
    return std::nullopt;
}

bool loopbackHex(std::string_view hex) {
    if (hex.size() != 8 && hex.size() != 32) return false;
    // Each group of 8 digits is one 32-bit word as the kernel holds it in memory.
    std::array<unsigned char, 16> b{};
    for (std::size_t w = 0; w < hex.size() / 8; ++w) {
        auto v = number<std::uint32_t>(hex.substr(w * 8, 8), 16);
        if (!v) return false;
        std::memcpy(b.data() + w * 4, &*v, 4);
    }
    return loopbackBytes(b.data(), hex.size() == 32);
}

bool loopbackBytes(const unsigned char* b, bool v6) {
    if (!v6) return b[0] == 127;
    for (int i = 0; i < 10; ++i)
        if (b[i] != 0) return false;
    if (b[10] == 0xFF && b[11] == 0xFF) return b[12] == 127;
    for (int i = 10; i < 15; ++i)
        if (b[i] != 0) return false;
    return b[15] == 1;
}

void parseTcp(std::string_view text, bool v6, TcpTable& into, std::vector<ClosedTcp>* closed) {
    const std::size_t addrLen = v6 ? 32 : 8;
    eachLine(text, [&](std::string_view line) {
        auto f = fields(line);
        // sl local rem st tx:rx tr:when retrnsmt uid timeout inode
        if (f.size() < 10 || f[0].empty() || f[0].back() != ':') return;
        auto colon = f[1].find(':');
        if (colon != addrLen) return;
        auto port = number<std::uint16_t>(f[1].substr(colon + 1), 16);
        auto st = number<unsigned>(f[3], 16);
        auto inode = number<std::uint64_t>(f[9]);
        if (!port || !st || !inode) return;
        constexpr unsigned closedState = 0x07, listening = 0x0A;
        if (*inode == 0 && closed && *st != closedState && *st != listening) {
            const auto peerColon = f[2].find(':');
            if (peerColon != addrLen) return;
            if (auto peerPort = number<std::uint16_t>(f[2].substr(peerColon + 1), 16))
                closed->push_back(ClosedTcp{.port = *port,
                                            .peerPort = *peerPort,
                                            .peerLoopback = loopbackHex(f[2].substr(0, peerColon))});
            return;
        }
        if (*inode == 0) return;
        TcpSocket s{.state = *st == 0x01   ? TcpState::established
                             : *st == 0x0A ? TcpState::listening
                                           : TcpState::other,
                    .port = *port,
                    .loopback = loopbackHex(f[1].substr(0, colon)),
                    .uid = number<std::uint32_t>(f[7]).value_or(0)};
        into[*inode] = s;
    });
}

std::optional<std::uint64_t> socketInode(std::string_view link) {
    constexpr std::string_view pre = "socket:[";
    if (!startsWith(link, pre) || link.back() != ']') return std::nullopt;
    return number<std::uint64_t>(link.substr(pre.size(), link.size() - pre.size() - 1));
}

std::optional<CpuTicks> parseCpuTicks(std::string_view text) {
    std::optional<CpuTicks> out;
    eachLine(text, [&](std::string_view line) {
        if (out || !startsWith(line, "cpu ")) return;
        auto f = fields(line);
        // cpu user nice system idle iowait irq softirq steal [guest guest_nice: already inside user and nice]
        if (f.size() < 5) return;
        std::array<std::uint64_t, 8> v{};
        for (std::size_t i = 0; i < v.size() && i + 1 < f.size(); ++i) {
            auto n = number<std::uint64_t>(f[i + 1]);
            if (!n) return;
            v[i] = *n;
        }
        const auto busy = v[0] + v[1] + v[2] + v[5] + v[6] + v[7];
        out = CpuTicks{.busy = busy, .total = busy + v[3] + v[4]};
    });
    return out;
}

std::optional<std::int64_t> parseBootTime(std::string_view text) {
    std::optional<std::int64_t> out;
    eachLine(text, [&](std::string_view line) {
        if (out || !startsWith(line, "btime ")) return;
        auto f = fields(line);
        if (f.size() == 2) out = number<std::int64_t>(f[1]);
    });
    return out;
}

std::optional<MemoryUse> parseMeminfo(std::string_view text) {
    std::optional<std::uint64_t> total, available;
    eachLine(text, [&](std::string_view line) {
        auto f = fields(line);
        if (f.size() < 2) return;
        if (f[0] == "MemTotal:")
            total = number<std::uint64_t>(f[1]);
        else if (f[0] == "MemAvailable:")
            available = number<std::uint64_t>(f[1]);
    });
    if (!total || !available) return std::nullopt;
    const auto used = *total > *available ? *total - *available : 0;
    return MemoryUse{.used = used * 1024, .total = *total * 1024};
}

std::optional<std::uint64_t> parsePss(std::string_view text) {
    std::optional<std::uint64_t> pss;
    eachLine(text, [&](std::string_view line) {
        const auto f = fields(line);
        if (!pss && f.size() >= 3 && f[0] == "Pss:" && f[2] == "kB")
            if (const auto kb = number<std::uint64_t>(f[1]);
                kb && *kb <= std::numeric_limits<std::uint64_t>::max() / 1024)
                pss = *kb * 1024;
    });
    return pss;
}

std::int64_t parsePressure(std::string_view text) {
    std::optional<double> some, full;
    eachLine(text, [&](std::string_view line) {
        auto f = fields(line);
        if (f.size() < 2 || !startsWith(f[1], "avg10=")) return;
        auto raw = f[1].substr(6);
        double v = 0;
        auto [end, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), v);
        if (ec != std::errc() || end != raw.data() + raw.size()) return;
        if (f[0] == "some")
            some = v;
        else if (f[0] == "full")
            full = v;
    });
    if (!some && !full) return 0;
    if (full && *full >= 10) return 4;
    if (some && *some >= 10) return 2;
    return 1;
}

std::int32_t loginSession(std::optional<std::string_view> sessionid, const char* xdgSessionID) {
    if (sessionid) {
        auto text = *sessionid;
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
        // 4294967295 means no audit session was ever set for this login.
        if (const auto id = number<std::uint32_t>(text); id && *id != 0xFFFFFFFFu && *id <= 0x7FFFFFFFu)
            return std::int32_t(*id);
    }
    if (!xdgSessionID || !*xdgSessionID) return 0;
    const std::string_view xdg(xdgSessionID);
    if (const auto id = number<std::uint32_t>(xdg); id && *id <= 0x7FFFFFFFu) return std::int32_t(*id);
    std::uint32_t h = 2166136261u; // FNV-1a
    for (unsigned char c : xdg) h = (h ^ c) * 16777619u;
    return std::int32_t(h & 0x7FFFFFFFu) | 1;
}

std::vector<std::string> splitArguments(std::string_view rest) {
    std::vector<std::string> out;
    while (!rest.empty()) {
        const auto end = rest.find('\0');
        out.emplace_back(rest.substr(0, end));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return out;
}

} // namespace sweeply::procfs
