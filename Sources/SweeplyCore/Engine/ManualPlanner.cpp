#include "Engine/ManualPlanner.hpp"

#include <QString>
#include <QUrl>

#include <algorithm>

#include "Disk/DiskPlanner.hpp"
#include "Engine/Planner.hpp"
#include "Model/Config.hpp"
#include "Model/Guards.hpp"

namespace sweeply {

std::size_t Pick::hash() const {
    const auto payload = std::visit(
        [](const auto& p) -> std::size_t {
            using P = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<P, Window>)
                return hashOf(p.id);
            else if constexpr (std::is_same_v<P, Tab>)
                return hashOf(p.tab);
            else if constexpr (std::is_same_v<P, Disk>)
                return hashOf(p.rule);
            else
                return hashOf(p.pid);
        },
        value);
    return hashFields(value.index(), payload);
}

namespace ManualPlanner {

namespace {

const std::string picked = "you picked it";
const std::string separator = " \u00b7 ";
// The name this program's own process carries; its windows are never closed by hand.
const std::string ownProcessName = "Sweeply";

template <class Map, class Key> auto lookup(const Map& map, const Key& key) -> typename Map::mapped_type {
    const auto it = map.find(key);
    return it == map.end() ? nullptr : it->second;
}

const std::vector<BrowserTab>* tabsOf(const Index& index, const std::string& windowKey) {
    const auto it = index.tabsByWindow.find(windowKey);
    return it == index.tabsByWindow.end() ? nullptr : &it->second;
}

const RunningApp* firstAppWithBundle(const Snapshot& snapshot, const std::string& bundleID) {
    for (const auto& app : snapshot.apps)
        if (app.bundleID == bundleID) return &app;
    return nullptr;
}

const RunningApp* regularAppWithPid(const Snapshot& snapshot, std::int32_t pid) {
    for (const auto& app : snapshot.apps)
        if (app.pid == pid && app.policy == AppPolicy::regular) return &app;
    return nullptr;
}

bool contains(const std::vector<std::string>& list, const std::string& s) {
    return std::find(list.begin(), list.end(), s) != list.end();
}

std::string titleOrUrl(const BrowserTab& tab) {
    return tab.title.empty() ? tab.url : tab.title;
}

// The snapshot a quit-now pick is judged against: nothing counts as in front. Built once per call.
class Unfronted {
  public:
    explicit Unfronted(const Snapshot& snapshot) : snapshot_(snapshot) {}
    const Snapshot& get() {
        if (!copy_) {
            copy_ = snapshot_;
            copy_->frontPID.reset();
        }
        return *copy_;
    }

  private:
    const Snapshot& snapshot_;
    std::optional<Snapshot> copy_;
};

std::optional<std::string> windowRefusal(std::uint32_t id, const Snapshot& snapshot, const Config& config,
                                         const Index& index) {
    const WindowInfo* window = lookup(index.windows, id);
    if (!window) return "gone";
    const Proc* proc = lookup(index.procs, window->pid);
    // Listed in the same sample as the processes, so its process was there: the sample leaves out only
    // other users' processes.
    if (!proc) return "other user";
    if (!snapshot.axTrusted) return "no Accessibility";
    const RunningApp* app = lookup(index.apps, window->pid);
    if (app && app->bundleID && contains(config.browsers, *app->bundleID)) {
        if (contains(snapshot.automationDenied, *app->bundleID)) return "browser not connected";
        const auto matched = snapshot.browserWindowOf.find(id);
        if (matched == snapshot.browserWindowOf.end()) return "can't tell which window; visit its workspace";
        const auto* tabs = tabsOf(index, browserWindowKey(matched->second.browser, matched->second.windowID));
        if (!tabs) return "its tabs can't be read";
        if (std::any_of(tabs->begin(), tabs->end(),
                        [&](const BrowserTab& t) { return config.allowlist.has(t); }))
            return "allowlisted tab";
        if (std::any_of(tabs->begin(), tabs->end(), [](const BrowserTab& t) { return !t.restorable(); }))
            return "a tab can't be restored";
        return Guards::block(*proc, snapshot, config.allowlist, true);
    }
    if (!window->axSeen) return "helper window";
    if (proc->name == ownProcessName) return "Sweeply";
    return Guards::block(*proc, snapshot, config.allowlist, true);
}

std::optional<std::string> tabRefusal(const BrowserTab& tab, const Snapshot& snapshot, const Config& config,
                                      const Index& index) {
    if (!index.tabKeys.contains(tab.key())) return "gone";
    const RunningApp* app = firstAppWithBundle(snapshot, tab.browser);
    const Proc* proc = app ? lookup(index.procs, app->pid) : nullptr;
    if (!proc) return "gone";
    if (!tab.restorable()) return "cannot be restored";
    if (config.allowlist.has(tab)) return "allowlisted";
    return Guards::block(*proc, snapshot, config.allowlist, true);
}

std::optional<std::string> refusalOf(const Pick& pick, const Snapshot& snapshot, const Config& config,
                                     const std::optional<DiskScan>& scan, const Index& index, bool quitNow,
                                     Unfronted& unfronted) {
    if (const auto* p = std::get_if<Pick::Window>(&pick.value))
        return windowRefusal(p->id, snapshot, config, index);
    if (const auto* p = std::get_if<Pick::Tab>(&pick.value))
        return tabRefusal(p->tab, snapshot, config, index);
    if (const auto* p = std::get_if<Pick::Disk>(&pick.value)) {
        if (!scan || !scan->rules.contains(p->rule)) return "not measured yet";
        if (!DiskPlanner::action(p->rule, *scan, config)) return "nothing to clean";
        return std::nullopt;
    }
    const auto pid = std::holds_alternative<Pick::App>(pick.value) ? std::get<Pick::App>(pick.value).pid
                                                                   : std::get<Pick::Process>(pick.value).pid;
    const Proc* proc = lookup(index.procs, pid);
    if (!proc) return "gone";
    if (const auto* p = std::get_if<Pick::Process>(&pick.value); p && p->started && p->started != proc->started)
        return "gone";
    // Quitting now is the user's explicit wish: being in front or on the allowlist does not stop it.
    if (quitNow) return Guards::block(*proc, unfronted.get(), Allowlist{}, false);
    return Guards::block(*proc, snapshot, config.allowlist, false);
}

Action closeWindow(const WindowInfo& window, const Proc& proc) {
    return Action{.rule = Rule::window,
                  .kind = ActionKind::closeWindow,
                  .pid = window.pid,
                  .windowID = window.id,
                  .target = window.title.empty() ? window.app : window.app + separator + window.title,
                  .reason = picked,
                  .memory = 0,
                  .path = proc.path,
                  .started = proc.started};
}

Action closeWhole(const std::vector<BrowserTab>& tabs, const RunningApp& app, const Proc& proc) {
    const auto active = std::find_if(tabs.begin(), tabs.end(), [](const BrowserTab& t) { return t.active; });
    const BrowserTab& shown = active != tabs.end() ? *active : tabs.front();
    return Action{.rule = Rule::browserWindow,
                  .kind = ActionKind::closeBrowserWindow,
                  .pid = app.pid,
                  .target = app.name + separator +
                            (tabs.size() == 1 ? std::string("1 tab") : std::to_string(tabs.size()) + " tabs") + separator +
                            titleOrUrl(shown),
                  .reason = picked,
                  .memory = 0,
                  .path = proc.path,
                  .started = proc.started,
                  .tab = shown,
                  .windowTabs = tabs};
}

Action closeTab(const BrowserTab& tab, const RunningApp& app, const Proc& proc) {
    return Action{.rule = Rule::tab,
                  .kind = ActionKind::closeTab,
                  .pid = app.pid,
                  .target = app.name + separator + titleOrUrl(tab),
                  .reason = picked,
                  .memory = 0,
                  .path = proc.path,
                  .started = proc.started,
                  .tab = tab,
                  .closeShown = true};
}

Action quit(const Proc& proc, const std::string& name, bool quitNow) {
    return Action{.rule = Rule::appUnused,
                  .kind = ActionKind::quitApp,
                  .pid = proc.pid,
                  .target = name,
                  .reason = picked,
                  .memory = proc.rss,
                  .path = proc.path,
                  .started = proc.started,
                  .quitNow = quitNow ? std::optional<bool>(true) : std::nullopt};
}

Action stop(const Proc& proc) {
    return Action{.rule = proc.listenPorts.empty() ? Rule::background : Rule::devServer,
                  .kind = ActionKind::stopProcess,
                  .pid = proc.pid,
                  .target = proc.name,
                  .reason = picked,
                  .memory = proc.rss,
                  .path = proc.path,
                  .started = proc.started};
}

// What an accepted pick does; absent when what it points at is no longer there.
std::optional<Action> actionFor(const Pick& pick, const Snapshot& snapshot, const Config& config,
                                const std::optional<DiskScan>& scan, const Index& index, bool quitNow,
                                const std::unordered_set<std::string>& wholeWindows) {
    if (const auto* p = std::get_if<Pick::Window>(&pick.value)) {
        const WindowInfo* window = lookup(index.windows, p->id);
        const Proc* proc = window ? lookup(index.procs, window->pid) : nullptr;
        if (!proc) return std::nullopt;
        const auto matched = snapshot.browserWindowOf.find(p->id);
        const RunningApp* app = lookup(index.apps, window->pid);
        if (matched != snapshot.browserWindowOf.end() && app) {
            const auto* tabs =
                tabsOf(index, browserWindowKey(matched->second.browser, matched->second.windowID));
            if (tabs && !tabs->empty()) return closeWhole(*tabs, *app, *proc);
        }
        return closeWindow(*window, *proc);
    }
    if (const auto* p = std::get_if<Pick::Tab>(&pick.value)) {
        const RunningApp* app = firstAppWithBundle(snapshot, p->tab.browser);
        const Proc* proc = app ? lookup(index.procs, app->pid) : nullptr;
        if (!proc) return std::nullopt;
        const auto key = browserWindowKey(p->tab.browser, p->tab.windowID);
        const auto* tabs = tabsOf(index, key);
        if (wholeWindows.contains(key) && tabs && !tabs->empty()) return closeWhole(*tabs, *app, *proc);
        return closeTab(p->tab, *app, *proc);
    }
    if (const auto* p = std::get_if<Pick::App>(&pick.value)) {
        const Proc* proc = lookup(index.procs, p->pid);
        if (!proc) return std::nullopt;
        const RunningApp* app = lookup(index.apps, p->pid);
        return quit(*proc, app ? app->name : proc->name, quitNow);
    }
    if (const auto* p = std::get_if<Pick::Process>(&pick.value)) {
        const Proc* proc = lookup(index.procs, p->pid);
        if (!proc) return std::nullopt;
        if (const RunningApp* app = regularAppWithPid(snapshot, p->pid))
            return quit(*proc, app->name, quitNow);
        return stop(*proc);
    }
    const auto& rule = std::get<Pick::Disk>(pick.value).rule;
    if (!scan) return std::nullopt;
    return DiskPlanner::action(rule, *scan, config);
}

// The allowlist entry of a process: its path (or name), for a process off any terminal or one whose
// parent shares its terminal and belongs to this user.
std::optional<KeepEntry> processEntry(std::int32_t pid, const Snapshot& snapshot) {
    for (const auto& proc : snapshot.procs) {
        if (proc.pid != pid) continue;
        const bool ownTerminal =
            !proc.tty || std::any_of(snapshot.procs.begin(), snapshot.procs.end(), [&](const Proc& parent) {
                return parent.pid == proc.ppid && parent.tty == proc.tty && parent.uid == snapshot.me;
            });
        if (ownTerminal) return KeepEntry{KeepKind::process, proc.path.empty() ? proc.name : proc.path};
    }
    return std::nullopt;
}

std::optional<KeepEntry> appEntry(std::int32_t pid, const Snapshot& snapshot) {
    for (const auto& app : snapshot.apps)
        if (app.pid == pid) return KeepEntry{KeepKind::app, app.bundleID.value_or(app.name)};
    return processEntry(pid, snapshot);
}

} // namespace

Index::Index(const Snapshot& snapshot) {
    for (const auto& p : snapshot.procs) procs.emplace(p.pid, &p);
    for (const auto& w : snapshot.windows) windows.emplace(w.id, &w);
    for (const auto& a : snapshot.apps) apps.emplace(a.pid, &a);
    for (const auto& t : snapshot.tabs) {
        tabKeys.insert(t.key());
        tabsByWindow[browserWindowKey(t.browser, t.windowID)].push_back(t);
    }
}

std::optional<std::string> refusal(const Pick& pick, const Snapshot& snapshot, const Config& config,
                                   const std::optional<DiskScan>& scan, const Index& index, bool quitNow) {
    Unfronted unfronted(snapshot);
    return refusalOf(pick, snapshot, config, scan, index, quitNow, unfronted);
}

std::optional<std::string> refusal(const Pick& pick, const Snapshot& snapshot, const Config& config,
                                   const std::optional<DiskScan>& scan) {
    return refusal(pick, snapshot, config, scan, Index(snapshot), false);
}

Plan actions(const std::vector<Pick>& picks, const Snapshot& snapshot, const Config& config,
             const std::optional<DiskScan>& scan, bool quitNow) {
    const Index index(snapshot);
    Unfronted unfronted(snapshot);
    Plan out;
    std::vector<const Pick*> accepted;
    for (const auto& pick : picks) {
        if (auto reason = refusalOf(pick, snapshot, config, scan, index, quitNow, unfronted))
            out.refused.push_back({pick, std::move(*reason)});
        else
            accepted.push_back(&pick);
    }

    // A browser window is whole when every tab the snapshot lists in it was picked; a window pick does
    // not count towards it.
    std::unordered_set<std::string> pickedTabs;
    for (const auto* pick : accepted)
        if (const auto* p = std::get_if<Pick::Tab>(&pick->value)) pickedTabs.insert(p->tab.key());
    std::unordered_set<std::string> wholeWindows;
    for (const auto* pick : accepted) {
        const auto* p = std::get_if<Pick::Tab>(&pick->value);
        if (!p) continue;
        const auto key = browserWindowKey(p->tab.browser, p->tab.windowID);
        const auto* tabs = tabsOf(index, key);
        if (!tabs || std::all_of(tabs->begin(), tabs->end(),
                                 [&](const BrowserTab& t) { return pickedTabs.contains(t.key()); }))
            wholeWindows.insert(key);
    }

    std::unordered_set<std::string> ids;
    for (const auto* pick : accepted) {
        auto action = actionFor(*pick, snapshot, config, scan, index, quitNow, wholeWindows);
        if (action && ids.insert(action->id()).second) out.actions.push_back(std::move(*action));
    }
    return out;
}

std::optional<KeepEntry> keepEntry(const Pick& pick, const Snapshot& snapshot) {
    if (const auto* p = std::get_if<Pick::Window>(&pick.value)) {
        const auto window = std::find_if(snapshot.windows.begin(), snapshot.windows.end(),
                                         [&](const WindowInfo& w) { return w.id == p->id; });
        if (window == snapshot.windows.end()) return std::nullopt;
        if (snapshot.browserWindowOf.contains(p->id)) return std::nullopt;
        const auto app = std::find_if(snapshot.apps.begin(), snapshot.apps.end(),
                                      [&](const RunningApp& a) { return a.pid == window->pid; });
        const std::string bundle = app != snapshot.apps.end() ? app->bundleID.value_or("") : "";
        if (Planner::browsers().contains(bundle)) return std::nullopt;
        return appEntry(window->pid, snapshot);
    }
    if (const auto* p = std::get_if<Pick::Tab>(&pick.value)) {
        const QUrl url(QString::fromStdString(p->tab.url), QUrl::StrictMode);
        if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
        return KeepEntry{KeepKind::site, url.host().toStdString()};
    }
    if (const auto* p = std::get_if<Pick::App>(&pick.value)) return appEntry(p->pid, snapshot);
    if (const auto* p = std::get_if<Pick::Process>(&pick.value)) {
        if (regularAppWithPid(snapshot, p->pid)) return appEntry(p->pid, snapshot);
        return processEntry(p->pid, snapshot);
    }
    return std::nullopt;
}

} // namespace ManualPlanner
} // namespace sweeply
