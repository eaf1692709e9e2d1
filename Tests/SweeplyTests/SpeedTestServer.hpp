#pragma once
// A scripted speed-test server on 127.0.0.1 for the tests: it speaks the line protocol and can be
// slow, throttled, silent or misbehaving.
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Shared/Loopback.hpp"

namespace sweeply::testing {

struct SpeedServerScript {
    std::string greeting = "HELLO\n";
    std::string pong = "PONG";   // reply prefix of a ping
    double pongDelay = 0;        // seconds before each reply to a ping
    bool silent = false;         // accepts and never answers
    bool endlessLine = false;    // after the greeting, bytes without a line feed for ever
    std::string ack = "OK";      // reply line of an upload block; empty: never acknowledges
    double bytesPerSecond = 0;   // per connection, download and upload; 0: as fast as possible
    int refuseAfter = -1;        // connections after this many are closed at once
    bool closeAfterGreeting = false;
};

class SpeedTestServer {
  public:
    using Script = SpeedServerScript;

    explicit SpeedTestServer(Script script = {}) : script_(std::move(script)) {
        const auto listener = Loopback::listen(64);
        listener_ = listener.fd;
        port_ = listener.port;
        acceptor_ = std::thread([this] { acceptLoop(); });
    }
    ~SpeedTestServer() {
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        acceptor_.join();
        {
            std::lock_guard lock(mutex_);
            for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
        }
        for (auto& t : threads_) t.join();
        for (int fd : fds_) ::close(fd);
        ::close(listener_);
    }

    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
    int accepted() const { return accepted_; }
    int open() const { return open_; }
    // Waits up to two seconds for the client to have closed every connection.
    bool allClosed() const {
        for (int i = 0; i < 200 && open_ > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return open_ == 0;
    }

  private:
    void acceptLoop() {
        for (;;) {
            int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0 || stopping_) {
                if (fd >= 0) ::close(fd);
                return;
            }
            int n = ++accepted_;
            ++open_;
            std::lock_guard lock(mutex_);
            fds_.push_back(fd);
            threads_.emplace_back([this, fd, n] {
                if (script_.refuseAfter < 0 || n <= script_.refuseAfter) serve(fd);
                // A silent server keeps the connection open until the client gives up.
                if (!script_.silent) ::shutdown(fd, SHUT_WR);
                drain(fd);
                --open_;
            });
        }
    }
    // Counts the connection open until the client closes it.
    static void drain(int fd) {
        char sink[4096];
        while (::recv(fd, sink, sizeof sink, 0) > 0) {
        }
    }
    bool sendAll(int fd, const char* data, std::size_t size) {
        while (size > 0) {
            auto n = ::send(fd, data, size, MSG_NOSIGNAL);
            if (n <= 0 || stopping_) return false;
            data += n;
            size -= std::size_t(n);
        }
        return true;
    }
    bool sendPaced(int fd, std::size_t total) {
        static const std::vector<char> zeros(64 * 1024);
        const auto start = std::chrono::steady_clock::now();
        std::size_t sent = 0;
        while (sent < total) {
            std::size_t n = std::min(total - sent, script_.bytesPerSecond > 0 ? std::size_t(16 * 1024) : zeros.size());
            if (!sendAll(fd, zeros.data(), n)) return false;
            sent += n;
            pace(start, sent);
        }
        return true;
    }
    void pace(std::chrono::steady_clock::time_point start, std::size_t bytes) const {
        if (script_.bytesPerSecond <= 0) return;
        std::this_thread::sleep_until(start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                  std::chrono::duration<double>(double(bytes) / script_.bytesPerSecond)));
    }
    void serve(int fd) {
        if (script_.silent) return;
        std::string buf;
        char chunk[65536];
        auto readLine = [&](std::string& line) {
            std::size_t lf;
            while ((lf = buf.find('\n')) == std::string::npos) {
                auto n = ::recv(fd, chunk, sizeof chunk, 0);
                if (n <= 0) return false;
                buf.append(chunk, std::size_t(n));
            }
            line = buf.substr(0, lf);
            buf.erase(0, lf + 1);
            return true;
        };
        std::string line;
        if (!readLine(line) || line != "HI") return;
        if (!sendAll(fd, script_.greeting.data(), script_.greeting.size()) || script_.closeAfterGreeting) return;
        if (script_.endlessLine) {
            std::string noLF(4096, 'x');
            while (sendAll(fd, noLF.data(), noLF.size())) {
            }
            return;
        }
        const auto uploadStart = std::chrono::steady_clock::now();
        std::size_t uploaded = 0;
        while (readLine(line)) {
            if (line.starts_with("PING ")) {
                if (script_.pongDelay > 0) std::this_thread::sleep_for(std::chrono::duration<double>(script_.pongDelay));
                std::string reply = script_.pong + " " + line.substr(5) + "\n";
                if (!sendAll(fd, reply.data(), reply.size())) return;
            } else if (line.starts_with("DOWNLOAD ")) {
                if (!sendPaced(fd, std::stoul(line.substr(9)))) return;
            } else if (line.starts_with("UPLOAD ")) {
                // The block is the header line and its padding.
                std::size_t rest = std::stoul(line.substr(7)) - line.size() - 1;
                while (buf.size() < rest) {
                    auto n = ::recv(fd, chunk, sizeof chunk, 0);
                    if (n <= 0) return;
                    buf.append(chunk, std::size_t(n));
                }
                buf.erase(0, rest);
                uploaded += rest + line.size() + 1;
                pace(uploadStart, uploaded);
                if (!script_.ack.empty()) {
                    std::string reply = script_.ack + "\n";
                    if (!sendAll(fd, reply.data(), reply.size())) return;
                }
            } else {
                return;
            }
        }
    }

    Script script_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> accepted_{0}, open_{0};
    std::mutex mutex_;
    std::vector<int> fds_;
    std::vector<std::thread> threads_;
    std::thread acceptor_;
};

} // namespace sweeply::testing
