#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace sweeply {

// The Wi-Fi network an interface is joined to.
struct WifiLink {
    std::string name;               // the network's name (SSID); empty when it is hidden
    std::optional<double> rateMbps; // the current transmit rate

    bool operator==(const WifiLink&) const = default;
};

// What the machine's network path allows. Linux has no notion of a constrained (low-data) path, so
// `constrained` stays false.
struct NetPath {
    bool online = true;
    bool expensive = false;
    bool constrained = false;

    bool operator==(const NetPath&) const = default;
};

// A client of NetworkManager on a D-Bus bus. Reads block for at most a couple of seconds and may run on
// any thread; the watch calls back on the main thread.
class NetworkManagerBus {
  public:
    // An empty address means the system bus; tests pass the address of a private bus.
    explicit NetworkManagerBus(std::string address = {});
    ~NetworkManagerBus();
    NetworkManagerBus(const NetworkManagerBus&) = delete;
    NetworkManagerBus& operator=(const NetworkManagerBus&) = delete;

    // Absent when NetworkManager does not answer on the bus.
    std::optional<NetPath> path() const;
    // Absent when NetworkManager does not answer, the interface is not Wi-Fi or it is not associated.
    std::optional<WifiLink> wifiLink(const std::string& interface) const;
    // Calls `changed` whenever NetworkManager announces a change of its connectivity, state or metering,
    // and when it appears on or leaves the bus. One watcher at a time; an empty function stops watching.
    void watch(std::function<void()> changed);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The Wi-Fi network of an interface, read from NetworkManager on the system bus.
std::optional<WifiLink> wifiLink(const std::string& interface);

} // namespace sweeply
