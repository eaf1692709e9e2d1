#pragma once
// A compositor's IPC socket that answers as a hostile or broken one does: a layout tree nested far past any
// real one, an answer that claims more than any real one and sends it, an answer that drips a byte at a
// time, or none at all; or one that answers well and then floods its subscribers with events. Every
// connection is served on a thread of its own until the server goes.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sweeply::testing {

class FakeSway {
  public:
    enum class Answer {
        tree,      // a small tree of one window
        nested,    // a tree nested `nestedDepth` containers deep
        oversized, // claims 60 MiB and sends bytes as fast as they are taken
        drip,      // claims 1 MiB and sends one byte every `dripEvery`
        silent,    // takes the request and never answers
        flood,     // answers as `tree` does, then sends focus events without pause after a subscription
    };
    static constexpr int nestedDepth = 50'000;
    static constexpr std::chrono::seconds dripEvery{4};
    static constexpr int floodBurst = 512;

    FakeSway(std::string path, Answer answer) : path_(std::move(path)), answer_(answer) {
        stop_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        listen_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        if (stop_ < 0 || listen_ < 0 || path_.size() >= sizeof addr.sun_path) return;
        std::memcpy(addr.sun_path, path_.data(), path_.size());
        ::unlink(path_.c_str());
        if (::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listen_, 16) != 0)
            return;
        accepting_ = std::thread([this] { serve(); });
    }
    ~FakeSway() {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto n = ::write(stop_, &one, sizeof one);
        if (accepting_.joinable()) accepting_.join();
        std::lock_guard guard(lock_);
        for (auto& t : connections_) t.join();
        if (listen_ >= 0) ::close(listen_);
        if (stop_ >= 0) ::close(stop_);
        ::unlink(path_.c_str());
    }
    FakeSway(const FakeSway&) = delete;
    FakeSway& operator=(const FakeSway&) = delete;

    bool listening() const { return accepting_.joinable(); }
    const std::string& path() const { return path_; }
    // Requests read so far, over all connections.
    int requests() const { return requests_; }
    // Events sent so far by `flood`: past what the socket's buffers hold, they were read.
    std::uint64_t events() const { return events_; }

    static std::string nestedTree(int depth) {
        std::string out;
        out.reserve(std::size_t(depth) * 12);
        for (int i = 0; i < depth; ++i) out += "{\"nodes\":[";
        for (int i = 0; i < depth; ++i) out += "]}";
        return out;
    }

  private:
    // Waits for `fd` to be ready for `events` or the server to stop; false once it stops.
    bool await(int fd, short events, int ms = -1) {
        pollfd fds[2] = {{fd, events, 0}, {stop_, POLLIN, 0}};
        while (::poll(fds, 2, ms) < 0)
            if (errno != EINTR) return false;
        return !(fds[1].revents & POLLIN);
    }
    bool readAll(int fd, char* p, std::size_t n) {
        while (n > 0) {
            if (!await(fd, POLLIN)) return false;
            const auto r = ::read(fd, p, n);
            if (r <= 0) return false;
            p += r;
            n -= std::size_t(r);
        }
        return true;
    }
    bool writeAll(int fd, const char* p, std::size_t n) {
        while (n > 0) {
            if (!await(fd, POLLOUT)) return false;
            const auto w = ::send(fd, p, n, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (w < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            if (w <= 0) return false;
            p += w;
            n -= std::size_t(w);
        }
        return true;
    }
    bool header(int fd, std::uint32_t length, std::uint32_t type) {
        char h[14] = {'i', '3', '-', 'i', 'p', 'c'};
        std::memcpy(h + 6, &length, 4);
        std::memcpy(h + 10, &type, 4);
        return writeAll(fd, h, sizeof h);
    }
    bool reply(int fd, std::uint32_t type, const std::string& payload) {
        return header(fd, std::uint32_t(payload.size()), type) &&
               writeAll(fd, payload.data(), payload.size());
    }

    void serve() {
        while (await(listen_, POLLIN)) {
            const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            std::lock_guard guard(lock_);
            connections_.emplace_back([this, fd] {
                talk(fd);
                ::close(fd);
            });
        }
    }

    void talk(int fd) {
        while (true) {
            char h[14];
            if (!readAll(fd, h, sizeof h)) return;
            std::uint32_t length = 0, type = 0;
            std::memcpy(&length, h + 6, 4);
            std::memcpy(&type, h + 10, 4);
            std::string payload(length, '\0');
            if (!readAll(fd, payload.data(), length)) return;
            ++requests_;
            switch (answer_) {
            case Answer::flood:
                if (type == 2) {
                    if (!reply(fd, type, R"({"success":true})")) return;
                    // Events carry the high bit in their type; the focus moves between two windows. They go
                    // out many to a write, so that the socket never runs dry however fast its reader is.
                    const std::string event[2] = {
                        R"({"change":"focus","container":{"id":5,"type":"con","pid":1,"focused":true}})",
                        R"({"change":"focus","container":{"id":6,"type":"con","pid":1,"focused":true}})"};
                    std::string burst;
                    for (int i = 0; i < floodBurst; ++i) {
                        const std::uint32_t length = std::uint32_t(event[i % 2].size()), kind = 0x80000003u;
                        burst += "i3-ipc";
                        burst.append(reinterpret_cast<const char*>(&length), 4);
                        burst.append(reinterpret_cast<const char*>(&kind), 4);
                        burst += event[i % 2];
                    }
                    while (writeAll(fd, burst.data(), burst.size())) events_ += floodBurst;
                    return;
                }
                [[fallthrough]];
            case Answer::tree:
            case Answer::nested:
                if (type == 4) {
                    if (!reply(fd, type,
                               answer_ == Answer::nested
                                   ? nestedTree(nestedDepth)
                                   : R"({"type":"root","nodes":[{"type":"workspace","name":"1","nodes":[)"
                                     R"({"id":5,"type":"con","pid":1,"focused":true,"name":"a"}]}]})"))
                        return;
                } else if (!reply(fd, type, type == 0 ? R"([{"success":true}])" : R"({"success":true})")) {
                    return;
                }
                break;
            case Answer::oversized: {
                if (!header(fd, 60u << 20, type)) return;
                const std::string block(1 << 16, 'x');
                for (std::size_t sent = 0; sent < (60u << 20); sent += block.size())
                    if (!writeAll(fd, block.data(), block.size())) return;
                break;
            }
            case Answer::drip:
                if (!header(fd, 1u << 20, type)) return;
                for (int i = 0; i < (1 << 20); ++i) {
                    if (!await(-1, 0, int(std::chrono::milliseconds(dripEvery).count()))) return;
                    if (!writeAll(fd, "x", 1)) return;
                }
                break;
            case Answer::silent:
                await(-1, 0);
                return;
            }
        }
    }

    std::string path_;
    Answer answer_;
    int stop_ = -1;
    int listen_ = -1;
    std::atomic<int> requests_{0};
    std::atomic<std::uint64_t> events_{0};
    std::mutex lock_;
    std::vector<std::thread> connections_;
    std::thread accepting_;
};

} // namespace sweeply::testing
