#include "Panes/Disk/DiskModel.hpp"

#include <algorithm>
#include <cmath>

#include "Disk/DiskEnvironment.hpp"
#include "Disk/DiskPaths.hpp"
#include "Disk/DiskRules.hpp"
#include "Engine/Engine.hpp"
#include "Kit/Toast.hpp"
#include "Model/Format.hpp"

namespace sweeply {

DiskTab storedDiskTab(std::string_view raw) {
    return parseRaw<DiskTab>(raw).value_or(DiskTab::rules);
}

namespace DiskModel {

namespace {
const std::string dot = " \u00B7 ";

bool contains(const std::vector<std::string>& list, std::string_view s) {
    return std::find(list.begin(), list.end(), s) != list.end();
}
} // namespace

Inputs inputs(const Engine& e) {
    Inputs in;
    if (const auto& s = e.snapshot()) {
        in.diskFree = s->health.diskFree;
        in.diskTotal = s->health.diskTotal;
    }
    in.scan = e.shownDiskScan() ? &*e.shownDiskScan() : nullptr;
    in.planScan = e.diskScan() ? &*e.diskScan() : nullptr;
    in.diskOff = e.config().diskOff;
    in.plan = e.plan();
    in.skipped = e.skipped();
    in.nextRunPaused = e.nextRunPaused();
    in.nextRunCancelled = e.nextRunCancelled();
    in.nextRunLearning = e.nextRunLearning();
    return in;
}

std::string bytes(std::int64_t n) { return Format::byteCount(n, Format::ByteCountStyle::file); }

bool isOff(DiskRule rule, const std::vector<std::string>& diskOff) { return contains(diskOff, toRaw(rule)); }

std::int64_t cleanable(const DiskScan* scan, const std::vector<std::string>& diskOff) {
    if (!scan) return 0;
    std::int64_t sum = 0;
    for (const auto& [rule, found] : scan->rules)
        if (!isOff(rule, diskOff)) sum += found.bytes;
    return sum;
}

std::vector<Action> plannedActions(const std::vector<Action>& plan, const std::set<std::string>& skipped) {
    std::vector<Action> out;
    for (const auto& a : plan)
        if (!skipped.contains(a.id())) out.push_back(a);
    return out;
}

std::int64_t plannedBytes(const std::vector<Action>& planned) {
    std::int64_t sum = 0;
    for (const auto& a : planned)
        if (a.disk) sum += a.disk->bytes;
    return sum;
}

std::vector<std::pair<DiskRule, Action>> plannedRules(const std::vector<Action>& plan,
                                                      const std::set<std::string>& skipped) {
    std::vector<std::pair<DiskRule, Action>> out;
    for (auto& a : plannedActions(plan, skipped))
        if (a.disk && a.disk->rule) out.emplace_back(*a.disk->rule, std::move(a));
    return out;
}

Usage usage(std::int64_t free, std::int64_t total, std::int64_t cleanable, bool hasScan) {
    Usage u;
    u.total = std::max<std::int64_t>(total, 0);
    // Worked out as free's complement inside [0, total]: total − free itself could overflow.
    const auto f = std::clamp<std::int64_t>(free, 0, u.total);
    u.used = u.total - f;
    u.cleanable = hasScan ? std::clamp<std::int64_t>(cleanable, 0, u.used) : 0;
    u.hasScan = hasScan;
    return u;
}

BarWidths barWidths(const Usage& u, double width) {
    const double w = std::isfinite(width) ? std::max(width, 0.0) : 0;
    const double total = std::max<double>(double(u.total), 1);
    const auto part = [&](std::int64_t n) { return std::clamp(w * double(n) / total, 0.0, w); };
    const double used = part(u.used);
    const double clean = std::min(part(u.cleanable), used);
    return {used - clean, clean};
}

std::string barLabel(const Usage& u) {
    std::string text = "Used " + bytes(u.used) + ", ";
    if (u.hasScan) text += "cleanable " + bytes(u.cleanable) + ", ";
    return text + "free " + bytes(u.free());
}

std::vector<LegendEntry> legend(const Usage& u) {
    std::vector<LegendEntry> out{{"Used " + bytes(u.used), Palette::iconSecondary}};
    if (u.hasScan) out.push_back({"Cleanable " + bytes(u.cleanable), Palette::amber});
    out.push_back({"Free " + bytes(u.free()), Palette::track});
    return out;
}

Header header(const Inputs& in) {
    Header h;
    const bool hasScan = in.scan != nullptr;
    const auto clean = cleanable(in.scan, in.diskOff);
    if (in.diskFree && in.diskTotal && *in.diskTotal >= 1) {
        const auto u = usage(*in.diskFree, *in.diskTotal, clean, hasScan);
        h.usage = u;
        std::string s = bytes(u.free()) + " free of " + bytes(u.total);
        if (hasScan) {
            s += dot + bytes(clean) + " cleanable";
            if (!in.nextRunPaused && !in.nextRunCancelled) {
                if (!in.planScan) {
                    // The last session's scan is shown, but only this session's plans: no 0 until it comes.
                    s += dot + "measuring what " + (in.nextRunLearning ? "would go" : "goes") +
                         " at the next run\u2026";
                } else {
                    const auto amount = bytes(plannedBytes(plannedActions(in.plan, in.skipped)));
                    const bool many = amount.ends_with(" bytes");
                    const char* verb = in.nextRunLearning ? "would go" : many ? "go" : "goes";
                    s += dot + amount + " " + verb + " at the next run";
                }
            }
        }
        h.summary = std::move(s);
    }
    h.measuring = !hasScan;
    if (hasScan) {
        h.rulesCount = bytes(clean);
        h.filesCount = std::to_string(in.scan->suggestions.size());
    }
    return h;
}

std::string sizeNow(const DiskRuleScan* scan) {
    if (!scan) return "\u2026";
    if (scan->bytes < 1) return "\u2014";
    return bytes(scan->bytes);
}

bool scanStale(const DiskScan* scan, Date now) {
    return !scan || secondsBetween(scan->at, now) > scanMaxAge;
}

RuleFolders ruleFolders(const std::string& home) {
    const auto bases = DiskEnvironment::folders(home);
    return {bases.home, bases.cacheHome, bases.stateHome};
}

std::string ruleDetail(DiskRule rule, const DiskRuleScan* scan, const RuleFolders& folders) {
    std::string text(detail(rule));
    // The fixed texts name the default folders; a base directory set elsewhere is named instead.
    const auto swap = [&](std::string_view standard, const std::string& folder) {
        if (!folder.empty() && text.starts_with(standard))
            text = shownPath(folder, folders.home) + text.substr(standard.size());
    };
    if (rule == DiskRule::caches) swap("~/.cache", folders.cache);
    if (rule == DiskRule::logs) swap("~/.local/state", folders.state);
    if (scan && scan->note) text += dot + *scan->note;
    return text;
}

std::string nextText(DiskRule rule, const NextState& s, const std::string& time,
                     const std::string& weeklyTime) {
    if (s.paused) return "Paused";
    if (weekly(rule) && !s.weeklyDue) return "Sun " + weeklyTime;
    if (s.cancelled) return "Cancelled";
    return time;
}

std::string nextHelp(DiskRule rule, const std::string& weeklyTime) {
    return weekly(rule) ? "Weekly rule: runs Sundays at " + weeklyTime : "";
}

bool nothingToClean(const std::unordered_set<DiskRule>& picks, const DiskScan* scan, Date now) {
    // Without a fresh scan the cleanup measures first, and only then knows.
    if (scanStale(scan, now)) return false;
    return std::none_of(picks.begin(), picks.end(), [&](DiskRule rule) {
        const auto it = scan->rules.find(rule);
        return it != scan->rules.end() && (!it->second.items.empty() || !it->second.commands.empty());
    });
}

CleanConfirmation cleanConfirmation(const std::unordered_set<DiskRule>& picks, const DiskScan* scan, Date now) {
    const bool fresh = !scanStale(scan, now);
    std::vector<std::string> deleted;
    bool downloads = false;
    std::int64_t counted = 0;
    for (const auto& [rule, raw] : EnumNames<DiskRule>::values) {
        if (!picks.contains(rule)) continue;
        if (fresh) {
            const auto it = scan->rules.find(rule);
            if (it == scan->rules.end() ||
                (it->second.items.empty() && it->second.commands.empty() && it->second.bytes <= 0))
                continue;
        }
        ++counted;
        if (rule == DiskRule::downloads)
            downloads = true;
        else
            deleted.emplace_back(title(rule));
    }
    std::string message;
    if (!deleted.empty()) {
        message = "Deleted for good, not moved to the Trash: ";
        for (std::size_t i = 0; i < deleted.size(); ++i) message += (i ? ", " : "") + deleted[i];
        message += ".";
    }
    if (downloads)
        message += std::string(message.empty() ? "" : " ") +
                   "Old Downloads go to the Trash, so you get 30 days to pull something back.";
    return {cleanTitle(counted), message};
}

std::string lastCleaned(const std::optional<Date>& at, Date now) {
    return at ? Format::relativeDate(*at, now) : "Never";
}

std::optional<BulkBarState> rulesBar(const std::unordered_set<DiskRule>& picks,
                                     const std::vector<std::string>& diskOff,
                                     const std::vector<std::pair<DiskRule, Action>>& planned, bool busy,
                                     const RulesBarHooks& hooks) {
    if (picks.empty()) return std::nullopt;
    std::vector<Action> skips;
    for (const auto& [rule, action] : planned)
        if (picks.contains(rule)) skips.push_back(action);
    const bool someOff = std::any_of(picks.begin(), picks.end(), [&](DiskRule r) { return isOff(r, diskOff); });
    const bool someOn = std::any_of(picks.begin(), picks.end(), [&](DiskRule r) { return !isOff(r, diskOff); });

    BulkBarState state{.count = std::int64_t(picks.size()), .busy = busy, .clear = hooks.clear};
    state.actions.push_back({.title = "Clean now", .primary = true, .run = hooks.confirmClean});
    if (someOff) state.actions.push_back({.title = "Turn on", .run = [t = hooks.turn] { t(true); }});
    if (someOn) state.actions.push_back({.title = "Turn off", .run = [t = hooks.turn] { t(false); }});
    if (!skips.empty())
        state.actions.push_back({.title = "Skip " + std::to_string(skips.size()) + " at next run",
                                 .help = "Only the next run leaves these alone; later runs judge them again",
                                 .run = [s = hooks.skip, skips] { s(skips); }});
    return state;
}

std::string cleanTitle(std::int64_t rules) { return "Clean " + plural(rules, "rule") + " now?"; }

Toast lasting(const std::string& text, const std::string& savedSuffix, bool saved) {
    if (saved) return Toast::make(text + savedSuffix, false);
    return Toast::make(text + " until Sweeply quits: the settings could not be saved", true);
}

std::string shownPath(const std::string& path, const std::string& home) {
    // One row per file, whatever bytes its name holds.
    if (!home.empty() && path.size() > home.size() && path.starts_with(home) && path[home.size()] == '/')
        return DiskPaths::printable("~" + path.substr(home.size()));
    return DiskPaths::printable(path);
}

std::string reason(std::int64_t n) {
    return n < 1'000'000'000 ? "Over 500 MB, not used for 180 days" : "Over 1 GB";
}

std::string lastOpened(const std::optional<Date>& lastUsed, Date now) {
    return lastUsed ? "Opened " + Format::relativeDate(*lastUsed, now) : "\u2014";
}

std::vector<Suggestion> chosen(const std::vector<Suggestion>& list, const std::unordered_set<std::string>& picked) {
    std::vector<Suggestion> out;
    for (const auto& s : list)
        if (picked.contains(s.path)) out.push_back(s);
    return out;
}

std::string trashMessage(std::int64_t files) {
    if (files == 1) return "You can put it back from the Trash for 30 days; then Old Trash empties it.";
    return "You can put them back from the Trash for 30 days; then Old Trash empties them.";
}

std::string trashTitle(std::int64_t files) {
    if (files == 1) return "Move 1 file to the Trash?";
    return "Move " + std::to_string(files) + " files to the Trash?";
}

std::optional<BulkBarState> filesBar(const std::vector<Suggestion>& chosen, bool busy, const FilesBarHooks& hooks) {
    if (chosen.empty()) return std::nullopt;
    std::int64_t total = 0;
    for (const auto& s : chosen) total += s.bytes;
    BulkBarState state{.count = std::int64_t(chosen.size()), .busy = busy, .clear = hooks.clear};
    state.actions.push_back({.title = "Move " + std::to_string(chosen.size()) + " to Trash" + dot + bytes(total),
                             .primary = true,
                             .run = hooks.confirmTrash});
    state.actions.push_back({.title = "Ignore",
                             .help = "Hides these files from this list. Sweeply never deletes them anyway",
                             .run = [i = hooks.ignore, chosen] { i(chosen); }});
    return state;
}

Toast moved(const std::vector<ActionResult>& results, const std::string& noun) {
    if (auto s = Toast::stopped(results)) return *s;
    if (!results.empty() && results.front().result == "done") {
        const auto& first = results.front();
        return Toast::make(first.note.value_or("Moved " + noun + " to the Trash"), Toast::partial(first));
    }
    return Toast::result("Moved", "file", std::nullopt, false, results, {}, {});
}

bool files(const DiskRun& run) {
    return std::any_of(run.rows.begin(), run.rows.end(), [](const std::string& k) { return k.starts_with("/"); });
}

std::string stripTitle(const DiskRun& run) {
    if (run.stopping) return "Stopping\u2026";
    if (run.paused) return run.holding ? "Paused" : "Pausing\u2026";
    const auto n = std::int64_t(run.rows.size());
    if (files(run)) return "Moving " + plural(n, "file") + " to the Trash";
    return "Cleaning " + plural(n, "rule");
}

std::string stripDetail(const DiskRun& run, const std::function<std::string(Date)>& time) {
    if (run.stopping) return "Finishing the current item, then skipping the rest";
    if (run.paused && !run.holding) return "Finishing the current item";
    std::string text = std::to_string(run.finished.size()) + " of " + std::to_string(run.rows.size()) + " done";
    if (run.paused && run.pausedUntil) return text + dot + "stops on its own at " + time(*run.pausedUntil);
    if (const auto freed = run.freed(); freed >= 1) text += dot + bytes(freed) + " freed";
    return text;
}

double stripFill(const DiskRun& run) {
    const double rows = std::max<double>(double(run.rows.size()), 1);
    return std::clamp(double(run.finished.size()) * stripBarWidth / rows, 0.0, stripBarWidth);
}

StripButtons stripButtons(const DiskRun& run) {
    return {.pause = !run.paused,
            .enabled = !run.stopping,
            .stopHelp = files(run) ? "Ends after the file it is on; the rest stay where they are"
                                   : "Ends after the file or tool it is on; what is left is cleaned at the next run"};
}

std::string went(std::int64_t n, bool trash, bool file) {
    if (file) return "Moved to the Trash";
    if (n == 0) return "Cleaned";
    if (trash) return bytes(n) + " to the Trash";
    return "Cleaned" + dot + bytes(n) + " freed";
}

StatusCell statusCell(const DiskRun::Status& status, const DiskRun& run) {
    using Icon = StatusCell::Icon;
    using Colour = StatusCell::Colour;
    if (std::holds_alternative<DiskRun::Waiting>(status)) return {Icon::none, "Waiting", Colour::secondary};
    if (std::holds_alternative<DiskRun::Cleaning>(status)) {
        if (run.paused && run.holding) return {Icon::pause, "Paused here", Colour::primary};
        if (run.stopping) return {Icon::spinner, "Stopping after this item\u2026", Colour::primary};
        if (run.paused) return {Icon::spinner, "Pausing after this item\u2026", Colour::primary};
        return {Icon::spinner, files(run) ? "Moving\u2026" : "Cleaning\u2026", Colour::primary};
    }
    const auto& f = std::get<DiskRun::Finished>(status);
    if (!f.removed) {
        if (f.stopped) return {Icon::none, "Stopped", Colour::secondary};
        return {Icon::none, files(run) ? "Left alone" : "Nothing removed", Colour::secondary};
    }
    if (f.stopped) {
        std::string text = "Stopped partway";
        if (f.bytes != 0) text += dot + bytes(f.bytes) + " " + (f.trash ? "to the Trash" : "freed");
        return {Icon::none, text, Colour::secondary};
    }
    return {Icon::check, went(f.bytes, f.trash, files(run)), Colour::keep};
}

bool sweeps(const std::optional<DiskRun::Status>& status, const DiskRun& run) {
    return status && std::holds_alternative<DiskRun::Cleaning>(*status) && !run.holding;
}

bool outside(const std::optional<DiskRun::Status>& status, const std::optional<DiskRun>& run) {
    return run && !status;
}

} // namespace DiskModel
} // namespace sweeply
