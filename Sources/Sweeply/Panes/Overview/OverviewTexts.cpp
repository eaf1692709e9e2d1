#include "Panes/Overview/OverviewTexts.hpp"
#include "Panes/Processes/ProcessesModel.hpp"

#include <QDateTime>
#include <QLocale>
#include <QString>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "DesktopEntries.hpp"
#include "Engine/Engine.hpp"
#include "Kit/PathFacts.hpp"
#include "Kit/ProgramIcon.hpp"
#include "Kit/Selection.hpp"
#include "Kit/TimeOfDay.hpp"
#include "Model/AllowCandidates.hpp"
#include "Model/Format.hpp"
#include "Panes/Counts.hpp"

namespace sweeply {

namespace {

QDateTime local(Date d) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime);
}

bool isExecutableFile(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

bool endsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

} // namespace

// ---- pane

OverviewTab Overview::tabFrom(std::string_view stored) {
    return parseRaw<OverviewTab>(stored).value_or(OverviewTab::next);
}

std::string Overview::shortTime(Date d) {
    const QTime t = local(d).time();
    return shortTimeOfDay(t.hour(), t.minute());
}

std::string Overview::shortDateTime(Date d) {
    return sweeply::shortDateTime(d);
}

std::string Overview::subtitle(int minutes, std::optional<Date> lastRun) {
    std::string text = "Cleans every " + plural(minutes, "minute") + ".";
    if (lastRun) text += " Last run " + shortTime(*lastRun) + ".";
    return text;
}

int Overview::counted(const std::vector<Action>& plan, const std::set<std::string>& skipped) {
    return int(std::count_if(plan.begin(), plan.end(), [&](const Action& a) { return !skipped.count(a.id()); }));
}

int Overview::recentCount(std::size_t runs) {
    return int(std::min<std::size_t>(runs, 20));
}

// ---- next-run card

NextRunCard::Inputs NextRunCard::inputs(const Engine& e) {
    return Inputs{.nextRunPaused = e.nextRunPaused(),
                  .nextRunCancelled = e.nextRunCancelled(),
                  .nextRunLearning = e.nextRunLearning(),
                  .queued = !e.queued().empty(),
                  .paused = e.paused(),
                  .pausedUntil = e.schedule().pausedUntil,
                  .nextRunAt = e.nextRunAt(),
                  .learningUntil = e.config().learningUntil,
                  .plan = e.plan(),
                  .skipped = e.skipped(),
                  .sampled = e.snapshot().has_value(),
                  .diskScanned = e.diskScan().has_value()};
}

NextRunCardState NextRunCard::state(const Inputs& in) {
    NextRunCardState s;
    s.heading = in.nextRunPaused ? "SCHEDULE" : "NEXT CLEANUP";
    s.pausedBlock = in.nextRunPaused;
    if (in.nextRunPaused)
        s.pausedLine = in.pausedUntil && *in.pausedUntil < distantFuture() ? pausedLineUntil(*in.pausedUntil)
                                                                           : std::string(pausedLine);
    s.time = Overview::shortTime(in.nextRunAt);
    s.struck = in.nextRunCancelled;
    s.items = Counts::nextRunLine(Counts::nextRun(in.plan, in.skipped), {in.sampled, in.diskScanned});
    if (in.nextRunLearning)
        s.footer = "Learning mode until " + Overview::shortDateTime(in.learningUntil) +
                   ". Runs only record what they would do" +
                   (in.queued ? ", except what you added to the next run" : "") + ".";
    else if (!in.nextRunPaused) // while paused nothing acts, for real or not
        s.footer = "Runs act for real. Cancel a run or pause the schedule any time.";
    // The tray says the same for the same action.
    s.cancelTitle = in.nextRunCancelled ? "Undo cancel" : "Cancel next run";
    s.cancelEnabled = !in.nextRunPaused;
    s.pauseTitle = in.paused ? "Resume schedule" : "Pause schedule";
    return s;
}

std::string NextRunCard::pausedLineUntil(Date until) {
    return "Nothing runs until " + Overview::shortDateTime(until) + ". Monitoring keeps going.";
}

std::string NextRunCard::countdown(const Inputs& in, Date now) {
    if (in.nextRunCancelled) return "cancelled";
    return "in " + Format::duration(secondsBetween(now, in.nextRunAt));
}

// ---- queue rows

std::string QueueRow::ruleLabel(Rule rule) {
    switch (rule) {
    case Rule::window: return "Window";
    case Rule::session: return "Session";
    case Rule::devServer: return "Dev server";
    case Rule::appNoWindows:
    case Rule::appUnused: return "Idle app";
    case Rule::background: return "Background";
    case Rule::cpuHog: return "CPU";
    case Rule::tab: return "Tab";
    case Rule::browserWindow: return "Browser window";
    case Rule::disk: return "Disk";
    }
    return {};
}

std::string QueueRow::actionLabel(ActionKind kind) {
    // One table of action labels, shared with the process rows.
    return std::string(ProcessesView::kindLabel(kind));
}

std::optional<std::string> QueueRow::iconPath(const Action& a, const BundleLookup& lookup) {
    if (a.tab) return lookup(a.tab->browser);
    if (a.windowTabs && !a.windowTabs->empty()) return lookup(a.windowTabs->front().browser);
    if (a.rule == Rule::disk) return std::nullopt;
    return a.path;
}

std::optional<std::string> QueueRow::iconPath(const Action& a) {
    return iconPath(a, [](const std::string& id) { return ProgramIcons::shared().bundlePathForBundleID(id); });
}

std::optional<std::string> QueueRow::shownPath(const Action& a) {
    if (a.kind != ActionKind::closeWindow && a.kind != ActionKind::quitApp && a.kind != ActionKind::stopProcess)
        return std::nullopt;
    if (!a.path || a.path->empty()) return std::nullopt;
    if (a.kind == ActionKind::stopProcess) return a.path;
    return PathFacts::outermostBundle(*a.path).value_or(*a.path);
}

std::string QueueRow::keepHelp(const ManualPlanner::KeepEntry& entry) {
    if (entry.kind == KeepKind::process && !entry.value.empty() && entry.value.front() == '/')
        return "Keeps every program that runs " + entry.value;
    return "Keeps " + entry.value;
}

std::string QueueRow::memoryText(const Action& a) {
    return a.memory > 0 ? Format::bytes(a.memory) : "—";
}

bool QueueRow::showsCpu(const Action& a) {
    return a.kind == ActionKind::quitApp || a.kind == ActionKind::stopProcess;
}

std::string QueueRow::skipToast(const Action& a) {
    return "Skipping " + a.target + " at the next run";
}
std::string QueueRow::unskipToast(const Action& a) {
    return a.target + " is back in the next run";
}
std::string QueueRow::keptToast(const std::string& value) {
    return "Always keeping " + value;
}
std::string QueueRow::keptName(const ManualPlanner::KeepEntry& e, const Snapshot* snapshot) {
    return e.kind == KeepKind::app ? AllowCandidates::appName(e.value, snapshot, {}) : e.value;
}

// ---- reopen

std::optional<Reopen::Launch> Reopen::plan(const std::string& hint, const std::string& searchPath) {
    // Only absolute paths: anything else could be read as an option or resolved somewhere unexpected.
    if (hint.empty() || hint.front() != '/') return std::nullopt;
    if (endsWith(hint, ".desktop")) {
        const auto entry = readDesktopEntry(hint);
        if (!entry || !entry->exec || entry->exec->empty() || entry->exec->front() == '-') return std::nullopt;
        std::string program = *entry->exec;
        if (program.find('/') == std::string::npos) {
            std::optional<std::string> found;
            for (std::size_t from = 0; from <= searchPath.size();) {
                auto to = searchPath.find(':', from);
                if (to == std::string::npos) to = searchPath.size();
                const auto dir = searchPath.substr(from, to - from);
                if (!dir.empty() && dir.front() == '/' && isExecutableFile(dir + "/" + program)) {
                    found = dir + "/" + program;
                    break;
                }
                from = to + 1;
            }
            if (!found) return std::nullopt;
            program = *found;
        }
        if (program.front() != '/' || !isExecutableFile(program)) return std::nullopt;
        return Launch{program, {}};
    }
    if (!isExecutableFile(hint)) return std::nullopt;
    return Launch{hint, {}};
}

std::string Reopen::failedToast(const std::string& target) {
    return "Couldn't reopen " + target;
}

} // namespace sweeply
