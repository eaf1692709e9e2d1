#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Base/Dates.hpp"
#include "HostStats.hpp"
#include "Model/SessionProcesses.hpp"
#include "ProcessTable.hpp"
#include "Records/Snapshot.hpp"
#include "RunningApps.hpp"

namespace sweeply {

// What the other readers found for one sample; the sampler only places it in the snapshot.
struct SampleInputs {
    std::vector<AppHandle> apps;
    std::vector<WindowInfo> windows;
    std::optional<std::uint32_t> focused;
    std::optional<std::int32_t> front;
    std::vector<BrowserTab> tabs;
    std::optional<std::vector<SpaceInfo>> spaces;
    std::map<std::uint32_t, std::vector<std::int64_t>> windowSpaces;
    std::vector<std::string> automationDenied;
    SessionProcesses::Facts desktop;
    // The processes, when this sample read them already (processes()); read by the snapshot when absent.
    std::optional<std::vector<Proc>> procs;
};

struct SamplerHooks {
    // Whether the app may read and act on other programs' windows; false when not given.
    std::function<bool()> axTrusted;
    // Why the session's windows cannot all be read; absent when they can, or when not given.
    std::function<std::optional<std::string>()> windowsUnseen;
    // Identifier of the application an executable (or application folder) belongs to; absent when not given.
    std::function<std::optional<std::string>(const std::string&)> bundleIdentifier;
    std::string home;                  // the user's home folder; taken from the environment when empty
    std::string trash;                 // the user's Trash folder; derived from the home folder when empty
    std::optional<std::uint32_t> user; // the user the snapshot is for; this process's real user when absent
    std::function<Date()> now;         // the clock of snapshots; the wall clock when not given
};

// Turns the live state of the machine into one Snapshot. The instance state (tick counters, the
// identifier cache) belongs to the serial sampling queue; the const operations may run on any thread.
class Sampler {
  public:
    Sampler(std::shared_ptr<const ProcessTable>, std::shared_ptr<const HostStats>, SamplerHooks = {});

    Snapshot snapshot(const SampleInputs&);
    // Every process of the user and every other user's process on a terminal, as a snapshot lists them.
    std::vector<Proc> processes();
    Health health();
    std::optional<Proc> proc(std::int32_t pid, std::uint32_t me);
    std::optional<std::string> bundleID(const std::string& path);

    std::uint64_t memoryUsed() const;
    CpuTicks cpuTicks() const;
    std::optional<double> ttyIdle(const std::string& tty, Date now) const;
    std::vector<std::int32_t> pids() const;
    // Identity of any process: uid, parent, terminal, name.
    struct Basic {
        std::uint32_t uid = 0;
        std::int32_t ppid = 0;
        std::optional<std::string> tty;
        std::string name;
        bool operator==(const Basic&) const = default;
    };
    std::optional<Basic> basic(std::int32_t pid) const;
    SocketSummary sockets(std::int32_t pid) const;
    std::optional<std::string> cwd(std::int32_t pid) const;

    static RunningApp app(const AppHandle&);
    // The outermost ".app" folder that contains a path; absent when there is none.
    static std::optional<std::string> outermostBundleURL(const std::string& path);
    // The freedesktop Trash of a home folder ($XDG_DATA_HOME/Trash when that is set).
    static std::string trashFolder(const std::string& home);

  private:
    // With `unheld`, descriptors are read only while it still holds a socket (or for a child of a
    // process that listens), and the sockets found are taken out of it; without, whenever there are
    // TCP sockets at all. `unlisted` is set when the process is not listed because it is another user's
    // that has run off any terminal for a while (by `now`).
    std::optional<Proc> probe(std::int32_t pid, std::uint32_t me, const TcpTable&,
                              std::unordered_set<std::uint64_t>* unheld = nullptr,
                              const std::unordered_set<std::int32_t>* listeners = nullptr,
                              ProcFacts* kept = nullptr, bool* unlisted = nullptr, Date now = {});
    static std::optional<std::string> shownCwd(std::optional<std::string>);
    // Gives the user's processes and those of running apps their proportional size, from an earlier
    // reading while it holds.
    void readShared(Snapshot&);

    std::shared_ptr<const ProcessTable> procs_;
    std::shared_ptr<const HostStats> host_;
    SamplerHooks hooks_;
    std::optional<CpuTicks> lastTicks_;
    std::map<std::string, std::optional<std::string>, std::less<>> bundleIDs_;
    // What the last snapshot learnt of each process that does not change while it runs, the read of the
    // processes that last found its pid, and whether it was left out as another user's service.
    struct Kept {
        ProcFacts facts;
        std::uint64_t read = 0;
        bool unlisted = false;
    };
    std::unordered_map<std::int32_t, Kept> facts_;
    std::uint64_t reads_ = 0;
    // A process left out as another user's service is read in full at least once in this many reads.
    static constexpr std::uint64_t fullReadEvery = 10;
    // Proportional sizes cost a walk of the process's memory each: one reading stands as long as
    // proportionalSize::maxAge and residentHeld allow; readings past their age are renewed a share at a time.
    struct SharedReading {
        std::optional<std::uint64_t> pss;
        std::uint64_t rss = 0;
        std::optional<Date> started;
        Date at{};
    };
    std::unordered_map<std::int32_t, SharedReading> shared_;

  public:
    // At most one in this many readings is renewed for its age alone in one snapshot: at a sample a
    // minute, what a five-minute lifetime needs.
    static constexpr std::size_t agedShare = 5;
};

} // namespace sweeply
