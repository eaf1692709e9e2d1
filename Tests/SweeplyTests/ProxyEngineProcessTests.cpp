#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Base/MainQueue.hpp"
#include "Capture/ProxyEngineProcess.hpp"
#include "Shared/TempDir.hpp"

using namespace sweeply;
using namespace std::chrono_literals;

namespace {

std::string stopLine() {
    return EngineCommand{EngineCommand::Stop{}}.line();
}

std::optional<std::string> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool alive(pid_t pid) {
    return ::access(("/proc/" + std::to_string(pid)).c_str(), F_OK) == 0;
}

// One runner on a hand-drained queue, and links to the fake engine named after its parts.
struct EngineFixture : ::testing::Test {
    TempDir dir;
    std::shared_ptr<ManualQueue> main = std::make_shared<ManualQueue>();
    std::shared_ptr<ProxyEngineProcess> runner =
        ProxyEngineProcess::create(main, dir.path.string(), {.term = 200ms, .kill = 200ms});
    std::vector<std::string> ips;   // of the device events delivered
    std::vector<std::string> exits; // onExit texts
    std::size_t blocks = 0;         // main-queue blocks that delivered events

    std::string part(const std::string& name) {
        const auto link = dir / name;
        std::filesystem::create_symlink(SWEEPLY_FAKE_ENGINE, link);
        return link;
    }

    std::optional<std::string> launch(const std::string& path) {
        return runner->launch(
            path,
            [this](const ProxyEvent& e) {
                if (auto* d = std::get_if<ProxyEvent::Device>(&e.value)) ips.push_back(d->ip);
            },
            [this](const std::string& why) { exits.push_back(why); });
    }

    // Drains the main queue until `done` holds or 10 s pass.
    bool until(const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < end) {
            const auto before = ips.size();
            if (main->drain() > 0 && ips.size() > before) ++blocks;
            if (done()) return true;
            std::this_thread::sleep_for(5ms);
        }
        return done();
    }

    // What the engine at path read from its input, once its input has ended.
    std::optional<std::string> input(const std::string& path) {
        until([&] { return std::filesystem::exists(path + ".stdin"); });
        return readFile(path + ".stdin");
    }

    pid_t pidOf(const std::string& path) {
        until([&] { return std::filesystem::exists(path + ".pid"); });
        return pid_t(std::stoi(readFile(path + ".pid").value_or("0")));
    }
};

} // namespace

TEST_F(EngineFixture, deliversDecodedEventsInOrderAndDropsTheUnfinishedLast) {
    ASSERT_EQ(launch(part("events")), std::nullopt);
    ASSERT_TRUE(until([&] { return !exits.empty(); }));
    // Three lines of one write in one block; blank and undecodable lines dropped; the half line never.
    EXPECT_EQ(ips, (std::vector<std::string>{"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"}));
    EXPECT_EQ(blocks, 2u);
    EXPECT_EQ(exits, std::vector<std::string>{"the engine exited (0)"});
    EXPECT_FALSE(runner->running());
}

TEST_F(EngineFixture, exitReportsTheLastErrorLineOrTheStatus) {
    struct Case {
        const char* part;
        const char* why;
    };
    const Case cases[] = {
        {"stderr", "port 9090 busy"},          // last non-empty line of the last chunk, trimmed
        {"blank", "the engine exited (3)"},    // blank error output counts as none
        {"killed", "the engine exited (9)"},   // a signal as its number
    };
    for (const auto& c : cases) {
        exits.clear();
        ASSERT_EQ(launch(part(c.part)), std::nullopt) << c.part;
        ASSERT_TRUE(until([&] { return !exits.empty(); })) << c.part;
        EXPECT_EQ(exits, std::vector<std::string>{c.why}) << c.part;
        EXPECT_EQ(runner->lastLog(), c.part == std::string("stderr") ? "port 9090 busy" : "") << c.part;
    }
}

TEST_F(EngineFixture, sendWritesLinesAndTerminateEndsWithOneStopLine) {
    const auto engine = part("record");
    ASSERT_EQ(launch(engine), std::nullopt);
    const EngineCommand devices{EngineCommand::Devices{{"10.0.0.7"}}};
    runner->send(devices);
    runner->terminate();
    runner->terminate(); // nothing runs any more: writes nothing
    runner->send(devices);
    EXPECT_EQ(input(engine), devices.line() + stopLine());
    std::this_thread::sleep_for(100ms);
    main->drain();
    EXPECT_TRUE(exits.empty());
    EXPECT_FALSE(runner->running());
}

TEST_F(EngineFixture, nothingIsDeliveredAfterTerminate) {
    const auto engine = part("chatty");
    ASSERT_EQ(launch(engine), std::nullopt);
    ASSERT_TRUE(until([&] { return ips.size() >= 3; }));
    runner->terminate();
    const auto seen = ips.size();
    EXPECT_EQ(input(engine), stopLine());
    const auto pid = pidOf(engine);
    ASSERT_TRUE(until([&] { return !alive(pid); }));
    main->drain();
    EXPECT_EQ(ips.size(), seen);
    EXPECT_TRUE(exits.empty());
}

TEST_F(EngineFixture, hungEngineGetsTermThenKillAndIsCollected) {
    const auto engine = part("stubborn");
    ASSERT_EQ(launch(engine), std::nullopt);
    const auto pid = pidOf(engine);
    runner->terminate();
    EXPECT_EQ(input(engine), stopLine());
    // Gone from the process table entirely: killed and collected, not left a zombie.
    ASSERT_TRUE(until([&] { return !alive(pid); }));
    EXPECT_EQ(readFile(engine + ".signals"), "TERM\n");
    EXPECT_TRUE(exits.empty());
}

TEST_F(EngineFixture, relaunchStopsTheOldEngineAndReportsOnlyTheNew) {
    const auto old = part("record");
    ASSERT_EQ(launch(old), std::nullopt);
    ASSERT_EQ(launch(part("events")), std::nullopt);
    // The old engine's input ended after its stop line: the new one holds no copy of our end.
    EXPECT_EQ(input(old), stopLine());
    ASSERT_TRUE(until([&] { return !exits.empty(); }));
    std::this_thread::sleep_for(100ms);
    main->drain();
    EXPECT_EQ(ips.size(), 4u);
    EXPECT_EQ(exits, std::vector<std::string>{"the engine exited (0)"});
}

TEST_F(EngineFixture, missingEngineLeavesTheRunningOneAlone) {
    const auto engine = part("record");
    ASSERT_EQ(launch(engine), std::nullopt);
    const auto missing = "The proxy engine is not installed beside Sweeply";
    auto launchFromDir = [&] { return runner->launch([](const ProxyEvent&) {}, [](const std::string&) {}); };
    EXPECT_EQ(launchFromDir(), missing); // nothing named sweeply-proxy in the folder
    std::ofstream(dir / "sweeply-proxy") << "#!/bin/sh\n";
    ::chmod((dir / "sweeply-proxy").c_str(), 0644);
    EXPECT_EQ(launchFromDir(), missing); // not executable
    EXPECT_TRUE(runner->running());
    runner->terminate();
    EXPECT_EQ(input(engine), stopLine());
    // A given program that cannot be started: the system's reason, and nothing runs.
    EXPECT_EQ(launch(dir / "absent"), "No such file or directory");
    EXPECT_FALSE(runner->running());
}

TEST(ProxyEngineBinary, isFoundBesideTheProgramOnlyAsAnExecutableFile) {
    TempDir dir;
    EXPECT_EQ(ProxyEngineProcess::binaryPath(dir.path.string()), std::nullopt);
    std::filesystem::create_directory(dir / "sweeply-proxy");
    EXPECT_EQ(ProxyEngineProcess::binaryPath(dir.path.string()), std::nullopt); // a folder
    std::filesystem::remove(dir / "sweeply-proxy");
    std::filesystem::create_symlink(SWEEPLY_FAKE_ENGINE, dir / "sweeply-proxy");
    EXPECT_EQ(ProxyEngineProcess::binaryPath(dir.path.string()), dir / "sweeply-proxy");
}
