#include <algorithm>

#include "Base/Json.hpp"
#include "Disk/DiskPaths.hpp"
#include "Engine/Engine.hpp"
#include "Model/Format.hpp"

namespace sweeply {

void Engine::pauseDisk(ResultsDone done) {
    if (!diskRun_) return;
    if (diskControl_) diskControl_->pause();
    const Date until = addSeconds(now_(), pauseLimit);
    changeDiskRun([&](DiskRun& run) {
        run.paused = true;
        run.pausedUntil = until;
    });
    onStopped_ = std::move(done);
}

void Engine::resumeDisk() {
    if (!diskRun_) return;
    if (diskControl_) diskControl_->resume();
    changeDiskRun([](DiskRun& run) {
        run.paused = false;
        run.pausedUntil.reset();
    });
    onStopped_ = nullptr;
}

void Engine::stopDisk(ResultsDone done) {
    if (!diskRun_) return;
    if (diskControl_) diskControl_->stop();
    changeDiskRun([](DiskRun& run) {
        run.stopping = true;
        run.paused = false;
        run.pausedUntil.reset();
    });
    onStopped_ = std::move(done);
}

bool Engine::setDiskRules(const std::set<DiskRule>& rules, bool on) {
    auto c = config_;
    std::vector<std::string> raws;
    for (auto rule : rules) raws.emplace_back(toRaw(rule));
    std::sort(raws.begin(), raws.end());
    std::erase_if(c.diskOff,
                  [&](const std::string& s) { return std::find(raws.begin(), raws.end(), s) != raws.end(); });
    if (!on) c.diskOff.insert(c.diskOff.end(), raws.begin(), raws.end());
    return update(std::move(c));
}

bool Engine::weeklyDue() const {
    return Schedule::weeklyDue(now_(), schedule_.lastWeeklyRun, calendar_);
}

void Engine::updateDisk(DiskScan scan) {
    const auto kept = DiskPaths::keptEntries(config_.allowlist.paths, scan.home);
    const auto& ignored = config_.ignoredFiles;
    std::erase_if(scan.suggestions, [&](const Suggestion& s) {
        return std::find(ignored.begin(), ignored.end(), s.path) != ignored.end() ||
               DiskPaths::kept(s.path, kept);
    });
    setDiskScan(std::move(scan));
    if (snapshot_) replan(*snapshot_);
}

bool Engine::trashFiles(const std::set<std::string>& paths, ResultsDone done) {
    if (!execute_ || currentRun_ || !diskScan_) return false;
    const auto kept = DiskPaths::keptEntries(config_.allowlist.paths, diskScan_->home);
    const auto& ignored = config_.ignoredFiles;
    std::vector<DiskItem> items;
    std::int64_t total = 0;
    for (const auto& s : diskScan_->suggestions) {
        if (!paths.contains(s.path)) continue;
        if (std::find(ignored.begin(), ignored.end(), s.path) != ignored.end() ||
            DiskPaths::kept(s.path, kept))
            continue;
        items.push_back(DiskItem{.path = s.path, .root = diskScan_->home, .bytes = s.bytes});
        total += s.bytes;
    }
    if (items.empty()) return false;

    Action job{.rule = Rule::disk,
               .kind = ActionKind::cleanDisk,
               .pid = 0,
               .target = items.size() == 1 ? items.front().path
                                           : std::to_string(items.size()) + " files you picked",
               .reason = "to the Trash · " +
                         Format::byteCount(std::max<std::int64_t>(0, total), Format::ByteCountStyle::file),
               .memory = 0};
    std::vector<std::string> itemPaths;
    for (const auto& i : items) itemPaths.push_back(i.path);
    const auto count = static_cast<std::int64_t>(items.size());
    job.disk = DiskJob{.rule = std::nullopt,
                       .items = std::move(items),
                       .commands = {},
                       .bytes = total,
                       .count = count,
                       .trash = true};

    std::weak_ptr<Engine> weak = weak_from_this();
    act({std::move(job)}, now_(), false, false,
        [weak, itemPaths = std::move(itemPaths),
         done = std::move(done)](const std::vector<ActionResult>& results) {
            if (auto engine = weak.lock(); engine && engine->diskScan_) {
                engine->changeDiskScan([&](DiskScan& scan) {
                    std::erase_if(scan.suggestions, [&](const Suggestion& s) {
                        return std::find(itemPaths.begin(), itemPaths.end(), s.path) != itemPaths.end() &&
                               !DiskPaths::exists(s.path);
                    });
                });
            }
            if (done) done(results);
        });
    return true;
}

bool Engine::ignoreFiles(const std::set<std::string>& paths) {
    auto c = config_;
    std::vector<std::string> added;
    for (const auto& p : paths) // a set iterates in ascending order
        if (std::find(c.ignoredFiles.begin(), c.ignoredFiles.end(), p) == c.ignoredFiles.end())
            added.push_back(p);
    c.ignoredFiles.insert(c.ignoredFiles.end(), added.begin(), added.end());
    const bool saved = update(std::move(c));
    if (diskScan_)
        changeDiskScan([&](DiskScan& scan) {
            std::erase_if(scan.suggestions, [&](const Suggestion& s) { return paths.contains(s.path); });
        });
    return saved;
}

} // namespace sweeply
