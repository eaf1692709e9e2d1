#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "Disk/DiskScan.hpp"
#include "Records/Actions.hpp"
#include "Records/Modes.hpp"
#include "Records/Snapshot.hpp"

namespace sweeply {

struct Config;

// What the user pointed at by hand.
struct Pick {
    struct Window {
        std::uint32_t id = 0; // window-server number
        bool operator==(const Window&) const = default;
    };
    struct Tab {
        BrowserTab tab; // the whole tab as the snapshot listed it
        bool operator==(const Tab&) const = default;
    };
    struct App {
        std::int32_t pid = 0;
        bool operator==(const App&) const = default;
    };
    struct Process {
        std::int32_t pid = 0;
        // When the user saw it; a process that started at another time under the pid is not the pick.
        std::optional<Date> started;
        bool operator==(const Process&) const = default;
    };
    struct Disk {
        DiskRule rule = DiskRule::caches;
        bool operator==(const Disk&) const = default;
    };

    std::variant<Window, Tab, App, Process, Disk> value;

    static Pick window(std::uint32_t id) { return {Window{id}}; }
    static Pick tab(BrowserTab tab) { return {Tab{std::move(tab)}}; }
    static Pick app(std::int32_t pid) { return {App{pid}}; }
    static Pick process(std::int32_t pid, std::optional<Date> started = std::nullopt) {
        return {Process{pid, started}};
    }
    static Pick diskRule(DiskRule rule) { return {Disk{rule}}; }

    bool operator==(const Pick&) const = default;
    std::size_t hash() const;
};

namespace ManualPlanner {

// Lookups built once per call from one snapshot; it points into the snapshot, which must outlive it.
// Where the snapshot lists a pid or window number twice, the first entry wins.
struct Index {
    explicit Index(const Snapshot&);
    Index(Snapshot&&) = delete;

    std::unordered_map<std::int32_t, const Proc*> procs;
    std::unordered_map<std::uint32_t, const WindowInfo*> windows;
    std::unordered_map<std::int32_t, const RunningApp*> apps;
    std::unordered_set<std::string> tabKeys;
    // Tabs by browser window key ("browser:windowID"), in snapshot order.
    std::unordered_map<std::string, std::vector<BrowserTab>> tabsByWindow;
};

struct Refused {
    Pick pick;
    std::string reason;
    bool operator==(const Refused&) const = default;
};

struct Plan {
    std::vector<Action> actions;
    std::vector<Refused> refused;
};

struct KeepEntry {
    KeepKind kind = KeepKind::app;
    std::string value;
    bool operator==(const KeepEntry&) const = default;
};

// The actions for the picks, in pick order, and the picks refused with their reasons. Tab picks that
// cover every tab of a browser window become one close of that window; an action whose id was already
// produced is dropped. quitNow lets a quit go ahead for the app in front or on the allowlist.
Plan actions(const std::vector<Pick>& picks, const Snapshot& snapshot, const Config& config,
             const std::optional<DiskScan>& scan, bool quitNow);

// Why one pick cannot be acted on (with quitNow false), or absent when it can.
std::optional<std::string> refusal(const Pick& pick, const Snapshot& snapshot, const Config& config,
                                   const std::optional<DiskScan>& scan);

// The reason of one pick against an index already built from the snapshot.
std::optional<std::string> refusal(const Pick& pick, const Snapshot& snapshot, const Config& config,
                                   const std::optional<DiskScan>& scan, const Index& index, bool quitNow);

// The refusals of many rows at once, by the caller's key; only refused keys appear, the first reason of
// a repeated key stays.
template <class Key>
std::unordered_map<Key, std::string> refusals(const std::vector<std::pair<Key, Pick>>& items,
                                              const Snapshot& snapshot, const Config& config,
                                              const std::optional<DiskScan>& scan) {
    const Index index(snapshot);
    std::unordered_map<Key, std::string> out;
    for (const auto& [key, pick] : items) {
        if (auto reason = refusal(pick, snapshot, config, scan, index, false))
            out.emplace(key, std::move(*reason));
    }
    return out;
}

// The allowlist entry that keeps what the pick points at, or absent when none can.
std::optional<KeepEntry> keepEntry(const Pick& pick, const Snapshot& snapshot);

} // namespace ManualPlanner
} // namespace sweeply
