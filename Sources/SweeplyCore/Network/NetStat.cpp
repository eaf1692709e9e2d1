#include "Network/NetStat.hpp"

#include <algorithm>
#include <charconv>

namespace sweeply {

namespace {

// Whole-text decimal reads: no sign for unsigned values, no blanks, no trailing text.
template <class T> std::optional<T> readDecimal(std::string_view s) {
    if (s.empty()) return std::nullopt;
    T v{};
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

std::vector<std::string_view> splitFields(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (true) {
        const auto comma = line.find(',', start);
        if (comma == std::string_view::npos) {
            out.push_back(line.substr(start));
            return out;
        }
        out.push_back(line.substr(start, comma - start));
        start = comma + 1;
    }
}

// Breaks at LF, CR, VT, FF, NEL, LS and PS; empty lines are dropped, so CR LF needs no special case.
std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0, i = 0;
    auto cut = [&](std::size_t end, std::size_t next) {
        if (end > start) out.push_back(text.substr(start, end - start));
        start = i = next;
    };
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n' || c == '\r' || c == '\v' || c == '\f') {
            cut(i, i + 1);
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) {
            cut(i, i + 2);
        } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                    static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            cut(i, i + 3);
        } else {
            ++i;
        }
    }
    cut(text.size(), text.size());
    return out;
}

std::optional<std::size_t> column(const std::vector<std::string_view>& header, std::string_view name) {
    const auto it = std::find(header.begin(), header.end(), name);
    if (it == header.end()) return std::nullopt;
    return static_cast<std::size_t>(it - header.begin());
}

std::uint64_t counter(std::string_view field) {
    return readDecimal<std::uint64_t>(field).value_or(0);
}

constexpr std::array<std::string_view, 6> socketTokens{"tcp4", "tcp6", "udp4", "udp6", "quic4", "quic6"};

} // namespace

std::size_t NetEndpoint::hash() const {
    return hashFields(host, port);
}
std::size_t NetConn::hash() const {
    return hashFields(proto, local, remote, state, bytesIn, bytesOut);
}
std::size_t NetProc::hash() const {
    return hashFields(pid, name, bytesIn, bytesOut, conns, uid);
}
std::size_t NetRate::hash() const {
    return hashFields(down, up);
}

std::optional<NetEndpoint> NetEndpoint::parse(std::string_view text, bool v6) {
    const auto sep = text.rfind(v6 ? '.' : ':');
    if (sep == std::string_view::npos) return std::nullopt;
    NetEndpoint e{.host = std::string(text.substr(0, sep))};
    const auto portText = text.substr(sep + 1);
    if (portText != "*") e.port = readDecimal<std::uint16_t>(portText);
    return e;
}

std::string NetEndpoint::text() const {
    const std::string p = port ? std::to_string(*port) : "*";
    if (host.find(':') != std::string::npos) return "[" + host + "]:" + p;
    return host + ":" + p;
}

bool NetEndpoint::isLoopback() const {
    const std::string_view h = host;
    return h.starts_with("127.") || h == "::1" || h.starts_with("::ffff:127.") || h.ends_with("%lo0");
}

std::string NetConn::key() const {
    return std::string(toRaw(proto)) + " " + local.text() + " " + (remote ? remote->text() : "*");
}

std::set<std::uint16_t> NetProc::listening() const {
    std::set<std::uint16_t> out;
    for (const auto& c : conns)
        if (c.proto == NetConn::Proto::tcp && c.state == "Listen" && c.local.port) out.insert(*c.local.port);
    return out;
}

std::vector<NetProc> NetStat::parse(std::string_view output) {
    const auto lines = splitLines(output);
    if (lines.empty()) return {};
    const auto header = splitFields(lines.front());
    const auto inCol = column(header, "bytes_in");
    const auto outCol = column(header, "bytes_out");
    if (!inCol || !outCol) return {};
    const auto stateCol = column(header, "state");
    const std::size_t need = std::max(*inCol, *outCol);

    std::vector<NetProc> procs;
    for (std::size_t li = 1; li < lines.size(); ++li) {
        const auto fields = splitFields(lines[li]);
        if (fields.size() <= need) continue;
        const std::string_view f0 = fields[0];
        const auto arrow = f0.find("<->");

        if (arrow == std::string_view::npos) {
            const auto dot = f0.rfind('.');
            if (dot == std::string_view::npos) continue;
            const auto pid = readDecimal<std::int32_t>(f0.substr(dot + 1));
            if (!pid) continue;
            procs.push_back(NetProc{.pid = *pid,
                                    .name = std::string(f0.substr(0, dot)),
                                    .bytesIn = counter(fields[*inCol]),
                                    .bytesOut = counter(fields[*outCol])});
            continue;
        }

        if (procs.empty()) continue;
        const auto blank = f0.find(' ');
        if (blank == std::string_view::npos) continue;
        const auto token = f0.substr(0, blank);
        if (std::find(socketTokens.begin(), socketTokens.end(), token) == socketTokens.end()) continue;
        const bool v6 = token.ends_with('6');
        // The token holds no "<->", so the first one lies after the blank.
        const auto local = NetEndpoint::parse(f0.substr(blank + 1, arrow - blank - 1), v6);
        if (!local) continue;
        auto remote = NetEndpoint::parse(f0.substr(arrow + 3), v6);
        if (!remote) continue;
        if (remote->host == "*") remote.reset();

        NetConn conn{.proto = token.starts_with("tcp") ? NetConn::Proto::tcp : NetConn::Proto::udp,
                     .local = *local,
                     .remote = std::move(remote),
                     .bytesIn = counter(fields[*inCol]),
                     .bytesOut = counter(fields[*outCol])};
        // A row too short to reach a late state column gets no state.
        if (stateCol && *stateCol < fields.size()) conn.state = std::string(fields[*stateCol]);
        procs.back().conns.push_back(std::move(conn));
    }
    return procs;
}

} // namespace sweeply
