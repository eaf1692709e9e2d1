#pragma once
// Which local process holds the other end of a loopback connection. The socket's inode comes from the
// kernel's socket diagnostics at once; the process holding it is looked up on threads of their own while
// the connection is set up and its request read, and only the event naming it waits for the answer.
// A quick look (sockets already seen, recent owners, processes new since a moment ago) answers most
// lookups without listing every process, reading in each only what changed since the last look there; a
// lane of its own reads whole the recent owners that ran, so that no answer the cheap looks give waits
// behind it. The rest go to walks over every process of their users, one pass each, which read (with
// helper threads beside them) every process that ran since it was last read whole: a descriptor that was
// a file may be a socket now with no sign from the kernel, so what was seen only orders the search. Each
// walk serves the lookups it began for and those that joined it; the ones left then start the next walk
// from the top, with no rest in between.
#include <sys/socket.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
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
    // The program of the process found, read when it was found (a short-lived client may be gone by the
    // time anyone asks); absent while the lookup runs, when no process was found, when its name was
    // unreadable, or when the process at its pid was no longer the one that held the socket.
    std::optional<std::string> program() const;
    // The user the client's socket belongs to, known at once; absent when its socket was not found.
    std::optional<uid_t> user() const { return user_; }

  private:
    friend class OwnerFinder;
    void resolve(std::optional<std::int32_t> pid, std::optional<std::string> program = std::nullopt);

    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    bool done_ = false;
    std::optional<std::int32_t> pid_;
    std::optional<std::string> program_;
    // Set before the lookup is shared, never after.
    unsigned long inode_ = 0;
    std::uint64_t accepted_ = 0; // clock ticks after boot: a process started later cannot have opened it
    std::chrono::steady_clock::time_point asked_; // a look begun later saw its socket, if its process held it
    std::optional<uid_t> user_;
    sockaddr_storage peer_{}, local_{};
};

// The user and inode of the live TCP socket whose own address is `from` and whose peer is `to`, as a
// /proc/net/tcp or /proc/net/tcp6 table lists it; absent when no socket there matches.
std::optional<std::pair<uid_t, unsigned long>>
socketInTable(std::string_view table, const sockaddr_storage& from, const sockaddr_storage& to);

// A process's name as the app names a pid: the kernel's name (<procRoot>/<pid>/comm), completed from the
// executable or the command line when the kernel cut it at 15 bytes; absent when the process is gone.
std::optional<std::string> programName(const std::string& procRoot, std::int32_t pid);

struct OwnerSource {
    std::string procRoot = "/proc";
    std::chrono::milliseconds searchLimit = kOwnerSearch;
    // Called as the walk comes to each process, before it looks in it (tests hold the walk there).
    std::function<void(std::int32_t pid)> visiting;
    // Called as each descriptor of a process is read, by the quick look or the walk (tests count the reads
    // there, and make them slow).
    std::function<void(std::int32_t pid)> reading;
    // Called as the quick look takes each batch of lookups, before it looks anywhere (tests hold it there,
    // and may make it as slow as a listing of very many processes is).
    std::function<void()> looking;
    // Threads that read ahead of each walk beside it; absent: as many as the machine spares. Tests that
    // follow the walk one process at a time have none.
    std::optional<std::size_t> helpers;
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
    // Bytes kept about the processes and descriptors seen (for tests: it must not grow with free numbers).
    std::size_t bookkeeping();

  private:
    using Clock = std::chrono::steady_clock;
    struct Search {
        std::shared_ptr<Owner> owner;
        Clock::time_point until;
        std::uint64_t walk = 0; // the walk begun for it; 0 until one is
    };
    // What the last listing of the processes knew of each, by pid (a sorted vector: a desktop runs
    // thousands, and each costs these few bytes).
    struct Proc {
        std::int32_t pid = 0;
        uid_t uid = 0;
        std::uint32_t descriptors = 0; // as many as the looks in it counted, else its table's size
        bool sized = false;            // counted, or its table's size read
        Clock::time_point firstSeen;   // zero for those there when the finder began
        std::uint64_t started = 0;     // clock ticks after boot; 0 while unread or unreadable
        // Its threads' run times when a look last read it whole, and when that read began: a process none
        // of whose threads ran since cannot have opened a socket since.
        std::uint64_t ran = 0;
        Clock::time_point readWhole;
    };
    class Procs {
      public:
        Proc* find(std::int32_t pid);
        std::vector<Proc>& all() { return all_; }
        void assign(std::vector<Proc> sorted) { all_ = std::move(sorted); }
        std::size_t bytes() const { return all_.capacity() * sizeof(Proc); }

      private:
        std::vector<Proc> all_;
    };
    // Free descriptor numbers, as ranges: a process with a few descriptors and one far above them costs one.
    class FreeNumbers {
      public:
        bool contains(std::int32_t n) const;
        bool add(std::int32_t n); // true when it was not free before
        void add(std::int32_t from, std::int32_t to); // [from, to], all past the last one free
        void remove(std::int32_t n);
        std::size_t size() const { return count_; }
        void clear() { ranges_.clear(), ranges_.shrink_to_fit(), count_ = 0; }
        std::vector<std::int32_t> list() const;
        std::size_t bytes() const { return ranges_.capacity() * sizeof(ranges_[0]); }

      private:
        std::vector<std::pair<std::int32_t, std::int32_t>> ranges_; // [first, last], in order, apart
        std::size_t count_ = 0;
    };
    // What the looks in a process saw of its descriptors, kept for the processes looked in most lately
    // (the quick look's): a new descriptor takes the lowest number free, so one opened since is found past
    // `through`, in a hole, or where a socket was (closed and taken again), or else where a descriptor was
    // that was closed since, which this cannot tell.
    struct Seen {
        std::int32_t through = -1; // every descriptor up to this one was listed…
        FreeNumbers holes;         // …but these, which were not there
        bool complete = false;     // listed to its last descriptor at some look
        bool sparse = false;       // too many holes to keep: read anew
        Clock::time_point used;    // the last look in it
    };
    // How a look reads a process: what may have changed since the last look, in this order: the numbers
    // that were free, the descriptors past the last one seen (those numbered below `below`, at most `most`),
    // and those that were sockets (one may have been closed and its number taken by another). Or everything
    // anew.
    struct Reading {
        bool holes = true, past = true, sockets = true, anew = false;
        bool alone = false; // on this thread only (a walk's helpers read several processes at once)
        std::int32_t below = INT32_MAX;
        std::size_t most = SIZE_MAX; // of the descriptors past the last one seen
    };
    struct Looked {
        bool could = false;          // the process could be looked in
        bool gone = false;           // it is gone
        std::size_t read = 0;        // descriptors read
        std::size_t descriptors = 0; // known after it: those listed up to the last seen
        bool complete = false;       // its last descriptor was seen
        bool whole = false;          // every descriptor was read, to the last, without stopping
        bool stopped = false;        // it stopped early: nothing more was wanted
        std::uint64_t started = 0;   // the process's start, read before its descriptors
    };
    struct Walk {
        struct Step {
            std::int32_t pid;
            bool heavy;        // held very many descriptors when last looked in
            bool whole;        // the second part: read whole
            std::size_t slot;  // in `ahead`
            auto key() const { return std::pair{pid, whole}; }
        };
        // Threads that read ahead of the walk whether each process ran (a few system calls each, for every
        // process of the user: most are idle, and no connection should wait for them one at a time), and
        // read whole the light ones that ran, beside the walk: a first walk reads thousands of processes.
        struct Ahead {
            static constexpr std::uint64_t kUnread = UINT64_MAX;
            // Who reads a process whole: nobody yet, a helper (under way, or done at `readAt`), the walk.
            enum Whole : int { kFree, kReading, kRead, kWalk };
            std::vector<std::int32_t> pids;
            std::vector<char> heavy; // left to the walk, which reads them on threads, once read whole before
            std::unique_ptr<std::atomic<std::uint64_t>[]> ran; // as runsOf() says, or kUnread
            std::unique_ptr<std::atomic<int>[]> whole;
            std::unique_ptr<Clock::time_point[]> readAt; // set before `whole` becomes kRead
            std::atomic<std::size_t> next{0};
            std::atomic<bool> stop{false};
            std::mutex mutex; // over changes from kReading, for the walk waiting on one
            std::condition_variable changed;
            std::vector<std::thread> threads;
            ~Ahead();
        };
        std::uint64_t id = 0;
        Clock::time_point began;
        std::vector<Step> order;
        std::size_t next = 0;
        std::set<std::pair<std::int32_t, bool>> unread; // of `order`, not taken since it began
        std::shared_ptr<Ahead> ahead;
    };

    void quickRun(bool whole);
    // The cheap looks, or (`whole`) the whole reads of recent owners that ran; what neither finds goes on.
    void quickLook(std::vector<std::shared_ptr<Owner>> batch, bool whole);
    void walkRun();
    void readAhead(Walk::Ahead& ahead, const std::set<uid_t>& users);
    std::vector<std::shared_ptr<Owner>> takeSearched(unsigned long inode, bool* others = nullptr);
    void noteRead(std::int32_t pid, const Looked& looked, std::optional<std::uint64_t> ran, Clock::time_point began);
    // Lists the processes into procs_ (listing_ held): every one is checked for its user when `fresh`,
    // else only those not listed before. Start times are read for the processes of `users`.
    void relist(const std::set<uid_t>& users, bool fresh, Clock::time_point now);
    std::vector<Walk::Step> walkOrder(const std::set<uid_t>& users, std::uint64_t accepted, Clock::time_point asked);
    std::vector<std::int32_t> newProcesses(const std::set<uid_t>& users, std::uint64_t accepted);
    // Looks in a process's descriptors as `how` says, handing each socket found to `found` (false stops the
    // look), and asking `goOn` every batch of descriptors and every few milliseconds.
    Looked lookIn(std::int32_t pid, Reading how, const std::function<bool(unsigned long inode)>& found,
                  const std::function<bool()>& goOn = {});
    // The process that held `inode` when last looked in, if it holds it still (one read), with its start
    // as read before that read.
    std::optional<std::pair<std::int32_t, std::uint64_t>> remembered(unsigned long inode);
    // The program of `pid`, if the process there is still the one that started at `started` (read before
    // its descriptors were).
    std::optional<std::string> nameIfStill(std::int32_t pid, std::uint64_t started) const;
    void forgetSockets(std::int32_t pid); // seenMutex_ held
    bool userOf(std::int32_t pid, uid_t& uid) const;
    void noted(std::int32_t pid);
    void answerExpired(Clock::time_point now);
    void answerGone();
    bool startThreads();

    OwnerSource source_;
    bool numbered_ = false; // a /proc, where a descriptor's place in its folder is its number
    std::mutex mutex_;
    std::condition_variable quickReady_, wholeReady_, walkReady_;
    std::vector<std::shared_ptr<Owner>> pending_;      // for the quick look…
    std::vector<std::shared_ptr<Owner>> wholePending_; // …and its whole reads
    std::multimap<unsigned long, Search> searched_; // by inode, for the walk
    std::uint64_t walks_ = 0;                       // walks begun
    bool stopping_ = false;
    std::thread quick_, whole_, walk_;
    std::deque<std::int32_t> recent_; // processes that owned recent clients: looked at first

    std::mutex listing_; // over procs_: the quick look and the walk both list
    Procs procs_;
    Clock::time_point lastFresh_; // when every process's user was last read
    std::optional<long> lastPid_; // the last pid given out before the last listing began

    std::mutex seenMutex_; // over seen_ and the sockets: the quick look and the walk both look
    std::map<std::int32_t, Seen> seen_;                                      // by pid, a few hundred at most
    std::map<unsigned long, std::pair<std::int32_t, std::int32_t>> sockets_; // inode → pid, descriptor…
    std::map<std::pair<std::int32_t, std::int32_t>, unsigned long> socketAt_; // …and back, while listed
};

} // namespace sweeply::proxy
