#pragma once
// Which local process holds the other end of a loopback connection. The socket's inode comes from the
// kernel's socket diagnostics at once; the process holding it is looked up on a thread of its own while
// the connection is set up and its request read, and only the event naming it waits for the answer.
#include <sys/socket.h>
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace sweeply::proxy {

// How long an event waits for its client's process before it goes without one.
constexpr std::chrono::seconds kOwnerWait{5};

// One lookup, answered once.
class Owner {
  public:
    bool done() const;
    // The process, once the lookup is done; waits at most `limit` for it.
    std::optional<std::int32_t> wait(std::chrono::milliseconds limit) const;
    // The user the client's socket belongs to, known at once; absent when its socket was not found.
    std::optional<uid_t> user() const { return user_; }

  private:
    friend class OwnerFinder;
    void resolve(std::optional<std::int32_t> pid);

    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    bool done_ = false;
    std::optional<std::int32_t> pid_;
    unsigned long inode_ = 0;
    std::optional<uid_t> user_; // set before the lookup is shared, never after
};

// The user and inode of the live TCP socket whose own address is `from` and whose peer is `to`, as a
// /proc/net/tcp or /proc/net/tcp6 table lists it; absent when no socket there matches.
std::optional<std::pair<uid_t, unsigned long>>
socketInTable(std::string_view table, const sockaddr_storage& from, const sockaddr_storage& to);

class OwnerFinder {
  public:
    explicit OwnerFinder(std::string procRoot = "/proc");
    ~OwnerFinder();
    OwnerFinder(const OwnerFinder&) = delete;
    OwnerFinder& operator=(const OwnerFinder&) = delete;

    // Starts looking for the process at `peer` of the accepted TCP socket whose own address is `local`
    // (IPv4 or IPv6); the lookup is answered later, absent when no process of ours holds it. The socket's
    // user comes from the kernel's socket diagnostics, else from <procRoot>/net/tcp{,6}.
    std::shared_ptr<Owner> find(const sockaddr_storage& peer, const sockaddr_storage& local);

  private:
    void run();
    void resolveAll(std::vector<std::shared_ptr<Owner>> batch);

    std::string procRoot_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::vector<std::shared_ptr<Owner>> pending_;
    bool stopping_ = false;
    std::thread thread_;
    std::deque<std::int32_t> recent_; // processes that owned recent clients: looked at first
};

} // namespace sweeply::proxy
