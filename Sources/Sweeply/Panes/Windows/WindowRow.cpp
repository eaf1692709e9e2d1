#include "Panes/Windows/WindowRow.hpp"

#include <QHBoxLayout>
#include <QString>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "Browser/KnownBrowsers.hpp"
#include "Engine/Planner.hpp"
#include "Kit/Chip.hpp"
#include "Kit/PickBox.hpp"
#include "Kit/ProgramIcon.hpp"
#include "Kit/ShownText.hpp"
#include "Model/Format.hpp"
#include "Panes/Windows/Cells.hpp"

namespace sweeply {

namespace {

// Wide enough for the common refusals ("helper window", "other user", "browser not connected") whole;
// longer ones say the rest in their tooltip.
int nextRunWidth() {
    static const int width = [] {
        int widest = 128;
        for (const char* common : {"helper window", "other user", "browser not connected", "allowlisted tab"})
            widest = std::max(widest, Chip(QString::fromUtf8(common), Tone::keep).sizeHint().width());
        return widest;
    }();
    return width;
}
constexpr const char* dash = "\xE2\x80\x94"; // —
constexpr const char* dot = " \xC2\xB7 ";    // " · "

const RunningApp* appOf(const Snapshot& s, std::int32_t pid) {
    for (const auto& a : s.apps)
        if (a.pid == pid) return &a;
    return nullptr;
}
} // namespace

std::string WindowListSection::name(const WindowInfo& w) {
    return w.title.empty() ? shownText(w.app) : shownText(w.app + ", " + w.title);
}

std::string WindowListSection::showFailedText(const std::string& name, bool stillOpen) {
    return "Couldn't show " + name + (stillOpen ? ": the desktop did not bring it forward" : ": it's no longer open");
}

std::optional<std::string> WindowListSection::unseenNote(const Snapshot& s) {
    if (!s.windowsUnseen) return std::nullopt;
    return *s.windowsUnseen + " Until every window can be read, Sweeply closes no windows and quits no apps for "
                              "having no windows or going unused.";
}

std::string WindowListSection::emptyText(const Snapshot* s) {
    if (!s || !s->axTrusted) return "No windows found. Check that Sweeply reaches your X display.";
    if (s->windowsUnseen) return "No windows that Sweeply can read are open.";
    return "No windows are open.";
}

std::string WindowListSection::lastFocused(const WindowInfo& w, const Snapshot* s,
                                           const std::map<std::uint32_t, Date>& focused,
                                           const std::set<std::uint32_t>& unfocused) {
    if (s && s->focusedWindow == w.id) return "now";
    if (unfocused.contains(w.id)) return notFocused;
    const auto it = focused.find(w.id);
    if (it != focused.end() && s)
        return Format::duration(std::chrono::duration<double>(s->at - it->second).count()) + " ago";
    return dash;
}

namespace {
std::set<std::int32_t> browserPids(const std::vector<RunningApp>& apps, const std::vector<std::string>& browsers) {
    std::set<std::int32_t> out;
    for (const auto& a : apps)
        if (a.bundleID && std::find(browsers.begin(), browsers.end(), *a.bundleID) != browsers.end())
            out.insert(a.pid);
    return out;
}
} // namespace

std::vector<std::string> WindowListSection::tabBrowsers(const std::vector<std::string>& browsers,
                                                        const Snapshot* s) {
    std::vector<std::string> out;
    for (const auto& id : browsers)
        if (!s || std::find(s->automationDenied.begin(), s->automationDenied.end(), id) ==
                      s->automationDenied.end())
            out.push_back(id);
    return out;
}

std::vector<WindowInfo> WindowListSection::listed(const std::vector<WindowInfo>& windows,
                                                  const std::vector<RunningApp>& apps,
                                                  const std::vector<std::string>& browsers) {
    const auto pids = browserPids(apps, browsers);
    std::vector<WindowInfo> out;
    for (const auto& w : windows)
        if (!pids.contains(w.pid)) out.push_back(w);
    return out;
}

std::string WindowListSection::browserName(const std::string& id) {
    return browserDisplayName(id);
}

std::optional<std::string> WindowListSection::browserNote(const std::vector<WindowInfo>& windows,
                                                          const std::vector<RunningApp>& apps,
                                                          const std::vector<std::string>& browsers) {
    std::set<std::int32_t> pids;
    for (const auto& w : windows) pids.insert(w.pid);
    std::vector<std::string> names;
    std::set<std::string> seen;
    for (const auto& id : browsers) {
        if (seen.contains(id)) continue;
        const bool shown = std::any_of(apps.begin(), apps.end(),
                                       [&](const RunningApp& a) { return a.bundleID == id && pids.contains(a.pid); });
        if (!shown) continue;
        seen.insert(id);
        names.push_back(browserName(id));
    }
    if (names.empty()) return std::nullopt;
    std::string joined = names.front();
    for (std::size_t i = 1; i < names.size(); ++i) joined += (i + 1 == names.size() ? " and " : ", ") + names[i];
    return joined + " windows are under Browser tabs.";
}

std::vector<WindowInfo> WindowListSection::sorted(std::vector<WindowInfo> rows,
                                                  const std::map<std::uint32_t, Date>& focused) {
    const auto at = [&](const WindowInfo& w) {
        const auto it = focused.find(w.id);
        return it == focused.end() ? distantFuture() : it->second;
    };
    std::stable_sort(rows.begin(), rows.end(), [&](const WindowInfo& a, const WindowInfo& b) { return at(a) < at(b); });
    return rows;
}

std::vector<TableHeader::Column> WindowRow::columns() {
    const auto lead = Qt::AlignLeading | Qt::AlignVCenter, trail = Qt::AlignTrailing | Qt::AlignVCenter;
    return {{"", 18, lead},      {"", 20, lead},         {"WINDOW", std::nullopt, lead}, {"CPU", 48, trail},
            {"MEMORY", 72, trail}, {"TODAY", 64, trail}, {"NEXT RUN", nextRunWidth(), lead},        {"", 44, lead}};
}

std::string WindowRow::detail(const std::optional<std::string>& space, const std::string& lastFocused) {
    std::vector<std::string> parts;
    if (space) parts.push_back(*space);
    if (lastFocused == WindowListSection::notFocused)
        parts.push_back(lastFocused);
    else if (lastFocused != dash)
        parts.push_back("focused " + lastFocused);
    if (parts.empty()) return dash;
    std::string out = parts.front();
    for (std::size_t i = 1; i < parts.size(); ++i) out += dot + parts[i];
    return out;
}

WindowRowTexts WindowRow::texts(const WindowRowInput& in) {
    const auto& w = in.window;
    const auto& s = in.snapshot;
    WindowRowTexts t;
    t.pickable = !in.refusal;
    t.name = WindowListSection::name(w);
    const auto* app = appOf(s, w.pid);
    const bool browser = Planner::browsers().contains(app && app->bundleID ? *app->bundleID : std::string());
    std::int64_t count = 0;
    for (const auto& x : s.windows) count += x.pid == w.pid;
    const std::string suffix = count > 1 ? ", for all " + std::to_string(count) + " of its windows" : "";

    t.app = shownText(w.app);
    t.appOnly = w.title.empty() && !s.axTrusted;
    t.title = !w.title.empty() ? shownText(w.title)
              : !s.axTrusted   ? dash
              : w.axSeen       ? "Untitled"
                               : "No title until you visit its workspace";

    const auto last = WindowListSection::lastFocused(w, &s, in.focused, in.unfocused);
    t.detail = detail(in.space ? std::optional(in.space->shortLabel) : std::nullopt, last);
    t.detailHelp = detail(in.space ? std::optional(in.space->full) : std::nullopt, last);

    if (browser) {
        t.cpu = t.memory = dash;
        std::string help = w.app + " counts CPU and memory for all its windows together";
        if (in.usage) {
            help += ": ";
            if (in.usage->cpu) help += Usage::cpuText(in.usage->cpu) + " CPU" + dot;
            help += Format::bytes(in.usage->memory);
        }
        help += ". Browser tabs shows it once.";
        t.cpuHelp = t.memoryHelp = help;
        t.cpuSpoken = "CPU: see Browser tabs";
        t.memorySpoken = "Memory: see Browser tabs";
    } else {
        t.cpu = Usage::cpuText(in.usage ? in.usage->cpu : std::nullopt);
        t.memory = in.usage ? Format::bytes(in.usage->memory) : dash;
        t.cpuHelp = w.app + "'s CPU over the last minute, helpers included" + suffix;
        t.memoryHelp = w.app + "'s memory, helpers included" + suffix;
        t.cpuSpoken = t.cpu == dash ? "CPU not known yet" : "CPU " + t.cpu;
        t.memorySpoken = t.memory == dash ? "Memory not known yet" : "Memory " + t.memory;
    }

    t.today = in.todaySeconds < 60 ? dash : Format::duration(in.todaySeconds);
    t.todaySpoken = t.today == dash ? "Today under a minute" : "Today " + t.today;

    if (in.refusal) {
        t.chip = t.chipHelp = *in.refusal;
        t.tone = Tone::keep;
    } else if (!in.planned) {
        t.chip = "Keep";
        t.chipHelp = "The next run leaves this alone";
        t.tone = Tone::neutral;
    } else {
        t.chip = "Close";
        t.tone = Tone::close;
        t.chipHelp = in.queuedIDs.contains(in.planned->id()) ? "You added this to the next run" : in.planned->reason;
    }

    t.showSpoken = "Show " + t.name;
    t.showHelp = w.axSeen || in.canSwitch ? "Bring this window to the front, switching workspace if needed"
                                          : "Bring " + w.app + " to the front";
    return t;
}

namespace {
QWidget* fixed(QWidget* w, int width) {
    w->setFixedWidth(width);
    return w;
}
} // namespace

QWidget* makeWindowRow(const WindowInfo& window, const WindowRowTexts& t, WindowRowHooks hooks) {
    auto* row = new QWidget;
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 6, 0, 6);
    h->setSpacing(int(WindowRow::spacing));

    if (t.pickable && hooks.picks && hooks.order) {
        auto* box = pickBox<std::uint32_t>(window.id, qs(t.name), *hooks.picks, *hooks.order, hooks.picked);
        h->addWidget(fixed(box, 18));
    } else {
        auto* spacer = new QWidget;
        spacer->setFixedSize(18, 1);
        h->addWidget(spacer);
    }
    h->addWidget(new ProgramIcon({.path = hooks.iconPath, .kind = ItemKind::window, .size = 20}));

    auto* cell = new QWidget;
    auto* v = new QVBoxLayout(cell);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(2);
    auto* title = new TitleLine(qs(t.app), t.appOnly ? std::nullopt : std::optional(qs(t.title)));
    title->setToolTip(qs(t.name));
    v->addWidget(title);
    auto* detail = new Line(qs(t.detail), Fonts::caption(), Palette::textSecondary);
    detail->setToolTip(qs(t.detailHelp));
    v->addWidget(detail);
    cell->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    h->addWidget(cell, 1);

    const auto number = [](const std::string& text, int width, const std::string& help, const std::string& spoken) {
        auto* l = new Line(qs(text), Fonts::callout(), Palette::text, Qt::AlignTrailing | Qt::AlignVCenter);
        l->setFixedWidth(width);
        if (!help.empty()) l->setToolTip(qs(help));
        l->setAccessibleName(qs(spoken));
        return l;
    };
    h->addWidget(number(t.cpu, 48, t.cpuHelp, t.cpuSpoken));
    auto* memory = number(t.memory, 72, t.memoryHelp, t.memorySpoken);
    memory->setMinimumScale(0.9);
    h->addWidget(memory);
    h->addWidget(number(t.today, 64, "Time this window was focused today while you were at the computer", t.todaySpoken));

    auto* chipCell = new QWidget;
    chipCell->setFixedWidth(nextRunWidth());
    auto* ch = new QHBoxLayout(chipCell);
    ch->setContentsMargins(0, 0, 0, 0);
    auto* chip = new Chip(qs(t.chip), t.tone);
    chip->setToolTip(qs(t.chipHelp));
    chip->setMaximumWidth(nextRunWidth());
    ch->addWidget(chip);
    ch->addStretch();
    h->addWidget(chipCell);

    auto* showCell = new QWidget;
    showCell->setFixedWidth(44);
    auto* sh = new QHBoxLayout(showCell);
    sh->setContentsMargins(0, 0, 0, 0);
    sh->addStretch();
    auto* show = linkButton(QStringLiteral("Show"), [show = hooks.show, failed = hooks.showFailed] {
        if (show && !show() && failed) failed();
    });
    show->setAccessibleName(qs(t.showSpoken));
    show->setToolTip(qs(t.showHelp));
    sh->addWidget(show);
    h->addWidget(showCell);
    return row;
}

} // namespace sweeply
