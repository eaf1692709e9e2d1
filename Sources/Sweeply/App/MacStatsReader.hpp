#pragma once
// Reads the whole-machine figures of the sidebar and the app's own use from /proc and /sys.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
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

    // A process as its stat shows it: resident size in bytes, start in clock ticks after boot.
    struct Seen {
        std::uint64_t rss, started;
    };

  private:
    std::optional<double> dieAverage();
    std::optional<double> gpuBusy() const;
    // A proportional size as read at `at` (seconds since boot), and the process then.
    struct Size {
        std::uint64_t pss;
        Seen seen;
        double at;
    };
    std::optional<std::uint64_t> held(const std::string& key, const std::string& dir, std::optional<Seen>,
                                      double now, std::unordered_map<std::string, Size>& next);
    std::optional<std::uint64_t> ownMemory(std::optional<Seen> self, double now);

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
    std::unordered_map<std::string, Size> sizes_; // by pid, the app's own as "self"
    std::unique_ptr<SerialQueue> queue_;
};

} // namespace sweeply
