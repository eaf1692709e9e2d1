#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Base/MainQueue.hpp"
#include "Browser/BrowserReader.hpp"
#include "Disk/DiskEnvironment.hpp"
#include "Disk/DiskScan.hpp"
#include "Kit/SerialQueue.hpp"
#include "Model/BrowserProfiles.hpp"
#include "Model/Config.hpp"
#include "Records/Snapshot.hpp"
#include "Records/Spaces.hpp"
#include "WindowServer.hpp"

namespace sweeply {

// What the drivers hand to the engine and read from it; called on the main thread only.
class EngineInputs {
  public:
    virtual ~EngineInputs() = default;
    virtual const Config& config() const = 0;
    virtual const std::optional<Snapshot>& snapshot() const = 0;
    virtual void tick(const Snapshot&) = 0;
    virtual void noteFocus(std::int32_t pid, std::optional<std::uint32_t> window, bool active) = 0;
    virtual void updateDisk(const DiskScan&) = 0;
};

using Screens = std::map<std::string, Spaces::Screen>;
using WindowSpaces = std::map<std::uint32_t, std::vector<std::int64_t>>;

// What one sample carries from the main thread: read there, used on the sampling queue.
struct SampleRequest {
    std::vector<RunningApp> apps;
    std::optional<std::int32_t> front;
    std::vector<std::string> browsers;
    Screens screens;
};

struct SpacesRead {
    std::vector<SpaceInfo> spaces;
    WindowSpaces windowSpaces;
};

struct FocusRead {
    std::int32_t pid = 0;
    std::optional<std::uint32_t> window;
};

// The readers a sample uses, all called on the sampling queue.
struct SampleReaders {
    std::function<BrowserReader::ReadResult(const std::set<std::string>& running,
                                            const std::vector<std::string>&)>
        browsers;
    std::function<std::vector<WindowInfo>(const std::vector<RunningApp>&)> windows;
    std::function<std::optional<SpacesRead>(const std::vector<std::uint32_t>&, const Screens&)> spaces;
    std::function<std::optional<FocusRead>()> focused;
    // Follows the focus and the user's presence by the window server's events (WindowServer::watchFocus,
    // reporting on a thread of its own); null, or a null result, where it cannot: they are read at intervals.
    std::function<std::unique_ptr<FocusWatch>(std::chrono::milliseconds beat,
                                              std::function<void(const FocusChange&)> report)>
        watchFocus;
    std::function<std::map<std::string, BrowserProfiles::Names>(const std::vector<std::string>&)>
        profileNames;
    std::function<std::map<std::string, BrowserProfiles::Names>(const std::vector<std::string>&)> givenNames;
    // The process sampler: the snapshot of everything but the browser-window matching and profile tags.
    std::function<Snapshot(
        const std::vector<RunningApp>& apps, const std::vector<WindowInfo>& windows,
        std::optional<std::uint32_t> focused, std::optional<std::int32_t> front,
        const std::vector<BrowserTab>& tabs, const std::optional<std::vector<SpaceInfo>>& spaces,
        const WindowSpaces& windowSpaces, const std::vector<std::string>& automationDenied)>
        snapshot;
};

// What one disk scan carries from the main thread.
struct DiskRequest {
    std::string home;
    Config config;
    std::set<std::string> runningBundleIDs;
    std::set<std::string> runningNames;
};

struct LiveObjects;
struct LiveSetup;

// The drivers that feed the engine: samples and focus lookups one after another on the sampling queue,
// disk scans on their own queue, every result handed back through the main queue.
class Live {
  public:
    using OpenFiles = std::function<std::set<std::string>(const std::string& under)>;
    using Scan = std::function<DiskScan(const DiskEnvironment&)>;

    Live(EngineInputs& engine, MainQueue& main, SampleReaders readers, OpenFiles openFiles, Scan scan);
    ~Live();
    Live(const Live&) = delete;
    Live& operator=(const Live&) = delete;

    // The runtime: builds the object graph in its fixed order, installs the periodic jobs and asks for
    // the first sample; what the first window does not need waits for finishStart(). Main thread only,
    // once (LiveStart.hpp).
    static LiveObjects start(LiveSetup);

    // Main thread. `request` is what was read there; the engine is ticked once, later, in request order.
    void sample(SampleRequest request);
    // Main thread. `read` gives the request on the sampling queue, which keeps the main thread free of
    // what reading it costs.
    void sample(std::function<SampleRequest()> read);
    // Main thread, once: the focus tick every `interval`. Where the readers can watch the focus, the window
    // server's events drive it: a focus reaches the engine at each change and every `interval` while the user
    // is at the machine, the user's return counting as the end of the time away. Elsewhere the focus and
    // `active` (whether the user is at the machine) are read on the sampling queue, which also keeps the
    // time: each read may wait on the display server, and the main thread wakes only to hand a focus to the
    // engine. The watch itself starts on the sampling queue.
    void watchFocus(std::chrono::milliseconds interval, std::function<bool()> active);
    // Main thread. The engine's latest snapshot gives the running process names.
    void scanDisk(std::string home, std::set<std::string> runningBundleIDs);

    // The environment of one disk scan, as built on the disk queue.
    DiskEnvironment diskEnvironment(const DiskRequest& request) const;
    // Waits for both queues to run what was queued so far.
    void wait();

  private:
    Snapshot build(const SampleRequest& request) const;
    void startFocus(std::chrono::milliseconds interval, std::function<bool()> active);

    EngineInputs& engine_;
    MainQueue& main_;
    SampleReaders readers_;
    OpenFiles openFiles_;
    Scan scan_;
    SerialQueue sampleQueue_;
    SerialQueue diskQueue_;
    // Ends before the queues, so that nothing it reports is left to run on them.
    std::unique_ptr<FocusWatch> focusWatch_;
};

} // namespace sweeply
