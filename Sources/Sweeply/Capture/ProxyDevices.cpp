// The capture controller's small actions: LAN sharing and its devices, decryption rules, the
// certificate, and the line that points a terminal at the engine.
#include <algorithm>

#include "Capture/ProxyController.hpp"
#include "Capture/ProxyExport.hpp"

namespace sweeply {

void ProxyController::setLAN(bool on) {
    setLanAddress(on && setup_.lanIPv4 ? setup_.lanIPv4() : std::nullopt);
    setPending({});
    setAllowed({});
    send({EngineCommand::Lan{lanAddress_}});
}

void ProxyController::allowDevice(const std::string& ip) {
    auto pending = pendingDevices_;
    std::erase(pending, ip);
    setPending(std::move(pending));
    auto allowed = allowedDevices_;
    if (std::find(allowed.begin(), allowed.end(), ip) == allowed.end()) allowed.push_back(ip);
    setAllowed(std::move(allowed));
    send({EngineCommand::Devices{allowedDevices_}});
}

void ProxyController::denyDevice(const std::string& ip) {
    // Nothing goes to the engine: the device is simply asked about again when it comes back.
    auto pending = pendingDevices_;
    std::erase(pending, ip);
    setPending(std::move(pending));
}

void ProxyController::removeDevice(const std::string& ip) {
    auto allowed = allowedDevices_;
    std::erase(allowed, ip);
    setAllowed(std::move(allowed));
    send({EngineCommand::Devices{allowedDevices_}});
}

void ProxyController::setRules(const ProxyRules& rules) {
    send({EngineCommand::Rules{rules}});
}

void ProxyController::trustCertificate() {
    setError(std::nullopt);
    if (const auto failure = setup_.ca->trust())
        setError(failure->kind == CAFailure::Kind::ca ? failure->message
                                                      : "Certificate not trusted: " + failure->message);
    readTrust();
}

void ProxyController::removeCertificate() {
    setError(std::nullopt);
    if (const auto failure = setup_.ca->remove()) setError(failure->message);
    readTrust();
}

std::optional<std::string> ProxyController::envLine() const {
    const auto* capturing = state_.capturingState();
    if (!capturing) return std::nullopt;
    return ProxyEnv::exports(capturing->port, setup_.ca->caPath(), setup_.ca->bundlePath());
}

} // namespace sweeply
