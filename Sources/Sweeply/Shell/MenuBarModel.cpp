#include "Shell/MenuBarModel.hpp"

#include <QTime>
#include <algorithm>
#include <cmath>
#include <cstddef>

#include "Engine/Engine.hpp"
#include "Kit/TimeOfDay.hpp"
#include "Model/Format.hpp"
#include "Panes/Counts.hpp"
#include "Panes/Overview/RunRow.hpp"
#include "Shell/SpeedSource.hpp"

namespace sweeply {

namespace HealthRows {

std::string memoryLevel(std::int64_t pressure) {
    if (pressure <= 1) return "Normal";
    return pressure <= 3 ? "Warning" : "Critical";
}

std::string cpuText(double cpu) {
    return std::to_string(static_cast<long long>(std::floor(cpu * 100 + 1e-9))) + "%";
}

namespace {
std::string quality(const SpeedResult& r) {
    return std::string(toRaw(speedLevel(r.down)));
}
} // namespace

std::string speedText(const SpeedResult& r) {
    return quality(r) + " · ↓ " + Format::mbps(r.down) + " ↑ " + Format::mbps(r.up) + " Mbps";
}

std::string speedLabel(const SpeedResult& r) {
    return "Network speed " + quality(r) + ", download " + Format::mbps(r.down) + ", upload " + Format::mbps(r.up) +
           " megabits per second";
}

std::vector<Row> rows(const std::optional<Snapshot>& snap, const std::optional<SpeedResult>& fresh,
                      const SpeedBudget& budget, const std::vector<std::string>& browsers) {
    const Health h = snap ? snap->health : Health{.pressure = 1};
    const std::int64_t windows = snap ? Counts::windows(*snap, browsers) : 0;
    std::vector<Row> out{
        {"Memory pressure", memoryLevel(h.pressure) + " · " + Format::bytes(h.memUsed) + " / " + Format::bytes(h.memTotal)},
        {"CPU", cpuText(h.cpu)},
        {"Disk free", Format::byteCount(h.diskFree, Format::ByteCountStyle::file)},
        {"Windows", std::to_string(windows)},
    };
    if (fresh)
        out.push_back({"Network", speedText(*fresh), speedLevel(fresh->down), speedLabel(*fresh)});
    else if (budget.month.empty())
        out.push_back({"Network", "Not tested yet"});
    return out;
}

} // namespace HealthRows

std::vector<std::string> needsYou(const std::optional<std::vector<PermissionCard>>& missing,
                                  std::optional<std::size_t> heldItems) {
    std::vector<std::string> lines;
    if (missing)
        for (const auto& card : *missing) lines.push_back(card.title());
    if (heldItems)
        lines.push_back("Held: " + std::to_string(*heldItems) +
                        (*heldItems == 1 ? " item waits" : " items wait") + " for Confirm");
    return lines;
}

MenuBarFace menuBarFace(const Engine& e, const SpeedSource* speed, const AlertInbox* alerts) {
    MenuBarFace f;
    f.needsYou = needsYou(missingPermissions(e),
                          e.held() ? std::optional<std::size_t>(e.held()->actions.size()) : std::nullopt);
    f.paused = e.paused();
    if (f.paused) {
        f.chip = "Paused";
        f.chipTone = Tone::close;
    } else {
        f.chip = "On · every " + std::to_string(e.config().scheduleMinutes) + " min";
        f.chipTone = Tone::keep;
    }
    f.running = e.running();
    f.cancelTitle = e.nextRunCancelled() ? "Undo cancel" : "Cancel next run";
    f.cancelEnabled = !e.nextRunPaused();
    f.health = HealthRows::rows(e.snapshot(), speed ? speed->fresh() : std::nullopt,
                                speed ? speed->budget() : SpeedBudget{}, e.config().browsers);
    if (const auto* last = RunRow::latestRun(e.runs())) f.lastRun = *last;
    if (alerts) {
        const auto& past = alerts->past();
        f.alerts.assign(past.begin(), past.begin() + std::ptrdiff_t(std::min(past.size(), popoverAlerts)));
    }
    return f;
}

Date untilTomorrow(Date now, const Calendar& calendar) {
    const auto tomorrow = calendar.local(calendar.addingDays(calendar.startOfDay(now), 1));
    return calendar.date({.year = tomorrow.year, .month = tomorrow.month, .day = tomorrow.day, .hour = 8});
}

std::string lastRunLine(const RunRecord& run, const std::string& summary, const Calendar& calendar,
                        const QLocale& locale) {
    const auto t = calendar.local(run.at);
    return "Last run " + shortTimeOfDay(t.hour, t.minute, locale) + " · " + summary;
}

} // namespace sweeply
