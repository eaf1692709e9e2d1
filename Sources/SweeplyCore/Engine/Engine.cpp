#include "Engine/Engine.hpp"
#include "Model/StoreWriter.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "Base/Json.hpp"

namespace sweeply {

namespace fs = std::filesystem;

namespace {
constexpr double day = 86400;
constexpr double month = 2592000;

bool startsWith(const std::string& s, std::string_view prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

// The first of name.bad, name.bad.2, name.bad.3 … not taken: earlier copies are never replaced.
std::optional<fs::path> freeBadName(const fs::path& dir, const std::string& name, int attempt) {
    if (attempt > Engine::maxSetAsideCopies) return std::nullopt;
    return dir / (name + ".bad" + (attempt == 1 ? std::string() : "." + std::to_string(attempt)));
}

// Moves the file as found (whatever it is: a link or a pipe moves as itself) to the first free
// numbered name; where it went, absent when it could not be moved.
std::optional<fs::path> moveAside(const fs::path& dir, const std::string& name) {
    const auto from = dir / name;
    for (int attempt = 1;; ++attempt) {
        const auto to = freeBadName(dir, name, attempt);
        if (!to) return std::nullopt;
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to->c_str(), RENAME_NOREPLACE) == 0) return to;
        if (errno == EINVAL && ::link(from.c_str(), to->c_str()) == 0) {
            // A file system without no-replace renames: a new link never replaces either.
            if (::unlink(from.c_str()) == 0) return to;
            ::unlink(to->c_str());
            return std::nullopt;
        }
        if (errno != EEXIST) return std::nullopt;
    }
}

// Writes the bytes read from the file to the first free numbered name, 0600 like the file.
std::optional<fs::path> copyAside(const fs::path& dir, const std::string& name, std::string_view bytes) {
    for (int attempt = 1;; ++attempt) {
        const auto to = freeBadName(dir, name, attempt);
        if (!to) return std::nullopt;
        const int fd = ::open(to->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return std::nullopt;
        }
        bool ok = true;
        for (std::string_view rest = bytes; ok && !rest.empty();) {
            const ssize_t n = ::write(fd, rest.data(), rest.size());
            if (n < 0 && errno == EINTR) continue;
            ok = n > 0;
            if (ok) rest.remove_prefix(static_cast<std::size_t>(n));
        }
        ok = ok && ::fsync(fd) == 0;
        ::close(fd);
        if (ok) return to;
        ::unlink(to->c_str());
        return std::nullopt;
    }
}
} // namespace

std::shared_ptr<Engine> Engine::create(Store store, Clock now, Sampler sample, Execute execute,
                                       Calendar calendar, std::shared_ptr<DiskRunControl> diskControl,
                                       std::shared_ptr<MainQueue> queue, std::optional<std::uint32_t> uid) {
    // Root's planner sees root's own processes and the system's; nothing it plans may ever be carried
    // out, so as root the engine has no way to act and every run is recorded as learning.
    const bool asRoot = uid == 0u;
    if (asRoot) execute = nullptr;
    std::shared_ptr<Engine> engine(new Engine(std::move(store), std::move(now), std::move(sample),
                                              std::move(execute), std::move(calendar), std::move(diskControl),
                                              std::move(queue)));
    engine->asRoot_ = asRoot;
    engine->startUp();
    engine->listenToDisk();
    return engine;
}

Engine::Engine(Store store, Clock now, Sampler sample, Execute execute, Calendar calendar,
               std::shared_ptr<DiskRunControl> diskControl, std::shared_ptr<MainQueue> queue)
    : diskControl_(std::move(diskControl)), store_(std::move(store)),
      writer_(std::make_unique<StoreWriter>(store_)), now_(std::move(now)),
      sample_(std::move(sample)), execute_(std::move(execute)), calendar_(std::move(calendar)),
      queue_(std::move(queue)) {}

Engine::~Engine() {
    // The reporter holds the engine weakly; dropping it here just ends reports early. The writer,
    // dropped with the engine, finishes what is queued first.
}

template <class T> std::optional<T> Engine::loadState(const std::string& name) {
    const auto bytes = store_.readAll(name);
    if (!bytes) return std::nullopt;
    auto v = decodeJson<T>(*bytes);
    // A damaged document is kept aside before the engine's next save replaces it.
    if (!v) copyAside(store_.dir, name, *bytes);
    return v;
}

void Engine::loadSettings(Date t) {
    const auto path = store_.dir / configFile;
    const auto fresh = Config::fresh(t);
    std::string readError;
    // Bounded far below other documents: one past the bound is set aside as found, unread.
    const auto bytes = store_.readAll(configFile, &readError, Store::maxConfigSize);
    std::optional<Config> decoded;
    if (bytes) decoded = Config::decode(*bytes);
    std::error_code ec;
    if (!decoded) {
        if (!bytes && !fs::exists(fs::symlink_status(path, ec))) {
            config_ = fresh;
            try {
                store_.save(config_, configFile);
            } catch (...) {}
            return;
        }
        // Whatever can still be read is kept, so that protected apps stay protected; the file as
        // found is set aside under a name of its own, and the app says what happened.
        SettingsDamage damage{.reason = readError};
        config_ = bytes ? Config::recover(*bytes, damage.kept, damage.reason) : fresh;
        config_.decodeIssues = false;
        if (std::find(damage.kept.begin(), damage.kept.end(), "learningUntil") == damage.kept.end())
            config_.learningUntil = fresh.learningUntil;
        if (const auto copy = moveAside(store_.dir, configFile)) {
            damage.copy = copy->string();
            try {
                store_.save(config_, configFile);
            } catch (...) {}
        } else {
            configReadOnly_ = true;
        }
        settingsDamage_ = std::move(damage);
        return;
    }
    config_ = *decoded;
    if (!config_.decodeIssues) return;
    if (copyAside(store_.dir, configFile, *bytes)) {
        config_.decodeIssues = false;
        try {
            store_.save(config_, configFile);
        } catch (...) {}
    } else {
        configReadOnly_ = true;
    }
}

void Engine::pruneLogs(Date cutOff) {
    const auto setAside = [&](const std::string& name, const Store::RefusedFile& refused) {
        const auto copy = moveAside(store_.dir, name);
        LogSetAside entry{
            .file = name, .reason = refused.reason, .copy = copy ? copy->string() : std::string()};
        // A log that could not be moved is refused again at every prune; it is told once.
        if (std::find(logsSetAside_.begin(), logsSetAside_.end(), entry) != logsSetAside_.end()) return;
        auto logs = logsSetAside_;
        logs.push_back(std::move(entry));
        assign(logsSetAside_, std::move(logs), "logsSetAside");
    };
    try {
        store_.prune(cutOff);
    } catch (const Store::RefusedFile& e) {
        setAside(runLogFile, e);
    } catch (...) {}
    try {
        store_.pruneClosedTabs(cutOff);
    } catch (const Store::RefusedFile& e) {
        setAside(closedTabLogFile, e);
    } catch (...) {}
}

void Engine::startUp() {
    const Date t = now_();
    loadSettings(t);

    schedule_ = loadState<ScheduleState>(scheduleFile).value_or(ScheduleState{});
    if (!schedule_.lastWeeklyRun) {
        schedule_.lastWeeklyRun = t;
        if (configReadOnly_)
            lastWeeklyRunUnsaved_ = true;
        else
            saveSchedule();
        const Date learnAtLeast = addSeconds(t, day);
        if (config_.learningUntil < learnAtLeast) {
            config_.learningUntil = learnAtLeast;
            if (!configReadOnly_) saveConfig();
        }
    }

    activity_ = std::make_shared<Activity>(loadState<Activity>(activityFile).value_or(Activity{}));
    usageWatch_ = loadState<UsageWatchState>(usageWatchFile).value_or(UsageWatchState{});

    const Date today = calendar_.startOfDay(t);
    ScreenTime clock{.day = today};
    if (auto stored = loadState<ScreenTime>(screenTimeFile); stored && stored->day == today) clock = *stored;
    screenClock_ = clock;
    screenTime_ = clock;

    memory_ = loadState<Memory>(historyFile).value_or(Memory{});
    savedDiskScan_ = loadState<DiskScan>(diskScanFile);

    pruneLogs(addSeconds(t, -month));

    recoverInterruptedClean();

    auto tabs = store_.closedTabs();
    closedTabs_.assign(tabs.rbegin(), tabs.rend());
    auto recent = store_.runs(addSeconds(t, -day));
    runs_.assign(recent.rbegin(), recent.rend());
    for (const auto& r : runs_) {
        if (r.mode == RunMode::live && !r.actions.empty()) {
            lastResults_ = r.actions;
            break;
        }
    }
    nextRunAt_ = Schedule::next(t, config_.scheduleMinutes, Calendar::system());
}

void Engine::listenToDisk() {
    if (!diskControl_) return;
    std::weak_ptr<Engine> weak = weak_from_this();
    auto queue = queue_;
    diskControl_->setReport([weak, queue](const DiskProgress& progress) {
        queue->post([weak, progress] {
            if (auto engine = weak.lock()) engine->note(progress);
        });
    });
}

void Engine::setSnapshot(Snapshot s) {
    snapshot_ = std::move(s);
    observers_.notify("snapshot");
}

void Engine::setDiskScan(std::optional<DiskScan> scan) {
    diskScan_ = std::move(scan);
    saveDiskScan();
    observers_.notify("diskScan");
}

void Engine::saveDiskScan() {
    if (diskScan_) writer_->saveValue(*diskScan_, diskScanFile);
}

void Engine::setCurrentRun(std::shared_ptr<RunTask> task) {
    currentRun_ = std::move(task);
    assign(running_, currentRun_ != nullptr, "running");
}

bool Engine::learning() const {
    return now_() < config_.learningUntil;
}
bool Engine::paused() const {
    return schedule_.pausedUntil.value_or(distantPast()) > now_();
}
bool Engine::nextRunPaused() const {
    return schedule_.pausedUntil.value_or(distantPast()) > nextRunAt_;
}
bool Engine::nextRunLearning() const {
    return nextRunAt_ < config_.learningUntil;
}
bool Engine::nextRunCancelled() const {
    return schedule_.cancelledRunAt && *schedule_.cancelledRunAt == nextRunAt_;
}

std::vector<std::string> Engine::needsYou() const {
    std::vector<std::string> lines;
    for (const auto& r : lastResults_)
        if (startsWith(r.result, "needs you") || startsWith(r.result, "failed"))
            lines.push_back(r.action.target + ": " + r.result);
    for (const auto& [key, count] : memory_.failures) {
        if (count <= 2) continue;
        const auto name = memory_.failureTargets.find(key);
        lines.push_back((name == memory_.failureTargets.end() ? key : name->second) +
                        ": left alone after 3 failed runs");
    }
    return lines;
}

void Engine::save() {
    writer_->saveShared(std::shared_ptr<const Activity>(activity_), activityFile);
    writer_->saveValue(screenClock_, screenTimeFile);
    writer_->saveValue(usageWatch_, usageWatchFile);
}

void Engine::waitForSaves() {
    writer_->wait();
}

void Engine::saveSchedule() {
    auto copy = schedule_;
    if (lastWeeklyRunUnsaved_) copy.lastWeeklyRun.reset();
    writer_->saveValue(copy, scheduleFile);
}

bool Engine::saveConfig() {
    try {
        store_.save(config_, configFile);
        return true;
    } catch (...) {
        return false;
    }
}

void Engine::saveMemory() {
    writer_->saveValue(memory_, historyFile);
}

void Engine::note(const DiskProgress& progress) {
    if (!diskRun_) return;
    changeDiskRun([&](DiskRun& run) {
        if (const auto* s = std::get_if<DiskProgress::Started>(&progress.event)) {
            run.current = s->key;
        } else if (const auto* f = std::get_if<DiskProgress::Finished>(&progress.event)) {
            run.finished[f->key] = DiskRun::Finished{f->removed, f->bytes, f->trash, f->stopped};
            if (run.current == f->key) run.current.reset();
        } else if (const auto* h = std::get_if<DiskProgress::Holding>(&progress.event)) {
            run.holding = h->on;
        }
    });
}

} // namespace sweeply
