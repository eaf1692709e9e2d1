// A WebSocket origin and its client for the capture benchmark: the origin agrees on permessage-deflate and
// sends messages of zeros deflated, each inflating a thousandfold; the client upgrades through the engine
// and reads every byte.
//   capture-ws-inflate --proxy PORT [--messages 60] [--inflated 200000000]
// Prints "wire-bytes received-bytes seconds failures" (failures: 1 when the client did not get every byte).
// Loopback only: it listens and connects on 127.0.0.1 alone.
#include <zlib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// A message of `n` zero bytes as permessage-deflate sends it: raw deflate, the sync flush's tail left off.
std::string deflatedZeros(std::size_t n) {
    z_stream z{};
    deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    static const std::string block(1 << 20, '\0');
    std::string out;
    char buf[1 << 16];
    do {
        const std::size_t in = std::min(n, block.size());
        n -= in;
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(block.data()));
        z.avail_in = unsigned(in);
        do {
            z.next_out = reinterpret_cast<Bytef*>(buf);
            z.avail_out = sizeof buf;
            deflate(&z, n ? Z_NO_FLUSH : Z_SYNC_FLUSH);
            out.append(buf, sizeof buf - z.avail_out);
        } while (z.avail_out == 0);
    } while (n);
    deflateEnd(&z);
    return out.substr(0, out.size() - 4);
}

// One unmasked binary frame, the first reserved bit marking it deflated.
std::string frame(const std::string& payload) {
    std::string f;
    f += char(0x80 | 0x40 | 2);
    f += char(127);
    for (int shift = 56; shift >= 0; shift -= 8) f += char((std::uint64_t(payload.size()) >> shift) & 0xff);
    return f + payload;
}

bool sendAll(int fd, std::string_view s) {
    while (!s.empty()) {
        const ssize_t n = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        s.remove_prefix(std::size_t(n));
    }
    return true;
}

// Reads through the end of a message head; what came after it stays in `rest`.
bool readHead(int fd, std::string& rest) {
    char buf[4096];
    while (rest.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return false;
        rest.append(buf, std::size_t(n));
    }
    rest.erase(0, rest.find("\r\n\r\n") + 4);
    return true;
}

int listenLoopback(std::uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return -1;
    port = ntohs(a.sin_port);
    return fd;
}

int dial(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

int main(int argc, char** argv) {
    std::uint16_t proxy = 0;
    int messages = 60;
    std::size_t inflated = 200'000'000;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view k = argv[i];
        if (k == "--proxy") proxy = std::uint16_t(std::atoi(argv[i + 1]));
        else if (k == "--messages") messages = std::atoi(argv[i + 1]);
        else if (k == "--inflated") inflated = std::size_t(std::atoll(argv[i + 1]));
    }
    if (!proxy) {
        std::fprintf(stderr, "usage: %s --proxy PORT [--messages N] [--inflated BYTES]\n", argv[0]);
        return 2;
    }
    const std::string one = frame(deflatedZeros(inflated));
    std::uint16_t port = 0;
    const int lfd = listenLoopback(port);
    if (lfd < 0) return 1;
    std::thread origin([&] {
        const int fd = ::accept(lfd, nullptr, nullptr);
        if (fd < 0) return;
        std::string rest;
        if (readHead(fd, rest)) {
            sendAll(fd, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                        "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"
                        "Sec-WebSocket-Extensions: permessage-deflate\r\n\r\n");
            for (int i = 0; i < messages; ++i)
                if (!sendAll(fd, one)) break;
            char buf[256];
            while (::recv(fd, buf, sizeof buf, 0) > 0) {
            }
        }
        ::close(fd);
    });

    const auto start = Clock::now();
    const std::size_t want = one.size() * std::size_t(messages);
    std::size_t got = 0;
    const int fd = dial(proxy);
    if (fd >= 0) {
        const std::string host = "127.0.0.1:" + std::to_string(port);
        sendAll(fd, "GET http://" + host + "/ws HTTP/1.1\r\nHost: " + host +
                        "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                        "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Extensions: permessage-deflate\r\n\r\n");
        std::string rest;
        if (readHead(fd, rest)) {
            got = rest.size();
            static char buf[1 << 16];
            while (got < want) {
                const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                if (n <= 0) break;
                got += std::size_t(n);
            }
        }
        ::close(fd);
    }
    const double secs = std::chrono::duration<double>(Clock::now() - start).count();
    ::shutdown(lfd, SHUT_RDWR);
    origin.join();
    ::close(lfd);
    std::printf("%zu %zu %.3f %d\n", want, got, secs, got == want ? 0 : 1);
    return 0;
}
