#include <gtest/gtest.h>

#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>

#include "RouteEvents.hpp"
#include "Shared/Namespaces.hpp"

namespace {

// Writes a whole small text to a /proc file; false when it could not.
bool writeFile(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    const bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (fd >= 0) ::close(fd);
    return ok;
}

// Brings loopback up or down in this network namespace.
bool setLoopback(bool up) {
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ::ioctl(s, SIOCGIFFLAGS, &request) == 0;
    if (ok) {
        request.ifr_flags =
            static_cast<short>(up ? (request.ifr_flags | IFF_UP) : (request.ifr_flags & ~IFF_UP));
        ok = ::ioctl(s, SIOCSIFFLAGS, &request) == 0;
    }
    ::close(s);
    return ok;
}

// Whether `events` has something to read within a generous bound.
bool readable(const sweeply::RouteEvents& events) {
    pollfd p{.fd = events.fd(), .events = POLLIN, .revents = 0};
    return ::poll(&p, 1, 10000) == 1;
}

} // namespace

// In a network namespace of its own, where this test may change links: a quiet socket has nothing to tell,
// and loopback coming up or going down (its link, address and local routes) is told, each time.
TEST(RouteEvents, tellsOfLinksAndRoutesChanging) {
    if (const auto why = sweeply::testing::namespacesRefused()) GTEST_SKIP() << *why;
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) ::_exit(10);
        if (!writeFile("/proc/self/setgroups", "deny") ||
            !writeFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !writeFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
            ::_exit(11);
        sweeply::RouteEvents events;
        if (events.fd() < 0) ::_exit(12);
        if (events.drain()) ::_exit(13); // nothing has changed yet
        if (!setLoopback(true)) ::_exit(14);
        if (!readable(events) || !events.drain()) ::_exit(15);
        if (events.drain()) ::_exit(16); // drained: nothing more until the next change
        if (!setLoopback(false)) ::_exit(17);
        if (!readable(events) || !events.drain()) ::_exit(18);
        ::_exit(0);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    ASSERT_TRUE(WIFEXITED(status));
    // 13/16: told of a change that did not happen; 15/18: a change not told; others: the set-up failed.
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
