#include "RouteEvents.hpp"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace sweeply {

RouteEvents::RouteEvents() {
    fd_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd_ < 0) return;
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    // Links coming and going, addresses, and routes of both families: what decides whether and how the
    // machine is online.
    local.nl_groups =
        RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

RouteEvents::~RouteEvents() {
    if (fd_ >= 0) ::close(fd_);
}

bool RouteEvents::drain() {
    if (fd_ < 0) return false;
    // The contents do not matter, only that something changed: the path is read whole afterwards.
    std::array<char, 8192> buffer{};
    bool any = false;
    for (;;) {
        const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
        if (n > 0) {
            any = true;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == ENOBUFS) { // notices were dropped: some change went unheard
            any = true;
            continue;
        }
        return any;
    }
}

} // namespace sweeply
