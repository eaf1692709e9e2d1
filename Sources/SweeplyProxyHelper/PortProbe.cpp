#include "PortProbe.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace sweeply::PortProbe {

bool portAnswers(std::int64_t port) {
    if (port < 0 || port > 65535) return false;
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    int flags = ::fcntl(s, F_GETFL);
    if (flags < 0 || ::fcntl(s, F_SETFL, flags | O_NONBLOCK) != 0) {
        ::close(s);
        return false;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool result = false;
    if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        result = true;
    } else if (errno == EINPROGRESS) {
        pollfd p{s, POLLOUT, 0};
        if (::poll(&p, 1, 1000) == 1) {
            int err = 0;
            socklen_t len = sizeof err;
            result = ::getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
        }
    }
    ::close(s);
    return result;
}

namespace {

// The kernel prints each 32-bit word of an address as the number it holds in memory.
std::string word(std::uint32_t w) {
    char buf[9];
    std::snprintf(buf, sizeof buf, "%08X", w);
    return buf;
}

std::string hexOf(const void* addr, std::size_t words) {
    std::string out;
    for (std::size_t i = 0; i < words; ++i) {
        std::uint32_t w;
        std::memcpy(&w, static_cast<const char*>(addr) + 4 * i, 4);
        out += word(w);
    }
    return out;
}

std::set<std::string> reachableAddresses() {
    in_addr loop{htonl(INADDR_LOOPBACK)}, any{htonl(INADDR_ANY)};
    in6_addr any6{}, mapped{};
    ::inet_pton(AF_INET6, "::ffff:127.0.0.1", &mapped);
    return {hexOf(&loop, 1), hexOf(&any, 1), hexOf(&any6, 4), hexOf(&mapped, 4)};
}

} // namespace

std::set<uid_t> listenerUids(std::string_view table, std::int64_t port) {
    static const auto reachable = reachableAddresses();
    std::set<uid_t> out;
    std::istringstream in{std::string(table)};
    std::string line;
    std::getline(in, line); // header
    while (std::getline(in, line)) {
        std::istringstream row(line);
        std::string slot, local, remote, state, queues, timer, retransmits;
        long long uid = -1;
        if (!(row >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid)) continue;
        if (state != "0A" || uid < 0) continue; // listening sockets only
        auto colon = local.find(':');
        if (colon == std::string::npos) continue;
        unsigned long localPort = 0;
        try {
            localPort = std::stoul(local.substr(colon + 1), nullptr, 16);
        } catch (...) {
            continue;
        }
        if (static_cast<std::int64_t>(localPort) != port) continue;
        if (reachable.count(local.substr(0, colon))) out.insert(static_cast<uid_t>(uid));
    }
    return out;
}

bool engineAnswers(std::int64_t port, uid_t uid) {
    std::set<uid_t> owners;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        if (!in) continue;
        std::stringstream text;
        text << in.rdbuf();
        owners.merge(listenerUids(text.str(), port));
    }
    if (owners != std::set<uid_t>{uid}) return false;
    return portAnswers(port);
}

} // namespace sweeply::PortProbe
