#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "Base/Json.hpp"
#include "Base/Uuid.hpp"
#include "Disk/DiskPaths.hpp"
#include "Disk/DiskRules.hpp"
#include "Engine/Engine.hpp"
#include "Model/Memory.hpp"

namespace sweeply {

namespace {
constexpr double day = 86400;

bool startsWith(const std::string& s, std::string_view prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}
bool cleanDone(const ActionResult& r) {
    return r.result == "done" && !(r.note && startsWith(*r.note, "stopped"));
}
bool stoppedPartWay(const ActionResult& r) {
    return r.result == "done" && r.note && startsWith(*r.note, "stopped");
}
bool stoppedBeforeWork(const ActionResult& r) {
    return r.result == "skipped: stopped";
}
bool needsAnotherTry(const ActionResult& r) {
    return startsWith(r.result, "needs you") || startsWith(r.result, "failed");
}
// Requests an app may answer with a question of its own.
bool asksApp(const Action& a) {
    return a.kind == ActionKind::quitApp || a.kind == ActionKind::closeWindow;
}
std::optional<DiskRule> jobRule(const Action& a) {
    return a.disk ? a.disk->rule : std::nullopt;
}
const std::vector<BrowserTab>* tabsOf(const Action& a, std::vector<BrowserTab>& single) {
    if (a.windowTabs) return &*a.windowTabs;
    if (a.tab) {
        single = {*a.tab};
        return &single;
    }
    return nullptr;
}

// The emulator showing a session's terminal: the first process above its leader that is not on it.
std::optional<std::int32_t> emulatorOf(const Action& session,
                                       const std::unordered_map<std::int32_t, const Proc*>& byPid) {
    if (session.rule != Rule::session || !session.tty) return std::nullopt;
    auto at = byPid.find(session.pid);
    for (int i = 0; i < 64 && at != byPid.end(); ++i) {
        const auto up = byPid.find(at->second->ppid);
        if (up == byPid.end()) return std::nullopt;
        if (up->second->tty != *session.tty) return up->first;
        at = up;
    }
    return std::nullopt;
}

// Session stops (by index) whose terminal emulator the same run quits, each with that quit's index.
std::map<std::size_t, std::size_t> sessionsOfQuits(const std::vector<Action>& actions,
                                                   const std::optional<Snapshot>& snapshot) {
    std::map<std::size_t, std::size_t> out;
    if (!snapshot) return out;
    std::map<std::int32_t, std::size_t> quits;
    for (std::size_t i = 0; i < actions.size(); ++i)
        if (actions[i].kind == ActionKind::quitApp) quits.try_emplace(actions[i].pid, i);
    if (quits.empty()) return out;
    std::unordered_map<std::int32_t, const Proc*> byPid;
    for (const auto& p : snapshot->procs) byPid.try_emplace(p.pid, &p);
    for (std::size_t i = 0; i < actions.size(); ++i)
        if (const auto emulator = emulatorOf(actions[i], byPid))
            if (const auto quit = quits.find(*emulator); quit != quits.end()) out.emplace(i, quit->second);
    return out;
}

// A terminal asked to quit may answer with a question ("are you sure?") and stay. The stops of its sessions
// wait for that answer and go ahead only when it quit, so that a terminal left open keeps its shells.
std::vector<ActionResult> runAfterQuits(const Engine::Execute& execute, std::vector<Action> actions,
                                        const std::map<std::size_t, std::size_t>& after) {
    if (after.empty()) return execute(std::move(actions));
    std::vector<std::optional<ActionResult>> out(actions.size());
    const auto batch = [&](const std::vector<std::size_t>& at) {
        std::vector<Action> some;
        for (const auto i : at) some.push_back(actions[i]);
        auto results = execute(std::move(some));
        for (std::size_t k = 0; k < at.size() && k < results.size(); ++k) out[at[k]] = std::move(results[k]);
    };
    std::vector<std::size_t> first, second;
    for (std::size_t i = 0; i < actions.size(); ++i)
        if (!after.contains(i)) first.push_back(i);
    batch(first);
    for (const auto& [i, quit] : after) {
        if (out[quit] && out[quit]->done())
            second.push_back(i);
        else
            out[i] = ActionResult{.action = actions[i], .result = "skipped: its terminal did not quit"};
    }
    if (!second.empty()) batch(second);
    std::vector<ActionResult> results;
    for (std::size_t i = 0; i < actions.size(); ++i)
        results.push_back(out[i] ? std::move(*out[i])
                                 : ActionResult{.action = actions[i], .result = "failed: no result"});
    return results;
}
} // namespace

void Engine::keepShellsOfOpenTerminals(std::vector<Action>& actions, const Snapshot& snapshot) const {
    if (memory_.failures.empty()) return;
    std::unordered_map<std::int32_t, const Proc*> byPid;
    for (const auto& p : snapshot.procs) byPid.try_emplace(p.pid, &p);
    // The failures of a quit last until the app is used again or goes: while they stand, the terminal
    // answered our quit by staying open.
    std::erase_if(actions, [&](const Action& a) {
        const auto emulator = emulatorOf(a, byPid);
        if (!emulator) return false;
        const Proc& p = *byPid.at(*emulator);
        const Action quit{.rule = Rule::appUnused, .kind = ActionKind::quitApp, .pid = p.pid, .path = p.path};
        return !p.path.empty() && memory_.failures.contains(Memory::itemKey(quit));
    });
}

void Engine::act(std::vector<Action> actions, Date at, bool manual, bool scheduled, ResultsDone done) {
    const auto weeklyBefore = weeklyBefore_;
    weeklyBefore_.reset();
    if (!execute_ || actions.empty()) {
        record(RunMode::live, {}, at);
        if (done) done({});
        return;
    }

    // Every tab is logged before anything closes, so a closed tab can always be reopened.
    std::map<std::string, std::vector<std::string>> logged;
    std::map<std::string, std::string> groups;
    std::vector<ClosedTab> lines;
    for (const auto& action : actions) {
        const auto id = action.id();
        std::vector<const ClosedTab*> earlier;
        if (auto pending = pendingLogs_.find(id); pending != pendingLogs_.end()) {
            for (const auto& lineID : pending->second) {
                auto it = std::find_if(closedTabs_.begin(), closedTabs_.end(),
                                       [&](const ClosedTab& c) { return c.id == lineID; });
                if (it != closedTabs_.end()) earlier.push_back(&*it);
            }
        }
        std::vector<BrowserTab> single;
        const auto* tabs = tabsOf(action, single);
        if (!tabs) continue;
        auto& ids = logged[id];
        for (const auto& tab : *tabs) {
            // Each earlier line stands for one tab only: two tabs with the same address keep two lines.
            auto match = std::find_if(earlier.begin(), earlier.end(), [&](const ClosedTab* c) {
                return c && c->browser == tab.browser && c->url == tab.url;
            });
            if (match != earlier.end()) {
                ids.push_back((*match)->id);
                *match = nullptr;
                continue;
            }
            const auto key = tab.browser + ":" + std::to_string(tab.windowID);
            auto group = groups.find(key);
            if (group == groups.end()) group = groups.emplace(key, newUuid()).first;
            ClosedTab line{.id = newUuid(),
                           .at = at,
                           .browser = tab.browser,
                           .url = tab.url,
                           .title = tab.title,
                           .profile = tab.profile,
                           .group = group->second};
            ids.push_back(line.id);
            lines.push_back(std::move(line));
        }
    }

    std::vector<ActionResult> preFailed;
    if (!lines.empty()) {
        bool written = true;
        try {
            store_.appendLines(lines, closedTabLogFile);
        } catch (...) {
            written = false;
        }
        if (written) {
            auto tabs = closedTabs_;
            tabs.insert(tabs.begin(), lines.rbegin(), lines.rend());
            assign(closedTabs_, std::move(tabs), "closedTabs");
        } else {
            logged.clear();
            std::vector<Action> rest;
            for (auto& a : actions) {
                if (a.kind == ActionKind::closeTab || a.kind == ActionKind::closeBrowserWindow)
                    preFailed.push_back(
                        {std::move(a), "failed: could not save the tab list", std::nullopt, std::nullopt});
                else
                    rest.push_back(std::move(a));
            }
            actions = std::move(rest);
        }
    }

    std::set<std::string> rows;
    for (const auto& a : actions) {
        if (!a.disk) continue;
        if (a.disk->rule)
            rows.insert(std::string(toRaw(*a.disk->rule)));
        else
            for (const auto& item : a.disk->items) rows.insert(item.path);
    }
    if (diskControl_ && !rows.empty()) {
        diskControl_->reset();
        assign(diskRun_, std::optional<DiskRun>(DiskRun{.rows = rows}), "diskRun");
    }
    if (!rows.empty()) {
        // Written before anything is removed, so that a run the app does not live to record is recorded
        // at the next start from what the cleanup wrote down as it went.
        RunRecord pending{.id = newUuid(), .at = at, .mode = RunMode::live};
        for (const auto& a : actions) {
            if (!a.disk) continue;
            ActionResult r{.action = a, .result = "skipped: stopped"};
            r.action.disk->items.clear();
            pending.actions.push_back(std::move(r));
        }
        clearCleanJournal();
        try {
            store_.save(pending, cleanPendingFile);
        } catch (...) {}
    }

    auto task = std::make_shared<RunTask>();
    setCurrentRun(task);

    std::weak_ptr<Engine> weak = weak_from_this();
    auto finishRun = [weak, task, preFailed = std::move(preFailed), done = std::move(done), at,
                      logged = std::move(logged), manual, scheduled,
                      weeklyBefore](std::vector<ActionResult> results) mutable {
        results.insert(results.end(), preFailed.begin(), preFailed.end());
        auto engine = weak.lock();
        if (engine && engine->pauseRanOut_) {
            for (auto& r : results) {
                if (!stoppedPartWay(r) && !stoppedBeforeWork(r)) continue;
                r.note = r.note ? *r.note + "; pause ran out" : std::string("pause ran out");
            }
        }
        ResultsDone callback = done;
        if (!callback && engine && engine->onStopped_) callback = engine->onStopped_;
        if (engine) engine->finish(results, at, logged, manual, scheduled, weeklyBefore);
        if (callback) callback(results);
        for (auto& waiter : task->whenDone) waiter();
        task->whenDone.clear();
    };

    if (actions.empty()) {
        queue_->post([finishRun = std::move(finishRun)]() mutable { finishRun({}); });
        return;
    }
    for (const auto& a : actions) {
        if (!asksApp(a)) continue;
        std::set<std::uint32_t> windows;
        if (snapshot_)
            for (const auto& w : snapshot_->windows)
                if (w.pid == a.pid) windows.insert(w.id);
        asked_.asking(a.pid, windows);
    }
    auto after = sessionsOfQuits(actions, snapshot_);
    std::thread([execute = execute_, queue = queue_, actions = std::move(actions), after = std::move(after),
                 finishRun = std::move(finishRun)]() mutable {
        auto results = runAfterQuits(execute, std::move(actions), after);
        queue->post([finishRun = std::move(finishRun), results = std::move(results)]() mutable {
            finishRun(std::move(results));
        });
    }).detach();
}

void Engine::finish(const std::vector<ActionResult>& results, Date at,
                    const std::map<std::string, std::vector<std::string>>& logged, bool manual,
                    bool scheduled, std::optional<Date> weeklyBefore) {
    // On disk before anything observers redraw: a run that acted is recorded even if the app dies next.
    RunRecord run{.id = newUuid(), .at = at, .mode = RunMode::live, .actions = results};
    for (auto& r : run.actions)
        if (r.action.disk) r.action.disk->items.clear();
    appendRun(run);
    clearCleanJournal(); // the run is on disk: nothing is left to recover at the next start
    {
        auto memory = memory_;
        memory.record(results, at, snapshot_ ? &*snapshot_ : nullptr);
        assign(memory_, std::move(memory), "memory");
        saveMemory();
    }

    {
        std::map<std::int32_t, std::set<std::string>> failed;
        for (const auto& r : results) {
            if (!asksApp(r.action)) continue;
            auto& keys = failed[r.action.pid];
            if (needsAnotherTry(r)) keys.insert(Memory::itemKey(r.action));
        }
        for (const auto& [pid, keys] : failed) asked_.answered(pid, keys, now_());
    }

    if (manual) {
        std::unordered_set<std::string> fresh;
        for (const auto& r : results) fresh.insert(r.action.id());
        auto last = results;
        for (const auto& r : lastResults_)
            if (!fresh.contains(r.action.id())) last.push_back(r);
        assign(lastResults_, std::move(last), "lastResults");
    } else {
        const bool pickedFilesOnly =
            !results.empty() && std::all_of(results.begin(), results.end(), [](const ActionResult& r) {
                return r.action.disk && !r.action.disk->rule;
            });
        if (!pickedFilesOnly) assign(lastResults_, results, "lastResults");
    }

    {
        auto pending = pendingLogs_;
        for (const auto& r : results) {
            const auto id = r.action.id();
            auto entry = logged.find(id);
            if (entry == logged.end()) continue;
            if (needsAnotherTry(r))
                pending[id] = entry->second;
            else
                pending.erase(id);
        }
        assign(pendingLogs_, std::move(pending), "pendingLogs");
    }

    std::set<std::string> dropped;
    for (const auto& r : results) {
        if (!startsWith(r.result, "skipped")) continue;
        if (auto entry = logged.find(r.action.id()); entry != logged.end())
            dropped.insert(entry->second.begin(), entry->second.end());
    }
    if (!dropped.empty()) {
        try {
            store_.rewriteLines<ClosedTab>(closedTabLogFile,
                                           [&](const ClosedTab& c) { return !dropped.contains(c.id); });
        } catch (...) {}
        auto tabs = closedTabs_;
        std::erase_if(tabs, [&](const ClosedTab& c) { return dropped.contains(c.id); });
        assign(closedTabs_, std::move(tabs), "closedTabs");
    }

    if (diskScan_) {
        bool changed = false;
        auto scan = *diskScan_;
        for (const auto& r : results) {
            const auto rule = jobRule(r.action);
            if (!rule) continue;
            if (!cleanDone(r) && !stoppedPartWay(r)) continue;
            auto old = scan.rules.find(*rule);
            if (old == scan.rules.end()) {
                if (cleanDone(r)) scan.rules[*rule] = DiskRuleScan{};
                changed = changed || cleanDone(r);
                continue;
            }
            // What the run left alone (in use, changed since the scan) is still there and still counts.
            std::vector<DiskItem> left;
            std::int64_t gone = 0, kept = 0;
            for (const auto& item : old->second.items) {
                if (DiskPaths::exists(item.path)) {
                    left.push_back(item);
                    kept += item.bytes;
                } else {
                    gone += item.bytes;
                }
            }
            old->second.items = std::move(left);
            if (cleanDone(r)) {
                // Its tools ran; only the items left behind remain to be cleaned.
                old->second.commands.clear();
                old->second.bytes = kept;
            } else {
                old->second.bytes = std::max<std::int64_t>(0, old->second.bytes - gone);
            }
            changed = true;
        }
        if (changed) changeDiskScan([&](DiskScan& s) { s = std::move(scan); });
    }

    if (weeklyBefore) {
        const bool rollBack = std::any_of(results.begin(), results.end(), [](const ActionResult& r) {
            const auto rule = jobRule(r.action);
            return (stoppedPartWay(r) || stoppedBeforeWork(r)) && rule && weekly(*rule);
        });
        if (rollBack) {
            auto schedule = schedule_;
            schedule.lastWeeklyRun = weeklyBefore;
            assign(schedule_, std::move(schedule), "schedule");
            saveSchedule();
        }
    }

    const bool cleaned = std::any_of(results.begin(), results.end(),
                                     [](const ActionResult& r) { return cleanDone(r) && jobRule(r.action); });
    if (cleaned && snapshot_) replan(*snapshot_);

    keepRun(std::move(run));

    if (scheduled && !manual) {
        std::vector<ActionResult> stops;
        for (const auto& r : results)
            if (r.result == "done" && r.action.rule == Rule::cpuHog) stops.push_back(r);
        if (!stops.empty() && onBackgroundStopped) onBackgroundStopped(stops);
    }

    assign(diskRun_, std::optional<DiskRun>(), "diskRun");
    onStopped_ = nullptr;
    pauseRanOut_ = false;
    setCurrentRun(nullptr);
    if (onFinish) onFinish();
}

void Engine::record(RunMode mode, std::vector<ActionResult> results, Date at) {
    RunRecord run{.id = newUuid(), .at = at, .mode = mode, .actions = std::move(results)};
    appendRun(run);
    keepRun(std::move(run));
}

void Engine::appendRun(const RunRecord& run) {
    try {
        store_.appendLines(std::vector<RunRecord>{run}, runLogFile);
    } catch (...) {}
}

void Engine::keepRun(RunRecord run) {
    const Date at = run.at;
    auto runs = runs_;
    runs.insert(runs.begin(), std::move(run));
    const Date cutOff = addSeconds(at, -day);
    std::erase_if(runs, [&](const RunRecord& r) { return r.at < cutOff; });
    assign(runs_, std::move(runs), "runs");
}

void Engine::markWeeklyRun(Date at) {
    if (!Schedule::weeklyDue(at, schedule_.lastWeeklyRun, calendar_)) return;
    weeklyBefore_ = schedule_.lastWeeklyRun;
    auto schedule = schedule_;
    schedule.lastWeeklyRun = at;
    assign(schedule_, std::move(schedule), "schedule");
    lastWeeklyRunUnsaved_ = false;
    saveSchedule();
}

void Engine::confirmHeld(ResultsDone done) {
    if (!held_ || currentRun_) return;
    const HeldRun heldRun = *held_;
    assign(held_, std::optional<HeldRun>(), "held");
    if (heldRun.weekly) markWeeklyRun(heldRun.at);
    std::unordered_set<std::string> ids;
    for (const auto& a : heldRun.actions) ids.insert(a.id());
    std::vector<Action> still;
    for (const auto& a : plan_) {
        const auto id = a.id();
        if (ids.contains(id) && !memory_.blocks(a) && !skipped_.contains(id)) still.push_back(a);
    }
    act(untouched(still), now_(), false, false, std::move(done));
}

void Engine::discardHeld() {
    assign(held_, std::optional<HeldRun>(), "held");
}

} // namespace sweeply
