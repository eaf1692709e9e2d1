#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Base/Hash.hpp"
#include "Base/RawEnum.hpp"

namespace sweeply {

// One end of a socket as the traffic tool prints it.
struct NetEndpoint {
    std::string host; // numeric address as printed (zone suffix kept), "*" for any, maybe empty
    std::optional<std::uint16_t> port; // absent for "*", nothing, or no readable port

    // `v6` picks the separator before the port: "." for IPv6 lines, ":" otherwise.
    static std::optional<NetEndpoint> parse(std::string_view text, bool v6);

    // "host:port", IPv6 hosts in brackets, "*" for a missing port.
    std::string text() const;
    bool isLoopback() const;

    bool operator==(const NetEndpoint&) const = default;
    std::size_t hash() const;
};

struct NetConn {
    enum class Proto { tcp, udp };

    Proto proto = Proto::tcp;
    NetEndpoint local;
    std::optional<NetEndpoint> remote; // absent when the tool printed "*" as the remote host
    std::string state;                 // as printed; empty without a state column
    std::uint64_t bytesIn = 0;
    std::uint64_t bytesOut = 0;

    // Identity of a socket across two samples: "TCP 192.168.1.5:631 17.57.146.20:443".
    std::string key() const;

    bool operator==(const NetConn&) const = default;
    std::size_t hash() const;
};

template <> struct EnumNames<NetConn::Proto> {
    static constexpr std::array values{std::pair{NetConn::Proto::tcp, std::string_view("TCP")},
                                       std::pair{NetConn::Proto::udp, std::string_view("UDP")}};
};

struct NetProc {
    std::int32_t pid = 0;
    std::string name;
    std::uint64_t bytesIn = 0;
    std::uint64_t bytesOut = 0;
    std::vector<NetConn> conns;
    std::optional<std::uint32_t> uid; // the sockets' owner, where the source tells

    // Ports of TCP sockets in state "Listen" that have a port.
    std::set<std::uint16_t> listening() const;

    bool operator==(const NetProc&) const = default;
    std::size_t hash() const;
};

// Bytes per second.
struct NetRate {
    double down = 0;
    double up = 0;

    static const NetRate zero;
    double total() const { return down + up; }

    bool operator==(const NetRate&) const = default;
    std::size_t hash() const;
};
inline const NetRate NetRate::zero{0, 0};

enum class NetDirection { outbound, inbound };
template <> struct EnumNames<NetDirection> {
    static constexpr std::array values{std::pair{NetDirection::outbound, std::string_view("Outbound")},
                                       std::pair{NetDirection::inbound, std::string_view("Inbound")}};
};

namespace NetStat {

// One sample of the traffic tool; run unchanged, the first element is the executable.
inline const std::array<std::string_view, 7> argv{"/usr/bin/nettop",         "-n", "-L", "1", "-x", "-J",
                                                  "bytes_in,bytes_out,state"};

// The tool's standard output as processes with their sockets, in output order. Never fails:
// what cannot be read is dropped line by line (or whole, when the byte columns are missing).
std::vector<NetProc> parse(std::string_view output);

} // namespace NetStat
} // namespace sweeply
