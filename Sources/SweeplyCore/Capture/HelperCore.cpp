#include "Capture/HelperCore.hpp"

namespace sweeply {
namespace {

SettingsMap withEngineOff(const SettingsMap& map) {
    SettingsMap out;
    for (const auto& [service, dict] : map) out.emplace(service, ProxySettings::disablingLoopback(dict));
    return out;
}

} // namespace

HelperCore::HelperCore(ProxyPrefsStore& prefs, SaveFileStore& file,
                       std::function<bool(std::int64_t)> portAlive)
    : prefs_(prefs), file_(file), portAlive_(std::move(portAlive)) {}

bool HelperCore::applied() const {
    return file_.load().has_value();
}

std::optional<std::string> HelperCore::enable(const std::string& host, std::int64_t port) {
    if (!ProxySettings::isEngineAddress(host, port)) return "Invalid proxy address";

    const auto current = prefs_.read();
    if (!current || current->empty()) return "Can't open the network settings";

    // The copy saved must be the user's own settings: an earlier saved file wins, and anything
    // still pointing at the engine (a crash left it so) is saved switched off.
    SettingsMap copy;
    if (auto bytes = file_.load()) {
        if (auto saved = ProxySettings::decode(*bytes))
            copy = ProxySettings::merging(*saved, *current);
        else
            copy = withEngineOff(*current);
    } else {
        copy = withEngineOff(*current);
    }
    const auto encoded = ProxySettings::encode(copy);
    if (!encoded || !file_.store(*encoded)) return "Can't save the current proxy settings";

    SettingsMap target;
    for (const auto& [service, dict] : *current)
        target.emplace(service, ProxySettings::applying(dict, host, port));

    switch (prefs_.write(target)) {
    case PrefsWrite::applied:
        touched_.clear();
        for (const auto& [service, dict] : *current) touched_.insert(service);
        port_ = port;
        ticks_ = 0;
        deadTicks_ = 0;
        tampered_ = false;
        return std::nullopt;
    case PrefsWrite::notCommitted:
        restore();
        return "Can't change the network settings";
    case PrefsWrite::committedNotApplied:
        restore();
        return "Can't apply the network settings";
    }
    return "Can't change the network settings";
}

bool HelperCore::restore() {
    const auto bytes = file_.load();
    if (!bytes) {
        clearState();
        return true;
    }
    const auto current = prefs_.read();
    if (!current || current->empty()) return false;

    const auto saved = ProxySettings::decode(*bytes);
    const auto target = saved ? ProxySettings::restoring(*saved, *current) : withEngineOff(*current);
    if (prefs_.write(target) != PrefsWrite::applied) return false;
    file_.remove();
    clearState();
    return true;
}

void HelperCore::restoreLeftover() {
    if (file_.load()) restore();
}

void HelperCore::tick() {
    if (!applied()) return;
    ++ticks_;
    if (port_ && portAlive_(*port_)) {
        deadTicks_ = 0;
    } else if (++deadTicks_ >= 3) {
        restore();
        return;
    }
    if (ticks_ % 3 != 0 || !port_) return;

    const auto current = prefs_.read();
    if (!current) return;
    for (const auto& service : touched_) {
        auto it = current->find(service);
        if (it != current->end() && !ProxySettings::isOurs(it->second, ProxySettings::engineHost, *port_)) {
            tampered_ = true;
            return;
        }
    }
    tampered_ = false;
}

void HelperCore::clearState() {
    touched_.clear();
    port_.reset();
    ticks_ = 0;
    deadTicks_ = 0;
    tampered_ = false;
}

} // namespace sweeply
