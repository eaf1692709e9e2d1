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
#include <QTimer>
#include <QtGlobal>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "Base/RuntimeFolder.hpp"
#include "Browser/BridgeWire.hpp"
#include "Model/Store.hpp"

namespace sweeply {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view showRequest = "show\n";
constexpr std::string_view shownReply = "shown\n";
// Neither side reads a longer line: anything longer is not one of the two.
constexpr std::size_t longestLine = 64;

constexpr const char* lockName = "instance.lock";

fs::path socketPath(const fs::path& folder) {
    return folder / "instance.sock";
}

// A failure shows when the folder inside cannot be made.
void makeDataFolder(const fs::path& folder) {
    try {
        Store{folder}.ensureDir();
    } catch (const std::exception&) {}
}

enum class Lock { taken, held, failed };

// Takes the lock in `folder` without ever following a link there: a link, or anything else that is not a
// plain file, is replaced by a file of our own. Replacing happens under a lock on the folder and only
// while the name is still no plain file, so two starts never remove a lock file the other took.
std::pair<Lock, int> takeLock(const fs::path& folder, int& error) {
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) {
        error = errno;
        return {Lock::failed, -1};
    }
    std::pair<Lock, int> out{Lock::failed, -1};
    error = 0;
    for (int attempt = 0; attempt < 8 && out.first == Lock::failed; ++attempt) {
        const int fd = ::openat(dir, lockName, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        if (fd < 0 && errno != ELOOP && errno != ENXIO) {
            error = errno;
            break;
        }
        struct stat own {};
        if (fd >= 0 && ::fstat(fd, &own) == 0 && S_ISREG(own.st_mode)) {
            if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
                error = errno;
                ::close(fd);
                out.first = error == EWOULDBLOCK ? Lock::held : Lock::failed;
                break;
            }
            // The lock counts only on the file the name still names.
            struct stat named {};
            if (::fstatat(dir, lockName, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == own.st_dev &&
                named.st_ino == own.st_ino) {
                out = {Lock::taken, fd};
                break;
            }
            ::close(fd);
            continue;
        }
        if (fd >= 0) ::close(fd);
        error = ELOOP;
        if (::flock(dir, LOCK_EX | LOCK_NB) != 0) { // another start is replacing it this moment
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        struct stat named {};
        if (::fstatat(dir, lockName, &named, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(named.st_mode) &&
            !S_ISDIR(named.st_mode))
            ::unlinkat(dir, lockName, 0);
        ::flock(dir, LOCK_UN);
    }
    ::close(dir);
    return out;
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

SingleInstance::SingleInstance(std::vector<fs::path> folders, QObject* parent)
    : QObject(parent), folders_(std::move(folders)) {
    std::vector<std::pair<dev_t, ino_t>> seen;
    std::vector<fs::path> held;
    for (std::size_t i = 0; i < folders_.size(); ++i) {
        const auto& folder = folders_[i];
        // The first lies in the data folder, made private here when this start is the first to need it;
        // the folder is Sweeply's own there, so what is wrong with it is mended rather than refused.
        if (i == 0) {
            makeDataFolder(folder.parent_path());
            if (const auto mended = RuntimeFolder::repairOwn(folder))
                qWarning("Sweeply: %s", mended->c_str());
        }
        struct stat st {};
        const bool usable = BridgeWire::preparePrivateFolder(folder) && ::stat(folder.c_str(), &st) == 0;
        int error = usable ? 0 : EACCES;
        // One folder named twice would lock against itself.
        if (usable && std::find(seen.begin(), seen.end(), std::pair{st.st_dev, st.st_ino}) != seen.end())
            continue;
        auto [lock, fd] = usable ? takeLock(folder, error) : std::pair{Lock::failed, -1};
        if (lock == Lock::held) {
            first_ = false;
            break;
        }
        if (lock == Lock::failed) {
            // Only the first folder decides; another that cannot be had (no runtime folder to write in)
            // just cannot be met in.
            if (i == 0) {
                first_ = false;
                problem_ =
                    "cannot lock " + (folder / lockName).string() + ": " + std::strerror(error ? error : EIO);
                break;
            }
            continue;
        }
        seen.emplace_back(st.st_dev, st.st_ino);
        lockFds_.push_back(fd);
        held.push_back(folder);
    }
    if (!first_) {
        // A later copy holds nothing, so the first is never kept from a folder it is looking for.
        for (const int fd : lockFds_) ::close(fd);
        lockFds_.clear();
        return;
    }
    // Holding the locks, sockets left by a copy that crashed are ours to replace.
    for (const auto& folder : held) {
        Listener l{.socket = socketPath(folder), .fd = listenAt(socketPath(folder))};
        if (l.fd < 0) continue;
        const int fd = l.fd;
        l.notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        connect(l.notifier, &QSocketNotifier::activated, this, [this, fd] { accept(fd); });
        listeners_.push_back(std::move(l));
    }
}

std::vector<fs::path> SingleInstance::folders(const std::map<std::string, std::string>& environment) {
    std::vector<fs::path> out{Store::dataDir(environment) / "run"};
    if (const auto runtime = BridgeWire::socketFolder(environment); runtime != out.front())
        out.push_back(runtime);
    return out;
}

SingleInstance::~SingleInstance() {
    for (auto& l : listeners_) {
        delete l.notifier;
        ::close(l.fd);
        ::unlink(l.socket.c_str());
    }
    for (const int fd : lockFds_) ::close(fd);
}

void SingleInstance::accept(int listenFd) {
    for (;;) {
        const int peer = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (peer < 0) {
            if (errno == EINTR) continue;
            return;
        }
        serve(peer);
    }
}

void SingleInstance::serve(int peer) {
    std::erase_if(peers_, [](const QPointer<QSocketNotifier>& p) { return p.isNull(); });
    // Deleted at once, not later, so the descriptor is free before the next peer is taken in.
    while (peers_.size() >= maxPeers) {
        delete peers_.front().data();
        peers_.pop_front();
    }
    auto* notifier = new QSocketNotifier(peer, QSocketNotifier::Read, this);
    peers_.emplace_back(notifier);
    // The descriptor goes with its notifier, so a new peer never reuses it while the old notifier exists.
    connect(notifier, &QObject::destroyed, [peer] { ::close(peer); });
    const auto done = [notifier, peer] {
        ::shutdown(peer, SHUT_RDWR);
        notifier->setEnabled(false);
        notifier->deleteLater();
    };
    QTimer::singleShot(silentLimit, notifier, done);
    const auto read = [this, done, peer, line = std::make_shared<std::string>()] {
        char buf[longestLine];
        const ssize_t n = ::recv(peer, buf, longestLine - line->size(), 0);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
        if (n <= 0) return done();
        line->append(buf, std::size_t(n));
        const auto end = line->find('\n');
        if (end == std::string::npos) {
            if (line->size() >= longestLine) done();
            return;
        }
        if (line->substr(0, end + 1) == showRequest) {
            if (show_) show_();
            (void)::send(peer, shownReply.data(), shownReply.size(), MSG_NOSIGNAL);
        }
        done();
    };
    connect(notifier, &QSocketNotifier::activated, this, read);
    // A later copy sends its line as it connects: answered here, it is never the oldest one dropped.
    read();
}

bool SingleInstance::handOver(int waitMs) const {
    std::vector<sockaddr_un> addresses;
    for (const auto& folder : folders_)
        if (const auto addr = address(socketPath(folder))) addresses.push_back(*addr);
    if (addresses.empty()) return false;
    // The first copy may hold the lock a moment before it listens; an earlier build listens in only one of
    // the folders.
    const Deadline deadline(waitMs);
    while (!deadline.expired()) {
        for (const auto& addr : addresses) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (fd < 0) return false;
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
                const bool shown = askToShow(fd, deadline);
                ::close(fd);
                return shown;
            }
            ::close(fd);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

} // namespace sweeply
