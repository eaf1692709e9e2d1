#pragma once
// The tray popover's texts and button states, computed from the engine and the speed tester on each
// change; the widget only lays them out.
#include <QLocale>
#include <optional>
#include <string>
#include <vector>

#include "Base/Calendar.hpp"
#include "Kit/Theme.hpp"
#include "Model/RunLog.hpp"
#include "Network/SpeedTest.hpp"
#include "Records/Snapshot.hpp"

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
// Without a snapshot every figure is zero and the level normal.
std::vector<Row> rows(const std::optional<Snapshot>&, const std::optional<SpeedResult>& fresh,
                      const SpeedBudget& budget);

} // namespace HealthRows

struct MenuBarFace {
    std::string chip;
    Tone chipTone = Tone::keep;
    bool running = false;         // Run now shows its running face and ignores presses
    std::string cancelTitle;      // "Cancel next run" or "Undo cancel"
    bool cancelEnabled = true;    // off while the next run falls inside the pause
    bool paused = false;          // the schedule row is "Resume schedule"
    std::vector<HealthRows::Row> health;
    std::optional<RunRecord> lastRun;
    bool operator==(const MenuBarFace&) const = default;
};

MenuBarFace menuBarFace(const Engine&, const SpeedSource*);

// 08:00 tomorrow in the calendar's zone: a press just after midnight still means the next morning.
Date untilTomorrow(Date now, const Calendar&);
// "Last run 14:05 · 3 done": the run's time of day in the locale's short style.
std::string lastRunLine(const RunRecord&, const std::string& summary, const Calendar&, const QLocale&);

} // namespace sweeply
