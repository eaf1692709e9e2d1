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

// One desktop's proxy settings, as the user set them: key → value, a key left out when the user never
// set it (GNOME: the schema's default applies; KDE: the line is missing from kioslaverc). Keeping "not
// set" apart from "set to the default" is what makes a restore exact.
using ProxiesDict = PlistDict;
// Desktop settings store → its settings: the unit that is read, written, saved and restored.
using SettingsMap = std::map<std::string, ProxiesDict>;

// Pure transforms over the desktop's proxy settings. No state; callable from any thread.
namespace ProxySettings {

// The stores programs read their proxy from.
inline constexpr std::string_view gnome = "gnome"; // org.gnome.system.proxy (GSettings)
inline constexpr std::string_view kde = "kde";     // [Proxy Settings] of kioslaverc

// GNOME keys, named "<child schema>.<key>" below org.gnome.system.proxy; values typed as the schema
// has them (text, integer, list of texts).
inline constexpr std::array<std::string_view, 7> gnomeKeys{"mode",      "autoconfig-url", "ignore-hosts",
                                                           "http.host", "http.port",      "https.host",
                                                           "https.port"};
// KDE keys of the [Proxy Settings] group; every value is the line's text.
inline constexpr std::array<std::string_view, 6> kdeKeys{"ProxyType",  "httpProxy",          "httpsProxy",
                                                         "NoProxyFor", "Proxy Config Script", "ReversedException"};

// Added to the user's bypass list while capturing: local servers are reached directly.
inline constexpr std::array<std::string_view, 3> loopback{"localhost", "127.0.0.0/8", "::1"};
// org.gnome.system.proxy ignore-hosts when the user never set it.
inline constexpr std::array<std::string_view, 3> gnomeDefaultIgnoreHosts{"localhost", "127.0.0.0/8", "::1"};

// The capture engine's address: only this host, only these ports.
inline constexpr std::string_view engineHost = "127.0.0.1";
inline constexpr std::int64_t firstEnginePort = 9091;
inline constexpr std::int64_t lastEnginePort = 9111;
inline bool isEngineAddress(std::string_view host, std::int64_t port) {
    return host == engineHost && port >= firstEnginePort && port <= lastEnginePort;
}

// Manual HTTP and HTTPS proxy at host:port, bypassing the user's list plus loopback. Other keys keep
// their values; a store this namespace does not know is returned unchanged.
ProxiesDict applying(std::string_view store, const ProxiesDict&, const std::string& host, std::int64_t port);
// Settings that still point at the capture engine (a crash left them so) with the proxy switched off.
ProxiesDict disablingLoopback(std::string_view store, const ProxiesDict&);
// Settings with no trace of the capture engine: switched off as disablingLoopback does, and each address
// of the engine removed (the key left unset).
ProxiesDict withoutEngine(std::string_view store, const ProxiesDict&);
// Whether the settings still route HTTP and HTTPS through exactly host:port.
bool isOurs(std::string_view store, const ProxiesDict&, std::string_view host, std::int64_t port);
// What to write back: exactly the stores of current, each with its saved settings when there are
// some, else its current ones with the engine switched off.
SettingsMap restoring(const SettingsMap& saved, const SettingsMap& current);
// saved, completed with the stores only current holds.
SettingsMap merging(const SettingsMap& saved, const SettingsMap& current);

// KDE's "http://127.0.0.1 9091" (or with a colon) split into host and port.
std::optional<std::pair<std::string, std::int64_t>> kdeProxyAddress(std::string_view);
// KDE's comma-separated NoProxyFor list.
std::vector<std::string> kdeList(std::string_view);

// The saved-settings file's content: a binary property list.
std::optional<std::vector<std::uint8_t>> encode(const SettingsMap&);
// Absent unless the root is a dictionary of dictionaries, with the reason in `error` when given.
std::optional<SettingsMap> decode(const std::vector<std::uint8_t>&, std::string* error = nullptr);

// Only the values each store accepts as they are: known keys, of the store's type and range, text
// without line breaks or NUL and in UTF-8. A saved file is crafted or damaged when anything is left
// out; what stays is still the user's. "store: key" of each value left out goes to `rejected`.
SettingsMap usable(const SettingsMap&, std::vector<std::string>* rejected = nullptr);

} // namespace ProxySettings
} // namespace sweeply
