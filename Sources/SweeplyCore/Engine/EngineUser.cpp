#include <algorithm>
#include <unordered_set>

#include <QUrl>

#include "Base/Json.hpp"
#include "Disk/DiskPaths.hpp"
#include "Engine/Engine.hpp"
#include "Model/StoreWriter.hpp"

namespace sweeply {

std::vector<Action> Engine::covering(const std::vector<Pick>& picks) const {
    std::unordered_set<std::uint32_t> windows;
    std::unordered_set<std::string> tabKeys;
    for (const auto& p : picks) {
        if (const auto* w = std::get_if<Pick::Window>(&p.value)) windows.insert(w->id);
        if (const auto* t = std::get_if<Pick::Tab>(&p.value)) tabKeys.insert(t->tab.key());
    }
    std::unordered_set<std::string> browserWindows;
    if (snapshot_) {
        for (auto id : windows)
            if (auto it = snapshot_->browserWindowOf.find(id); it != snapshot_->browserWindowOf.end())
                browserWindows.insert(it->second.browser + ":" + std::to_string(it->second.windowID));
    }
    std::vector<Action> out;
    for (const auto& a : plan_) {
        bool covered = a.windowID && windows.contains(*a.windowID);
        if (!covered) {
            if (a.windowTabs)
                covered = std::any_of(a.windowTabs->begin(), a.windowTabs->end(),
                                      [&](const BrowserTab& t) { return tabKeys.contains(t.key()); });
            else if (a.tab)
                covered = tabKeys.contains(a.tab->key());
        }
        if (!covered && a.kind == ActionKind::closeBrowserWindow && a.tab)
            covered = browserWindows.contains(a.tab->browser + ":" + std::to_string(a.tab->windowID));
        if (covered) out.push_back(a);
    }
    return out;
}

void Engine::skip(const Action& action) {
    auto skipped = skipped_;
    skipped.insert(action.id());
    assign(skipped_, std::move(skipped), "skipped");
}

void Engine::unskip(const Action& action) {
    auto skipped = skipped_;
    skipped.erase(action.id());
    assign(skipped_, std::move(skipped), "skipped");
}

void Engine::queue(const std::vector<Pick>& picks) {
    auto queued = queued_;
    queued.insert(picks.begin(), picks.end());
    assign(queued_, std::move(queued), "queued");
    if (snapshot_) replan(*snapshot_);
    auto skipped = skipped_;
    for (const auto& a : covering(picks)) {
        const auto id = a.id();
        if (queuedIDs_.contains(id)) skipped.erase(id);
    }
    assign(skipped_, std::move(skipped), "skipped");
}

void Engine::unqueue(const std::vector<Pick>& picks) {
    std::unordered_set<std::string> keys;
    for (const auto& p : picks)
        if (const auto* t = std::get_if<Pick::Tab>(&p.value)) keys.insert(t->tab.key());
    auto queued = queued_;
    std::erase_if(queued, [&](const Pick& q) {
        if (std::find(picks.begin(), picks.end(), q) != picks.end()) return true;
        const auto* t = std::get_if<Pick::Tab>(&q.value);
        return t && keys.contains(t->tab.key());
    });
    assign(queued_, std::move(queued), "queued");
    if (snapshot_) replan(*snapshot_);
    auto skipped = skipped_;
    for (const auto& a : covering(picks)) skipped.insert(a.id());
    assign(skipped_, std::move(skipped), "skipped");
}

std::optional<ManualPlanner::KeepEntry> Engine::keepEntry(const Action& action) const {
    using K = ActionKind;
    if (action.kind == K::closeBrowserWindow || action.kind == K::cleanDisk) return std::nullopt;
    if (action.kind == K::closeTab) {
        if (!action.tab) return std::nullopt;
        const QUrl url(QString::fromStdString(action.tab->url));
        if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
        return ManualPlanner::KeepEntry{KeepKind::site, url.host().toStdString()};
    }
    if (action.rule == Rule::session || !snapshot_) return std::nullopt;
    if (action.kind == K::closeWindow || action.kind == K::quitApp) {
        for (const auto& app : snapshot_->apps)
            if (app.pid == action.pid)
                return ManualPlanner::KeepEntry{KeepKind::app, app.bundleID.value_or(app.name)};
    }
    for (const auto& p : snapshot_->procs)
        if (p.pid == action.pid)
            return ManualPlanner::KeepEntry{KeepKind::process, p.path.empty() ? p.name : p.path};
    return std::nullopt;
}

void Engine::keep(const Action& action) {
    const auto entry = keepEntry(action);
    if (!entry) return;
    auto c = config_;
    c.allowlist.add(entry->kind, entry->value);
    update(std::move(c));
}

int Engine::keep(const std::vector<Pick>& picks) {
    if (!snapshot_) return 0;
    auto c = config_;
    int count = 0;
    for (const auto& pick : picks) {
        const auto entry = ManualPlanner::keepEntry(pick, *snapshot_);
        if (!entry) continue;
        const auto before = c.allowlist;
        c.allowlist.add(entry->kind, entry->value);
        if (!(c.allowlist == before)) ++count;
    }
    if (!(c == config_)) update(std::move(c));
    return count;
}

void Engine::keepRespawning(const std::string& processKey) {
    if (!configReadOnly_) {
        auto memory = memory_;
        memory.respawning.erase(processKey);
        assign(memory_, std::move(memory), "memory");
        saveMemory();
    }
    auto c = config_;
    c.allowlist.add(KeepKind::process, processKey);
    update(std::move(c));
}

bool Engine::update(Config c) {
    const auto oldMinutes = config_.scheduleMinutes;
    const bool wasCancelled = nextRunCancelled();
    assign(config_, std::move(c), "config");
    const bool saved = !configReadOnly_ && saveConfig();
    if (diskScan_) {
        const auto kept = DiskPaths::keptEntries(config_.allowlist.paths, diskScan_->home);
        changeDiskScan([&](DiskScan& scan) {
            std::erase_if(scan.suggestions,
                          [&](const Suggestion& s) { return DiskPaths::kept(s.path, kept); });
        });
    }
    if (config_.scheduleMinutes != oldMinutes) {
        assign(nextRunAt_, Schedule::next(now_(), config_.scheduleMinutes, Calendar::system()), "nextRunAt");
        if (wasCancelled) {
            auto schedule = schedule_;
            schedule.cancelledRunAt = nextRunAt_;
            assign(schedule_, std::move(schedule), "schedule");
            saveSchedule();
        }
    }
    if (snapshot_) replan(*snapshot_);
    return saved;
}

bool Engine::endLearning() {
    auto c = config_;
    c.learningUntil = now_();
    return update(std::move(c));
}

Engine::ActNowBlock Engine::actNowBlock() const {
    if (currentRun_) return ActNowBlock::running;
    if (!execute_ || !snapshot_) return ActNowBlock::notReady;
    return ActNowBlock::none;
}

std::optional<Engine::Refusals> Engine::actNow(const std::vector<Pick>& picks, bool quitNow, PicksDone done) {
    if (actNowBlock() != ActNowBlock::none) return std::nullopt;
    auto planned = ManualPlanner::actions(picks, *snapshot_, config_, diskScan_, quitNow);
    auto refused = planned.refused;
    if (planned.actions.empty()) {
        if (done) done({}, refused);
        return refused;
    }
    act(std::move(planned.actions), now_(), true, false,
        [done = std::move(done), refused](const std::vector<ActionResult>& results) {
            if (done) done(results, refused);
        });
    return refused;
}

bool Engine::forgetClosedTabs(const std::set<std::string>& ids) {
    try {
        store_.rewriteLines<ClosedTab>(closedTabLogFile,
                                       [&](const ClosedTab& c) { return !ids.contains(c.id); });
    } catch (...) {
        return false;
    }
    auto tabs = closedTabs_;
    std::erase_if(tabs, [&](const ClosedTab& c) { return ids.contains(c.id); });
    assign(closedTabs_, std::move(tabs), "closedTabs");
    return true;
}

void Engine::quietForToday(const std::string& key) {
    assign(usageWatch_, UsageWatch::quietForToday(key, usageWatch_, now_(), calendar_), "usageWatch");
    writer_->saveValue(usageWatch_, usageWatchFile);
}

void Engine::neverAlert(const std::string& key) {
    const auto& never = config_.usageAlerts.never;
    if (std::find(never.begin(), never.end(), key) != never.end()) return;
    auto c = config_;
    c.usageAlerts.never.push_back(key);
    update(std::move(c));
}

void Engine::alertAgain(const std::string& key) {
    auto c = config_;
    std::erase(c.usageAlerts.never, key);
    update(std::move(c));
}

} // namespace sweeply
