#pragma once
// The tray popover's texts and button states, computed from the engine and the speed tester on each
// change; the widget only lays them out.
#include <QLocale>
#include <optional>
#include <string>
#include <vector>

#include "Alerts/AlertInbox.hpp"
#include "Base/Calendar.hpp"
#include "Kit/Theme.hpp"
#include "Model/RunLog.hpp"
#include "Network/SpeedTest.hpp"
#include "Records/Snapshot.hpp"
#include "Shell/PermissionCard.hpp"

namespace sweeply {

class Engine;
class SpeedSource;

namespace HealthRows {

struct Row {
    std::string title;
    std::string value;
    std::optional<SpeedLevel> level; // the network row's bars
    std::optional<std::string> label; // spoken in place of the row
    bool operator==(const Row&) const = default;
};

std::string memoryLevel(std::int64_t pressure);
// Whole percent, never rounded up: 0.999 is still 99%. The small bias keeps 0.29 from reading 28%.
std::string cpuText(double cpu);
std::string speedText(const SpeedResult&);
std::string speedLabel(const SpeedResult&);
// Memory, CPU, disk free, windows, then the network row unless tests were made but none is fresh.
// Without a snapshot every figure is zero and the level normal. Windows are those the Windows tab lists:
// the watched `browsers`' windows are counted with their tabs.
std::vector<Row> rows(const std::optional<Snapshot>&, const std::optional<SpeedResult>& fresh,
                      const SpeedBudget& budget, const std::vector<std::string>& browsers);

} // namespace HealthRows

// What needs the user, one line each: every missing permission or unconnected extension, then a run
// held for Confirm (`heldItems`, its item count). Empty when nothing does or nothing is known yet.
std::vector<std::string> needsYou(const std::optional<std::vector<PermissionCard>>& missing,
                                  std::optional<std::size_t> heldItems);

struct MenuBarFace {
    std::string chip;
    std::vector<std::string> needsYou;
    Tone chipTone = Tone::keep;
    bool running = false;         // Run now shows its running face and ignores presses
    std::string cancelTitle;      // "Cancel next run" or "Undo cancel"
    bool cancelEnabled = true;    // off while the next run falls inside the pause
    bool paused = false;          // the schedule row is "Resume schedule"
    std::vector<HealthRows::Row> health;
    std::optional<RunRecord> lastRun;
    std::vector<PastAlert> alerts; // the newest few of the session, newest first
    bool operator==(const MenuBarFace&) const = default;
};

// The popover lists this many of the session's alerts; the Settings pane lists them all.
inline constexpr std::size_t popoverAlerts = 3;

MenuBarFace menuBarFace(const Engine&, const SpeedSource*, const AlertInbox* = nullptr);

// 08:00 tomorrow in the calendar's zone: a press just after midnight still means the next morning.
Date untilTomorrow(Date now, const Calendar&);
// "Last run 14:05 · 3 done": the run's time of day in the locale's short style.
std::string lastRunLine(const RunRecord&, const std::string& summary, const Calendar&, const QLocale&);

} // namespace sweeply
