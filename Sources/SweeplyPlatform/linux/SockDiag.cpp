#include "linux/SockDiag.hpp"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace sweeply::sockdiag {

bool dumpInet(int family, int protocol, std::uint32_t states, std::uint8_t extensions, const InetRecord& each) {
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0) return false;
    struct {
        nlmsghdr nlh;
        inet_diag_req_v2 req;
    } msg{};
    msg.nlh.nlmsg_len = sizeof msg;
    msg.nlh.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    msg.nlh.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    msg.req.sdiag_family = std::uint8_t(family);
    msg.req.sdiag_protocol = std::uint8_t(protocol);
    msg.req.idiag_states = states;
    msg.req.idiag_ext = extensions;
    sockaddr_nl nl{};
    nl.nl_family = AF_NETLINK;
    timeval tv{.tv_sec = 3, .tv_usec = 0}; // a dump never waits on the network; bound it anyway
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (::sendto(fd, &msg, sizeof msg, 0, reinterpret_cast<sockaddr*>(&nl), sizeof nl) < 0) {
        ::close(fd);
        return false;
    }
    // Large, so that one read takes many records; left unfilled, as each read writes what it hands over.
    constexpr std::size_t size = 64 * 1024;
    const auto buf = std::make_unique_for_overwrite<char[]>(size);
    bool ok = false, done = false;
    while (!done) {
        const auto n = ::recv(fd, buf.get(), size, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        auto len = std::uint32_t(n);
        for (auto* h = reinterpret_cast<nlmsghdr*>(buf.get()); NLMSG_OK(h, len); h = NLMSG_NEXT(h, len)) {
            if (h->nlmsg_type == NLMSG_DONE) {
                ok = done = true;
                break;
            }
            if (h->nlmsg_type == NLMSG_ERROR) {
                done = true;
                break;
            }
            if (h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) continue;
            const auto* d = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
            const int alen = int(h->nlmsg_len - NLMSG_LENGTH(sizeof(inet_diag_msg)));
            each(*d, reinterpret_cast<const rtattr*>(d + 1), alen);
        }
    }
    ::close(fd);
    return ok;
}

} // namespace sweeply::sockdiag
