#pragma once
// The Overview's health figures: what runs freed, what the next run touches, and the texts of the
// eight tiles. Pure; the widget only lays the tiles out.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Base/Calendar.hpp"
#include "Model/Allowlist.hpp"
#include "Model/RunLog.hpp"
#include "Records/Snapshot.hpp"

namespace sweeply {

struct StatTile {
    std::string label;
    std::string value;
    std::string sub;
    bool operator==(const StatTile&) const = default;
};

namespace HealthTiles {

struct Freed {
    std::uint64_t memory = 0;
    std::int64_t disk = 0;
    bool operator==(const Freed&) const = default;
};
struct FreedToday {
    std::uint64_t memory = 0;
    std::int64_t disk = 0;
    bool any = false; // a live run happened today, even one that freed nothing
    bool operator==(const FreedToday&) const = default;
};

// Only results that are exactly "done" free anything.
Freed freed(const std::vector<ActionResult>&);
FreedToday freedToday(const std::vector<RunRecord>& runs, Date now, const Calendar&);
// A browser window counts each of its tabs.
int tabsClosing(const std::vector<Action>& plan, const std::set<std::string>& skipped);
int idleDevServers(const std::vector<Action>& plan, const std::set<std::string>& skipped);
// Listening processes that are neither regular apps nor refused by the guards.
int devServers(const Snapshot&, const Allowlist&);

// Everything the tiles are drawn from, as read from the engine.
struct Inputs {
    const Snapshot* snapshot = nullptr; // null before the first sample
    const std::vector<RunRecord>* runs = nullptr;
    const std::vector<Action>* plan = nullptr;
    const std::set<std::string>* skipped = nullptr;
    bool learning = false;
    const Allowlist* allowlist = nullptr;
    const std::vector<std::string>* browsers = nullptr; // their windows are counted as tabs
    Date now{};
    const Calendar* calendar = nullptr;
    int cores = 0; // active processor cores of the machine
};
// Two rows of four, left to right.
std::vector<StatTile> tiles(const Inputs&);

std::string pressureText(std::int64_t level);
// Whole percent, truncated; the epsilon keeps 0.29 from reading 28.
std::string cpuText(double share);

} // namespace HealthTiles

} // namespace sweeply
