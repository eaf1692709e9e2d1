#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "Base/TimerSource.hpp"
#include "Base/Observers.hpp"
#include "Capture/FlowLog.hpp"
#include "Capture/RequestRows.hpp"
#include "Capture/UserDefaults.hpp"

namespace sweeply {

// The captured flows between the engine's traffic events and the Requests tab: events are applied to
// the log in batches (one a tenth of a second at most), each flow keeps the name its client process had
// when it arrived, and a search text is kept per flow. Main thread only. Observed fields: "log",
// "revision", "pins", and "clearing" just before a clear.
class FlowStore : public std::enable_shared_from_this<FlowStore> {
  public:
    static constexpr std::int64_t defaultMaxFlows = 10000;
    static constexpr std::int64_t defaultMaxBodyBytes = 500000000;
    static constexpr const char* pinsKey = "requestPins";

    // The short name of a running process; absent when it is gone.
    using ProcessName = std::function<std::optional<std::string>(std::int32_t pid)>;

    struct Setup {
        double interval = 0.1;                  // from the first queued event to its batch's flush
        TimerSource* timers = nullptr;          // where the flush waits
        std::shared_ptr<UserDefaults> defaults; // where the pins are kept
        ProcessName processName;
        std::int64_t maxFlows = defaultMaxFlows;
        std::int64_t maxBodyBytes = defaultMaxBodyBytes;
    };

    static std::shared_ptr<FlowStore> create(Setup);

    // Takes one traffic event (request, response, error, tunnel, ws); it reaches the log with its batch.
    void enqueue(const ProxyEvent&);
    // Applies what is queued now.
    void flush();
    // Applies what is queued, tells observers of "clearing", then forgets every flow, name and search text.
    void clear();
    // Keeps one flow's bodies in place while a reader is part way through them (FlowLog::hold).
    void hold(std::optional<std::uint64_t> id) { log_.hold(id); }
    // Each engine start: what is queued first, then the new run's ids go above all ids seen.
    void newSession();

    const FlowLog& log() const { return log_; }
    std::int64_t revision() const { return revision_; }
    // The last name seen at each pid (the engine's, else the app's own read).
    const std::map<std::int32_t, std::string>& pidNames() const { return pidNames_; }
    const std::unordered_map<std::uint64_t, std::string>& searchText() const { return searchText_; }
    const std::set<SidebarPick>& pins() const { return pins_; }
    // Stored at once (also an unchanged set); observers hear only of a change.
    void setPins(std::set<SidebarPick>);

    Observers& observers() { return observers_; }

  private:
    explicit FlowStore(Setup);
    void savePins() const;

    Setup setup_;
    FlowLog log_;
    std::vector<ProxyEvent> pending_;
    bool scheduled_ = false;
    std::map<std::int32_t, std::string> pidNames_;
    std::int64_t revision_ = 0;
    std::unordered_map<std::uint64_t, std::string> searchText_;
    std::set<SidebarPick> pins_;
    Observers observers_;
};

} // namespace sweeply
