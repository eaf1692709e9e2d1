#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Base/PropertyList.hpp"

namespace sweeply {

// One network service's proxies configuration, as the network preferences hold it.
using ProxiesDict = PlistDict;
// Network service identifier → its proxies configuration: the unit that is read, written, saved
// and restored.
using SettingsMap = std::map<std::string, ProxiesDict>;

// Pure transforms over proxies configurations. No state; callable from any thread.
namespace ProxySettings {

inline constexpr std::array<std::string_view, 4> exceptions{"localhost", "127.0.0.1", "*.local",
                                                            "169.254/16"};

// The capture engine's address: only this host, only these ports.
inline constexpr std::string_view engineHost = "127.0.0.1";
inline constexpr std::int64_t firstEnginePort = 9091;
inline constexpr std::int64_t lastEnginePort = 9111;
inline bool isEngineAddress(std::string_view host, std::int64_t port) {
    return host == engineHost && port >= firstEnginePort && port <= lastEnginePort;
}

// Routes HTTP and HTTPS through host:port; every other key is kept.
ProxiesDict applying(const ProxiesDict&, const std::string& host, std::int64_t port);
// Switches off each protocol that points at the capture engine; host and port keys stay.
ProxiesDict disablingLoopback(const ProxiesDict&);
// Whether HTTP and HTTPS both still route through exactly host:port.
bool isOurs(const ProxiesDict&, std::string_view host, std::int64_t port);
// What to write back: exactly the services of current, each with its saved dictionary when there
// is one, else its current one with the engine switched off.
SettingsMap restoring(const SettingsMap& saved, const SettingsMap& current);
// saved, completed with the services only current holds.
SettingsMap merging(const SettingsMap& saved, const SettingsMap& current);

// The saved-settings file's content: a binary property list.
std::optional<std::vector<std::uint8_t>> encode(const SettingsMap&);
// Absent unless the root is a dictionary of dictionaries.
std::optional<SettingsMap> decode(const std::vector<std::uint8_t>&);

} // namespace ProxySettings
} // namespace sweeply
