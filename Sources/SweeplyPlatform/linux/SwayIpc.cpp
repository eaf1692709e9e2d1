#include "linux/SwayIpc.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace sweeply::swayipc {

namespace {

constexpr char magic[] = {'i', '3', '-', 'i', 'p', 'c'};
constexpr std::size_t headerSize = sizeof magic + 8;
using Clock = std::chrono::steady_clock;

// Milliseconds left until `deadline` for poll(), at least 0.
int leftMs(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return int(std::clamp<std::int64_t>(left, 0, 60'000));
}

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

// Reads n bytes before the deadline; a peer that sends slowly gets no more time for it. Fails at once
// when `interrupt` (-1 for none) becomes readable.
bool readAll(int fd, char* p, std::size_t n, Clock::time_point deadline, int interrupt) {
    while (n > 0) {
        pollfd pf[2] = {{fd, POLLIN, 0}, {interrupt, POLLIN, 0}};
        const int ready = ::poll(pf, interrupt >= 0 ? 2 : 1, leftMs(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0 || (interrupt >= 0 && pf[1].revents)) return false;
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

std::optional<std::string> Connection::read(Clock::time_point deadline) {
    char header[headerSize];
    if (!readAll(fd_, header, sizeof header, deadline, interrupt_) ||
        std::memcmp(header, magic, sizeof magic) != 0)
        return std::nullopt;
    std::uint32_t length = 0;
    std::memcpy(&length, header + sizeof magic, 4);
    if (length > maxAnswer) return std::nullopt;
    // The buffer grows with what arrives, not with what the header claims.
    std::string payload;
    constexpr std::size_t block = 1 << 16;
    while (payload.size() < length) {
        const std::size_t at = payload.size();
        payload.resize(at + std::min<std::size_t>(block, length - at));
        if (!readAll(fd_, payload.data() + at, payload.size() - at, deadline, interrupt_))
            return std::nullopt;
    }
    return payload;
}

std::optional<std::string> Connection::ask(Type type, const std::string& payload) {
    const auto deadline = Clock::now() + answerTime;
    // One retry: the compositor may have dropped an idle connection, or restarted. Both share the
    // answer's time.
    for (int attempt = 0; attempt < 2 && Clock::now() < deadline; ++attempt) {
        if (!connect()) return std::nullopt;
        if (send(type, payload))
            if (auto reply = read(deadline)) return reply;
        close();
    }
    return std::nullopt;
}

std::optional<std::string> Connection::next(int timeoutMs) {
    if (fd_ < 0) return std::nullopt;
    pollfd pf{fd_, POLLIN, 0};
    if (::poll(&pf, 1, timeoutMs) <= 0) return std::nullopt;
    auto message = read(Clock::now() + answerTime);
    if (!message) close();
    return message;
}

} // namespace sweeply::swayipc
