#include "App/Simulators.hpp"

#include <nlohmann/json.hpp>

namespace sweeply::Simulators {

std::vector<std::string> booted(const std::string& listing) {
    const auto doc = nlohmann::json::parse(listing, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return {};
    const auto devices = doc.find("devices");
    if (devices == doc.end() || !devices->is_object()) return {};
    // One runtime of another shape makes the whole listing unreadable.
    for (const auto& runtime : *devices) {
        if (!runtime.is_array()) return {};
        for (const auto& d : runtime)
            if (!d.is_object()) return {};
    }
    std::vector<std::string> out;
    for (const auto& runtime : *devices)
        for (const auto& d : runtime) {
            const auto state = d.find("state");
            const auto udid = d.find("udid");
            if (state == d.end() || !state->is_string() || state->get<std::string>() != "Booted") continue;
            if (udid == d.end() || !udid->is_string()) continue;
            out.push_back(udid->get<std::string>());
        }
    return out;
}

int install(const std::string& caPath, const Run& given) {
    const Run run = given ? given : [](const std::vector<std::string>& argv, double timeout) {
        return Shell::run(argv, std::nullopt, timeout);
    };
    const auto listing = run({tool, "simctl", "list", "devices", "booted", "-j"}, toolTimeout);
    int accepted = 0;
    for (const auto& udid : booted(listing ? listing->out : std::string())) {
        const auto r = run({tool, "simctl", "keychain", udid, "add-root-cert", caPath}, toolTimeout);
        if (r && !r->timedOut && r->status == 0) ++accepted;
    }
    return accepted;
}

} // namespace sweeply::Simulators
