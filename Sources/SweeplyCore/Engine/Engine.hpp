#pragma once
// The run engine: the live state the views read, its start-up from the data directory, the plan,
// the runs and the user's controls. Everything here lives on the thread that owns the engine; only
// the `execute` function runs elsewhere, and its results come back through the main queue.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Base/Calendar.hpp"
#include "Base/Dates.hpp"
#include "Base/MainQueue.hpp"
#include "Base/Observers.hpp"
#include "Disk/DiskRunControl.hpp"
#include "Disk/DiskScan.hpp"
#include "Engine/AskedApps.hpp"
#include "Engine/ManualPlanner.hpp"
#include "Engine/Schedule.hpp"
#include "Model/Activity.hpp"
#include "Model/Config.hpp"
#include "Model/Memory.hpp"
#include "Model/RunLog.hpp"
#include "Model/ScreenTime.hpp"
#include "Model/Store.hpp"
#include "Model/UsageWatch.hpp"
#include "Records/Actions.hpp"
#include "Records/Snapshot.hpp"

namespace sweeply {

class StoreWriter;

inline constexpr const char* scheduleFile = "schedule.json";
// The last disk scan, shown again after a restart until a new scan arrives.
inline constexpr const char* diskScanFile = "disk-scan.json";
// A cleanup under way: the run as planned, and a line per item or tool done (rule, bytes freed, item),
// which the cleanup appends as it goes. Both go when the run is recorded; found at start they mean
// the app ended mid-clean, and the run is recorded from them.
inline constexpr const char* cleanPendingFile = "clean-pending.json";
inline constexpr const char* cleanJournalFile = "clean-journal.jsonl";

// A scheduled run kept back until the user confirms it; memory only.
struct HeldRun {
    Date at{};
    std::string reason;
    std::vector<Action> actions;
    bool weekly = false;
    bool operator==(const HeldRun&) const = default;
};

class Engine : public std::enable_shared_from_this<Engine> {
  public:
    using Clock = std::function<Date()>;
    using Sampler = std::function<Snapshot()>;
    // Blocking; the engine calls it on a worker thread.
    using Execute = std::function<std::vector<ActionResult>(std::vector<Action>)>;
    using ResultsDone = std::function<void(const std::vector<ActionResult>&)>;
    using RecordsDone = std::function<void(const std::vector<RunRecord>&)>;
    using Refusals = std::vector<ManualPlanner::Refused>;
    using PicksDone = std::function<void(const std::vector<ActionResult>&, const Refusals&)>;

    // How long a paused cleanup waits before the tick stops it.
    static constexpr double pauseLimit = 600;

    // Restores the state from the data directory; never fails. `execute` may be empty (nothing can
    // act) and `diskControl` may be null. Work of other threads returns through `queue`. `uid` is the
    // user the process runs as: as root (0) nothing is ever acted on, every run only records.
    static std::shared_ptr<Engine> create(Store store, Clock now, Sampler sample, Execute execute,
                                          Calendar calendar, std::shared_ptr<DiskRunControl> diskControl,
                                          std::shared_ptr<MainQueue> queue,
                                          std::optional<std::uint32_t> uid = std::nullopt);
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;
    ~Engine();

    // Observation: one name per observed field ("snapshot", "plan", … "usageWatch").
    Observers& observers() { return observers_; }

    const std::optional<Snapshot>& snapshot() const { return snapshot_; }
    const std::vector<Action>& plan() const { return plan_; }
    const Activity& activity() const { return *activity_; }
    const ScreenTime& screenTime() const { return screenTime_; }
    const Config& config() const { return config_; }
    const ScheduleState& schedule() const { return schedule_; }
    Date nextRunAt() const { return nextRunAt_; }
    const std::vector<RunRecord>& runs() const { return runs_; }
    const std::set<std::string>& skipped() const { return skipped_; }
    const std::unordered_set<Pick>& queued() const { return queued_; }
    const std::set<std::string>& queuedIDs() const { return queuedIDs_; }
    const Memory& memory() const { return memory_; }
    const std::vector<ActionResult>& lastResults() const { return lastResults_; }
    const std::optional<HeldRun>& held() const { return held_; }
    const std::vector<ClosedTab>& closedTabs() const { return closedTabs_; }
    bool configReadOnly() const { return configReadOnly_; }
    // Set at start-up when config.json could not be read: why, where the file went, and which
    // settings were recovered from it (none: defaults in use).
    struct SettingsDamage {
        std::string reason;
        std::string copy; // full path; empty when the file could not be set aside
        std::vector<std::string> kept;
        bool operator==(const SettingsDamage&) const = default;
    };
    const std::optional<SettingsDamage>& settingsDamage() const { return settingsDamage_; }
    // A log (runs.jsonl, closed-tabs.jsonl) that is no log Sweeply wrote (a link, a pipe, too large, a
    // line without end past the bound) is moved aside under the same numbered names, so the next append
    // starts it afresh: its name, why, and where it went (empty when it could not be moved).
    struct LogSetAside {
        std::string file;
        std::string reason;
        std::string copy;
        bool operator==(const LogSetAside&) const = default;
    };
    const std::vector<LogSetAside>& logsSetAside() const { return logsSetAside_; }
    // A damaged file is set aside as "<name>.bad", then "<name>.bad.2" … up to this many copies;
    // with all taken, the settings stay read-only rather than an earlier copy being replaced.
    static constexpr int maxSetAsideCopies = 100;
    // Running as root: every run is a learning run and no action is carried out.
    bool asRoot() const { return asRoot_; }
    bool running() const { return running_; }
    bool hasCurrentRun() const { return currentRun_ != nullptr; }
    const std::optional<DiskRun>& diskRun() const { return diskRun_; }
    const UsageWatchState& usageWatch() const { return usageWatch_; }
    const std::optional<DiskScan>& diskScan() const { return diskScan_; }
    // What the pane shows: this session's scan, else the one the last session saved. Only diskScan()
    // plans anything, so nothing is cleaned on the strength of an old scan.
    const std::optional<DiskScan>& shownDiskScan() const { return diskScan_ ? diskScan_ : savedDiskScan_; }

    // Set by the app right after creation.
    std::function<void()> onFinish;
    std::function<void(const std::vector<UsageAlert>&)> onUsageAlert;
    ResultsDone onBackgroundStopped;

    // Status flags.
    bool learning() const;
    bool paused() const;
    bool nextRunPaused() const;
    bool nextRunLearning() const;
    bool nextRunCancelled() const;
    std::vector<std::string> needsYou() const;

    // Queues the activity and screen time for the writer thread.
    void save();
    // Returns once every queued save is on disk; quitting calls it after save().
    void waitForSaves();

    // The heartbeat.
    void tick(const Snapshot& snapshot);
    void tick();
    void noteFocus(std::int32_t pid, std::optional<std::uint32_t> window, bool active);

    // Runs and schedule controls.
    void runNow(RecordsDone done);
    void cancelNextRun();
    void undoCancel();
    void pause(std::optional<Date> until);
    void resume();

    // Held runs.
    void confirmHeld(ResultsDone done);
    void discardHeld();

    // User operations.
    void skip(const Action&);
    void unskip(const Action&);
    void queue(const std::vector<Pick>&);
    void unqueue(const std::vector<Pick>&);
    std::optional<ManualPlanner::KeepEntry> keepEntry(const Action&) const;
    void keep(const Action&);
    int keep(const std::vector<Pick>&);
    void keepRespawning(const std::string& processKey);
    // The setting changes return whether the change was saved; false means it holds only until quit
    // (read-only or unwritable settings).
    bool update(Config);
    bool endLearning();
    std::optional<Refusals> actNow(const std::vector<Pick>& picks, bool quitNow, PicksDone done);
    // Why actNow would refuse picks at this moment, so the caller can tell the user.
    enum class ActNowBlock { none, running, notReady };
    ActNowBlock actNowBlock() const;
    bool forgetClosedTabs(const std::set<std::string>& ids);
    void quietForToday(const std::string& key);
    void neverAlert(const std::string& key);
    void alertAgain(const std::string& key);

    // Disk operations.
    void pauseDisk(ResultsDone done);
    void resumeDisk();
    void stopDisk(ResultsDone done);
    bool setDiskRules(const std::set<DiskRule>& rules, bool on);
    bool weeklyDue() const;
    void updateDisk(DiskScan scan);
    bool trashFiles(const std::set<std::string>& paths, ResultsDone done);
    bool ignoreFiles(const std::set<std::string>& paths);

  private:
    // The one run in progress; whoever waits for its end leaves a callback here.
    struct RunTask {
        std::vector<std::function<void()>> whenDone;
    };

    Engine(Store store, Clock now, Sampler sample, Execute execute, Calendar calendar,
           std::shared_ptr<DiskRunControl> diskControl, std::shared_ptr<MainQueue> queue);
    void startUp();
    void loadSettings(Date t);
    // Rewrites both logs without what is older than `cutOff`; a log refused as no log is set aside.
    void pruneLogs(Date cutOff);
    template <class T> std::optional<T> loadState(const std::string& name);
    void listenToDisk();

    // Field writes under the observation rules.
    template <class T> bool assign(T& slot, T value, const char* field) {
        return observers_.set(slot, std::move(value), field);
    }
    void setSnapshot(Snapshot);
    void setDiskScan(std::optional<DiskScan>);
    template <class F> void changeDiskRun(F&& change) {
        if (!diskRun_) return;
        change(*diskRun_);
        observers_.notify("diskRun");
    }
    template <class F> void changeDiskScan(F&& change) {
        if (!diskScan_) return;
        change(*diskScan_);
        saveDiskScan();
        observers_.notify("diskScan");
    }
    void saveDiskScan();
    void recoverInterruptedClean();
    void clearCleanJournal();
    void setCurrentRun(std::shared_ptr<RunTask>);

    void saveSchedule();
    bool saveConfig();
    void saveMemory();
    void note(const DiskProgress&);

    // Planning.
    std::vector<Action> rawPlan(const Snapshot&, const Config&) const;
    bool weeklyPlanned(Date at) const;
    std::vector<Action> withQueue(std::vector<Action> actions, const Snapshot&);
    void replan(const Snapshot&);
    std::vector<Action> untouched(const std::vector<Action>&) const;
    // Drops the stops of shells shown by a terminal that was asked to quit and stayed open: stopping them
    // would leave it open with dead prompts.
    void keepShellsOfOpenTerminals(std::vector<Action>&, const Snapshot&) const;

    // Acting.
    void act(std::vector<Action> actions, Date at, bool manual, bool scheduled, ResultsDone done);
    void finish(const std::vector<ActionResult>& results, Date at,
                const std::map<std::string, std::vector<std::string>>& logged, bool manual, bool scheduled,
                std::optional<Date> weeklyBefore);
    void record(RunMode mode, std::vector<ActionResult> results, Date at);
    void appendRun(const RunRecord&);
    void keepRun(RunRecord);
    void markWeeklyRun(Date at);

    // Runs.
    void run(std::optional<Date> slot, Date at);

    std::vector<Action> covering(const std::vector<Pick>&) const;

    std::optional<Snapshot> snapshot_;
    std::vector<Action> plan_;
    // Shared with the store's writer while it encodes a save, so saving copies nothing; a tick never
    // changes a record the writer still holds.
    std::shared_ptr<Activity> activity_ = std::make_shared<Activity>();
    ScreenTime screenTime_;
    ScreenTime screenClock_;
    Config config_;
    ScheduleState schedule_;
    Date nextRunAt_{};
    std::vector<RunRecord> runs_;
    std::set<std::string> skipped_;
    std::unordered_set<Pick> queued_;
    std::set<std::string> queuedIDs_;
    Memory memory_;
    std::vector<ActionResult> lastResults_;
    std::optional<HeldRun> held_;
    std::map<std::string, std::vector<std::string>> pendingLogs_;
    std::vector<ClosedTab> closedTabs_;
    bool configReadOnly_ = false;
    std::optional<SettingsDamage> settingsDamage_;
    std::vector<LogSetAside> logsSetAside_;
    bool asRoot_ = false;
    bool running_ = false;
    std::shared_ptr<RunTask> currentRun_;
    std::optional<DiskRun> diskRun_;
    std::shared_ptr<DiskRunControl> diskControl_;
    ResultsDone onStopped_;
    bool pauseRanOut_ = false;
    std::optional<Date> weeklyBefore_;
    UsageWatchState usageWatch_;
    Store store_;
    // State documents are encoded and written here, off the main thread.
    std::unique_ptr<StoreWriter> writer_;
    Clock now_;
    Sampler sample_;
    Execute execute_;
    std::optional<DiskScan> diskScan_;
    std::optional<DiskScan> savedDiskScan_;
    Calendar calendar_;
    bool planIncludesWeekly_ = false;
    FocusLog focus_;
    AskedApps asked_;
    std::int64_t ticks_ = 0;
    bool lastWeeklyRunUnsaved_ = false;

    std::shared_ptr<MainQueue> queue_;
    Observers observers_;
};

} // namespace sweeply
