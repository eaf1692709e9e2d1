#include "SCPrefsStore.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace sweeply {
using namespace helperfs;

bool NetworkServicesHandle::open() {
    Fd dir(::open(parentOf(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return false;
    auto bytes = readAt(dir.get(), lastComponent(path_));
    if (!bytes) return false;
    auto root = plist::decode(bytes->data(), bytes->size());
    if (!root || !std::holds_alternative<PlistArray>(root->v)) return false;
    services_ = std::get<PlistArray>(std::move(root->v));
    return true;
}

bool NetworkServicesHandle::lock() {
    lock_ = Fd(::open((path_ + ".lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!lock_) return false;
    int rc;
    do rc = ::flock(lock_.get(), LOCK_EX);
    while (rc != 0 && errno == EINTR);
    if (rc != 0 || !open()) {
        lock_ = Fd();
        return false;
    }
    return true;
}

std::vector<std::pair<std::string, ProxiesDict>> NetworkServicesHandle::proxyProtocols() const {
    std::vector<std::pair<std::string, ProxiesDict>> out;
    for (const auto& entry : services_) {
        const auto* service = entry.dict();
        if (!service) continue;
        auto id = service->find("ServiceID");
        if (id == service->end() || !id->second.string()) continue;
        auto proxies = service->find("Proxies");
        if (proxies == service->end()) continue;
        const auto* config = proxies->second.dict();
        out.emplace_back(*id->second.string(), config ? *config : ProxiesDict{});
    }
    return out;
}

bool NetworkServicesHandle::setProxies(const std::string& serviceID, const ProxiesDict& config) {
    if (!plist::encodeBinary(config)) return false;
    for (auto& entry : services_) {
        auto* service = std::get_if<PlistDict>(&entry.v);
        if (!service) continue;
        auto id = service->find("ServiceID");
        if (id != service->end() && id->second.string() && *id->second.string() == serviceID &&
            service->count("Proxies"))
            (*service)["Proxies"] = config;
    }
    return true;
}

bool NetworkServicesHandle::commit() {
    auto text = plist::encodeXml(services_);
    if (!text) return false;
    Fd dir(::open(parentOf(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return dir && writeAtomicallyAt(dir.get(), lastComponent(path_), text->data(), text->size(), 0644);
}

bool NetworkServicesHandle::apply() {
    Fd dir(::open(parentOf(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return dir && ::fsync(dir.get()) == 0;
}

void NetworkServicesHandle::unlock() {
    lock_ = Fd();
}

SCPrefsStore::SCPrefsStore() : SCPrefsStore(std::string(networkServicesFile)) {}

SCPrefsStore::SCPrefsStore(std::string path)
    : open_([path = std::move(path)] { return std::make_unique<NetworkServicesHandle>(path); }) {}

SCPrefsStore::SCPrefsStore(Opener open) : open_(std::move(open)) {}

std::optional<SettingsMap> SCPrefsStore::read() {
    auto prefs = open_();
    if (!prefs->open()) return std::nullopt;
    SettingsMap out;
    for (auto& [id, config] : prefs->proxyProtocols()) out.emplace(std::move(id), std::move(config));
    return out;
}

PrefsWrite SCPrefsStore::write(const SettingsMap& map) {
    auto prefs = open_();
    if (!prefs->open() || !prefs->lock()) return PrefsWrite::notCommitted;
    auto result = PrefsWrite::notCommitted;
    bool allSet = true;
    for (const auto& [id, current] : prefs->proxyProtocols()) {
        auto it = map.find(id);
        // One service that cannot take its settings fails the whole write: a partial switch
        // would leave a service pointing where neither the user nor the restore expects.
        if (it != map.end() && !prefs->setProxies(id, it->second)) {
            allSet = false;
            break;
        }
    }
    if (allSet && prefs->commit())
        result = prefs->apply() ? PrefsWrite::applied : PrefsWrite::committedNotApplied;
    prefs->unlock();
    return result;
}

} // namespace sweeply
