#pragma once
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Capture/HelperCore.hpp"
#include "FileSystem.hpp"

namespace sweeply {

// The network preferences here: a property-list file holding an array of services, each a
// dictionary with "ServiceID" (text) and, when the service has a proxies protocol, "Proxies"
// (its configuration; a value that is no dictionary counts as no configuration). Writers take an
// exclusive lock on "<file>.lock" and replace the file atomically.
inline constexpr std::string_view networkServicesFile = "/etc/sweeply/network-services.plist";

// One open handle on that file. Each step can be made to fail by a subclass in tests.
class NetworkServicesHandle {
  public:
    explicit NetworkServicesHandle(std::string path) : path_(std::move(path)) {}
    virtual ~NetworkServicesHandle() = default;

    // Reads the file; false when it cannot be read or is not an array of services.
    virtual bool open();
    // Waits for other writers, then reads the file again so that their changes are kept.
    virtual bool lock();
    // Service identifier and proxies configuration, in file order, of every service that has one.
    virtual std::vector<std::pair<std::string, ProxiesDict>> proxyProtocols() const;
    // Replaces the whole configuration of the service; false when it cannot be stored.
    virtual bool setProxies(const std::string& serviceID, const ProxiesDict&);
    virtual bool commit();
    // The file is the running configuration: applying makes the committed change durable.
    virtual bool apply();
    virtual void unlock();

  protected:
    std::string path_;
    PlistArray services_;
    helperfs::Fd lock_;
};

class SCPrefsStore : public ProxyPrefsStore {
  public:
    using Opener = std::function<std::unique_ptr<NetworkServicesHandle>()>;
    SCPrefsStore();
    explicit SCPrefsStore(std::string path);
    explicit SCPrefsStore(Opener);

    std::optional<SettingsMap> read() override;
    PrefsWrite write(const SettingsMap&) override;

  private:
    Opener open_;
};

} // namespace sweeply
