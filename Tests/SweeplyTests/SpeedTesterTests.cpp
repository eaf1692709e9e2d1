#include "Speed/SpeedTester.hpp"

#include "Base/Json.hpp"
#include "Model/Config.hpp"
#include "KitApp.hpp"
#include "Shared/Loopback.hpp"
#include "SpeedTestServer.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <filesystem>
#include <cstdlib>
#include <mutex>
#include <thread>

using namespace sweeply;
using namespace std::chrono_literals;

namespace {

// 2026-03-10 14:00 UTC: outside the 6-hour night interval.
const Date afternoon = Date(std::chrono::sys_days(std::chrono::year_month_day(std::chrono::year(2026), std::chrono::month(3), std::chrono::day(10)))) + 14h;

struct Fixture {
    std::filesystem::path dir;
    Date clock = afternoon;
    std::shared_ptr<ManualQueue> main = std::make_shared<ManualQueue>();
    int measured = 0;
    SpeedTest::Outcome outcome = SpeedResult{.down = 80e6, .up = 20e6, .latency = 9, .bytes = 1'000'000, .interface = "eth0"};
    std::optional<NetRate> rate;
    bool locked = false;
    std::vector<std::function<void()>> deferred;
    bool defer = false;

    Fixture() {
        dir = std::filesystem::temp_directory_path() /
              ("sweeply-speed-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    ~Fixture() { std::filesystem::remove_all(dir); }

    std::shared_ptr<SpeedTester> tester() {
        return SpeedTester::make(Store{dir}, main,
                                 {.now = [this] { return clock; },
                                  .calendar = Calendar::zone("UTC"),
                                  .measure =
                                      [this](bool isAuto) {
                                          ++measured;
                                          auto o = outcome;
                                          if (auto* r = std::get_if<SpeedResult>(&o)) {
                                              r->at = clock;
                                              r->auto_ = isAuto;
                                          }
                                          return o;
                                      },
                                  .lineRate = [this] { return rate; },
                                  .screenOff = [this] { return locked; },
                                  .background = [this](std::function<void()> work) {
                                      defer ? deferred.push_back(std::move(work)) : work();
                                  }});
    }
};

} // namespace

TEST(SpeedTesterTick, decisionsAndStatusTexts) {
    struct Case {
        const char* name;
        std::function<void(Fixture&, SpeedTester&, Config&)> setUp;
        bool runs;
        std::optional<std::string> status;
    };
    const Case cases[] = {
        {"first launch", [](auto&, auto&, auto&) {}, true, std::nullopt},
        {"off", [](auto&, auto&, Config& c) { c.speedTestAuto = false; }, false, std::nullopt},
        {"budget reached", [](auto&, auto&, Config& c) { c.speedTestBudgetGB = 1; }, false, "Skipped: monthly budget used"},
        {"offline and expensive",
         [](auto&, SpeedTester& t, auto&) {
             t.setOnline(false);
             t.setExpensive(true);
         },
         false, "Skipped: offline"},
        {"hotspot and low data",
         [](auto&, SpeedTester& t, auto&) {
             t.setExpensive(true);
             t.setConstrained(true);
         },
         false, "Skipped: phone hotspot"},
        {"low data", [](auto&, SpeedTester& t, auto&) { t.setConstrained(true); }, false, "Skipped: metered connection"},
        {"locked", [](Fixture& f, auto&, auto&) { f.locked = true; }, false, "Skipped: screen locked"},
        {"4 Mbit/s is not busy", [](Fixture& f, auto&, auto&) { f.rate = NetRate{500'000, 0}; }, true, std::nullopt},
        {"a byte more is", [](Fixture& f, auto&, auto&) { f.rate = NetRate{0, 500'001}; }, false, "Skipped: line busy"},
    };
    for (const auto& c : cases) {
        Fixture f;
        // The budget file says the month used one gigabyte already.
        Store{f.dir}.save(SpeedBudget{.month = "2026-03", .bytes = 1'000'000'000}, std::string(SpeedBudget::file));
        auto tester = f.tester();
        Config config;
        c.setUp(f, *tester, config);
        tester->tick(config);
        f.main->drain();
        EXPECT_EQ(f.measured, c.runs ? 1 : 0) << c.name;
        EXPECT_EQ(tester->status(), c.status) << c.name;
        EXPECT_FALSE(tester->testing()) << c.name;
    }
}

TEST(SpeedTesterTick, stateSurvivesARestartAndTheIntervalHolds) {
    Fixture f;
    {
        auto tester = f.tester();
        tester->tick(Config{});
        f.main->drain();
        ASSERT_EQ(f.measured, 1);
    }
    f.clock += 2h;
    auto tester = f.tester();
    ASSERT_EQ(tester->results().size(), 1u);
    EXPECT_EQ(tester->budget().bytes, 1'000'000);
    EXPECT_EQ(tester->budget().lastAuto, afternoon);
    tester->tick(Config{});
    f.main->drain();
    EXPECT_EQ(f.measured, 1) << "inside the 3-hour interval";
    f.clock += 1h;
    tester->tick(Config{});
    f.main->drain();
    EXPECT_EQ(f.measured, 2);
    EXPECT_EQ(tester->results().size(), 2u);
    // A day later the first result is pruned at the next tick.
    f.clock = afternoon + 26h;
    Config off;
    off.speedTestAuto = false;
    tester->tick(off);
    EXPECT_EQ(tester->results().size(), 1u);
    EXPECT_NE(tester->fresh(), std::nullopt);
    // Exactly a day old: kept until the next tick, but no longer fresh.
    f.clock = afternoon + 27h;
    EXPECT_EQ(tester->fresh(), std::nullopt);
}

TEST(SpeedTesterTest, failureIsChargedAndRestartsTheWait) {
    Fixture f;
    f.outcome = SpeedTest::Failed{"no result", 4'000};
    auto tester = f.tester();
    tester->tick(Config{});
    f.main->drain();
    EXPECT_EQ(tester->status(), "Failed: no result");
    EXPECT_TRUE(tester->results().empty());
    EXPECT_EQ(tester->budget().bytes, 4'000);
    EXPECT_EQ(tester->budget().lastAuto, afternoon);
    EXPECT_EQ(tester->lastFullBytes(), std::nullopt);
}

TEST(SpeedTesterTest, secondTestWhileRunningChangesNothing) {
    Fixture f;
    f.defer = true;
    auto tester = f.tester();
    tester->test(false);
    EXPECT_TRUE(tester->testing());
    tester->test(false);
    tester->tick(Config{});
    EXPECT_EQ(tester->status(), "Skipped: a test is running");
    ASSERT_EQ(f.deferred.size(), 1u);
    f.deferred[0]();
    f.main->drain();
    EXPECT_EQ(f.measured, 1);
    EXPECT_FALSE(tester->testing());
    EXPECT_EQ(tester->status(), std::nullopt);
    EXPECT_EQ(tester->lastFullBytes(), 1'000'000);
    EXPECT_EQ(tester->budget().lastAuto, std::nullopt) << "a manual test does not restart the wait";
}

TEST(SpeedTesterTest, unsavedBudgetIsReported) {
    Fixture f;
    // A folder in the budget file's place makes every save fail.
    std::filesystem::create_directories(f.dir / SpeedBudget::file / "x");
    auto tester = f.tester();
    tester->test(false);
    f.main->drain();
    ASSERT_TRUE(tester->status().has_value());
    EXPECT_EQ(*tester->status(), "data budget not saved");
    EXPECT_EQ(tester->budget().bytes, 1'000'000) << "kept in memory all the same";
    EXPECT_EQ(tester->results().size(), 1u);
}

TEST(SpeedTesterLine, countersWrapModulo32Bits) {
    const Date t0 = afternoon;
    struct Case {
        LinkCounters a, b;
        std::optional<NetRate> rate;
    };
    const Case cases[] = {
        {{"eth0", t0, 1000, 0}, {"eth0", t0 + 5s, 6000, 500}, NetRate{1000, 100}},
        {{"eth0", t0, 0xFFFFFF00, 0}, {"eth0", t0 + 1s, 0x100, 0}, NetRate{0x200, 0}},
        {{"eth0", t0, 0, 0}, {"wlan0", t0 + 1s, 10, 0}, std::nullopt},
        {{"eth0", t0, 0, 0}, {"eth0", t0, 10, 0}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(linkRate(c.a, c.b), c.rate);
}

// The path is read at once and after every change the watch reports; readings can finish out of order,
// and an older one never overwrites a newer one. Releasing the tester ends the watch.
TEST(SpeedTesterPath, watchFeedsThePathAndAStaleReadingLoses) {
    auto main = std::make_shared<ManualQueue>();
    std::vector<std::function<void()>> reads; // readings not yet finished
    std::vector<NetPath> answers;
    std::function<void()> changed;
    auto watch = std::make_shared<int>(0);
    std::weak_ptr<int> watchAlive = watch;
    auto tester = SpeedTester::make(
        Store{std::filesystem::temp_directory_path()}, main,
        {.background = [&](std::function<void()> work) { reads.push_back(std::move(work)); },
         .readPath = [&] {
             auto next = answers.front();
             answers.erase(answers.begin());
             return next;
         },
         .watchPath = [&](std::function<void()> onChange) -> std::shared_ptr<void> {
             changed = std::move(onChange);
             return std::exchange(watch, nullptr);
         }});
    std::vector<std::string> seen;
    for (const char* field : {"online", "expensive", "constrained"})
        tester->observers().observe(field, [&seen, field] { seen.push_back(field); });

    tester->watchPath();
    ASSERT_EQ(reads.size(), 1u);
    answers = {NetPath{.online = true, .expensive = true}};
    reads[0]();
    main->drain();
    EXPECT_TRUE(tester->online());
    EXPECT_TRUE(tester->expensive());
    EXPECT_FALSE(tester->constrained());
    EXPECT_EQ(seen, std::vector<std::string>{"expensive"}) << "only changed values notify";

    // Two changes; the second reading finishes first.
    changed();
    changed();
    ASSERT_EQ(reads.size(), 3u);
    // Answers go out in the order the readings run: the newer one first.
    answers = {NetPath{.online = true, .constrained = true}, NetPath{.online = false}};
    reads[2]();
    main->drain();
    reads[1]();
    main->drain();
    EXPECT_TRUE(tester->online());
    EXPECT_FALSE(tester->expensive());
    EXPECT_TRUE(tester->constrained());

    ASSERT_FALSE(watchAlive.expired());
    tester.reset();
    EXPECT_TRUE(watchAlive.expired());
}

namespace {

// A loopback stand-in for the server directory: every HTTP request gets `body`; the request targets
// are kept.
class DirectoryStandIn {
  public:
    explicit DirectoryStandIn(std::string body) : body_(std::move(body)) {
        const auto listener = Loopback::listen(8);
        listener_ = listener.fd;
        port_ = listener.port;
        thread_ = std::thread([this] { serve(); });
    }
    ~DirectoryStandIn() {
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::vector<std::string> targets() const {
        std::lock_guard lock(mutex_);
        return targets_;
    }

  private:
    void serve() {
        for (;;) {
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            std::string request;
            char buf[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::read(fd, buf, sizeof buf);
                if (n <= 0) break;
                request.append(buf, static_cast<std::size_t>(n));
            }
            const auto first = request.find(' '), second = request.find(' ', first + 1);
            if (first != std::string::npos && second != std::string::npos) {
                std::lock_guard lock(mutex_);
                targets_.push_back(request.substr(first + 1, second - first - 1));
            }
            const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                      std::to_string(body_.size()) + "\r\nConnection: close\r\n\r\n" + body_;
            (void)!::write(fd, reply.data(), reply.size());
            ::close(fd);
        }
    }

    std::string body_;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::string> targets_;
};

} // namespace

// With no SWEEPLY_SPEED_DIRECTORY a test still measures: the directory comes from the settings'
// default host (or a stored one), reached here through a loopback stand-in so that no real host is
// ever contacted.
TEST(SpeedTesterDirectory, configuredHostIsUsedWhenTheVariableIsUnset) {
    test::kitApp(); // the directory request runs a Qt event loop
    ::unsetenv("SWEEPLY_SPEED_DIRECTORY");
    sweeply::testing::SpeedTestServer server;
    DirectoryStandIn directory(R"([{"host":")" + server.host() + "\"}]");
    Fixture f;
    std::vector<std::string> asked;
    auto tester = SpeedTester::make(
        Store{f.dir}, f.main,
        {.now = [&] { return f.clock; },
         .calendar = Calendar::zone("UTC"),
         .directory =
             [&](const std::string& origin, const std::shared_ptr<SpeedCancel>& task) {
                 asked.push_back(origin);
                 // Only the expected hosts resolve, to the stand-in; anything else finds nothing.
                 if (origin != "https://www.speedtest.net" && origin != "https://speed.example:8443")
                     return SpeedDirectoryAnswer{};
                 return speedDirectory(directory.origin())(task);
             },
         .phaseSecs = 0.5,
         .timeoutSecs = 20,
         .lineRate = [] { return std::nullopt; },
         .screenOff = [] { return false; },
         .background = [](std::function<void()> work) { work(); },
         .readPath = [] { return NetPath{.online = true}; },
         .watchPath = [](std::function<void()>) { return std::shared_ptr<void>(); }});

    tester->test(false);
    f.main->drain();
    ASSERT_EQ(asked, std::vector<std::string>{"https://www.speedtest.net"});
    EXPECT_EQ(directory.targets(), std::vector<std::string>{"/api/js/servers?engine=js&limit=10"});
    EXPECT_EQ(tester->status(), std::nullopt);
    ASSERT_EQ(tester->results().size(), 1u);
    EXPECT_GT(tester->results()[0].down, 0);

    // A host stored in the settings takes the default's place from the next tick on.
    Config config;
    config.speedTestAuto = false;
    config.speedDirectory = "speed.example:8443";
    tester->tick(config);
    f.clock += std::chrono::minutes(1);
    tester->test(false);
    f.main->drain();
    EXPECT_EQ(asked.back(), "https://speed.example:8443");
    EXPECT_EQ(tester->results().size(), 2u);
}

TEST(SpeedTesterDirectory, originTable) {
    struct Case {
        const char* variable;
        std::string_view host;
        std::string origin;
    };
    const Case cases[] = {
        {nullptr, SpeedTest::defaultDirectory, "https://www.speedtest.net"},
        {"", SpeedTest::defaultDirectory, "https://www.speedtest.net"},
        {"http://127.0.0.1:9", SpeedTest::defaultDirectory, "http://127.0.0.1:9"}, // the variable wins
        {nullptr, "speed.example", "https://speed.example"},
        {nullptr, "10.0.0.1:8080", "https://10.0.0.1:8080"},
        {nullptr, "", "https://www.speedtest.net"},
        {nullptr, "evil.example/path?x", "https://www.speedtest.net"}, // never more than a host reaches the URL
        {nullptr, "user@evil.example", "https://www.speedtest.net"},
        {nullptr, "host:99999", "https://www.speedtest.net"},
        {nullptr, "host:", "https://www.speedtest.net"},
        {nullptr, ":8080", "https://www.speedtest.net"},
    };
    for (const auto& c : cases) EXPECT_EQ(SpeedTest::directoryOrigin(c.variable, c.host), c.origin) << c.host;
}
