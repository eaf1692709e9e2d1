#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Base/Dates.hpp"

namespace sweeply {

// The link that carries the default route, with its facts.
struct NetLink {
    std::string bsd;  // interface name
    std::string kind; // "Wi-Fi", "VPN", else a display name, else the interface name
    std::optional<std::string> ipv4;
    std::optional<std::string> ipv6; // first address that is not link-local
    std::optional<std::string> router;
    std::vector<std::string> dns;
    std::optional<int> linkMbps; // Wi-Fi rate; absent where it cannot be read
    bool vpn = false;

    bool operator==(const NetLink&) const = default;
};

// One reading of an interface's byte counters; 32 bits wide so that rates absorb one wrap.
struct CounterRead {
    std::string bsd;
    std::uint32_t inBytes = 0;
    std::uint32_t outBytes = 0;
    Date at;

    bool operator==(const CounterRead&) const = default;
};

// Stateless readers of the machine's network state; each call opens its sources afresh and may run
// on any thread.
namespace NetworkInfo {
std::optional<NetLink> current();
std::optional<CounterRead> read(const std::string& bsd, Date at);

// The parsers behind the readers, over the kernel's and resolver's file texts.
struct DefaultRoute {
    std::string iface;
    std::optional<std::string> router; // absent for a route without gateway
    bool operator==(const DefaultRoute&) const = default;
};
// /proc/net/route: the default route of lowest metric.
std::optional<DefaultRoute> parseRoute(std::string_view text);
// /proc/net/ipv6_route: the interface of the default route of lowest metric (loopback excepted).
std::optional<DefaultRoute> parseIPv6Route(std::string_view text);
// resolv.conf: its "nameserver" addresses in order.
std::vector<std::string> parseResolvConf(std::string_view text);
// /proc/net/dev: received and sent bytes of one interface.
std::optional<std::pair<std::uint64_t, std::uint64_t>> parseNetDev(std::string_view text, std::string_view iface);
bool isTunnel(std::string_view bsd);
// The link's kind from its name, whether it is wireless and its hardware type (/sys/class/net/*/type):
// "VPN", "Wi-Fi", "Ethernet" for the Ethernet type, else the name itself.
std::string kindOf(std::string_view bsd, bool wireless, std::optional<int> hardwareType);
} // namespace NetworkInfo

} // namespace sweeply
