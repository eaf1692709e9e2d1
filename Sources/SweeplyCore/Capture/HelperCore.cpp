#include "Capture/HelperCore.hpp"

#include <string>
#include <string_view>

namespace sweeply {
namespace {

// What is not the user's own carries no trace of the engine: neither switched on nor its address.
SettingsMap withEngineOff(const SettingsMap& map) {
    SettingsMap out;
    for (const auto& [service, dict] : map) out.emplace(service, ProxySettings::withoutEngine(service, dict));
    return out;
}

} // namespace

HelperCore::HelperCore(ProxyPrefsStore& prefs, SaveFileStore& file,
                       std::function<bool(std::int64_t)> engineAlive,
                       std::function<void(const std::string&)> log)
    : prefs_(prefs), file_(file), engineAlive_(std::move(engineAlive)), log_(std::move(log)) {}

bool HelperCore::applied() const {
    return file_.exists() && leftInPlace_.empty();
}

void HelperCore::keepUndecodable(const std::string& why) {
    if (why == leftInPlace_) return; // said when it was first found
    const auto where = file_.keepAside();
    if (log_)
        log_("SweeplyProxyHelper: the saved proxy settings " + why +
             (where ? "; kept aside as " + *where : std::string(" and could not be kept aside")));
}

std::optional<SettingsMap> HelperCore::loadSaved(const std::vector<std::uint8_t>& bytes, std::string& why) const {
    std::string error;
    auto saved = ProxySettings::decode(bytes, &error);
    if (!saved) {
        why = "do not decode (" + error + ")";
        return std::nullopt;
    }
    std::vector<std::string> rejected;
    auto kept = ProxySettings::usable(*saved, &rejected);
    if (!rejected.empty()) {
        std::string names;
        for (const auto& r : rejected) names += (names.empty() ? "" : ", ") + r;
        why = "hold values the desktop does not accept (" + names + ")";
    }
    // A manual proxy whose server was left out would send every request nowhere: switched off instead.
    const auto switchOff = [&](const char* store, const char* key, std::string_view manual, const char* off) {
        const auto it = kept.find(store);
        if (it == kept.end() || !it->second.contains(key)) return;
        const auto* value = it->second.at(key).string();
        if (!value) return;
        const auto start = value->find_first_not_of(" \t");
        const auto end = value->find_last_not_of(" \t");
        if (start != std::string::npos && std::string_view(*value).substr(start, end - start + 1) == manual)
            it->second[key] = std::string(off);
    };
    for (const auto& r : rejected) {
        if (r == "gnome: http.host" || r == "gnome: http.port" || r == "gnome: https.host" ||
            r == "gnome: https.port")
            switchOff("gnome", "mode", "manual", "none");
        if (r == "kde: httpProxy" || r == "kde: httpsProxy") switchOff("kde", "ProxyType", "1", "0");
    }
    return kept;
}

std::optional<std::string> HelperCore::enable(const std::string& host, std::int64_t port) {
    if (!ProxySettings::isEngineAddress(host, port)) return "Invalid proxy address";

    const auto current = prefs_.read();
    if (!current || current->empty()) return "Can't open the network settings";

    // The copy saved must be the user's own settings: an earlier saved file wins, and anything
    // still pointing at the engine (a crash left it so) is saved switched off.
    SettingsMap copy;
    if (auto bytes = file_.load()) {
        std::string why;
        const auto saved = loadSaved(*bytes, why);
        if (!why.empty()) keepUndecodable(why);
        copy = saved ? ProxySettings::merging(*saved, withEngineOff(*current)) : withEngineOff(*current);
    } else if (const auto refused = file_.refusal()) {
        // Not settings, whatever it is: kept aside for a look, then out of the way of the new copy.
        keepUndecodable(*refused);
        file_.remove();
        copy = withEngineOff(*current);
    } else if (file_.exists()) {
        // A saved copy that cannot be read now must not be replaced by the switched settings.
        return "Can't save the current proxy settings";
    } else {
        copy = withEngineOff(*current);
    }
    const auto encoded = ProxySettings::encode(copy);
    if (!encoded || !file_.store(*encoded)) return "Can't save the current proxy settings";

    SettingsMap target;
    for (const auto& [service, dict] : *current)
        target.emplace(service, ProxySettings::applying(service, dict, host, port));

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
    const auto refused = bytes ? std::nullopt : file_.refusal();
    if (!bytes && !refused) {
        // A file that is there but cannot be read (no descriptor free, say) is a failure, not "none".
        if (file_.exists()) return false;
        clearState();
        return true;
    }
    const auto current = prefs_.read();
    if (!current || current->empty()) return false;

    std::string why = refused.value_or("");
    const auto saved = bytes ? loadSaved(*bytes, why) : std::nullopt;
    // Whatever was saved, nothing is left pointing at the engine once it is put back.
    const auto target = withEngineOff(saved ? ProxySettings::restoring(*saved, *current) : *current);
    if (prefs_.write(target) != PrefsWrite::applied) return false;
    const bool told = !why.empty() && why == leftInPlace_;
    if (!why.empty()) keepUndecodable(why);
    file_.remove();
    // A refused file the helper may not remove (behind a link) stays; the proxy is off all the same, and
    // the watchdog neither counts it as switched nor says so again.
    leftInPlace_ = file_.exists() ? why : std::string();
    if (!leftInPlace_.empty() && !told && log_)
        log_(
            "SweeplyProxyHelper: the proxy settings are not restored; the proxy is switched off, without the "
            "engine's address");
    clearState();
    return true;
}

void HelperCore::restoreLeftover() {
    if (file_.exists()) restore();
}

void HelperCore::tick() {
    if (!applied()) return;
    ++ticks_;
    if (port_ && engineAlive_(*port_)) {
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
        if (it != current->end() && !ProxySettings::isOurs(service, it->second, ProxySettings::engineHost, *port_)) {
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
