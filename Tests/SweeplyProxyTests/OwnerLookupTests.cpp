// Which process holds a client's socket, looked up in a process tree the test makes, with the walk over
// every process held where the test says.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Shared/TempDir.hpp"
#include "SocketOwner.hpp"

using namespace sweeply;
using namespace std::chrono_literals;

namespace {

// A loopback connection: the client end is what a lookup asks about.
struct Connection {
    int client = -1, server = -1;
    sockaddr_storage peer{}, local{};
    unsigned long inode = 0; // of the client's socket

    explicit Connection(int listener) {
        sockaddr_in at{};
        socklen_t len = sizeof at;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &len);
        client = ::socket(AF_INET, SOCK_STREAM, 0);
        if (::connect(client, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) ADD_FAILURE() << "connect";
        server = ::accept(listener, nullptr, nullptr);
        socklen_t pl = sizeof peer, ll = sizeof local;
        ::getpeername(server, reinterpret_cast<sockaddr*>(&peer), &pl);
        ::getsockname(server, reinterpret_cast<sockaddr*>(&local), &ll);
        struct stat st{};
        ::fstat(client, &st);
        inode = st.st_ino;
    }
    ~Connection() {
        ::close(client);
        ::close(server);
    }
};

int loopbackListener() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0) ADD_FAILURE() << "listen";
    return fd;
}

// A process of the tree holding the given socket inodes as descriptors 3, 4, …
void process(const TempDir& proc, std::int32_t pid, const std::vector<unsigned long>& sockets) {
    const auto fd = proc.path / std::to_string(pid) / "fd";
    std::filesystem::create_directories(fd);
    int n = 3;
    for (const auto inode : sockets)
        std::filesystem::create_symlink("socket:[" + std::to_string(inode) + "]", fd / std::to_string(n++));
}

// A process of the tree that started `started` clock ticks after boot, as its stat file says.
void started(const TempDir& proc, std::int32_t pid, std::uint64_t ticks) {
    std::ofstream(proc.path / std::to_string(pid) / "stat")
        << pid << " (p) S 1 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 " << ticks << " 0 0\n";
}

// Clock ticks after boot now, as a process's start is counted in its stat file.
std::uint64_t ticksNow() {
    timespec t{};
    ::clock_gettime(CLOCK_BOOTTIME, &t);
    const auto hz = std::uint64_t(::sysconf(_SC_CLK_TCK));
    return std::uint64_t(t.tv_sec) * hz + std::uint64_t(t.tv_nsec) / (1000000000ull / hz);
}

// Descriptors `from`… of a process of the tree that are no sockets (as a browser's files and pipes are).
void files(const TempDir& proc, std::int32_t pid, int from, int count) {
    const auto fd = proc.path / std::to_string(pid) / "fd";
    std::filesystem::create_directories(fd);
    for (int n = from; n < from + count; ++n) std::filesystem::create_symlink("/dev/null", fd / std::to_string(n));
}

// Gives the tree's process `pid` the client end of a new connection as descriptor `fd` (a descriptor
// there before is closed first, as a client's last connection was), and looks it up.
struct Clients {
    int listener = loopbackListener();
    std::vector<std::unique_ptr<Connection>> connections;
    ~Clients() {
        connections.clear();
        ::close(listener);
    }
    const Connection& open(const TempDir& proc, std::int32_t pid, int fd) {
        connections.push_back(std::make_unique<Connection>(listener));
        const auto link = proc.path / std::to_string(pid) / "fd" / std::to_string(fd);
        std::filesystem::remove(link);
        std::filesystem::create_symlink("socket:[" + std::to_string(connections.back()->inode) + "]", link);
        return *connections.back();
    }
    // Opens one as above and looks it up.
    std::shared_ptr<proxy::Owner> find(proxy::OwnerFinder& finder, const TempDir& proc, std::int32_t pid, int fd) {
        const auto& conn = open(proc, pid, fd);
        return finder.find(conn.peer, conn.local);
    }
};

// Stops the walk at each process it comes to (or only at the pids given) until released, and notes each.
class Gate {
  public:
    Gate() = default;
    explicit Gate(std::set<std::int32_t> only) : only_(std::move(only)) {}
    void visit(std::int32_t pid) {
        std::unique_lock lock(mutex_);
        visits_.push_back(pid);
        cv_.notify_all();
        cv_.wait(lock, [&] { return open_ || (only_ && !only_->count(pid)); });
        if (only_) only_->erase(pid); // held once
    }
    // Waits until the walk has come to `pid` (to any process when not given).
    bool reached(std::optional<std::int32_t> pid = std::nullopt) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, 30s, [&] {
            return pid ? std::find(visits_.begin(), visits_.end(), *pid) != visits_.end() : !visits_.empty();
        });
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        cv_.notify_all();
    }
    // Holds the walk at every process it comes to from now on.
    void hold() {
        std::lock_guard lock(mutex_);
        only_.reset();
        open_ = false;
    }
    // Lets the walk go on from `pid`; it stops again at the other pids held.
    void release(std::int32_t pid) {
        {
            std::lock_guard lock(mutex_);
            if (only_) only_->erase(pid);
        }
        cv_.notify_all();
    }
    std::vector<std::int32_t> visits() {
        std::lock_guard lock(mutex_);
        return visits_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::int32_t> visits_;
    std::optional<std::set<std::int32_t>> only_;
    bool open_ = false;
};

// Opens the gates when the test ends, even early, so that the finder's walk can stop.
struct OpenAtEnd {
    std::vector<Gate*> gates;
    ~OpenAtEnd() {
        for (auto* g : gates) g->release();
    }
};

proxy::OwnerSource heldBy(const TempDir& proc, Gate& gate, std::chrono::milliseconds limit = 10min) {
    return {.procRoot = proc.path.string(), .searchLimit = limit, .visiting = [&gate](std::int32_t pid) { gate.visit(pid); },
            .helpers = 0};
}

bool waitUntil(const std::function<bool()>& condition) {
    for (const auto until = std::chrono::steady_clock::now() + 30s; !condition();) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

} // namespace

// A client whose process cannot be found sends the lookup on a walk over every process; other clients are
// answered meanwhile from the processes looked at first, an old process's client joins that walk rather
// than waiting for another, and the walk answers the first without a process once it has looked everywhere.
TEST(ProxyOwnerLookup, aWalkForAClientThatCannotBeFoundHoldsNoOtherClient) {
    const int listener = loopbackListener();
    Connection lost(listener), fresh(listener), again(listener), old(listener);
    TempDir proc;
    process(proc, 100, {1, 2, 3}); // holds none of them
    process(proc, 50, {});         // old: there before the finder
    Gate gate;
    auto finder = std::make_unique<proxy::OwnerFinder>(proxy::OwnerSource{
        .procRoot = proc.path.string(), .searchLimit = 10min, .visiting = [&](std::int32_t pid) { gate.visit(pid); },
        .helpers = 0});

    const auto lostOwner = finder->find(lost.peer, lost.local);
    ASSERT_TRUE(gate.reached()) << "no walk for a client no process holds";

    // A new process, then another connection of it: both answered while the walk is held.
    process(proc, 200, {fresh.inode});
    EXPECT_EQ(finder->find(fresh.peer, fresh.local)->wait(30s), 200);
    std::filesystem::create_symlink("socket:[" + std::to_string(again.inode) + "]", proc.path / "200/fd/9");
    EXPECT_EQ(finder->find(again.peer, again.local)->wait(30s), 200);
    EXPECT_FALSE(lostOwner->done());

    std::filesystem::create_symlink("socket:[" + std::to_string(old.inode) + "]", proc.path / "50/fd/9");
    const auto oldOwner = finder->find(old.peer, old.local);
    ASSERT_TRUE(waitUntil([&] { return finder->searching() == 2; })) << "the old process's client is not searched for";
    gate.release();
    EXPECT_EQ(oldOwner->wait(30s), 50);
    EXPECT_EQ(lostOwner->wait(30s), std::nullopt);
    EXPECT_TRUE(lostOwner->done());
    EXPECT_EQ(gate.visits(), (std::vector<std::int32_t>{100, 50})) << "one walk serves both";
    finder.reset();
    ::close(listener);
}

// A long-running client looked up after the walk has passed its process is found by the next walk, begun
// from the top as soon as the one under way ends, not after a rest as long as that walk took.
TEST(ProxyOwnerLookup, aClientJoiningAfterTheWalkPassedItsProcessIsFoundWithoutARest) {
    const int listener = loopbackListener();
    Connection lost(listener), late(listener);
    TempDir proc;
    for (const std::int32_t pid : {400, 150, 100, 50}) process(proc, pid, {});
    Gate gate({100});
    proxy::OwnerFinder finder(heldBy(proc, gate));
    const OpenAtEnd open{{&gate}};

    const auto lostOwner = finder.find(lost.peer, lost.local);
    ASSERT_TRUE(gate.reached(100)) << "no walk for a client no process holds";
    EXPECT_EQ(gate.visits(), (std::vector<std::int32_t>{400, 150, 100}));
    std::filesystem::create_symlink("socket:[" + std::to_string(late.inode) + "]", proc.path / "150/fd/3");
    const auto lateOwner = finder.find(late.peer, late.local);
    ASSERT_TRUE(waitUntil([&] { return finder.searching() == 2; }));
    std::this_thread::sleep_for(1500ms); // a walk over processes holding very many descriptors

    gate.release(100);
    const auto released = std::chrono::steady_clock::now();
    EXPECT_EQ(lostOwner->wait(30s), std::nullopt);
    EXPECT_EQ(lateOwner->wait(30s), 150);
    EXPECT_LT(std::chrono::steady_clock::now() - released, 1s) << "waited for a rest after the walk";
    ::close(listener);
}

// The quick look reads the searched user's new processes newest first by their start, whatever their pids
// and however many processes are new: neither many new processes of the user, nor another user's fork
// storm, nor pids that wrapped (the newest has the lowest) leave the client to the walk.
TEST(ProxyOwnerLookup, aNewClientIsFoundBesideManyNewProcessesAfterAPidWrap) {
    struct Case {
        const char* what;
        bool othersAreAnotherUsers;
    };
    for (const auto& c : {Case{"70 older new processes of the user", false}, Case{"another user's 70 new processes", true}}) {
        SCOPED_TRACE(c.what);
        // Root owns the stand-in for another user's processes: that case needs an unprivileged account.
        if (c.othersAreAnotherUsers && ::geteuid() == 0) continue;
        const int listener = loopbackListener();
        Connection client(listener);
        TempDir proc;
        process(proc, 20, {}); // there before the finder
        Gate gate;             // any walk holds for good: the quick look must find the client
        proxy::OwnerFinder finder(heldBy(proc, gate));
        const OpenAtEnd open{{&gate}};
        for (std::int32_t pid = 30000; pid < 30070; ++pid) {
            if (c.othersAreAnotherUsers) {
                std::filesystem::create_directory_symlink("/", proc.path / std::to_string(pid)); // root's
            } else {
                process(proc, pid, {});
                started(proc, pid, std::uint64_t(1000 + pid - 30000));
            }
        }
        process(proc, 300, {client.inode});
        started(proc, 300, 5000);
        EXPECT_EQ(finder.find(client.peer, client.local)->wait(20s), 300);
        EXPECT_TRUE(gate.visits().empty());
        gate.release();
        ::close(listener);
    }
}

// New processes are listed again only when the kernel gave out a pid since the last listing: a process
// started since, found by the kernel's count moving by one, is the quick look's.
TEST(ProxyOwnerLookup, aProcessStartedSinceTheLastListingIsFoundByTheKernelsCountOfPids) {
    const int listener = loopbackListener();
    Connection first(listener), second(listener);
    TempDir proc;
    const auto lastPid = [&](int pid) { std::ofstream(proc.path / "loadavg") << "0.10 0.20 0.30 1/200 " << pid << "\n"; };
    lastPid(299);
    process(proc, 20, {});
    Gate gate; // any walk holds for good
    proxy::OwnerFinder finder(heldBy(proc, gate));
    const OpenAtEnd open{{&gate}};
    for (const auto& [pid, conn] : {std::pair{300, &first}, std::pair{301, &second}}) {
        process(proc, pid, {conn->inode});
        started(proc, pid, ticksNow());
        lastPid(pid);
        EXPECT_EQ(finder.find(conn->peer, conn->local)->wait(20s), pid);
    }
    EXPECT_TRUE(gate.visits().empty());
    ::close(listener);
}

// A client that closed its socket before its lookup ran has no process to find: answered at once, without
// a walk (which here would hold for good).
TEST(ProxyOwnerLookup, aClientGoneBeforeItsLookupRunsIsAnsweredAtOnce) {
    const int listener = loopbackListener();
    Connection gone(listener);
    TempDir proc;
    process(proc, 100, {});
    Gate gate, quick;
    auto source = heldBy(proc, gate);
    source.looking = [&quick] { quick.visit(0); };
    proxy::OwnerFinder finder(source);
    const OpenAtEnd open{{&gate, &quick}};

    const auto owner = finder.find(gone.peer, gone.local);
    ASSERT_TRUE(quick.reached());
    ::close(gone.client);
    gone.client = -1;
    quick.release();
    ASSERT_TRUE(waitUntil([&] { return owner->done(); })) << "left to the walk";
    EXPECT_EQ(owner->wait(0ms), std::nullopt);
    EXPECT_TRUE(gate.visits().empty());
    gate.release();
    ::close(listener);
}

// The kernel's socket tables are made anew from every socket of the machine at each read, seconds when
// thousands wait to close: they stand in only where the socket diagnostics cannot be asked, never for a
// socket the diagnostics said is gone. Here each table is a pipe that holds its reader until the test ends.
TEST(ProxyOwnerLookup, aGoneClientIsAnsweredWithoutReadingTheKernelsTable) {
    const int listener = loopbackListener();
    Connection gone(listener), found(listener);
    TempDir proc;
    process(proc, 100, {found.inode});
    std::filesystem::create_directories(proc.path / "net");
    for (const auto* table : {"tcp", "tcp6"}) ASSERT_EQ(::mkfifo((proc.path / "net" / table).c_str(), 0600), 0);
    struct Unblock {
        const TempDir& proc;
        ~Unblock() {
            for (const auto* table : {"tcp", "tcp6"})
                if (const int fd = ::open((proc.path / "net" / table).c_str(), O_RDWR | O_CLOEXEC); fd >= 0) ::close(fd);
        }
    };
    Gate gate(std::set<std::int32_t>{}), quick; // the walk never held
    auto source = heldBy(proc, gate);
    source.looking = [&quick] { quick.visit(0); };
    proxy::OwnerFinder finder(source);
    const Unblock unblock{proc};
    const OpenAtEnd open{{&gate, &quick}};

    const auto goneOwner = finder.find(gone.peer, gone.local);
    ASSERT_TRUE(quick.reached());
    ::close(gone.client);
    gone.client = -1;
    quick.release();
    ASSERT_TRUE(waitUntil([&] { return goneOwner->done(); })) << "held reading the kernel's table";
    EXPECT_EQ(goneOwner->wait(0ms), std::nullopt);
    // And the lookups after it go on.
    EXPECT_EQ(finder.find(found.peer, found.local)->wait(30s), std::optional<std::int32_t>(100));
    ::close(listener);
}

// The search limit holds whatever the walk does: a lookup made after a long walk is answered within its
// limit, not after a rest as long as that walk.
TEST(ProxyOwnerLookup, aLookupAfterALongWalkIsAnsweredWithinItsLimit) {
    const int listener = loopbackListener();
    Connection first(listener), second(listener);
    TempDir proc;
    process(proc, 100, {});
    Gate gate({100});
    proxy::OwnerFinder finder(heldBy(proc, gate, 300ms));
    const OpenAtEnd open{{&gate}};

    const auto firstOwner = finder.find(first.peer, first.local);
    ASSERT_TRUE(gate.reached(100));
    std::this_thread::sleep_for(2500ms); // a walk over processes holding very many descriptors
    gate.release(100);
    EXPECT_EQ(firstOwner->wait(30s), std::nullopt);

    const auto asked = std::chrono::steady_clock::now();
    const auto secondOwner = finder.find(second.peer, second.local);
    secondOwner->wait(30s);
    EXPECT_TRUE(secondOwner->done());
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 1500ms) << "the limit is 300 ms";
    ::close(listener);
}

// More long-running clients than the latest few owners take turns, as a desktop's browser, editor and
// tools do: once each was found, every later connection of theirs is found by the quick look, none left to
// a walk (which here holds for good once they are known).
TEST(ProxyOwnerLookup, longRunningClientsTakingTurnsAreFoundWithoutAWalk) {
    const int listener = loopbackListener();
    TempDir proc;
    constexpr std::int32_t clients = 12;
    for (std::int32_t pid = 100; pid < 100 + clients; ++pid) process(proc, pid, {}); // there before the finder
    Gate gate(std::set<std::int32_t>{});
    proxy::OwnerFinder finder(heldBy(proc, gate));
    const OpenAtEnd open{{&gate}};
    std::vector<std::unique_ptr<Connection>> connections;
    int next = 3;
    const auto connect = [&](std::int32_t pid) {
        connections.push_back(std::make_unique<Connection>(listener));
        const auto& c = *connections.back();
        std::filesystem::create_symlink("socket:[" + std::to_string(c.inode) + "]",
                                        proc.path / std::to_string(pid) / "fd" / std::to_string(next++));
        return finder.find(c.peer, c.local);
    };
    for (std::int32_t pid = 100; pid < 100 + clients; ++pid) EXPECT_EQ(connect(pid)->wait(30s), pid) << "first found by a walk";
    const auto walked = gate.visits().size();
    gate.hold(); // from now on a walk would hold its lookups for good
    for (int round = 0; round < 3; ++round)
        for (std::int32_t pid = 100; pid < 100 + clients; ++pid) EXPECT_EQ(connect(pid)->wait(10s), pid) << "round " << round;
    EXPECT_EQ(gate.visits().size(), walked);
    ::close(listener);
}

// A process holding thousands of descriptors costs a walk far more than the rest together: even before
// any walk has looked in it, its table's size puts it after the light ones, where a client's process more
// likely is, and so it stays once it owned a client.
TEST(ProxyOwnerLookup, aProcessHoldingVeryManyDescriptorsIsReadAfterTheLightOnes) {
    const int listener = loopbackListener();
    Connection first(listener), second(listener);
    TempDir proc;
    std::vector<unsigned long> many(1000);
    for (std::size_t i = 0; i < many.size(); ++i) many[i] = 900000 + i;
    many.push_back(first.inode);
    process(proc, 500, many);
    process(proc, 400, {});
    process(proc, 100, {});
    for (const auto& [pid, table] : {std::pair{500, 16384}, std::pair{400, 64}})
        std::ofstream(proc.path / std::to_string(pid) / "status") << "Name:\tp\nFDSize:\t" << table << "\nVmPeak:\t1 kB\n";
    Gate gate(std::set<std::int32_t>{});
    proxy::OwnerFinder finder(heldBy(proc, gate));
    const OpenAtEnd open{{&gate}};
    EXPECT_EQ(finder.find(first.peer, first.local)->wait(30s), 500);
    EXPECT_EQ(gate.visits(), (std::vector<std::int32_t>{400, 100, 500})) << "before any walk looked in it";
    // Opened after that walk: a socket it saw would be found again without a walk.
    std::filesystem::create_symlink("socket:[" + std::to_string(second.inode) + "]", proc.path / "100/fd/3");
    EXPECT_EQ(finder.find(second.peer, second.local)->wait(30s), 100);
    EXPECT_EQ(gate.visits(), (std::vector<std::int32_t>{400, 100, 500, 400, 100})) << "once it owned a client";
    ::close(listener);
}

// The search limit holds inside one process too: a read of a process holding very many descriptors that
// outlasts the limit gives the lookup up there, not once the whole process is read (which here never ends).
TEST(ProxyOwnerLookup, theLimitHoldsWhileTheWalkReadsOneLargeProcess) {
    const int listener = loopbackListener();
    Connection client(listener);
    TempDir proc;
    std::vector<unsigned long> many(600);
    for (std::size_t i = 0; i < many.size(); ++i) many[i] = 900000 + i;
    process(proc, 100, many);
    Gate gate(std::set<std::int32_t>{}), slow;
    auto source = heldBy(proc, gate, 300ms);
    int batches = 0;
    source.reading = [&](std::int32_t) {
        if (batches++ == 0) std::this_thread::sleep_for(600ms); // a read slower than the limit
        else slow.visit(0);                                     // and one that never ends
    };
    proxy::OwnerFinder finder(source);
    const OpenAtEnd open{{&gate, &slow}};
    const auto owner = finder.find(client.peer, client.local);
    EXPECT_TRUE(waitUntil([&] { return owner->done(); })) << "answered only once the process is read";
    EXPECT_EQ(owner->wait(0ms), std::nullopt);
    ::close(listener);
}

// A browser's network process holds thousands of descriptors and is only one of many long-running clients
// taking turns: more than the latest eight owners come between its connections. It is found by the quick
// look (the walk here holds for good once every client is known), each connection in the number its last
// one left free; and so are the light ones, a shell's child among them (0, 1, 2 and 255).
TEST(ProxyOwnerLookup, aClientHoldingVeryManyDescriptorsBeyondTheLatestOwnersIsFoundWithoutAWalk) {
    TempDir proc;
    constexpr std::int32_t heavy = 500, lights = 9;
    files(proc, heavy, 0, 1200);
    for (std::int32_t pid = 100; pid < 100 + lights; ++pid) files(proc, pid, 0, 3);
    files(proc, 100, 255, 1);
    Gate gate(std::set<std::int32_t>{});
    proxy::OwnerFinder finder(heldBy(proc, gate));
    const OpenAtEnd open{{&gate}};
    Clients clients;
    const auto find = [&](std::int32_t pid, int fd) {
        const auto& c = clients.open(proc, pid, fd);
        return finder.find(c.peer, c.local)->wait(10s);
    };
    ASSERT_EQ(find(heavy, 1200), heavy) << "first found by a walk";
    for (std::int32_t pid = 100; pid < 100 + lights; ++pid) ASSERT_EQ(find(pid, 3), pid) << "first found by a walk";
    const auto walked = gate.visits().size();
    gate.hold();
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(find(heavy, 1200), heavy) << "round " << round;
        for (std::int32_t pid = 100; pid < 100 + lights; ++pid) EXPECT_EQ(find(pid, 3), pid) << "round " << round;
    }
    EXPECT_EQ(gate.visits().size(), walked);
}

// A look in a process reads only what changed since the last look in it: a recent owner holding hundreds
// of descriptors is read whole once, and its next connection costs one read.
TEST(ProxyOwnerLookup, aSecondLookInARecentOwnerReadsOnlyItsNewDescriptors) {
    TempDir proc;
    constexpr std::int32_t owner = 500;
    files(proc, owner, 0, 600);
    Gate gate(std::set<std::int32_t>{});
    auto source = heldBy(proc, gate);
    std::atomic<int> reads{0};
    source.reading = [&](std::int32_t pid) {
        if (pid == owner) ++reads;
    };
    proxy::OwnerFinder finder(source);
    const OpenAtEnd open{{&gate}};
    Clients clients;
    const auto& first = clients.open(proc, owner, 600);
    ASSERT_EQ(finder.find(first.peer, first.local)->wait(30s), owner);
    EXPECT_GE(reads.load(), 601) << "the first look reads every descriptor";
    reads = 0;
    const auto& second = clients.open(proc, owner, 601);
    EXPECT_EQ(finder.find(second.peer, second.local)->wait(30s), owner);
    EXPECT_EQ(reads.load(), 1);
}

// A build or a test run forks many of the user's processes while a short-lived client waits for its
// answer: they started after its connection was accepted and cannot have opened it, so however many they
// are they do not leave the client to the walk (which here holds for good).
TEST(ProxyOwnerLookup, aClientIsFoundWhileManyOfItsUsersProcessesStartedAfterItAppear) {
    const int listener = loopbackListener();
    Connection client(listener);
    TempDir proc;
    process(proc, 20, {}); // there before the finder
    Gate gate, quick;
    auto source = heldBy(proc, gate);
    source.looking = [&quick] { quick.visit(0); };
    proxy::OwnerFinder finder(source);
    const OpenAtEnd open{{&gate, &quick}};
    process(proc, 300, {client.inode});
    started(proc, 300, ticksNow() - 100); // a second before
    const auto owner = finder.find(client.peer, client.local);
    ASSERT_TRUE(quick.reached());
    std::this_thread::sleep_for(50ms);
    const auto later = ticksNow();
    for (std::int32_t pid = 30000; pid < 30070; ++pid) {
        process(proc, pid, {});
        started(proc, pid, later);
    }
    quick.release();
    EXPECT_EQ(owner->wait(20s), 300);
    EXPECT_TRUE(gate.visits().empty());
    gate.release();
    ::close(listener);
}

// A shell's child holds a few descriptors and one far above them (255): once a look has read past its
// last connection's number, its next connections, each in the number the last one left free, are found by
// the quick look all the same (the walk here holds for good once the client is known).
TEST(ProxyOwnerLookup, aClientWithOneDescriptorFarAboveTheOthersIsFoundAgainWithoutAWalk) {
    TempDir proc;
    constexpr std::int32_t client = 500;
    files(proc, client, 0, 3);
    files(proc, client, 255, 1);
    Gate gate(std::set<std::int32_t>{});
    proxy::OwnerFinder finder(heldBy(proc, gate));
    const OpenAtEnd open{{&gate}};
    Clients clients;
    const auto find = [&] {
        const auto& c = clients.open(proc, client, 3);
        return finder.find(c.peer, c.local)->wait(10s);
    };
    ASSERT_EQ(find(), client) << "first found by a walk";
    const auto walked = gate.visits().size();
    gate.hold();
    for (int round = 0; round < 3; ++round) EXPECT_EQ(find(), client) << "round " << round;
    EXPECT_EQ(gate.visits().size(), walked);
}

// A new descriptor takes the lowest free number, so a socket often takes the number of a file, a pipe or the
// top of a table its process closed since the last look: memory of what was there says nothing then. A
// client found once, pushed out of the recent owners since, and older than every other process of its user
// (so read last), is found by the one pass over the user's processes that its connection waits for: no
// process is read a second time for it (any such read is held here for good).
TEST(ProxyOwnerLookup, aSocketInTheNumberOfADescriptorClosedSinceTheLastLookIsFoundInOnePass) {
    namespace fs = std::filesystem;
    struct Case {
        const char* what;
        std::function<void(const fs::path& fd)> close; // what the client closed before connecting
        int at;                                         // the number its socket takes
    };
    const Case cases[] = {
        {"a file's", [](const fs::path& fd) { fs::remove(fd / "7"); }, 7},
        {"a pipe's", [](const fs::path& fd) { fs::remove(fd / "9"); }, 9},
        {"a shrunk table's", [](const fs::path& fd) { for (int n = 12; n < 20; ++n) fs::remove(fd / std::to_string(n)); }, 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir proc;
        constexpr std::int32_t client = 100;
        files(proc, client, 0, 9);
        std::filesystem::create_symlink("pipe:[4242]", proc.path / "100/fd/9");
        files(proc, client, 10, 10);
        started(proc, client, 10);
        for (std::int32_t pid = 200; pid < 240; ++pid) {
            files(proc, pid, 0, 3);
            started(proc, pid, std::uint64_t(1000 + pid));
        }
        Gate again;
        std::atomic<bool> armed{false};
        std::atomic<int> visits{0};
        proxy::OwnerFinder finder({.procRoot = proc.path.string(), .searchLimit = 10min, .visiting = [&](std::int32_t pid) {
                                       if (armed && pid == client && ++visits > 1) again.visit(pid);
                                   }, .helpers = 0});
        const OpenAtEnd open{{&again}};
        Clients clients;
        const auto find = [&](std::int32_t pid, int fd) { return clients.find(finder, proc, pid, fd); };
        ASSERT_EQ(find(client, 20)->wait(30s), client) << "first found by a walk";
        for (std::int32_t pid = 200; pid < 233; ++pid) ASSERT_EQ(find(pid, 3)->wait(30s), pid);

        c.close(proc.path / "100/fd");
        armed = true;
        const auto owner = find(client, c.at);
        EXPECT_EQ(owner->wait(10s), client);
        EXPECT_EQ(visits.load(), 1);
    }
}

// A recent owner read whole, slowly, for a socket at a reused number holds up no lookup the cheap looks
// answer: a new process's client is found meanwhile.
TEST(ProxyOwnerLookup, aLookupTheCheapLooksAnswerDoesNotWaitBehindAnothersWholeRead) {
    TempDir proc;
    constexpr std::int32_t owner = 100, fresh = 300;
    files(proc, owner, 0, 500);
    std::atomic<bool> slow{false};
    std::atomic<int> slowReads{0};
    proxy::OwnerFinder finder({.procRoot = proc.path.string(), .searchLimit = 10min, .reading = [&](std::int32_t pid) {
                                   if (slow && pid == owner) ++slowReads, std::this_thread::sleep_for(20ms);
                               }});
    Clients clients;
    const auto find = [&](std::int32_t pid, int fd) { return clients.find(finder, proc, pid, fd); };
    ASSERT_EQ(find(owner, 500)->wait(30s), owner) << "first found by a walk";
    std::filesystem::remove(proc.path / "100/fd/400"); // reached after 8 s of reads
    slow = true;
    const auto reused = find(owner, 400);
    ASSERT_TRUE(waitUntil([&] { return slowReads > 0; })) << "no whole read";
    files(proc, fresh, 0, 3);
    started(proc, fresh, ticksNow());
    EXPECT_EQ(find(fresh, 3)->wait(30s), fresh);
    EXPECT_FALSE(reused->done()) << "answered only after the whole read";
    slow = false;
    EXPECT_EQ(reused->wait(30s), owner);
}

// A walk's helpers read the light processes that ran beside it: a client is found while the walk itself
// is held at another process (on a desktop, reading thousands of them one at a time).
TEST(ProxyOwnerLookup, aWalksHelpersFindAClientWhileTheWalkIsHeldElsewhere) {
    const int listener = loopbackListener();
    Connection client(listener);
    TempDir proc;
    files(proc, 300, 0, 3);
    process(proc, 100, {client.inode});
    Gate gate({300});
    proxy::OwnerFinder finder({.procRoot = proc.path.string(), .searchLimit = 10min,
                               .visiting = [&](std::int32_t pid) { gate.visit(pid); }, .helpers = 2});
    const OpenAtEnd open{{&gate}};
    const auto owner = finder.find(client.peer, client.local);
    ASSERT_TRUE(gate.reached(300)) << "the walk comes to the newest process first";
    EXPECT_EQ(owner->wait(30s), 100);
    gate.release();
    ::close(listener);
}

// A client's socket takes the number of a file it closed. Its quick look spends its budget of whole reads
// on a lighter recent owner, so a walk looks for it; while that walk is on its way, another lookup's quick
// look reads the client whole and sees the socket. The client has not run since: the walk finds it idle,
// and what that read saw answers the lookup.
TEST(ProxyOwnerLookup, aSocketSeenByAQuickLookWhileTheWalkWasOnItsWayIsFoundByTheWalk) {
    TempDir proc;
    constexpr std::int32_t client = 500, light = 100, other = 300;
    files(proc, client, 0, 3999);
    files(proc, light, 0, 100);
    files(proc, other, 0, 3);
    const auto ran = [&](std::int32_t pid, int ns) {
        const auto task = proc.path / std::to_string(pid) / "task" / std::to_string(pid);
        std::filesystem::create_directories(task);
        std::ofstream(task / "schedstat") << ns << " 0 " << ns << "\n";
    };
    ran(client, 1);
    ran(light, 1);
    Gate gate;
    std::atomic<bool> armed{false};
    proxy::OwnerFinder finder({.procRoot = proc.path.string(), .searchLimit = 10min, .visiting = [&](std::int32_t pid) {
                                   if (armed && pid == other) gate.visit(pid);
                               }, .helpers = 0});
    const OpenAtEnd open{{&gate}};
    Clients clients;
    const auto find = [&](std::int32_t pid, int fd) { return clients.find(finder, proc, pid, fd); };
    ASSERT_EQ(find(client, 3999)->wait(30s), client) << "first found by a walk";
    ran(light, 2); // it opens a socket
    ASSERT_EQ(find(light, 100)->wait(30s), light) << "first found by a walk";

    ran(client, 2);
    ran(light, 3);
    armed = true;
    const auto owner = find(client, 5);
    ASSERT_TRUE(gate.reached(other)) << "looked for by a walk";
    Connection lost(clients.listener); // held by no process
    const auto nowhere = finder.find(lost.peer, lost.local);
    ASSERT_TRUE(waitUntil([&] { return finder.searching() == 2; })) << "the quick look read the client whole";
    gate.release();
    EXPECT_EQ(owner->wait(30s), client);
    EXPECT_EQ(nowhere->wait(30s), std::nullopt);
}

// The name is read after the socket was found: a client that exits meanwhile leaves its pid to whatever
// forks next, and that one's name is not the client's. The process must be the one it was before its
// descriptors were read, whether the quick look found it (a new process) or a walk (an old one).
TEST(ProxyOwnerLookup, aProgramIsNamedOnlyWhileTheProcessAtThePidIsTheOneThatHeldTheSocket) {
    struct Case {
        const char* what;
        bool old;     // there before the finder: found by a walk
        bool changes; // another process takes the pid as the socket is read
    };
    for (const auto& c : {Case{"new, stays", false, false}, Case{"new, replaced", false, true},
                          Case{"old, stays", true, false}, Case{"old, replaced", true, true}}) {
        SCOPED_TRACE(c.what);
        const int listener = loopbackListener();
        Connection conn(listener);
        TempDir proc;
        constexpr std::int32_t pid = 300;
        const auto dir = proc.path / std::to_string(pid);
        const auto make = [&] {
            process(proc, pid, {conn.inode});
            started(proc, pid, ticksNow() - 100);
            std::ofstream(dir / "comm") << "client\n";
        };
        if (c.old) make();
        std::atomic<bool> replaced{false};
        proxy::OwnerFinder finder({.procRoot = proc.path.string(), .searchLimit = 10min, .reading = [&](std::int32_t at) {
                                       if (c.changes && at == pid && !replaced.exchange(true)) {
                                           started(proc, pid, ticksNow());
                                           std::ofstream(dir / "comm") << "other\n";
                                       }
                                   }});
        if (!c.old) make();
        const auto owner = finder.find(conn.peer, conn.local);
        EXPECT_EQ(owner->wait(30s), pid);
        EXPECT_EQ(owner->program(), c.changes ? std::nullopt : std::optional<std::string>("client"));
        ::close(listener);
    }
}

// What the finder keeps of the processes it looked in stays small however many the user runs: a process
// with a few descriptors and one at 1023 (a shell's child has one at 255) costs tens of bytes, not a note
// per free number below it.
TEST(ProxyOwnerLookup, theBookkeepingOfManyProcessesWithADescriptorFarAboveTheOthersStaysSmall) {
    const int listener = loopbackListener();
    Connection lost(listener);
    TempDir proc;
    constexpr std::int32_t processes = 10000;
    // Each process of the tree is the same folder, linked (a tree of 10,000 folders takes long to make).
    files(proc, 0, 0, 3);
    files(proc, 0, 1023, 1);
    std::filesystem::rename(proc.path / "0", proc.path / "one");
    for (std::int32_t pid = 1000; pid < 1000 + processes; ++pid)
        std::filesystem::create_directory_symlink("one", proc.path / std::to_string(pid));
    proxy::OwnerFinder finder({.procRoot = proc.path.string(), .searchLimit = 10min});
    // A client no process holds: the search reads every process.
    EXPECT_EQ(finder.find(lost.peer, lost.local)->wait(120s), std::nullopt);
    EXPECT_LT(finder.bookkeeping(), 768u * 1024) << "bytes for " << processes << " processes";
    ::close(listener);
}
