// One copy per user, in one process: the lock, the socket and the one-line exchange a later copy (of this
// build or an earlier one) has with the first.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "App/SingleInstance.hpp"
#include "Shared/TempDir.hpp"
#include "Shared/TestApp.hpp"

using namespace sweeply;

namespace {

// Runs `work` on a thread of its own while this thread's event loop serves the first copy.
template <class Work>
auto whileServing(Work work) {
    std::atomic<bool> finished = false;
    decltype(work()) result{};
    std::thread other([&] {
        result = work();
        finished = true;
    });
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!finished && std::chrono::steady_clock::now() < end)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    other.join();
    return result;
}

int connectTo(const std::filesystem::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    timeval limit{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return fd;
}

// What the first copy answers to `parts`, written one after another, until it closes the connection.
std::string answerTo(const std::filesystem::path& folder, std::vector<std::string> parts) {
    const int fd = connectTo(folder / "instance.sock");
    if (fd < 0) return "(no connection)";
    for (const auto& part : parts) {
        (void)!::send(fd, part.data(), part.size(), MSG_NOSIGNAL);
        std::this_thread::yield();
    }
    std::string got;
    char buf[256];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) got.append(buf, std::size_t(n));
    ::close(fd);
    return got;
}

} // namespace

TEST(SingleInstance, aLaterCopyHandsOverToTheFirstWhichShowsItself) {
    app();
    TempDir dir;
    const auto folder = dir.path / "sweeply";
    int shown = 0;
    {
        SingleInstance first(folder);
        first.onShow([&] { ++shown; });
        ASSERT_TRUE(first.first());
        struct stat st {};
        ASSERT_EQ(::lstat((folder / "instance.sock").c_str(), &st), 0);
        EXPECT_TRUE(S_ISSOCK(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_EQ(::lstat(folder.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);

        SingleInstance second(folder);
        EXPECT_FALSE(second.first());
        EXPECT_TRUE(whileServing([&] { return second.handOver(); }));
        EXPECT_EQ(shown, 1);
        // Nothing but the lock file and the socket is left in the folder.
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"instance.lock", "instance.sock"}));
    }
    // The copy that ended took its socket and lock with it.
    EXPECT_FALSE(std::filesystem::exists(folder / "instance.sock"));
    SingleInstance next(folder);
    EXPECT_TRUE(next.first());
}

// The exchange on the wire, as any build's later copy speaks it.
TEST(SingleInstance, answersOnlyAWholeShowLine) {
    app();
    TempDir dir;
    SingleInstance first(dir.path);
    int shown = 0;
    first.onShow([&] { ++shown; });
    ASSERT_TRUE(first.first());
    struct Case {
        const char* name;
        std::vector<std::string> parts;
        std::string answer;
        int shows;
    };
    const Case cases[] = {
        {"the request", {"show\n"}, "shown\n", 1},
        {"the request in pieces", {"sh", "ow", "\n"}, "shown\n", 1},
        {"another line", {"quit\n"}, "", 0},
        {"the request without its end", {"show"}, "", 0},
        {"a line too long to be the request", {std::string(100, 'x')}, "", 0},
        {"nothing", {}, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        shown = 0;
        const auto parts = c.parts;
        const std::string answer = whileServing([&] {
            const int fd = connectTo(dir.path / "instance.sock");
            if (fd < 0) return std::string("(no connection)");
            for (const auto& part : parts) {
                (void)!::send(fd, part.data(), part.size(), MSG_NOSIGNAL);
                std::this_thread::sleep_for(std::chrono::milliseconds(20)); // so the pieces arrive apart
            }
            ::shutdown(fd, SHUT_WR); // a request left unfinished ends here
            std::string got;
            char buf[256];
            for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) got.append(buf, std::size_t(n));
            ::close(fd);
            return got;
        });
        EXPECT_EQ(answer, c.answer);
        EXPECT_EQ(shown, c.shows);
    }
    // A peer that said nothing and stayed keeps no one else from being answered.
    const int idle = connectTo(dir.path / "instance.sock");
    ASSERT_GE(idle, 0);
    EXPECT_EQ(whileServing([&] { return answerTo(dir.path, {"show\n"}); }), "shown\n");
    ::close(idle);
}

// Peers that connect and never say a line cost the first copy a descriptor each: it keeps no more than a
// bounded number at once and closes each after a few seconds, and a later copy is answered all the while.
TEST(SingleInstance, silentPeersAreBoundedAndClosed) {
    app();
    TempDir dir;
    SingleInstance first(dir.path);
    int shown = 0;
    first.onShow([&] { ++shown; });
    ASSERT_TRUE(first.first());
    const auto openFds = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                             std::filesystem::directory_iterator());
    };
    const auto before = openFds();
    constexpr int silent = 400;
    struct Flood {
        std::vector<int> fds;
        long mostHeld = 0; // the first copy's descriptors for its peers, at most, while they connected
    };
    const auto flood = whileServing([&] {
        Flood f;
        for (int i = 0; i < silent; ++i) {
            f.fds.push_back(connectTo(dir.path / "instance.sock"));
            f.mostHeld = std::max(f.mostHeld, long(openFds() - before - long(f.fds.size())));
        }
        return f;
    });
    ASSERT_EQ(std::count(flood.fds.begin(), flood.fds.end(), -1), 0);
    // Beyond the bound: the peer being taken in before the oldest goes, the listing of descriptors itself,
    // and what the process's other threads (the bus, the event loop) open meanwhile. Unbounded, it would
    // be hundreds.
    EXPECT_LE(flood.mostHeld, long(SingleInstance::maxPeers) + 8);
    EXPECT_EQ(whileServing([&] { return answerTo(dir.path, {"show\n"}); }), "shown\n");
    EXPECT_EQ(shown, 1);
    // Every silent peer finds its connection closed, the ones still kept once their time is out.
    const int ended = whileServing([&] {
        int n = 0;
        for (const int fd : flood.fds) {
            char c;
            n += ::recv(fd, &c, 1, 0) == 0;
            ::close(fd);
        }
        return n;
    });
    EXPECT_EQ(ended, silent);
}

// A crashed copy leaves its socket behind and no lock: the next start takes over the name.
TEST(SingleInstance, theNextCopyReplacesWhatACrashedOneLeft) {
    app();
    TempDir dir;
    {
        const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, (dir.path / "instance.sock").c_str(), sizeof addr.sun_path - 1);
        ASSERT_EQ(::bind(stale, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
        ::close(stale);
    }
    SingleInstance first(dir.path);
    ASSERT_TRUE(first.first());
    int shown = 0;
    first.onShow([&] { ++shown; });
    EXPECT_EQ(whileServing([&] { return answerTo(dir.path, {"show\n"}); }), "shown\n");
    EXPECT_EQ(shown, 1);
}

// A later copy gives up once its time is out, whether nothing listens or the listener never answers.
TEST(SingleInstance, aHandOverNobodyAnswersFails) {
    app();
    TempDir dir;
    const int lock = ::open((dir.path / "instance.lock").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0); // a first copy that has not listened yet, or never will
    SingleInstance later(dir.path);
    ASSERT_FALSE(later.first());
    EXPECT_FALSE(later.handOver(300));

    const int mute = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, (dir.path / "instance.sock").c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(mute, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(mute, 4), 0);
    EXPECT_FALSE(later.handOver(300));
    ::close(mute);
    ::close(lock);
}

// Where copies meet: the data folder's, whatever the environment, and the runtime folder where there is one.
TEST(SingleInstance, foldersFollowTheDataFolderAndTheRuntimeFolder) {
    using Env = std::map<std::string, std::string>;
    using Folders = std::vector<std::filesystem::path>;
    struct Case {
        const char* name;
        Env env;
        Folders folders;
    };
    const Case cases[] = {
        {"a desktop login",
         {{"HOME", "/home/ada"}, {"XDG_RUNTIME_DIR", "/run/user/1000"}},
         {"/home/ada/.local/share/Sweeply/run", "/run/user/1000/sweeply"}},
        {"su -, cron or ssh", {{"HOME", "/home/ada"}}, {"/home/ada/.local/share/Sweeply/run"}},
        {"a relative runtime folder counts as none",
         {{"HOME", "/home/ada"}, {"XDG_RUNTIME_DIR", "run"}},
         {"/home/ada/.local/share/Sweeply/run"}},
        {"a data folder of its own",
         {{"HOME", "/home/ada"}, {"SWEEPLY_DATA", "/srv/s"}, {"XDG_RUNTIME_DIR", "/run/user/1000"}},
         {"/srv/s/run", "/run/user/1000/sweeply"}},
        {"a data home of its own", {{"HOME", "/home/ada"}, {"XDG_DATA_HOME", "/d"}}, {"/d/Sweeply/run"}},
    };
    for (const auto& c : cases) EXPECT_EQ(SingleInstance::folders(c.env), c.folders) << c.name;
}

// A copy with a runtime folder and one without meet in the data folder, in either order; a copy of an
// earlier build, which met only in the runtime folder, is found there and finds this one there.
TEST(SingleInstance, copiesOfEveryEnvironmentFindEachOther) {
    app();
    TempDir dir;
    const auto data = dir.path / "data" / "run", runtime = dir.path / "runtime" / "sweeply";
    using Folders = std::vector<std::filesystem::path>;
    struct Case {
        const char* name;
        Folders first, later;
    };
    const Case cases[] = {
        {"the later copy has no runtime folder", {data, runtime}, {data}},
        {"the first copy had no runtime folder", {data}, {data, runtime}},
        {"an earlier build runs with a runtime folder", {runtime}, {data, runtime}},
        {"an earlier build starts later with a runtime folder", {data, runtime}, {runtime}},
        {"an earlier build starts later without one", {data, runtime}, {data}},
        {"one folder named twice", {data, data}, {data}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int shown = 0;
        SingleInstance first(c.first);
        first.onShow([&] { ++shown; });
        ASSERT_TRUE(first.first());
        struct stat st {};
        ASSERT_EQ(::lstat(data.parent_path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << "the data folder the lock made";
        SingleInstance later(c.later);
        EXPECT_FALSE(later.first());
        EXPECT_FALSE(later.problem());
        EXPECT_TRUE(whileServing([&] { return later.handOver(); }));
        EXPECT_EQ(shown, 1);
    }
    // Where the data folder cannot hold a lock, no copy can know it is alone, so none runs.
    std::ofstream(dir.path / "file") << "x";
    SingleInstance nowhere(Folders{dir.path / "file" / "run", runtime});
    EXPECT_FALSE(nowhere.first());
    EXPECT_TRUE(nowhere.problem());
}

// The folder in the data folder is Sweeply's own: whatever is wrong with it is mended, never a reason not
// to start. A folder others may enter is closed; anything else at its name is set aside, after any copy
// set aside before, and a folder made in its place.
TEST(SingleInstance, aDamagedFolderOfItsOwnIsMended) {
    app();
    namespace fs = std::filesystem;
    struct Case {
        const char* name;
        std::function<void(const fs::path& run)> plant;
        const char* setAsideAs; // nullptr: mended in place
    };
    const Case cases[] = {
        {"a folder others may enter",
         [](const fs::path& run) {
             fs::create_directory(run);
             fs::permissions(run, fs::perms(0755));
         },
         nullptr},
        {"a link to nothing", [](const fs::path& run) { fs::create_symlink("/nowhere", run); }, "run.bad"},
        {"a pipe", [](const fs::path& run) { ASSERT_EQ(::mkfifo(run.c_str(), 0600), 0); }, "run.bad"},
        {"a file, with a copy set aside before",
         [](const fs::path& run) {
             std::ofstream(run) << "x";
             std::ofstream(run.string() + ".bad") << "earlier";
         },
         "run.bad.2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        fs::create_directory(dir.path / "data");
        fs::permissions(dir.path / "data", fs::perms::owner_all);
        const auto run = dir.path / "data" / "run";
        c.plant(run);
        const auto planted = fs::symlink_status(run).type();
        SingleInstance first(run);
        EXPECT_TRUE(first.first());
        EXPECT_FALSE(first.problem());
        struct stat st {};
        ASSERT_EQ(::lstat(run.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        if (c.setAsideAs) EXPECT_EQ(fs::symlink_status(dir.path / "data" / c.setAsideAs).type(), planted);
        if (c.setAsideAs && std::string(c.setAsideAs) == "run.bad.2")
            EXPECT_EQ(fileText(dir.path / "data/run.bad"), "earlier");
    }
}

// Whatever sits at the lock's name is never followed: a link or another kind of file is replaced by a
// lock file of the copy's own, the link's target stays as it was, and a later copy still finds the first.
TEST(SingleInstance, aPlantedLockIsReplacedNotFollowed) {
    app();
    namespace fs = std::filesystem;
    struct Case {
        const char* name;
        std::function<void(const fs::path& lock, const fs::path& elsewhere)> plant;
    };
    const Case cases[] = {
        {"a link to a file of the user's",
         [](const fs::path& lock, const fs::path& elsewhere) {
             std::ofstream(elsewhere / "precious.txt") << "keep me";
             fs::create_symlink(elsewhere / "precious.txt", lock);
         }},
        {"a link to nothing",
         [](const fs::path& lock, const fs::path& elsewhere) {
             fs::create_symlink(elsewhere / "none", lock);
         }},
        {"a link to the lock another copy holds elsewhere",
         [](const fs::path& lock, const fs::path& elsewhere) {
             std::ofstream(elsewhere / "instance.lock") << "";
             fs::create_symlink(elsewhere / "instance.lock", lock);
         }},
        {"a pipe", [](const fs::path& lock, const fs::path&) { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto folder = dir.path / "sweeply", elsewhere = dir.path / "elsewhere";
        fs::create_directories(folder);
        fs::permissions(folder, fs::perms::owner_all);
        fs::create_directories(elsewhere);
        c.plant(folder / "instance.lock", elsewhere);
        // A copy holding the other folder's lock, which a followed link would run into.
        const int other = ::open((elsewhere / "instance.lock").c_str(), O_RDWR | O_CREAT, 0600);
        ASSERT_EQ(::flock(other, LOCK_EX), 0);

        int shown = 0;
        SingleInstance first(folder);
        first.onShow([&] { ++shown; });
        ASSERT_TRUE(first.first());
        struct stat st {};
        ASSERT_EQ(::lstat((folder / "instance.lock").c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        if (fs::exists(elsewhere / "precious.txt")) {
            std::ifstream in(elsewhere / "precious.txt");
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep me");
        }
        SingleInstance later(folder);
        EXPECT_FALSE(later.first());
        EXPECT_TRUE(whileServing([&] { return later.handOver(); }));
        EXPECT_EQ(shown, 1);
        ::close(other);
    }
}
