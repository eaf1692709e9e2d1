#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

#include "App/Live.hpp"

using namespace sweeply;

namespace {

class FakeEngine : public EngineInputs {
  public:
    const Config& config() const override { return config_; }
    const std::optional<Snapshot>& snapshot() const override { return snapshot_; }
    void tick(const Snapshot& s) override { ticks.push_back(s); }
    void noteFocus(std::int32_t pid, std::optional<std::uint32_t> window, bool active) override {
        focus.push_back({pid, window, active});
    }
    void updateDisk(const DiskScan& s) override { scans.push_back(s); }

    struct Focus {
        std::int32_t pid;
        std::optional<std::uint32_t> window;
        bool active;
        bool operator==(const Focus&) const = default;
    };
    Config config_;
    std::optional<Snapshot> snapshot_;
    std::vector<Snapshot> ticks;
    std::vector<Focus> focus;
    std::vector<DiskScan> scans;
};

struct Fixture {
    FakeEngine engine;
    ManualQueue main;
    std::optional<FocusRead> focusRead;
    std::optional<SpacesRead> spacesRead = SpacesRead{{SpaceInfo{.id = 1}}, {{7, {1}}}};
    std::atomic<int> inFlight = 0, most = 0;
    std::vector<std::string> browsersAsked;
    std::atomic<int> focusReads = 0;

    SampleReaders readers() {
        SampleReaders r;
        r.browsers = [this](const std::set<std::string>& running, const std::vector<std::string>& enabled) {
            for (const auto& b : enabled)
                if (running.contains(b)) browsersAsked.push_back(b);
            return BrowserReader::ReadResult{};
        };
        r.windows = [](const std::vector<RunningApp>& apps) {
            std::vector<WindowInfo> out;
            for (const auto& a : apps) out.push_back(WindowInfo{.id = std::uint32_t(a.pid), .pid = a.pid});
            return out;
        };
        r.spaces = [this](const std::vector<std::uint32_t>&, const Screens&) { return spacesRead; };
        r.focused = [this] {
            ++focusReads;
            return focusRead;
        };
        r.profileNames = r.givenNames = [](const std::vector<std::string>&) {
            return std::map<std::string, BrowserProfiles::Names>{};
        };
        r.snapshot = [this](const std::vector<RunningApp>& apps, const std::vector<WindowInfo>& windows,
                            std::optional<std::uint32_t> focused, std::optional<std::int32_t> front,
                            const std::vector<BrowserTab>& tabs,
                            const std::optional<std::vector<SpaceInfo>>& spaces,
                            const WindowSpaces& windowSpaces, const std::vector<std::string>& denied) {
            const int now = ++inFlight;
            int seen = most.load();
            while (now > seen && !most.compare_exchange_weak(seen, now)) {}
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            --inFlight;
            return Snapshot{.frontPID = front,
                            .focusedWindow = focused,
                            .apps = apps,
                            .windows = windows,
                            .tabs = tabs,
                            .spaces = spaces,
                            .windowSpaces = windowSpaces,
                            .automationDenied = denied};
        };
        return r;
    }
};

} // namespace

TEST(LiveSample, backToBackSamplesTickInOrderWithTheirOwnInputs) {
    Fixture f;
    Live live(
        f.engine, f.main, f.readers(), [](const std::string&) { return std::set<std::string>{}; },
        [](const DiskEnvironment&) { return DiskScan{}; });
    live.sample({.apps = {RunningApp{.pid = 1, .bundleID = "com.google.Chrome"}},
                 .front = 1,
                 .browsers = {"com.google.Chrome"}});
    live.sample({.apps = {RunningApp{.pid = 2}}, .front = 2, .browsers = {"com.google.Chrome"}});
    live.wait();
    EXPECT_TRUE(f.engine.ticks.empty()); // only the main queue calls the engine
    EXPECT_EQ(f.main.drain(), 2u);
    ASSERT_EQ(f.engine.ticks.size(), 2u);
    EXPECT_EQ(f.engine.ticks[0].frontPID, 1);
    EXPECT_EQ(f.engine.ticks[0].windows.at(0).id, 1u);
    EXPECT_EQ(f.engine.ticks[1].frontPID, 2);
    EXPECT_EQ(f.engine.ticks[1].apps.at(0).pid, 2);
    EXPECT_EQ(f.most, 1); // never two at once
    // Only the first request had the browser running.
    EXPECT_EQ(f.browsersAsked, std::vector<std::string>{"com.google.Chrome"});
}

// A request read on the sampling queue: the caller's thread only queues it, and it ticks in its turn.
TEST(LiveSample, aRequestReadOnTheSamplingQueue) {
    Fixture f;
    Live live(
        f.engine, f.main, f.readers(), [](const std::string&) { return std::set<std::string>{}; },
        [](const DiskEnvironment&) { return DiskScan{}; });
    const auto caller = std::this_thread::get_id();
    std::atomic<bool> elsewhere = false;
    live.sample({.apps = {RunningApp{.pid = 1}}, .front = 1});
    live.sample([&] {
        elsewhere = std::this_thread::get_id() != caller;
        return SampleRequest{.apps = {RunningApp{.pid = 2}}, .front = 2};
    });
    live.wait();
    EXPECT_TRUE(elsewhere);
    EXPECT_EQ(f.main.drain(), 2u);
    ASSERT_EQ(f.engine.ticks.size(), 2u);
    EXPECT_EQ(f.engine.ticks[0].frontPID, 1);
    EXPECT_EQ(f.engine.ticks[1].frontPID, 2);
}

TEST(LiveSample, spacesAndFocusFeedTheSnapshot) {
    Fixture f;
    f.focusRead = FocusRead{5, 9};
    f.spacesRead.reset();
    Live live(
        f.engine, f.main, f.readers(), [](const std::string&) { return std::set<std::string>{}; },
        [](const DiskEnvironment&) { return DiskScan{}; });
    live.sample({.apps = {RunningApp{.pid = 7}}, .front = 3});
    live.wait();
    f.main.drain();
    ASSERT_EQ(f.engine.ticks.size(), 1u);
    EXPECT_EQ(f.engine.ticks[0].spaces, std::nullopt);
    EXPECT_TRUE(f.engine.ticks[0].windowSpaces.empty());
    EXPECT_EQ(f.engine.ticks[0].focusedWindow, 9u);
    EXPECT_EQ(f.engine.ticks[0].frontPID, 3); // the front app stays the one read on the main thread
}

// Waits, within a generous bound, until `done` holds.
static bool eventually(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TEST(LiveFocus, tickCases) {
    struct Case {
        const char* name;
        std::optional<FocusRead> read;
        bool active;
        std::optional<FakeEngine::Focus> reported;
    };
    const Case cases[] = {
        {"focused app and window", FocusRead{5, 9}, true, FakeEngine::Focus{5, 9, true}},
        {"focused app without window", FocusRead{5, std::nullopt}, false, FakeEngine::Focus{5, std::nullopt, false}},
        {"nothing focused", std::nullopt, true, std::nullopt},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.focusRead = c.read;
        Live live(
            f.engine, f.main, f.readers(), [](const std::string&) { return std::set<std::string>{}; },
            [](const DiskEnvironment&) { return DiskScan{}; });
        live.watchFocus(std::chrono::milliseconds(1), [&] { return c.active; });
        ASSERT_TRUE(eventually([&] { return f.focusReads >= 3; })) << c.name;
        live.wait();
        f.main.drain();
        EXPECT_EQ(f.engine.focus.empty(), !c.reported) << c.name;
        for (const auto& seen : f.engine.focus) EXPECT_EQ(seen, c.reported) << c.name;
    }
}

// The focus is read on the sampling queue at its interval, in turn with samples, never on the caller's thread.
TEST(LiveFocus, watchedOnTheSamplingQueueInTurn) {
    Fixture f;
    f.focusRead = FocusRead{4, std::nullopt};
    // Before the drivers, whose queue reads them until it ends.
    const auto caller = std::this_thread::get_id();
    std::atomic<bool> elsewhere = true;
    std::atomic<int> reads = 0;
    Live live(
        f.engine, f.main, f.readers(), [](const std::string&) { return std::set<std::string>{}; },
        [](const DiskEnvironment&) { return DiskScan{}; });
    live.watchFocus(std::chrono::milliseconds(20), [&] {
        if (std::this_thread::get_id() == caller) elsewhere = false;
        ++reads;
        return false;
    });
    live.sample({.front = 1});
    ASSERT_TRUE(eventually([&] { return reads >= 3; }));
    live.wait();
    EXPECT_TRUE(elsewhere);
    f.main.drain();
    ASSERT_EQ(f.engine.ticks.size(), 1u);
    ASSERT_GE(f.engine.focus.size(), 3u);
    EXPECT_EQ(f.engine.focus.front(), (FakeEngine::Focus{4, std::nullopt, false}));
}

// Where the readers can watch the focus, its reports drive the engine and nothing is read at intervals; a
// watch that cannot start leaves the interval reads in place.
TEST(LiveFocus, watchReportsReachTheEngineElseTheFocusIsRead) {
    struct StubWatch : FocusWatch {};
    for (const bool starts : {true, false}) {
        Fixture f;
        f.focusRead = FocusRead{3, 8};
        std::function<void(const FocusChange&)> report;
        std::chrono::milliseconds beat{};
        auto readers = f.readers();
        readers.watchFocus = [&](std::chrono::milliseconds b, std::function<void(const FocusChange&)> r)
            -> std::unique_ptr<FocusWatch> {
            beat = b;
            report = std::move(r);
            return starts ? std::make_unique<StubWatch>() : nullptr;
        };
        std::atomic<int> activeReads = 0;
        Live live(
            f.engine, f.main, std::move(readers), [](const std::string&) { return std::set<std::string>{}; },
            [](const DiskEnvironment&) { return DiskScan{}; });
        live.watchFocus(std::chrono::milliseconds(5), [&] {
            ++activeReads;
            return true;
        });
        live.wait(); // the watch starts on the sampling queue
        EXPECT_EQ(beat, std::chrono::milliseconds(5));
        ASSERT_TRUE(report);
        if (!starts) {
            ASSERT_TRUE(eventually([&] { return f.focusReads >= 2 && activeReads >= 2; }));
            continue;
        }
        // Reports arrive on the watch's thread; the engine hears of them on the main queue, not of a report
        // without a focused window, and of the user's return as the end of the time away (no screen time
        // for it), the next beat as active.
        std::thread([&] {
            report({FocusedWindow{5, 9}, true});
            report({std::nullopt, true});
            report({FocusedWindow{6, std::nullopt}, false});
            report({FocusedWindow{6, 2}, true});
            report({FocusedWindow{6, 2}, true});
        }).join();
        EXPECT_TRUE(f.engine.focus.empty());
        f.main.drain();
        EXPECT_EQ(f.engine.focus, (std::vector<FakeEngine::Focus>{
                                      {5, 9, true}, {6, std::nullopt, false}, {6, 2, false}, {6, 2, true}}));
        live.sample({.front = 1});
        live.wait();
        EXPECT_EQ(f.focusReads, 1) << "the sample's own read only";
        EXPECT_EQ(activeReads, 0);
    }
}

TEST(LiveDisk, scanReachesTheEngineWithItsEnvironment) {
    Fixture f;
    f.engine.config_.projectRoots = {"~/Code", "/srv/src"};
    f.engine.config_.ignoredFiles = {"/home/u/big.iso"};
    f.engine.config_.allowlist.paths = {"~/Keep"};
    std::vector<std::string> openAsked;
    std::optional<DiskEnvironment> seen;
    Live live(
        f.engine, f.main, f.readers(),
        [&](const std::string& under) {
            openAsked.push_back(under);
            return std::set<std::string>{"/home/u/.cache/x"};
        },
        [&](const DiskEnvironment& env) {
            seen = env;
            return DiskScan{.at = env.now};
        });

    // Before the first snapshot there are no process names. Open files are asked for under the
    // default cache folder, also when the environment names one that is not absolute.
    const char* cacheHome = std::getenv("XDG_CACHE_HOME");
    const std::optional<std::string> savedCacheHome = cacheHome ? std::optional<std::string>(cacheHome) : std::nullopt;
    ::setenv("XDG_CACHE_HOME", "relative/cache", 1);
    live.scanDisk("/home/u", {"com.example.app"});
    live.wait();
    if (savedCacheHome)
        ::setenv("XDG_CACHE_HOME", savedCacheHome->c_str(), 1);
    else
        ::unsetenv("XDG_CACHE_HOME");
    ASSERT_TRUE(seen);
    EXPECT_TRUE(seen->runningNames.empty());
    f.main.drain();
    ASSERT_EQ(f.engine.scans.size(), 1u);
    EXPECT_EQ(f.engine.scans[0].at, seen->now);

    EXPECT_EQ(seen->home, "/home/u");
    EXPECT_EQ(seen->projectRoots, (std::vector<std::string>{"/home/u/Code", "/srv/src"}));
    EXPECT_EQ(seen->runningBundleIDs, std::set<std::string>{"com.example.app"});
    EXPECT_EQ(openAsked, std::vector<std::string>{"/home/u/.cache/"});
    EXPECT_EQ(seen->openFiles, std::set<std::string>{"/home/u/.cache/x"});
    EXPECT_EQ(seen->cacheHome, "/home/u/.cache");
    EXPECT_EQ(seen->kept(), std::vector<std::string>{"/home/u/keep"}); // kept entries are normalized
    EXPECT_EQ(seen->ignored, std::set<std::string>{"/home/u/big.iso"});
    EXPECT_EQ(seen->run({}), std::nullopt);

    f.engine.snapshot_ = Snapshot{.procs = {Proc{.name = "node"}, Proc{.name = "Xcode"}}};
    live.scanDisk("/home/u", {});
    live.wait();
    EXPECT_EQ(seen->runningNames, (std::set<std::string>{"Xcode", "node"}));
}
