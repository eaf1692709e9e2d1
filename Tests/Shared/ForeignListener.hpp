#pragma once
// A loopback TCP listener held by a child process of another user, for the tests of what a program
// sees of other users' servers. Needs root to change user; `started()` is false otherwise.
#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>

namespace sweeply::testing {

class ForeignListener {
  public:
    explicit ForeignListener(uid_t uid) {
        if (::geteuid() != 0) return;
        int fds[2];
        if (::pipe(fds) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only system calls from here on: the child of a test process may hold no locks.
            ::close(fds[0]);
            if (::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(2);
            const int s = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t len = sizeof a;
            if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 4) != 0 ||
                ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0)
                ::_exit(3);
            const std::uint16_t port = ntohs(a.sin_port);
            if (::write(fds[1], &port, sizeof port) != sizeof port) ::_exit(4);
            ::close(fds[1]);
            for (;;) ::pause();
        }
        ::close(fds[1]);
        pollfd p{fds[0], POLLIN, 0};
        if (pid_ > 0 && ::poll(&p, 1, 10000) > 0 && ::read(fds[0], &port_, sizeof port_) != sizeof port_)
            port_ = 0;
        ::close(fds[0]);
    }
    ~ForeignListener() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    ForeignListener(const ForeignListener&) = delete;
    ForeignListener& operator=(const ForeignListener&) = delete;

    bool started() const { return pid_ > 0 && port_ != 0; }
    pid_t pid() const { return pid_; }
    std::uint16_t port() const { return port_; }

  private:
    pid_t pid_ = 0;
    std::uint16_t port_ = 0;
};

} // namespace sweeply::testing
