#include "Capture/ProxySettings.hpp"

#include <algorithm>
#include <charconv>
#include <utility>

#include "Base/Json.hpp"

namespace sweeply::ProxySettings {
namespace {

const std::string* stringAt(const ProxiesDict& d, std::string_view k) {
    auto it = d.find(std::string(k));
    return it == d.end() ? nullptr : it->second.string();
}

std::optional<std::int64_t> integerAt(const ProxiesDict& d, std::string_view k) {
    auto it = d.find(std::string(k));
    if (it == d.end()) return std::nullopt;
    return it->second.integer();
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// The user's list with the loopback entries it lacks appended.
std::vector<std::string> withLoopback(std::vector<std::string> list) {
    for (auto entry : loopback)
        if (std::find(list.begin(), list.end(), entry) == list.end()) list.emplace_back(entry);
    return list;
}

std::vector<std::string> gnomeIgnoreHosts(const ProxiesDict& d) {
    std::vector<std::string> out;
    auto it = d.find("ignore-hosts");
    const auto* list = it == d.end() ? nullptr : std::get_if<PlistArray>(&it->second.v);
    if (!list) {
        for (auto e : gnomeDefaultIgnoreHosts) out.emplace_back(e);
        return out;
    }
    for (const auto& v : *list)
        if (const auto* s = v.string()) out.push_back(*s);
    return out;
}

std::string kdeAddress(const std::string& host, std::int64_t port) {
    return "http://" + host + " " + std::to_string(port);
}

bool gnomeIsOurs(const ProxiesDict& d, std::string_view host, std::int64_t port) {
    const auto* mode = stringAt(d, "mode");
    if (!mode || *mode != "manual") return false;
    for (std::string_view scheme : {"http", "https"}) {
        const auto* h = stringAt(d, std::string(scheme) + ".host");
        if (!h || *h != host || integerAt(d, std::string(scheme) + ".port") != port) return false;
    }
    return true;
}

bool kdeIsOurs(const ProxiesDict& d, std::string_view host, std::int64_t port) {
    const auto* type = stringAt(d, "ProxyType");
    if (!type || trimmed(*type) != "1") return false;
    for (std::string_view key : {"httpProxy", "httpsProxy"}) {
        const auto* value = stringAt(d, key);
        const auto address = value ? kdeProxyAddress(*value) : std::nullopt;
        if (!address || address->first != host || address->second != port) return false;
    }
    return true;
}

// Whether the settings send HTTP or HTTPS to the capture engine, on any of its ports.
bool pointsAtEngine(std::string_view store, const ProxiesDict& d) {
    if (store == gnome) {
        const auto* mode = stringAt(d, "mode");
        if (!mode || *mode != "manual") return false;
        for (std::string_view scheme : {"http", "https"}) {
            const auto* h = stringAt(d, std::string(scheme) + ".host");
            if (h && isEngineAddress(*h, integerAt(d, std::string(scheme) + ".port").value_or(0))) return true;
        }
    } else if (store == kde) {
        const auto* type = stringAt(d, "ProxyType");
        if (!type || trimmed(*type) != "1") return false;
        for (std::string_view key : {"httpProxy", "httpsProxy"}) {
            const auto* value = stringAt(d, key);
            const auto address = value ? kdeProxyAddress(*value) : std::nullopt;
            if (address && isEngineAddress(address->first, address->second)) return true;
        }
    }
    return false;
}

// Text a store takes as it is: UTF-8 without NUL (GSettings and kioslaverc), and on one line (a line
// break in kioslaverc would start another key or group).
bool plainText(const PlistValue& v) {
    const auto* s = v.string();
    return s && s->find_first_of(std::string_view("\0\n\r", 3)) == std::string::npos && validUtf8(*s) == *s;
}

bool validPort(const PlistValue& v) {
    const auto p = v.integer();
    return p && *p >= 0 && *p <= 65535;
}

bool gnomeAccepts(std::string_view key, const PlistValue& v) {
    if (key == "mode") {
        const auto* s = v.string();
        return s && (*s == "none" || *s == "manual" || *s == "auto");
    }
    if (key == "http.port" || key == "https.port") return validPort(v);
    if (key == "ignore-hosts") {
        const auto* list = std::get_if<PlistArray>(&v.v);
        return list && std::all_of(list->begin(), list->end(), plainText);
    }
    return plainText(v); // autoconfig-url, the hosts
}

bool kdeAccepts(std::string_view key, const PlistValue& v) {
    if (!plainText(v)) return false;
    const auto text = trimmed(*v.string());
    if (key == "ProxyType") return text.size() == 1 && text[0] >= '0' && text[0] <= '4';
    if (key == "httpProxy" || key == "httpsProxy") {
        // An address with a port gives a port in range; one without (or none) is left to KDE.
        const auto address = kdeProxyAddress(text);
        return !address || (address->second >= 0 && address->second <= 65535);
    }
    return true;
}

template <std::size_t N> bool listed(const std::array<std::string_view, N>& keys, std::string_view key) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

} // namespace

std::optional<std::pair<std::string, std::int64_t>> kdeProxyAddress(std::string_view text) {
    auto s = trimmed(text);
    if (auto scheme = s.find("://"); scheme != std::string_view::npos) s.remove_prefix(scheme + 3);
    auto split = s.find_last_of(" :");
    if (split == std::string_view::npos) return std::nullopt;
    const auto host = trimmed(s.substr(0, split));
    const auto portText = trimmed(s.substr(split + 1));
    std::int64_t port = 0;
    const auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    if (host.empty() || ec != std::errc{} || end != portText.data() + portText.size()) return std::nullopt;
    return std::pair{std::string(host), port};
}

std::vector<std::string> kdeList(std::string_view text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto comma = text.find(',', start);
        if (comma == std::string_view::npos) comma = text.size();
        const auto entry = trimmed(text.substr(start, comma - start));
        if (!entry.empty()) out.emplace_back(entry);
        start = comma + 1;
    }
    return out;
}

ProxiesDict applying(std::string_view store, const ProxiesDict& dict, const std::string& host, std::int64_t port) {
    ProxiesDict out = dict;
    if (store == gnome) {
        PlistArray ignore;
        for (auto& e : withLoopback(gnomeIgnoreHosts(dict))) ignore.emplace_back(std::move(e));
        out["ignore-hosts"] = std::move(ignore);
        out["http.host"] = host;
        out["http.port"] = port;
        out["https.host"] = host;
        out["https.port"] = port;
        out["mode"] = std::string("manual");
    } else if (store == kde) {
        std::vector<std::string> user;
        const auto* reversed = stringAt(dict, "ReversedException");
        // A reversed list names the only hosts that use the proxy; it is not a bypass list to keep.
        if (const auto* list = stringAt(dict, "NoProxyFor"); list && !(reversed && trimmed(*reversed) == "true"))
            user = kdeList(*list);
        std::string joined;
        for (const auto& e : withLoopback(std::move(user))) joined += (joined.empty() ? "" : ",") + e;
        out["NoProxyFor"] = joined;
        out["ReversedException"] = std::string("false");
        out["httpProxy"] = kdeAddress(host, port);
        out["httpsProxy"] = kdeAddress(host, port);
        out["ProxyType"] = std::string("1");
    }
    return out;
}

ProxiesDict disablingLoopback(std::string_view store, const ProxiesDict& dict) {
    if (!pointsAtEngine(store, dict)) return dict;
    ProxiesDict out = dict;
    if (store == gnome) out["mode"] = std::string("none");
    if (store == kde) out["ProxyType"] = std::string("0");
    return out;
}

ProxiesDict withoutEngine(std::string_view store, const ProxiesDict& dict) {
    ProxiesDict out = disablingLoopback(store, dict);
    if (store == gnome) {
        for (const std::string scheme : {"http", "https"}) {
            const auto* h = stringAt(out, scheme + ".host");
            if (!h || !isEngineAddress(*h, integerAt(out, scheme + ".port").value_or(0))) continue;
            out.erase(scheme + ".host");
            out.erase(scheme + ".port");
        }
    } else if (store == kde) {
        for (const std::string key : {"httpProxy", "httpsProxy"}) {
            const auto* value = stringAt(out, key);
            const auto address = value ? kdeProxyAddress(*value) : std::nullopt;
            if (address && isEngineAddress(address->first, address->second)) out.erase(key);
        }
    }
    return out;
}

bool isOurs(std::string_view store, const ProxiesDict& dict, std::string_view host, std::int64_t port) {
    if (store == gnome) return gnomeIsOurs(dict, host, port);
    if (store == kde) return kdeIsOurs(dict, host, port);
    return false;
}

SettingsMap restoring(const SettingsMap& saved, const SettingsMap& current) {
    SettingsMap out;
    for (const auto& [store, dict] : current) {
        auto it = saved.find(store);
        out.emplace(store, it != saved.end() ? it->second : disablingLoopback(store, dict));
    }
    return out;
}

SettingsMap merging(const SettingsMap& saved, const SettingsMap& current) {
    SettingsMap out = saved;
    for (const auto& [store, dict] : current) out.emplace(store, dict);
    return out;
}

SettingsMap usable(const SettingsMap& map, std::vector<std::string>* rejected) {
    SettingsMap out;
    for (const auto& [store, dict] : map) {
        ProxiesDict kept;
        for (const auto& [key, value] : dict) {
            const bool ok = store == gnome ? listed(gnomeKeys, key) && gnomeAccepts(key, value)
                            : store == kde ? listed(kdeKeys, key) && kdeAccepts(key, value)
                                           : false;
            if (ok)
                kept.emplace(key, value);
            else if (rejected)
                rejected->push_back(store + ": " + key);
        }
        // A store no desktop here has is nothing to restore.
        if (store == gnome || store == kde)
            out.emplace(store, std::move(kept));
        else if (rejected)
            rejected->push_back(store);
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> encode(const SettingsMap& map) {
    PlistDict root;
    for (const auto& [store, dict] : map) root.emplace(store, dict);
    return plist::encodeBinary(root);
}

std::optional<SettingsMap> decode(const std::vector<std::uint8_t>& bytes, std::string* error) {
    auto root = plist::decode(bytes.data(), bytes.size(), error);
    if (!root) return std::nullopt;
    if (!root->dict()) {
        if (error) *error = "not a dictionary";
        return std::nullopt;
    }
    SettingsMap out;
    for (const auto& [store, value] : *root->dict()) {
        const auto* dict = value.dict();
        if (!dict) {
            if (error) *error = "the settings of " + store + " are not a dictionary";
            return std::nullopt;
        }
        out.emplace(store, *dict);
    }
    return out;
}

} // namespace sweeply::ProxySettings
