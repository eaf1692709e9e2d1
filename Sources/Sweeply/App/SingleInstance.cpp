#include "App/SingleInstance.hpp"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "Browser/BridgeWire.hpp"

namespace sweeply {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view showRequest = "show\n";
constexpr std::string_view shownReply = "shown\n";
// Neither side reads a longer line: anything longer is not one of the two.
constexpr std::size_t longestLine = 64;

fs::path socketPath(const fs::path& folder) {
    return folder / "instance.sock";
}

std::optional<sockaddr_un> address(const fs::path& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string& p = path.native();
    if (p.empty() || p.size() >= sizeof addr.sun_path) return std::nullopt;
    std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
    return addr;
}

// Listens on `path`, replacing whatever is there. The socket is bound in a private folder beside it,
// made owner-only and then moved into place, so it never exists with wider rights and a later copy never
// finds the name missing.
int listenAt(const fs::path& path) {
    std::string temp = (path.parent_path() / ".XXXXXX").native();
    if (!::mkdtemp(temp.data())) return -1;
    const fs::path bound = fs::path(temp) / "s";
    int fd = -1;
    if (const auto addr = address(bound)) {
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd >= 0 && (::bind(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0 ||
                        ::listen(fd, 50) != 0 || ::chmod(bound.c_str(), 0700) != 0 ||
                        ::rename(bound.c_str(), path.c_str()) != 0)) {
            ::close(fd);
            fd = -1;
        }
    }
    ::unlink(bound.c_str()); // only when it was not moved
    ::rmdir(temp.c_str());
    return fd;
}

class Deadline {
  public:
    explicit Deadline(int ms) : end_(std::chrono::steady_clock::now() + std::chrono::milliseconds(ms)) {}
    bool expired() const { return std::chrono::steady_clock::now() >= end_; }
    // At least 1 ms, so a last look is always taken.
    int remainingMs() const {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end_ - std::chrono::steady_clock::now());
        return int(std::max<std::chrono::milliseconds::rep>(1, left.count()));
    }

  private:
    std::chrono::steady_clock::time_point end_;
};

bool waitFor(int fd, short events, const Deadline& deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, deadline.remainingMs());
        if (n > 0) return true;
        if (n == 0 || errno != EINTR) return false;
    }
}

// The other copy's answer to "show": true once it said "shown".
bool askToShow(int fd, const Deadline& deadline) {
    std::string_view left = showRequest;
    while (!left.empty()) {
        const ssize_t n = ::send(fd, left.data(), left.size(), MSG_NOSIGNAL);
        if (n > 0) {
            left.remove_prefix(std::size_t(n));
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!waitFor(fd, POLLOUT, deadline)) return false;
        } else {
            return false;
        }
    }
    std::string line;
    while (line.find('\n') == std::string::npos && line.size() < longestLine) {
        char buf[longestLine];
        const ssize_t n = ::recv(fd, buf, longestLine - line.size(), 0);
        if (n > 0) {
            line.append(buf, std::size_t(n));
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!waitFor(fd, POLLIN, deadline)) break;
        } else {
            break; // closed or failed
        }
    }
    return line.substr(0, line.find('\n') + 1) == shownReply;
}

} // namespace

SingleInstance::SingleInstance(const fs::path& folder, QObject* parent) : QObject(parent), folder_(folder) {
    if (!BridgeWire::preparePrivateFolder(folder_)) return;
    lockFd_ = ::open((folder_ / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFd_ < 0) return;
    if (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
        first_ = false;
        return;
    }
    // Holding the lock, a socket left by a copy that crashed is ours to replace.
    listenFd_ = listenAt(socketPath(folder_));
    if (listenFd_ < 0) return;
    listener_ = new QSocketNotifier(listenFd_, QSocketNotifier::Read, this);
    connect(listener_, &QSocketNotifier::activated, this, [this] { accept(); });
}

SingleInstance::~SingleInstance() {
    if (listenFd_ >= 0) {
        delete listener_;
        ::close(listenFd_);
        ::unlink(socketPath(folder_).c_str());
    }
    if (lockFd_ >= 0) ::close(lockFd_);
}

void SingleInstance::accept() {
    for (;;) {
        const int peer = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (peer < 0) {
            if (errno == EINTR) continue;
            return;
        }
        serve(peer);
    }
}

void SingleInstance::serve(int peer) {
    auto* notifier = new QSocketNotifier(peer, QSocketNotifier::Read, this);
    // The descriptor goes with its notifier, so a new peer never reuses it while the old notifier exists.
    connect(notifier, &QObject::destroyed, [peer] { ::close(peer); });
    connect(notifier, &QSocketNotifier::activated, this, [this, notifier, peer, line = std::string()]() mutable {
        const auto done = [&] {
            ::shutdown(peer, SHUT_RDWR);
            notifier->setEnabled(false);
            notifier->deleteLater();
        };
        char buf[longestLine];
        const ssize_t n = ::recv(peer, buf, longestLine - line.size(), 0);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
        if (n <= 0) return done();
        line.append(buf, std::size_t(n));
        const auto end = line.find('\n');
        if (end == std::string::npos) {
            if (line.size() >= longestLine) done();
            return;
        }
        if (line.substr(0, end + 1) == showRequest) {
            if (show_) show_();
            (void)::send(peer, shownReply.data(), shownReply.size(), MSG_NOSIGNAL);
        }
        done();
    });
}

bool SingleInstance::handOver(int waitMs) const {
    const auto addr = address(socketPath(folder_));
    if (!addr) return false;
    // The first copy may hold the lock a moment before it listens.
    const Deadline deadline(waitMs);
    while (!deadline.expired()) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) return false;
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0) {
            const bool shown = askToShow(fd, deadline);
            ::close(fd);
            return shown;
        }
        ::close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

} // namespace sweeply
