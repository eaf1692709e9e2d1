#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Network/SpeedTest.hpp"
#include "Speed/SpeedConn.hpp"

namespace sweeply {

// Bytes moved and loaded round-trip times, shared by every stream and prober of one test.
class SpeedTally {
  public:
    void add(std::int64_t bytes);
    void addRtt(double ms);
    std::int64_t n() const;
    std::vector<double> rtts() const;

  private:
    mutable std::mutex mutex_;
    std::int64_t n_ = 0;
    std::vector<double> rtts_;
};

// The server directory's answer.
struct SpeedDirectoryAnswer {
    enum class Kind { body, offline, failed };
    Kind kind = Kind::failed;
    std::string body;
    std::string host; // the directory's host, named when it cannot be reached
    std::string error; // with `failed`: why no request could be made, in the failure's place
};

// One complete line-speed test: directory, nearest server, idle latency, download and upload phases.
class SpeedClient {
  public:
    struct Config {
        // Fetches the directory's server list; blocks at most its own request time-out.
        std::function<SpeedDirectoryAnswer(const std::shared_ptr<SpeedCancel>&)> directory;
        // The primary link's interface name when the test ends; empty when there is none.
        std::function<std::string()> interface;
        // Test hooks; absent = the lengths of an automatic or manual test.
        std::optional<double> phaseSecs, timeoutSecs;
        double probeSecs = 3;
    };
    struct Measured {
        SpeedTest::Outcome outcome;
        std::string host; // empty when no server was chosen
    };

    static constexpr int streams = 8;
    static constexpr std::int64_t downloadRequest = 25'000'000;
    static constexpr std::size_t largestRead = 1'048'576;
    static constexpr std::size_t uploadBlock = 262'144;

    explicit SpeedClient(Config);

    // Never throws: every failure is an outcome. `task` cancels the test from outside (quit).
    Measured measureWithHost(bool isAuto, const std::shared_ptr<SpeedCancel>& task = SpeedCancel::make()) const;
    SpeedTest::Outcome measure(bool isAuto) const { return measureWithHost(isAuto).outcome; }

    // The parts of a test, public for their tests.
    std::optional<std::string> nearest(const std::vector<SpeedServer>&, const std::shared_ptr<SpeedCancel>&) const;
    // Bits per second; throws a cancellation error only when `task` is cancelled.
    static double phase(const std::string& host, bool upload, double secs, const std::shared_ptr<SpeedCancel>& task,
                        SpeedTally& tally, SpeedTally& loaded);
    static void downloadStream(const std::string& host, const std::shared_ptr<SpeedCancel>&, SpeedTally&);
    static void uploadStream(const std::string& host, const std::shared_ptr<SpeedCancel>&, SpeedTally&);

  private:
    SpeedTest::Outcome run(bool isAuto, const std::shared_ptr<SpeedCancel>&, SpeedTally&, std::string& picked) const;
    Config config_;
};

// The directory over HTTPS ("/api/js/servers?engine=js&limit=10" of `origin`), with a 10 s time-out.
std::function<SpeedDirectoryAnswer(const std::shared_ptr<SpeedCancel>&)> speedDirectory(std::string origin);

} // namespace sweeply
