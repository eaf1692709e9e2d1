#include <algorithm>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <system_error>

#include "Base/Json.hpp"
#include "Disk/DiskPaths.hpp"
#include "Engine/Engine.hpp"
#include "Model/Format.hpp"

namespace sweeply {

void Engine::clearCleanJournal() {
    std::error_code ec;
    std::filesystem::remove(store_.dir / cleanPendingFile, ec);
    std::filesystem::remove(store_.dir / cleanJournalFile, ec);
}

void Engine::recoverInterruptedClean() {
    const auto pending = store_.readAll(cleanPendingFile);
    auto record = pending ? decodeJson<RunRecord>(*pending) : std::nullopt;
    if (!record) {
        clearCleanJournal();
        return;
    }
    struct Done {
        std::int64_t items = 0, bytes = 0;
        bool any = false;
    };
    std::map<std::string, Done> done;
    const auto journal = store_.readAll(cleanJournalFile).value_or("");
    std::size_t at = 0;
    while (at < journal.size()) {
        auto end = journal.find('\n', at);
        if (end == std::string::npos) end = journal.size(); // a line cut short by the end is skipped below
        const auto line = parseJson(std::string_view(journal).substr(at, end - at)).value_or(Json());
        at = end + 1;
        if (!line.is_object() || !line.contains("rule") || !line["rule"].is_string() ||
            !line.contains("bytes") || !line["bytes"].is_number_integer())
            continue;
        auto& d = done[line["rule"].get<std::string>()];
        d.any = true;
        d.bytes += std::max<std::int64_t>(0, line["bytes"].get<std::int64_t>());
        if (line.value("item", false)) ++d.items;
    }
    for (auto& r : record->actions) {
        if (!r.action.disk) continue;
        auto& job = *r.action.disk;
        const auto d = done[job.rule ? std::string(toRaw(*job.rule)) : std::string()];
        job.bytes = d.bytes;
        r.result = d.any ? "done" : "skipped: stopped";
        // Read as a run stopped partway: the rule is not marked cleaned and a weekly one stays due.
        r.note = "stopped; Sweeply ended during the cleanup; " + std::to_string(d.items) + " of " +
                 std::to_string(job.count) + " " + (job.trash ? "moved to the Trash" : "removed");
    }
    try {
        store_.appendLines(std::vector<RunRecord>{*record}, runLogFile);
    } catch (...) {
        return; // kept for the next start
    }
    memory_.record(record->actions, record->at);
    saveMemory();
    clearCleanJournal();
}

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
