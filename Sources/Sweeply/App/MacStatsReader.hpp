#pragma once
// Reads the whole-machine figures of the sidebar and the app's own use from /proc and /sys.
#include <unistd.h>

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
    // The proxy helper: the user's processes running this program count with the app, though none is
    // its child (started detached, or by the user's service manager). Empty: there is none to look for.
    std::string helperProgram;
    // The socket the helper binds anew whenever one starts; the processes are looked for again only
    // when it changed. Empty: looked for at the first reading alone.
    std::string helperSocket;
    std::uint32_t uid = ::getuid(); // whose processes those are

    // This machine: the running app's helper and socket, its user.
    static MacStatsSources live();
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
    bool helperMayHaveStarted();
    void findHelpers();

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
    // The helper's socket as last seen (device, inode, change time), absent before the first look.
    struct SocketSeen {
        std::uint64_t dev, ino;
        std::int64_t sec, nsec;
        bool operator==(const SocketSeen&) const = default;
    };
    std::optional<SocketSeen> socketSeen_;
    bool lookedForHelpers_ = false;
    std::vector<std::pair<std::string, std::uint64_t>> helpers_; // pid, start ticks
    std::unique_ptr<SerialQueue> queue_;
};

} // namespace sweeply
