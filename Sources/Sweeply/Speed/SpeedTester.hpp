#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Base/Calendar.hpp"
#include "Base/MainQueue.hpp"
#include "Base/Observers.hpp"
#include "Model/Store.hpp"
#include "Network/NetStat.hpp"
#include "Network/SpeedTest.hpp"
#include "Speed/NetworkManagerBus.hpp"
#include "Speed/SpeedClient.hpp"

namespace sweeply {

struct Config;

struct SpeedTesterDeps {
    std::function<Date()> now;
    Calendar calendar = Calendar::system();
    // Blocking; called off the main thread. Absent: a real test through the server directory below.
    std::function<SpeedTest::Outcome(bool isAuto)> measure;
    // The real test's parts. `directoryOverride` stands in for SWEEPLY_SPEED_DIRECTORY; `directory`
    // fetches the server list at an origin (tests route it to a loopback stand-in); `phaseSecs` and
    // `timeoutSecs` shorten the phases for tests.
    std::function<std::optional<std::string>()> directoryOverride;
    std::function<SpeedDirectoryAnswer(const std::string& origin, const std::shared_ptr<SpeedCancel>&)> directory;
    std::optional<double> phaseSecs, timeoutSecs;
    // Blocking (about 5 s); called off the main thread. Absent rate: the line counts as idle.
    std::function<std::optional<NetRate>()> lineRate;
    std::function<bool()> screenOff;
    // Runs blocking work elsewhere; tests run it in place.
    std::function<void(std::function<void()>)> background;
    // Blocking; called off the main thread.
    std::function<NetPath()> readPath;
    // Calls its argument on the main thread whenever the path may have changed, for as long as the
    // result is kept.
    std::function<std::shared_ptr<void>(std::function<void()>)> watchPath;
};

// The one scheduler of the speed test: decides when it runs, runs it off the main thread and keeps
// what the app shows of it. Observable fields: "results", "budget", "testing", "status", "online",
// "expensive", "constrained". Main thread only.
class SpeedTester : public std::enable_shared_from_this<SpeedTester> {
  public:
    using Deps = SpeedTesterDeps;
    // Fills every dependency left empty with the real one; results and budget come from the store.
    static std::shared_ptr<SpeedTester> make(Store, std::shared_ptr<MainQueue>, Deps = {});

    // Follows the network path from now on: reads it at once and again after every change.
    void watchPath();
    // Also takes the configured server directory for the tests that follow.
    void tick(const Config&);
    // Runs one test unless one is running.
    void test(bool isAuto);

    const std::vector<SpeedResult>& results() const { return results_; }
    const SpeedBudget& budget() const { return budget_; }
    bool testing() const { return testing_; }
    const std::optional<std::string>& status() const { return status_; }
    bool online() const { return online_; }
    bool expensive() const { return expensive_; }
    bool constrained() const { return constrained_; }
    Date now() const { return deps_.now(); }
    const Calendar& calendar() const { return deps_.calendar; }

    void setOnline(bool v) { observers_.set(online_, v, "online"); }
    void setExpensive(bool v) { observers_.set(expensive_, v, "expensive"); }
    void setConstrained(bool v) { observers_.set(constrained_, v, "constrained"); }

    // The newest result when it is younger than a day.
    std::optional<SpeedResult> fresh() const;
    // Bytes of the newest manual test of the last day.
    std::optional<std::int64_t> lastFullBytes() const;

    Observers& observers() { return observers_; }

    // Default line-busy probe: the primary interface's counters five seconds apart.
    static std::optional<NetRate> measureLine();

  private:
    SpeedTester(Store, std::shared_ptr<MainQueue>, Deps);
    void finish(SpeedTest::Outcome, bool isAuto);
    void readPath();

    Store store_;
    std::shared_ptr<MainQueue> main_;
    Deps deps_;
    std::vector<SpeedResult> results_;
    SpeedBudget budget_;
    bool testing_ = false;
    std::optional<std::string> status_;
    std::string directoryHost_{SpeedTest::defaultDirectory};
    bool online_ = true, expensive_ = false, constrained_ = false;
    Observers observers_;
    std::shared_ptr<void> path_; // the running watch
    // Readings may land out of order; an older one never overwrites a newer one.
    std::uint64_t pathReads_ = 0, pathShown_ = 0;
};

// The interface of the default route, empty when there is none.
std::string primaryInterface();
struct LinkCounters {
    std::string bsd;
    Date at{};
    std::uint64_t inBytes = 0, outBytes = 0;
};
// One reading of /proc/net/dev for the interface.
std::optional<LinkCounters> readLinkCounters(const std::string& bsd);
// Bytes per second between two readings, each counter taken modulo 2^32 so that one wrap still counts.
std::optional<NetRate> linkRate(const LinkCounters& first, const LinkCounters& second);

} // namespace sweeply
