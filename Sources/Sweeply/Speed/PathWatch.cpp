#include "Speed/PathWatch.hpp"

#include <QSocketNotifier>
#include <QTimer>

#include <memory>
#include <string>
#include <utility>

#include "NetworkInfo.hpp"
#include "RouteEvents.hpp"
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
    std::unique_ptr<RouteEvents> routes; // absent where the kernel's notices are not used
    std::unique_ptr<QSocketNotifier> notices;
    QTimer settle; // a burst of notices (a link coming up brings several) makes one reading
    QTimer poll;
    explicit Watch(std::string address) : bus(std::move(address)) {}
};

} // namespace

std::shared_ptr<void> watchNetPath(std::function<void()> changed, std::string busAddress, int pollMs,
                                   bool kernelNotices) {
    auto watch = std::make_shared<Watch>(std::move(busAddress));
    watch->bus.watch(changed);
    QObject::connect(&watch->settle, &QTimer::timeout, changed);
    watch->settle.setSingleShot(true);
    if (kernelNotices) watch->routes = std::make_unique<RouteEvents>();
    if (watch->routes && watch->routes->fd() >= 0) {
        watch->notices = std::make_unique<QSocketNotifier>(watch->routes->fd(), QSocketNotifier::Read);
        Watch* w = watch.get();
        QObject::connect(w->notices.get(), &QSocketNotifier::activated, [w] {
            if (w->routes->drain() && !w->settle.isActive()) w->settle.start(250);
        });
        return watch;
    }
    // Without the kernel's notices (refused by a sandbox), read again now and then.
    QObject::connect(&watch->poll, &QTimer::timeout, std::move(changed));
    watch->poll.start(pollMs);
    return watch;
}

} // namespace sweeply
