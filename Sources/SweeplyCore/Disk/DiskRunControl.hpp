#pragma once
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <variant>

#include "Base/Dates.hpp"

namespace sweeply {

// What the disk executor reports while it works. Row keys are a rule's raw value for a rule job,
// an item's path (always starting with "/") for a job of picked files.
struct DiskProgress {
    struct Started {
        std::string key;
        bool operator==(const Started&) const = default;
    };
    struct Finished {
        std::string key;
        bool removed = false; // the row's work succeeded
        std::int64_t bytes = 0;
        bool trash = false;
        bool stopped = false; // ended because of a stop
        bool operator==(const Finished&) const = default;
    };
    struct Holding {
        bool on = false; // true on entering a paused checkpoint, false on leaving it
        bool operator==(const Holding&) const = default;
    };

    std::variant<Started, Finished, Holding> event;

    static DiskProgress started(std::string key) { return {Started{std::move(key)}}; }
    static DiskProgress finished(std::string key, bool removed, std::int64_t bytes, bool trash,
                                 bool stopped) {
        return {Finished{std::move(key), removed, bytes, trash, stopped}};
    }
    static DiskProgress holding(bool on) { return {Holding{on}}; }

    bool operator==(const DiskProgress&) const = default;
};

// A row's state in a running cleanup. Declared outside DiskRun: some compilers cannot tell that a
// nested class with member initialisers is default-constructible while the outer class is incomplete.
struct DiskRunFinished {
    bool removed = false;
    std::int64_t bytes = 0;
    bool trash = false;
    bool stopped = false;
    bool operator==(const DiskRunFinished&) const = default;
};
struct DiskRunWaiting {
    bool operator==(const DiskRunWaiting&) const = default;
};
struct DiskRunCleaning {
    bool operator==(const DiskRunCleaning&) const = default;
};

// The engine's picture of the running cleanup, row by row.
struct DiskRun {
    using Finished = DiskRunFinished;
    using Waiting = DiskRunWaiting;
    using Cleaning = DiskRunCleaning;
    using Status = std::variant<Finished, Waiting, Cleaning>;

    std::set<std::string> rows; // fixed at creation
    std::optional<std::string> current;
    std::map<std::string, Status> finished;
    bool paused = false;
    bool holding = false; // the executor is waiting in a paused checkpoint
    std::optional<Date> pausedUntil;
    bool stopping = false;

    // Absent for a key that is not a row of this job.
    std::optional<Status> status(const std::string& key) const;
    // Bytes deleted for good: rows finished successfully and not moved to the Trash.
    std::int64_t freed() const;

    bool operator==(const DiskRun&) const = default;
};

// Pause, resume and stop for the running cleanup, shared between the engine (main thread) and the
// disk executor (its own serial queue). One lock guards the flags and the reporter; the reporter
// is never called with the lock held, so it may call back into the control.
class DiskRunControl {
  public:
    using Reporter = std::function<void(const DiskProgress&)>;

    DiskRunControl();
    DiskRunControl(const DiskRunControl&) = delete;
    DiskRunControl& operator=(const DiskRunControl&) = delete;

    Reporter report() const;
    void setReport(Reporter); // an empty function reports nowhere

    void reset(); // before each job: a pause or stop left from the last job ends here
    void pause();
    void resume();
    void stop();

    // The executor's checkpoint before each item: true to go on, false to end the job. While paused
    // it reports holding(true), blocks until resume or stop, then reports holding(false).
    bool proceed();

  private:
    mutable std::mutex mutex_;
    std::condition_variable cond_;
    bool paused_ = false;
    bool stopped_ = false;
    Reporter reporter_;
};

} // namespace sweeply
