#pragma once
// Which local process holds the other end of a loopback connection. The socket's inode comes from the
// kernel's socket diagnostics at once; the process holding it is looked up on threads of their own while
// the connection is set up and its request read, and only the event naming it waits for the answer.
// A quick look (recent owners, new processes) answers most lookups; the rest share one walk over every
// process of their users, so a client that cannot be found costs no other client its wait.
#include <sys/socket.h>
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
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
// How long a lookup the quick look could not answer is searched for before it is answered without one.
constexpr std::chrono::milliseconds kOwnerSearch{4000};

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
    // Set before the lookup is shared, never after.
    unsigned long inode_ = 0;
    std::optional<uid_t> user_;
    sockaddr_storage peer_{}, local_{};
};

// The user and inode of the live TCP socket whose own address is `from` and whose peer is `to`, as a
// /proc/net/tcp or /proc/net/tcp6 table lists it; absent when no socket there matches.
std::optional<std::pair<uid_t, unsigned long>>
socketInTable(std::string_view table, const sockaddr_storage& from, const sockaddr_storage& to);

struct OwnerSource {
    std::string procRoot = "/proc";
    std::chrono::milliseconds searchLimit = kOwnerSearch;
    // Called as the walk comes to each process, before it looks in it (tests hold the walk there).
    std::function<void(std::int32_t pid)> visiting;
};

class OwnerFinder {
  public:
    explicit OwnerFinder(OwnerSource source = {});
    ~OwnerFinder();
    OwnerFinder(const OwnerFinder&) = delete;
    OwnerFinder& operator=(const OwnerFinder&) = delete;

    // Starts looking for the process at `peer` of the accepted TCP socket whose own address is `local`
    // (IPv4 or IPv6); the lookup is answered later, absent when no process of ours holds it. The socket's
    // user comes from the kernel's socket diagnostics, else from <procRoot>/net/tcp{,6}.
    std::shared_ptr<Owner> find(const sockaddr_storage& peer, const sockaddr_storage& local);
    // How many lookups the walk is looking for now.
    std::size_t searching();

  private:
    using Clock = std::chrono::steady_clock;
    struct Search {
        std::shared_ptr<Owner> owner;
        Clock::time_point until;
        std::uint64_t joined; // the walks begun before it joined
    };

    void quickRun();
    void quickLook(std::vector<std::shared_ptr<Owner>> batch);
    void walkRun();
    std::vector<std::int32_t> listPids() const;
    bool userOf(std::int32_t pid, uid_t& uid) const;
    void noted(std::int32_t pid);
    void missed(const std::shared_ptr<Owner>& o);
    bool startThreads();

    OwnerSource source_;
    std::mutex mutex_;
    std::condition_variable quickReady_, walkReady_;
    std::vector<std::shared_ptr<Owner>> pending_;      // for the quick look
    std::multimap<unsigned long, Search> searched_;    // by inode, for the walk
    std::uint64_t walks_ = 0;                          // walks begun
    std::map<unsigned long, Clock::time_point> missed_; // inodes a lookup found no process for, until then
    bool stopping_ = false;
    std::thread quick_, walk_;
    std::deque<std::int32_t> recent_; // processes that owned recent clients: looked at first
    // The quick look's own: when each process was first listed (those there at the start count as old).
    std::map<std::int32_t, Clock::time_point> firstSeen_;
};

} // namespace sweeply::proxy
