// Which process holds a client's socket, looked up in a process tree the test makes, with the walk over
// every process held where the test says.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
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

// Stops the walk at each process it comes to until released, and notes each.
class Gate {
  public:
    void visit(std::int32_t pid) {
        std::unique_lock lock(mutex_);
        visits_.push_back(pid);
        cv_.notify_all();
        cv_.wait(lock, [this] { return open_; });
    }
    bool reached() {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, 30s, [this] { return !visits_.empty(); });
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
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
    bool open_ = false;
};

} // namespace

// A client whose process cannot be found sends the lookup on a walk over every process; other clients are
// answered meanwhile from the processes looked at first, an old process's client joins that walk rather
// than waiting for another, and the client not found is not searched for again at once.
TEST(ProxyOwnerLookup, aWalkForAClientThatCannotBeFoundHoldsNoOtherClient) {
    const int listener = loopbackListener();
    Connection lost(listener), fresh(listener), again(listener), old(listener);
    TempDir proc;
    process(proc, 100, {1, 2, 3}); // holds none of them
    process(proc, 50, {});         // old: there before the finder
    Gate gate;
    auto finder = std::make_unique<proxy::OwnerFinder>(proxy::OwnerSource{
        .procRoot = proc.path.string(), .searchLimit = 10min, .visiting = [&](std::int32_t pid) { gate.visit(pid); }});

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
    for (const auto until = std::chrono::steady_clock::now() + 30s;
         finder->searching() < 2 && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(1ms);
    ASSERT_EQ(finder->searching(), 2u) << "the old process's client has not joined the walk";
    gate.release();
    EXPECT_EQ(oldOwner->wait(30s), 50);
    EXPECT_EQ(lostOwner->wait(30s), std::nullopt);
    EXPECT_TRUE(lostOwner->done());
    EXPECT_EQ(gate.visits(), (std::vector<std::int32_t>{100, 50})) << "one walk serves both";

    const auto lostAgain = finder->find(lost.peer, lost.local);
    EXPECT_TRUE(lostAgain->done()) << "looked for again at once";
    EXPECT_EQ(lostAgain->wait(0ms), std::nullopt);
    finder.reset();
    EXPECT_EQ(gate.visits().size(), 2u);
    ::close(listener);
}
