#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "ClientCheck.hpp"
#include "PortProbe.hpp"
#include "TempDir.hpp"

using namespace sweeply;

TEST(ClientCheckAdmin, rootOrTheAdministratorGroups) {
    EXPECT_TRUE(ClientCheck::isAdmin(0));
    EXPECT_FALSE(ClientCheck::isAdmin(65534));   // nobody
    EXPECT_FALSE(ClientCheck::isAdmin(3999999)); // no such user
}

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

TEST(ClientCheckRequirement, believesOnlyAClosedConfigurationNamingAClosedProgram) {
    TempDir dir;
    const auto me = ::geteuid();
    const auto app = dir / "Sweeply";
    writeText(app, "program");
    ::chmod(app.c_str(), 0755);
    const auto config = dir / "proxyhelper.json";
    auto configure = [&](const std::string& text, mode_t mode = 0644) {
        writeText(config, text);
        ::chmod(config.c_str(), mode);
    };
    struct Case {
        const char* name;
        std::string text;
        mode_t configMode, appMode;
        uid_t owner;
        bool believed;
    };
    const Case cases[] = {
        {"good", R"({"app":")" + app + R"("})", 0644, 0755, me, true},
        {"configuration writable by group", R"({"app":")" + app + R"("})", 0664, 0755, me, false},
        {"program writable by others", R"({"app":")" + app + R"("})", 0644, 0757, me, false},
        {"owned by someone else", R"({"app":")" + app + R"("})", 0644, 0755, me + 1, false},
        {"relative path", R"({"app":"Sweeply"})", 0644, 0755, me, false},
        {"no such program", R"({"app":")" + dir / "missing" + R"("})", 0644, 0755, me, false},
        {"no app key", R"({"program":")" + app + R"("})", 0644, 0755, me, false},
        {"not JSON", "app=" + app, 0644, 0755, me, false},
    };
    for (const auto& c : cases) {
        configure(c.text, c.configMode);
        ::chmod(app.c_str(), c.appMode);
        auto got = ClientCheck::clientRequirement(config, c.owner);
        EXPECT_EQ(got.has_value(), c.believed) << c.name;
        if (c.believed) {
            EXPECT_EQ(*got, app);
        }
    }
    EXPECT_EQ(ClientCheck::clientRequirement(dir / "absent.json", me), std::nullopt);
    std::filesystem::create_symlink(config, dir / "link.json");
    configure(R"({"app":")" + app + R"("})");
    EXPECT_EQ(ClientCheck::clientRequirement(dir / "link.json", me), std::nullopt);
}

TEST(ClientCheckProgram, comparesTheRunningFileNotItsName) {
    TempDir dir;
    const auto self = std::filesystem::read_symlink("/proc/self/exe").string();
    EXPECT_TRUE(ClientCheck::runsProgram(::getpid(), self));
    std::filesystem::copy_file(self, dir / "copy");
    EXPECT_FALSE(ClientCheck::runsProgram(::getpid(), dir / "copy"));
    EXPECT_FALSE(ClientCheck::runsProgram(0, self));
}

TEST(PortProbeTable, listenersReachableOnLoopback) {
    // Port 9095 is 0x2387. Addresses as the kernel prints them on a little-endian machine.
    const std::string tcp =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0100007F:2387 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 1 1\n"
        "   1: 00000000:2387 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1001        0 2 1\n"
        "   2: 0200007F:2387 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1002        0 3 1\n"
        "   3: 0100007F:2387 0100007F:C350 01 00000000:00000000 00:00000000 00000000  1003        0 4 1\n"
        "   4: 0100007F:2388 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1004        0 5 1\n"
        "   5: garbage\n";
    const std::string tcp6 =
        "  sl  local_address                         remote_address                        st tx_queue "
        "rx_queue "
        "tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 00000000000000000000000000000000:2387 00000000000000000000000000000000:0000 0A "
        "00000000:00000000 00:00000000 00000000  1005        0 6 1\n"
        "   1: 0000000000000000FFFF00000100007F:2387 00000000000000000000000000000000:0000 0A "
        "00000000:00000000 00:00000000 00000000  1006        0 7 1\n"
        "   2: 00000000000000000000000001000000:2387 00000000000000000000000000000000:0000 0A "
        "00000000:00000000 00:00000000 00000000  1007        0 8 1\n";
    const std::uint16_t probe = 1;
    if (*reinterpret_cast<const std::uint8_t*>(&probe) != 1)
        GTEST_SKIP() << "table written for little-endian";
    EXPECT_EQ(PortProbe::listenerUids(tcp, 9095), (std::set<uid_t>{1000, 1001}));
    EXPECT_EQ(PortProbe::listenerUids(tcp6, 9095), (std::set<uid_t>{1005, 1006}));
    EXPECT_EQ(PortProbe::listenerUids(tcp, 9097), std::set<uid_t>{});
}

TEST(PortProbeLive, answersOnlyForTheEnablingUsersListener) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(s, 4), 0);
    socklen_t len = sizeof addr;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    const auto port = ntohs(addr.sin_port);

    EXPECT_TRUE(PortProbe::portAnswers(port));
    EXPECT_TRUE(PortProbe::engineAnswers(port, ::geteuid()));
    EXPECT_FALSE(PortProbe::engineAnswers(port, ::geteuid() + 1));
    ::close(s);
    EXPECT_FALSE(PortProbe::portAnswers(port));
    EXPECT_FALSE(PortProbe::engineAnswers(port, ::geteuid()));
    EXPECT_FALSE(PortProbe::portAnswers(70000));
}

TEST(ClientCheckInjection, readsExecutableMappingsAndLoaderVariables) {
    const std::string maps =
        "55d0c0a00000-55d0c0a21000 r--p 00000000 fe:00 1234 /usr/bin/sweeply\n"
        "55d0c0a21000-55d0c0b00000 r-xp 00021000 fe:00 1234 /usr/bin/sweeply\n"
        "7f0000000000-7f0000001000 r-xp 00000000 00:00 0 \n"
        "7f0000001000-7f0000002000 r-xp 00000000 fe:00 99 /home/u/inject with space.so (deleted)\n"
        "7f0000002000-7f0000003000 rw-p 00000000 fe:00 99 /home/u/inject.so\n"
        "7ffd00000000-7ffd00001000 r-xp 00000000 00:00 0 [vdso]\n"
        "garbage\n";
    EXPECT_EQ(ClientCheck::executableFileMappings(maps),
              (std::vector<std::string>{"55d0c0a21000-55d0c0b00000", "7f0000001000-7f0000002000"}));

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

TEST(ClientCheckPath, trustedOnlyWhenNobodyElseCanRedirectIt) {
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
    // The program itself is then judged by the configuration check.
    writeText(dir / "proxyhelper.json", R"({"app":")" + dir / "abs/bin/app" + R"("})");
    ::chmod(real.c_str(), 0755);
    EXPECT_EQ(ClientCheck::clientRequirement(dir / "proxyhelper.json", 0), real);
    std::string why;
    writeText(dir / "proxyhelper.json", R"({"app":")" + dir / "foreign/bin/app" + R"("})");
    EXPECT_EQ(ClientCheck::clientRequirement(dir / "proxyhelper.json", 0, &why), std::nullopt);
    EXPECT_EQ(why, dir / "foreign is a link owned by another user");
}
