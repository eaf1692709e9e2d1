#include "linux/SwayIpc.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sweeply::swayipc {

namespace {

constexpr char magic[] = {'i', '3', '-', 'i', 'p', 'c'};
constexpr std::size_t headerSize = sizeof magic + 8;
constexpr std::uint32_t maxPayload = 64u << 20; // a layout tree of thousands of windows stays far below

bool writeAll(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        const auto w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= std::size_t(w);
    }
    return true;
}

bool readAll(int fd, char* p, std::size_t n, int timeoutMs) {
    while (n > 0) {
        pollfd pf{fd, POLLIN, 0};
        const int ready = ::poll(&pf, 1, timeoutMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        const auto r = ::read(fd, p, n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= std::size_t(r);
    }
    return true;
}

} // namespace

Connection::~Connection() { close(); }

void Connection::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool Connection::connect() {
    if (fd_ >= 0) return true;
    sockaddr_un addr{};
    if (socket_.empty() || socket_.size() >= sizeof addr.sun_path) return false;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, socket_.data(), socket_.size());
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        close();
        return false;
    }
    return true;
}

bool Connection::send(Type type, const std::string& payload) {
    char header[headerSize];
    std::memcpy(header, magic, sizeof magic);
    const auto length = std::uint32_t(payload.size());
    const std::uint32_t kind = type;
    std::memcpy(header + sizeof magic, &length, 4);
    std::memcpy(header + sizeof magic + 4, &kind, 4);
    return writeAll(fd_, header, sizeof header) && writeAll(fd_, payload.data(), payload.size());
}

std::optional<std::string> Connection::read(int timeoutMs) {
    char header[headerSize];
    if (!readAll(fd_, header, sizeof header, timeoutMs) || std::memcmp(header, magic, sizeof magic) != 0)
        return std::nullopt;
    std::uint32_t length = 0;
    std::memcpy(&length, header + sizeof magic, 4);
    if (length > maxPayload) return std::nullopt;
    std::string payload(length, '\0');
    if (!readAll(fd_, payload.data(), length, 5000)) return std::nullopt;
    return payload;
}

std::optional<std::string> Connection::ask(Type type, const std::string& payload) {
    // One retry: the compositor may have dropped an idle connection, or restarted.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!connect()) return std::nullopt;
        if (send(type, payload))
            if (auto reply = read(5000)) return reply;
        close();
    }
    return std::nullopt;
}

std::optional<std::string> Connection::next(int timeoutMs) {
    if (fd_ < 0) return std::nullopt;
    pollfd pf{fd_, POLLIN, 0};
    if (::poll(&pf, 1, timeoutMs) <= 0) return std::nullopt;
    auto message = read(5000);
    if (!message) close();
    return message;
}

} // namespace sweeply::swayipc
