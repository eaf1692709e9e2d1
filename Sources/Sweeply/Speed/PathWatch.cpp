#include "Speed/PathWatch.hpp"

#include <QTimer>

#include "NetworkInfo.hpp"
#include "linux/FileText.hpp"

namespace sweeply {

bool hasDefaultRoute() {
    if (auto v4 = procfs::readText("/proc/net/route"); v4 && NetworkInfo::parseRoute(*v4)) return true;
    auto v6 = procfs::readText("/proc/net/ipv6_route");
    return v6 && NetworkInfo::parseIPv6Route(*v6);
}

NetPath currentPath(const NetworkManagerBus& bus, const std::function<bool()>& routeOnline) {
    if (auto path = bus.path()) return *path;
    return NetPath{.online = routeOnline()};
}

namespace {

struct Watch {
    NetworkManagerBus bus;
    QTimer poll;
    explicit Watch(std::string address) : bus(std::move(address)) {}
};

} // namespace

std::shared_ptr<void> watchNetPath(std::function<void()> changed, std::string busAddress, int pollMs) {
    auto watch = std::make_shared<Watch>(std::move(busAddress));
    watch->bus.watch(changed);
    QObject::connect(&watch->poll, &QTimer::timeout, std::move(changed));
    watch->poll.start(pollMs);
    return watch;
}

} // namespace sweeply
