#include "Panes/Windows/SpacesSection.hpp"
#include "Kit/Chevron.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "Engine/Engine.hpp"
#include "Engine/Planner.hpp"
#include "Kit/Card.hpp"
#include "Kit/Chip.hpp"
#include "Kit/TableHeader.hpp"
#include "Kit/Toast.hpp"
#include "Model/Format.hpp"
#include "Panes/Windows/Cells.hpp"
#include "Panes/Windows/Focus.hpp"
#include "Panes/Windows/WindowBulk.hpp"
#include "Panes/Windows/WindowRow.hpp"

namespace sweeply {

namespace {
constexpr const char* dot = " \xC2\xB7 "; // " · "
}

std::int64_t SpacesSection::spaceTabs(const SpaceRow& row, const Snapshot& s) {
    std::set<std::string> keys;
    for (auto id : row.windowIDs)
        if (const auto it = s.browserWindowOf.find(id); it != s.browserWindowOf.end())
            keys.insert(it->second.browser + ":" + std::to_string(it->second.windowID));
    std::int64_t n = 0;
    for (const auto& t : s.tabs) n += keys.contains(t.browser + ":" + std::to_string(t.windowID));
    return n;
}

std::optional<AppUsage> SpacesSection::spaceUsage(const SpaceRow& row, const Snapshot& s,
                                                  const std::map<std::int32_t, AppUsage>& usage) {
    const std::set<std::uint32_t> ids(row.windowIDs.begin(), row.windowIDs.end());
    std::vector<std::int32_t> pids;
    for (const auto& w : s.windows)
        if (ids.contains(w.id) && std::find(pids.begin(), pids.end(), w.pid) == pids.end()) pids.push_back(w.pid);
    std::set<std::int32_t> browsers;
    for (const auto& a : s.apps)
        if (Planner::browsers().contains(a.bundleID.value_or(""))) browsers.insert(a.pid);
    std::vector<AppUsage> found;
    for (auto pid : pids) {
        if (browsers.contains(pid)) continue;
        if (const auto it = usage.find(pid); it != usage.end()) found.push_back(it->second);
    }
    if (found.empty()) return std::nullopt;
    return Usage::sum(found);
}

std::string SpacesSection::spaceDetail(std::optional<std::int64_t> windows, const std::optional<AppUsage>& usage,
                                       std::int64_t tabs) {
    std::vector<std::string> parts;
    if (windows) parts.push_back(plural(*windows, "window"));
    if (usage) {
        if (usage->cpu) parts.push_back(Usage::cpuText(usage->cpu) + " CPU");
        parts.push_back(Format::bytes(usage->memory));
    }
    if (tabs > 0) parts.push_back(plural(tabs, "tab"));
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? dot : "") + parts[i];
    return out;
}

std::vector<WindowInfo> SpacesSection::windows(const SpaceRow& row, const Snapshot& s,
                                               const std::map<std::uint32_t, Date>& focused) {
    const std::set<std::uint32_t> ids(row.windowIDs.begin(), row.windowIDs.end());
    std::vector<WindowInfo> out;
    for (const auto& w : s.windows)
        if (ids.contains(w.id)) out.push_back(w);
    const auto at = [&](const WindowInfo& w) {
        const auto it = focused.find(w.id);
        return it == focused.end() ? distantPast() : it->second;
    };
    std::stable_sort(out.begin(), out.end(), [&](const WindowInfo& a, const WindowInfo& b) { return at(a) > at(b); });
    return out;
}

std::string SpacesSection::name(const SpaceRow& row, const std::vector<SpaceDisplay>& displays) {
    if (displays.size() < 2) return row.label;
    for (const auto& d : displays)
        if (d.id == row.display) return row.label + " on " + d.name;
    return row.label;
}

std::string SpacesSection::appsText(const std::vector<std::string>& apps) {
    std::string out;
    for (std::size_t i = 0; i < apps.size() && i < 4; ++i) out += (i ? ", " : "") + apps[i];
    if (apps.size() >= 5) out += " \xE2\x80\xA6";
    return out;
}

std::vector<std::string> SpacesSection::spaceLines(const SpaceRow& row, const std::optional<AppUsage>& usage,
                                                   std::int64_t tabs) {
    auto last = spaceDetail(std::nullopt, usage, 0);
    if (last.empty()) last = plural(row.windows, "window");
    return {spaceDetail(row.windows, usage, tabs), spaceDetail(std::nullopt, usage, tabs), last};
}

std::string SpacesSection::spaceHelp(const std::string& name, const std::string& detail, std::int64_t tabs) {
    auto out = name + dot + detail;
    if (tabs > 0) out += ". A browser's CPU and memory are shown once, under Browser tabs.";
    return out;
}

std::vector<std::uint32_t> SpacesSection::order(const std::vector<SpaceRow>& rows, const std::set<std::int64_t>& expanded,
                                                const Snapshot& s, const std::map<std::uint32_t, Date>& focused,
                                                const Refusals& refusals) {
    std::vector<std::uint32_t> out;
    for (const auto& row : rows) {
        if (!expanded.contains(row.id)) continue;
        for (const auto& w : windows(row, s, focused))
            if (!refusals.contains(w.id)) out.push_back(w.id);
    }
    return out;
}

std::vector<std::uint32_t> SpacesSection::pickable(const std::vector<SpaceRow>& rows, const Refusals& refusals) {
    std::vector<std::uint32_t> out;
    for (const auto& row : rows)
        for (auto id : row.windowIDs)
            if (!refusals.contains(id)) out.push_back(id);
    return out;
}

std::vector<std::uint32_t> SpacesSection::ownPickable(const SpaceRow& row, const Snapshot& s, const Refusals& refusals) {
    std::vector<std::uint32_t> out;
    for (auto id : Spaces::ownWindows(row, s.windowSpaces))
        if (!refusals.contains(id)) out.push_back(id);
    return out;
}

SpacesSection::ActionCell SpacesSection::actionCell(const SpaceRow& row, const std::string& name, const Snapshot& s,
                                                    const std::map<std::uint32_t, Date>& focused, bool canSwitch) {
    ActionCell c;
    c.action = Spaces::action(row, s.windowSpaces, focused);
    switch (c.action.kind) {
    case SpaceAction::Kind::shown:
        break;
    case SpaceAction::Kind::missionControl:
        // A desktop with no window of its own is switched to directly.
        c.title = "Go to";
        c.help = "Switch to " + name;
        c.spoken = "Go to " + name;
        break;
    case SpaceAction::Kind::goTo:
        for (const auto& w : s.windows)
            if (w.id == c.action.window) {
                c.target = w;
                break;
            }
        c.title = "Go to";
        c.spoken = "Go to " + name;
        c.help = canSwitch ? "Go to " + name + " by bringing " + (c.target ? c.target->app : "a window") + " to the front"
                           : "Bring " + (c.target ? c.target->app : std::string("its app")) + " to the front";
        break;
    }
    return c;
}

namespace {

// The first of several texts that fits the width.
class FitLine : public QWidget {
  public:
    explicit FitLine(std::vector<QString> texts) : texts_(std::move(texts)) {
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        setFixedHeight(QFontMetrics(Fonts::caption()).height());
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setFont(Fonts::caption());
        p.setPen(Theme::shared().color(Palette::textSecondary));
        const QFontMetrics fm(Fonts::caption());
        QString shown = texts_.empty() ? QString() : texts_.back();
        for (const auto& t : texts_)
            if (fm.horizontalAdvance(t) <= width()) {
                shown = t;
                break;
            }
        p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, fm.elidedText(shown, Qt::ElideRight, width()));
    }

  private:
    std::vector<QString> texts_;
};

// A whole row that toggles on a click outside its controls.
class ClickRow : public QWidget {
  public:
    explicit ClickRow(std::function<void()> clicked) : clicked_(std::move(clicked)) {}

  protected:
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && clicked_) clicked_();
    }

  private:
    std::function<void()> clicked_;
};

QWidget* sized(QWidget* w, int width) {
    w->setFixedWidth(width);
    return w;
}

QWidget* spacerCell(int width) {
    auto* w = new QWidget;
    w->setFixedSize(width, 1);
    return w;
}

} // namespace

SpacesView::SpacesView(WindowListDeps deps, QWidget* parent) : QWidget(parent), deps_(std::move(deps)) { rebuild(); }

void SpacesView::toggle(std::int64_t id) {
    if (!expanded_.erase(id)) expanded_.insert(id);
    rebuild();
}

void SpacesView::rebuild() {
    const Engine& engine = *deps_.engine;
    const auto& snapshot = engine.snapshot();
    auto* content = new QWidget;
    auto* v = new QVBoxLayout(content);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(12);

    auto* header = new QHBoxLayout;
    header->addStretch();
    if (deps_.overview) {
        auto* open = new QPushButton(QStringLiteral("Show all workspaces"));
        connect(open, &QPushButton::clicked, open, [f = deps_.overview] { f(); });
        header->addWidget(open);
    }
    v->addLayout(header);

    if (!snapshot) {
        v->addWidget(note(QStringLiteral("Reading workspaces…")));
    } else if (!snapshot->spaces) {
        v->addWidget(note(QStringLiteral("Workspaces are not available on this display.")));
    } else {
        const auto& s = *snapshot;
        const auto& focused = engine.activity().windowFocused;
        const auto rows = Spaces::rows(*s.spaces, s.windowSpaces, s.windows);
        const auto displays = Spaces::displays(*s.spaces);
        std::vector<std::pair<std::uint32_t, Pick>> items;
        for (const auto& r : rows)
            for (auto id : r.windowIDs) items.emplace_back(id, Pick::window(id));
        const auto refusals = ManualPlanner::refusals(items, s, engine.config(), engine.diskScan());
        const auto planned = WindowBulk::planned(engine);
        const auto usage = Usage::apps(s, engine.activity());
        order_ = SpacesSection::order(rows, expanded_, s, focused, refusals);
        const auto pickable = SpacesSection::pickable(rows, refusals);
        // Picks of windows no longer listed, or now refused, drop out.
        frame_.keepPickable(pickable);
        const bool canSwitch = deps_.focus && deps_.focus->canSwitch();
        const WindowRowsInput in{.snapshot = s,
                                 .usage = usage,
                                 .refusals = refusals,
                                 .planned = planned,
                                 .order = order_,
                                 .canSwitch = canSwitch};

        v->addWidget(note(QString::fromUtf8(SpacesSection::helpLine)));
        auto* table = new QWidget;
        auto* t = new QVBoxLayout(table);
        t->setContentsMargins(0, 0, 0, 0);
        t->setSpacing(0);
        const auto lead = Qt::AlignLeading | Qt::AlignVCenter;
        t->addWidget(new TableHeader(12, {{"", 18, lead},
                                          {"", 12, lead},
                                          {"WORKSPACE", 164, lead},
                                          {"APPS", std::nullopt, lead},
                                          {"STATE", 156, lead},
                                          {"", 110, lead}}));
        for (const auto& d : displays) {
            std::int64_t count = 0;
            for (const auto& r : rows) count += r.display == d.id;
            if (displays.size() >= 2) {
                auto* dh = new QWidget;
                auto* h = new QHBoxLayout(dh);
                h->setContentsMargins(0, 10, 0, 4);
                h->setSpacing(8);
                QFont bold = Fonts::body();
                bold.setWeight(QFont::DemiBold);
                h->addWidget(new Line(qs(d.name), bold, Palette::text));
                h->addWidget(new Line(qs(plural(count, "workspace")), Fonts::body(), Palette::textSecondary));
                h->addStretch();
                dh->setAccessibleName(qs(d.name + ", " + plural(count, "workspace")));
                t->addWidget(dh);
            }
            for (const auto& row : rows) {
                if (row.display != d.id) continue;
                const auto rowName = SpacesSection::name(row, displays);
                const bool open = expanded_.contains(row.id);
                const bool hasWindows = !row.windowIDs.empty();
                const auto tabs = SpacesSection::spaceTabs(row, s);
                const auto spaceUse = SpacesSection::spaceUsage(row, s, usage);
                const auto lines = SpacesSection::spaceLines(row, spaceUse, tabs);
                const auto id = row.id;

                auto* line = new ClickRow([this, id, hasWindows] {
                    if (hasWindows) toggle(id);
                });
                auto* h = new QHBoxLayout(line);
                h->setContentsMargins(0, 6, 0, 6);
                h->setSpacing(12);
                const auto own = SpacesSection::ownPickable(row, s, refusals);
                if (own.empty()) {
                    h->addWidget(spacerCell(18));
                } else {
                    const auto n = std::count_if(own.begin(), own.end(), [&](auto w) { return picks_.contains(w); });
                    const auto state = n == 0 ? Qt::Unchecked : std::size_t(n) == own.size() ? Qt::Checked : Qt::PartiallyChecked;
                    auto* box = groupBox(
                        [this, own, all = std::size_t(n) == own.size()] {
                            for (auto w : own) {
                                if (all)
                                    picks_.picked.erase(w);
                                else
                                    picks_.picked.insert(w);
                            }
                            rebuild();
                        },
                        state);
                    box->setAccessibleName(qs("Select the windows on " + rowName));
                    h->addWidget(box);
                }
                if (hasWindows) {
                    auto* chevron = new ChevronButton(open);
                    chevron->setAccessibleName(qs((open ? "Hide the windows on " : "Show the windows on ") + rowName));
                    connect(chevron, &QAbstractButton::clicked, chevron, [this, id] { toggle(id); });
                    h->addWidget(chevron);
                } else {
                    // Nothing to open: the place stays, empty and out of reach.
                    h->addWidget(spacerCell(12));
                }

                auto* spaceCell = new QWidget;
                auto* sv = new QVBoxLayout(spaceCell);
                sv->setContentsMargins(0, 0, 0, 0);
                sv->setSpacing(2);
                QFont bold = Fonts::body();
                bold.setWeight(QFont::DemiBold);
                sv->addWidget(new Line(qs(row.label), bold, Palette::text));
                std::vector<QString> texts;
                for (const auto& l : lines) texts.push_back(qs(l));
                sv->addWidget(new FitLine(texts));
                spaceCell->setToolTip(qs(SpacesSection::spaceHelp(rowName, lines.front(), tabs)));
                h->addWidget(sized(spaceCell, 164));

                auto* apps = new Line(qs(SpacesSection::appsText(row.apps)), Fonts::body(), Palette::text);
                std::string all;
                for (std::size_t i = 0; i < row.apps.size(); ++i) all += (i ? ", " : "") + row.apps[i];
                apps->setToolTip(qs(all));
                h->addWidget(apps, 1);

                auto* state = new QWidget;
                auto* sh = new QHBoxLayout(state);
                sh->setContentsMargins(0, 0, 0, 0);
                sh->setSpacing(4);
                if (row.current) sh->addWidget(new Chip(QStringLiteral("Shown"), Tone::keep));
                if (row.empty) {
                    auto* chip = new Chip(QStringLiteral("No windows"), Tone::close);
                    chip->setToolTip(
                        QStringLiteral("Sweeply sees no windows here, or only windows shown on every "
                                       "workspace; go to it and check before removing it."));
                    sh->addWidget(chip);
                }
                sh->addStretch();
                h->addWidget(sized(state, 156));

                const auto cell = SpacesSection::actionCell(row, rowName, s, focused, canSwitch);
                auto* action = new QWidget;
                auto* ah = new QHBoxLayout(action);
                ah->setContentsMargins(0, 0, 0, 0);
                ah->addStretch();
                if (cell.action.kind == SpaceAction::Kind::goTo) {
                    auto* go = linkButton(QStringLiteral("Go to"), [this, cell, rowName] {
                        if (!cell.target) {
                            deps_.toaster->setCurrent(Toast::make("Couldn't show " + rowName + ": it's no longer open", true));
                            return;
                        }
                        if (!deps_.focus || !deps_.focus->window(cell.target->id, cell.target->pid))
                            deps_.toaster->setCurrent(Toast::make(
                                WindowListSection::showFailedText(WindowListSection::name(*cell.target),
                                               deps_.focus && deps_.focus->present(cell.target->id)),
                                true));
                    });
                    go->setToolTip(qs(cell.help));
                    go->setAccessibleName(qs(cell.spoken));
                    ah->addWidget(go);
                } else if (cell.action.kind == SpaceAction::Kind::missionControl && deps_.focus) {
                    auto* go = linkButton(QStringLiteral("Go to"), [this, id = row.id, rowName] {
                        if (!deps_.focus->space(id))
                            deps_.toaster->setCurrent(Toast::make("Couldn't show " + rowName, true));
                    });
                    go->setToolTip(qs(cell.help));
                    go->setAccessibleName(qs(cell.spoken));
                    ah->addWidget(go);
                }
                h->addWidget(sized(action, 110));
                t->addWidget(line);
                t->addWidget(rowDivider());

                if (!open) continue;
                for (const auto& w : SpacesSection::windows(row, s, focused)) {
                    t->addWidget(frame_.row(w, in, std::nullopt));
                    t->addWidget(rowDivider());
                }
            }
        }
        v->addWidget(card(table));
    }
    frame_.show(content, v, WindowBulk::planned(engine));
}

} // namespace sweeply
