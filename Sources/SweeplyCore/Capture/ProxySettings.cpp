#include "Capture/ProxySettings.hpp"

namespace sweeply::ProxySettings {
namespace {

constexpr std::string_view prefixes[] = {"HTTP", "HTTPS"};

std::string key(std::string_view prefix, std::string_view field) {
    return std::string(prefix) + std::string(field);
}

std::optional<std::int64_t> integerAt(const ProxiesDict& d, const std::string& k) {
    auto it = d.find(k);
    if (it == d.end()) return std::nullopt;
    return it->second.integer();
}

const std::string* stringAt(const ProxiesDict& d, const std::string& k) {
    auto it = d.find(k);
    return it == d.end() ? nullptr : it->second.string();
}

} // namespace

ProxiesDict applying(const ProxiesDict& dict, const std::string& host, std::int64_t port) {
    ProxiesDict out = dict;
    for (auto prefix : prefixes) {
        out[key(prefix, "Enable")] = std::int64_t{1};
        out[key(prefix, "Proxy")] = host;
        out[key(prefix, "Port")] = port;
    }
    PlistArray list;
    for (auto e : exceptions) list.emplace_back(std::string(e));
    out["ExceptionsList"] = std::move(list);
    return out;
}

ProxiesDict disablingLoopback(const ProxiesDict& dict) {
    ProxiesDict out = dict;
    for (auto prefix : prefixes) {
        const auto* host = stringAt(dict, key(prefix, "Proxy"));
        const auto port = integerAt(dict, key(prefix, "Port"));
        if (host && port && isEngineAddress(*host, *port)) out[key(prefix, "Enable")] = std::int64_t{0};
    }
    return out;
}

bool isOurs(const ProxiesDict& dict, std::string_view host, std::int64_t port) {
    for (auto prefix : prefixes) {
        const auto* h = stringAt(dict, key(prefix, "Proxy"));
        if (integerAt(dict, key(prefix, "Enable")) != 1 || !h || *h != host ||
            integerAt(dict, key(prefix, "Port")) != port)
            return false;
    }
    return true;
}

SettingsMap restoring(const SettingsMap& saved, const SettingsMap& current) {
    SettingsMap out;
    for (const auto& [service, dict] : current) {
        auto it = saved.find(service);
        out.emplace(service, it != saved.end() ? it->second : disablingLoopback(dict));
    }
    return out;
}

SettingsMap merging(const SettingsMap& saved, const SettingsMap& current) {
    SettingsMap out = saved;
    for (const auto& [service, dict] : current) out.emplace(service, dict);
    return out;
}

std::optional<std::vector<std::uint8_t>> encode(const SettingsMap& map) {
    PlistDict root;
    for (const auto& [service, dict] : map) root.emplace(service, dict);
    return plist::encodeBinary(root);
}

std::optional<SettingsMap> decode(const std::vector<std::uint8_t>& bytes) {
    auto root = plist::decode(bytes.data(), bytes.size());
    if (!root || !root->dict()) return std::nullopt;
    SettingsMap out;
    for (const auto& [service, value] : *root->dict()) {
        const auto* dict = value.dict();
        if (!dict) return std::nullopt;
        out.emplace(service, *dict);
    }
    return out;
}

} // namespace sweeply::ProxySettings
