#pragma once
// Reads the whole-machine figures of the sidebar and the app's own use from /proc and /sys.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Kit/MacStats.hpp"

namespace sweeply {

class HostStats;
class SerialQueue;

struct MacStatsSources {
    std::string procRoot = "/proc";
    std::string sysRoot = "/sys";
    // Seconds since boot; never goes back.
    std::function<double()> uptime;
};

class MacStatsReader {
  public:
    explicit MacStatsReader(MacStatsSources = {});
    ~MacStatsReader();
    static MacStatsReader& shared();

    // Reads on the reader's own thread and hands the result to `done` there.
    void read(std::function<void(MacStats)> done);
    // One reading on the calling thread; readings are serialised.
    MacStats readNow();

  private:
    std::optional<double> dieAverage();
    std::optional<double> gpuBusy() const;

    MacStatsSources src_;
    std::unique_ptr<HostStats> host_;
    std::mutex lock_;
    struct Ticks {
        std::uint64_t busy, total;
    };
    struct Own {
        double cpu, wall;
    };
    std::optional<Ticks> lastTicks_;
    std::optional<Own> lastSelf_;
    std::optional<std::pair<double, MacStats>> lastRead_;
    std::vector<std::pair<std::string, std::string>> dieInputs_; // label, temp*_input path
    std::unique_ptr<SerialQueue> queue_;
};

} // namespace sweeply
