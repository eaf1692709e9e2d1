#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

#include "ProcessHandle.hpp"

namespace sweeply {

std::optional<ProcessHandle> ProcessHandle::open(std::int32_t pid, int* errnoOut) {
    if (pid <= 0) {
        if (errnoOut) *errnoOut = ESRCH;
        return std::nullopt;
    }
    const long fd = ::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0u);
    if (fd < 0) {
        if (errnoOut) *errnoOut = errno;
        return std::nullopt;
    }
    return ProcessHandle(static_cast<int>(fd), pid);
}

ProcessHandle::ProcessHandle(ProcessHandle&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), pid_(other.pid_) {}

ProcessHandle& ProcessHandle::operator=(ProcessHandle&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        pid_ = other.pid_;
    }
    return *this;
}

ProcessHandle::~ProcessHandle() {
    if (fd_ >= 0) ::close(fd_);
}

int ProcessHandle::signal(int sig) const {
    if (::syscall(SYS_pidfd_send_signal, fd_, sig, nullptr, 0u) == 0) return 0;
    return errno;
}

bool ProcessHandle::ended() const {
    // The descriptor turns readable once the process has exited.
    pollfd p{.fd = fd_, .events = POLLIN, .revents = 0};
    const int n = ::poll(&p, 1, 0);
    return n > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

std::optional<int> ProcessHandle::reap() const {
    siginfo_t info{};
    for (;;) {
        if (::waitid(P_PIDFD, id_t(fd_), &info, WEXITED) == 0) return info.si_status;
        if (errno != EINTR) return std::nullopt;
    }
}

} // namespace sweeply
