#include <gtest/gtest.h>

#include <signal.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "ClientCheck.hpp"
#include "EngineWatch.hpp"
#include "TempDir.hpp"

using namespace sweeply;

TEST(ClientCheckHardened, onlyAnUntracedProcess) {
    struct Case {
        const char* status;
        bool untraced;
    };
    const Case cases[] = {
        {"Name:\tsweeply\nState:\tS (sleeping)\nTracerPid:\t0\nUid:\t0\n", true},
        {"Name:\tsweeply\nTracerPid:\t4242\n", false},
        {"Name:\tsweeply\n", false}, // cannot be told: refused
        {"TracerPid:\tx\n", false},
    };
    for (const auto& c : cases) EXPECT_EQ(ClientCheck::untracedStatus(c.status), c.untraced) << c.status;
    EXPECT_TRUE(ClientCheck::hasHardenedRuntime(::getpid()));
    EXPECT_FALSE(ClientCheck::hasHardenedRuntime(0));
}

TEST(ClientCheckInstalledApp, believesOnlyAProgramNobodyElseCanChange) {
    TempDir dir;
    const auto me = ::geteuid();
    const auto app = dir / "Sweeply";
    writeText(app, "program");
    struct Case {
        const char* name;
        std::string path;
        mode_t appMode;
        uid_t owner;
        bool believed;
    };
    const Case cases[] = {
        {"good", app, 0755, me, true},
        {"program writable by others", app, 0757, me, false},
        {"program writable by its group", app, 0775, me, false},
        {"relative path", "Sweeply", 0755, me, false},
        {"no such program", dir / "missing", 0755, me, false},
    };
    for (const auto& c : cases) {
        ::chmod(app.c_str(), c.appMode);
        std::string why;
        auto got = ClientCheck::installedApp(c.path, c.owner, &why);
        EXPECT_EQ(got.has_value(), c.believed) << c.name;
        EXPECT_EQ(why.empty(), c.believed) << c.name << ": " << why;
        if (c.believed) {
            EXPECT_EQ(*got, app);
        }
    }
    // Another user's program (as root: a file given to nobody) is not this user's app.
    if (me == 0) {
        ::chmod(app.c_str(), 0755);
        ASSERT_EQ(::chown(app.c_str(), 65534, 65534), 0);
        EXPECT_EQ(ClientCheck::installedApp(app, 1000), std::nullopt);
    }
}

TEST(ClientCheckProgram, comparesTheRunningFileNotItsName) {
    TempDir dir;
    const auto self = std::filesystem::read_symlink("/proc/self/exe").string();
    EXPECT_TRUE(ClientCheck::runsProgram(::getpid(), self));
    std::filesystem::copy_file(self, dir / "copy");
    EXPECT_FALSE(ClientCheck::runsProgram(::getpid(), dir / "copy"));
    EXPECT_FALSE(ClientCheck::runsProgram(0, self));
}

TEST(EngineWatchStat, startTimeOfALiveProcessOnly) {
    struct Case {
        const char* name;
        std::string stat;
        std::optional<std::uint64_t> start;
    };
    const std::string rest = " 1 1 1 0 -1 4194560 100 0 0 0 5 3 0 0 20 0 4 0 987654 1000 100";
    const Case cases[] = {
        {"running", "4242 (sweeply-proxy) S" + rest, 987654},
        {"name with spaces and parentheses", "4242 (a) b (c) R" + rest, 987654},
        {"zombie", "4242 (sweeply-proxy) Z" + rest, std::nullopt},
        {"cut short", "4242 (sweeply-proxy) S 1 1", std::nullopt},
        {"no name", "garbage", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(EngineWatch::startTime(c.stat), c.start) << c.name;
}

TEST(EngineWatchLive, findsTheAppsEngineChildByItsProgramAndNoticesItsEnd) {
    TempDir dir;
    // The engine program stands in as a copy of sleep; a child running anything else is not it.
    const auto engine = dir / "sweeply-proxy";
    std::filesystem::copy_file("/bin/sleep", engine);
    ::chmod(engine.c_str(), 0755);
    auto spawn = [](const std::string& program) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("30"), nullptr};
            ::execv(program.c_str(), argv);
            ::_exit(127);
        }
        return pid;
    };
    const pid_t other = spawn("/bin/sleep");
    EXPECT_EQ(EngineWatch::engineOf(::getpid(), engine), std::nullopt);
    const pid_t child = spawn(engine);
    std::optional<ProcessMark> found;
    for (int i = 0; i < 500 && !found; ++i) { // until the child has exec'd
        found = EngineWatch::engineOf(::getpid(), engine);
        if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(found);
    EXPECT_EQ(found->pid, child);
    EXPECT_TRUE(EngineWatch::stillRuns(*found));
    EXPECT_FALSE(EngineWatch::stillRuns(ProcessMark{child, found->start + 1})); // a later process, same id
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_FALSE(EngineWatch::stillRuns(*found));
    ::kill(other, SIGKILL);
    ::waitpid(other, nullptr, 0);
}

TEST(ClientCheckInjection, readsExecutableMappingsAndLoaderVariables) {
    const std::string maps =
        "55d0c0a00000-55d0c0a21000 r--p 00000000 fe:00 1234 /usr/bin/sweeply\n"
        "55d0c0a21000-55d0c0b00000 r-xp 00021000 fe:00 1234 /usr/bin/sweeply\n"
        "55d0c0b00000-55d0c0b01000 r-xp 00100000 fe:00 1234 /usr/bin/sweeply\n"
        "7f0000000000-7f0000001000 r-xp 00000000 00:00 0 \n"
        "7f0000001000-7f0000002000 r-xp 00000000 fe:00 99     /home/u/inject with space.so (deleted)\n"
        "7f0000002000-7f0000003000 rw-p 00000000 fe:00 98 /home/u/data\n"
        "7f0000003000-7f0000004000 r-xp 00000000 00:2a 7 /home/u/new\\012line.so\n"
        "7ffd00000000-7ffd00001000 r-xp 00000000 00:00 0 [vdso]\n"
        "garbage\n";
    using Mapping = ClientCheck::FileMapping;
    EXPECT_EQ(ClientCheck::executableFileMappings(maps),
              (std::vector<Mapping>{{"fe:00 1234", "/usr/bin/sweeply"},
                                    {"fe:00 99", "/home/u/inject with space.so (deleted)"},
                                    {"00:2a 7", "/home/u/new\nline.so"}}));

    struct Case {
        std::string environ;
        bool sets;
    };
    using namespace std::string_literals;
    const Case cases[] = {
        {"HOME=/root\0PATH=/usr/bin\0"s, false},
        {"HOME=/root\0LD_PRELOAD=/tmp/x.so\0"s, true},
        {"LD_AUDIT=a.so"s, true},
        {"A=1\0LD_LIBRARY_PATH=\0"s, true}, // set, even if empty
        {"MY_LD_PRELOAD=x\0LD_PRELOADX=y\0"s, false},
        {""s, false},
    };
    for (const auto& c : cases) EXPECT_EQ(ClientCheck::setsLoaderVariables(c.environ), c.sets) << c.environ;
}

// The check runs as the user it serves: the test maps files into itself as the client would.
TEST(ClientCheckInjection, refusesAMappedFileOthersCouldChangeOrThatIsGone) {
    TempDir dir;
    const auto me = ::geteuid();
    const auto lib = dir / "lib.so";
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    struct Case {
        const char* name;
        mode_t mode;
        bool replaceName; // the name it was mapped by now leads to another file
        bool removeName;
        bool trusted;
    };
    const Case cases[] = {
        {"own file", 0755, false, false, true},
        {"writable by others", 0757, false, false, false},
        {"writable by its group", 0775, false, false, false},
        {"name now leads to another file", 0755, true, false, false},
        {"removed since", 0755, false, true, false},
    };
    for (const auto& c : cases) {
        writeText(lib, std::string(page, 'x'));
        ::chmod(lib.c_str(), c.mode);
        const int fd = ::open(lib.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        void* at = ::mmap(nullptr, page, PROT_READ | PROT_EXEC, MAP_PRIVATE, fd, 0);
        ::close(fd);
        ASSERT_NE(at, MAP_FAILED) << c.name;
        if (c.replaceName) {
            writeText(dir / "other", std::string(page, 'y'));
            ::chmod((dir / "other").c_str(), 0755);
            std::filesystem::rename(dir / "other", lib);
        }
        if (c.removeName) std::filesystem::remove(lib);
        EXPECT_EQ(ClientCheck::mapsOnlyTrustedFiles(::getpid(), me), c.trusted) << c.name;
        EXPECT_EQ(ClientCheck::hasHardenedRuntime(::getpid(), me), c.trusted) << c.name;
        ::munmap(at, page);
        std::filesystem::remove(lib);
    }
    EXPECT_TRUE(ClientCheck::mapsOnlyTrustedFiles(::getpid(), me));
    EXPECT_FALSE(ClientCheck::mapsOnlyTrustedFiles(0, me));
}

TEST(ClientCheckPathAsRoot, trustedOnlyWhenNobodyElseCanRedirectIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
    TempDir dir;
    namespace fs = std::filesystem;
    const uid_t nobody = 65534;
    fs::create_directories(dir / "real/bin");
    writeText(dir / "real/bin/app", "program");
    fs::create_directory_symlink(dir / "real", dir / "abs");
    fs::create_directory_symlink("real/bin", dir / "rel");
    fs::create_directory_symlink(dir / "real", dir / "foreign");
    ::lchown((dir / "foreign").c_str(), nobody, nobody);
    fs::create_directories(dir / "open/bin");
    ::chmod((dir / "open").c_str(), 0775);
    fs::create_directories(dir / "sticky/bin");
    writeText(dir / "sticky/bin/app", "program");
    ::chmod((dir / "sticky").c_str(), 01777);
    fs::create_directories(dir / "theirs/bin");
    ::chown((dir / "theirs").c_str(), nobody, nobody);
    fs::create_directory_symlink(dir / "loop", dir / "loop");
    const auto real = dir / "real/bin/app";

    struct Case {
        std::string path;
        std::optional<std::string> resolved;
        std::string why;
    };
    const Case cases[] = {
        {real, real, ""},
        {dir / "abs/bin/app", real, ""},
        {dir / "rel/../bin/./app", real, ""}, // ".." leaves the link's target, not the link
        {dir / "sticky/bin/app", dir / "sticky/bin/app", ""},
        {dir / "foreign/bin/app", std::nullopt, dir / "foreign is a link owned by another user"},
        {dir / "open/bin/app", std::nullopt, dir / "open is writable by group or others"},
        {dir / "theirs/bin/app", std::nullopt, dir / "theirs is owned by another user"},
        {dir / "loop/app", std::nullopt, dir / "loop/app goes through too many links"},
        {dir / "real/bin/app/x", std::nullopt, real + " is not a folder"},
        {dir / "missing/app", std::nullopt, dir / "missing cannot be read"},
        {"real/bin/app", std::nullopt, "real/bin/app is not an absolute path"},
    };
    for (const auto& c : cases) {
        std::string why;
        EXPECT_EQ(ClientCheck::trustedPath(c.path, 0, &why), c.resolved) << c.path;
        EXPECT_EQ(why, c.why) << c.path;
    }
    // A sticky folder is only trusted when it is root's.
    ::chown((dir / "sticky").c_str(), nobody, nobody);
    EXPECT_EQ(ClientCheck::trustedPath(dir / "sticky/bin/app", 0), std::nullopt);
    // The program itself is then judged by the installed-app check.
    ::chmod(real.c_str(), 0755);
    EXPECT_EQ(ClientCheck::installedApp(dir / "abs/bin/app", 0), real);
    std::string why;
    EXPECT_EQ(ClientCheck::installedApp(dir / "foreign/bin/app", 0, &why), std::nullopt);
    EXPECT_EQ(why, dir / "foreign is a link owned by another user");
}
