#include "Panes/Windows/ClosedTabsList.hpp"
#include "Kit/Chevron.hpp"

#include <set>

#include <QAbstractButton>
#include <QCheckBox>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "Engine/Engine.hpp"
#include "Kit/ButtonStyle.hpp"
#include "Kit/Card.hpp"
#include "Kit/PickBox.hpp"
#include "Kit/ShownText.hpp"
#include "Kit/TableHeader.hpp"
#include "Kit/Toast.hpp"
#include "Panes/PaneContext.hpp"
#include "Panes/Windows/BrowserTabsRows.hpp"
#include "Panes/Windows/Cells.hpp"

namespace sweeply {

using namespace ClosedTabsSection;

namespace {

constexpr int gap = 16;

QString q(const std::string& s) { return QString::fromStdString(s); }

QFont monoCallout() {
    QFont f = Fonts::callout();
    f.setStyleHint(QFont::Monospace);
    f.setFamilies({QStringLiteral("DejaVu Sans Mono"), QStringLiteral("monospace")});
    return f;
}

// A window row: a click outside its controls opens or closes it.
class WindowLine : public RowLine {
  public:
    explicit WindowLine(std::function<void()> clicked) : clicked_(std::move(clicked)) {
        setCursor(Qt::PointingHandCursor);
    }

  protected:
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && clicked_) clicked_();
    }

  private:
    std::function<void()> clicked_;
};

QHBoxLayout* rowLayout(QWidget* row) {
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 6, 0, 6);
    h->setSpacing(gap);
    return h;
}

bool reopenable(const std::vector<ClosedTab>& tabs) {
    return std::any_of(tabs.begin(), tabs.end(), [](const ClosedTab& t) { return BrowserTabsSection::webURL(t).has_value(); });
}

} // namespace

ClosedTabsList::ClosedTabsList(std::shared_ptr<Engine> engine, std::shared_ptr<Toaster> toaster,
                               ReopenWorkspace workspace, std::unordered_set<std::string> expanded, QWidget* parent)
    : QWidget(parent), engine_(std::move(engine)), toaster_(std::move(toaster)), workspace_(std::move(workspace)),
      expanded_(std::move(expanded)) {
    auto* body = new QWidget;
    auto* v = new QVBoxLayout(body);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(12);

    empty_ = secondaryText(QStringLiteral("None in the last 30 days."), Fonts::body());
    v->addWidget(empty_);

    auto* list = new QWidget;
    auto* lv = new QVBoxLayout(list);
    lv->setContentsMargins(0, 0, 0, 0);
    lv->setSpacing(0);
    header_ = new PickHeader(
        [this] {
            picks_.clickAllShown(allIDs_);
            picksChanged();
        },
        {});
    lv->addWidget(header_);
    lv->addWidget(new TableHeader(gap, {{{}, 18},
                                        {{}, 12},
                                        {QStringLiteral("CLOSED"), 160},
                                        {QStringLiteral("TAB"), {}},
                                        {{}, 110}}));
    auto* rows = new QWidget;
    list_ = new QVBoxLayout(rows);
    list_->setContentsMargins(0, 0, 0, 0);
    list_->setSpacing(0);
    lv->addWidget(rows);
    card_ = card(list);
    v->addWidget(card_);

    overflow_ = secondaryText({}, Fonts::caption());
    v->addWidget(overflow_);
    v->addStretch(1);
    frame_.setBody(body);

    token_ = engine_->observers().observe("closedTabs", [this] { refresh(); });
    refresh();
}

ClosedTabsList::~ClosedTabsList() { engine_->observers().remove(token_); }

void ClosedTabsList::refresh() {
    const auto& log = engine_->closedTabs();
    shown_ = shown(log);
    std::vector<std::string> ids;
    ids.reserve(shown_.size());
    for (const auto& t : shown_) ids.push_back(t.id);
    if (frame_.shownOnce() && ids != shownIDs_) {
        // Picks of entries that left the list go; the anchor may stay on one that is gone.
        const std::unordered_set<std::string> now(ids.begin(), ids.end());
        std::erase_if(picks_.picked, [&](const std::string& id) { return !now.contains(id); });
    }
    shownIDs_ = ids;
    allIDs_ = std::move(ids);
    rows_ = ClosedTabsSection::rows(shown_);

    empty_->setVisible(log.empty());
    card_->setVisible(!log.empty());
    const auto more = overflowText(log.size());
    overflow_->setVisible(more.has_value());
    overflow_->setText(q(more.value_or("")));
    rebuildRows();
}

void ClosedTabsList::rebuildRows() {
    order_ = ClosedTabsSection::order(rows_, expanded_);
    boxes_.clear();
    groupBoxes_.clear();
    frame_.clearRows(list_);
    const auto add = [&](QWidget* w, const std::string& id) { frame_.addRow(list_, w, id); };
    for (const auto& r : rows_) {
        if (!r.window()) {
            add(tabRow(r.tabs.front(), false), r.id());
            continue;
        }
        add(windowRow(r), r.id());
        if (expanded_.contains(r.group))
            for (const auto& t : r.tabs) add(tabRow(t, true), t.id);
    }
    frame_.rowsAdded();
    picksChanged();
}

QWidget* ClosedTabsList::windowRow(const ClosedRow& row) {
    const std::string group = row.group;
    auto* r = new WindowLine([this, group] { toggle(group); });
    auto* h = rowLayout(r);
    auto* box = groupBox([this, tabs = row.tabs] {
        const bool all = std::all_of(tabs.begin(), tabs.end(), [&](const ClosedTab& t) { return picks_.contains(t.id); });
        for (const auto& t : tabs) {
            if (all)
                picks_.picked.erase(t.id);
            else
                picks_.picked.insert(t.id);
        }
        picksChanged();
    });
    box->setAccessibleName(windowPickLabel(row));
    groupBoxes_.emplace_back(group, box);
    h->addWidget(box);

    const bool open = expanded_.contains(group);
    auto* disclosure = new ChevronButton(open);
    disclosure->setAccessibleName(disclosureLabel(row, open));
    connect(disclosure, &QAbstractButton::clicked, this, [this, group] { toggle(group); });
    h->addWidget(disclosure);

    auto* time = new ElidedLabel(timeText(row.tabs.front()), monoCallout(), Palette::text, Qt::ElideRight);
    time->setFixedWidth(160);
    h->addWidget(time);

    QFont semibold = Fonts::body();
    semibold.setWeight(QFont::DemiBold);
    h->addWidget(new ElidedLabel(q(ClosedTabsSection::windowTitle(row)), semibold, Palette::text, Qt::ElideRight), 1);

    auto* restore = new QPushButton(QStringLiteral("Restore window"));
    makeLink(restore);
    restore->setFixedWidth(110);
    restore->setEnabled(reopenable(row.tabs));
    connect(restore, &QPushButton::clicked, this, [this, tabs = row.tabs] { restoreWindow(tabs); });
    h->addWidget(restore);
    return r;
}

QWidget* ClosedTabsList::tabRow(const ClosedTab& tab, bool inWindow) {
    auto* r = new RowLine;
    auto* h = rowLayout(r);
    const QString title = q(shownText(tab.title.empty() ? tab.url : tab.title));
    h->addWidget(boxes_.add(tab.id, pickBox(tab.id, title, picks_, order_, [this] { picksChanged(); })));
    // Under the disclosure column; a widget so the row's spacing goes around it.
    auto* under = new QWidget;
    under->setFixedSize(12, 1);
    h->addWidget(under);

    auto* time = new ElidedLabel(inWindow ? QString() : timeText(tab), monoCallout(), Palette::text, Qt::ElideRight);
    time->setFixedWidth(160);
    h->addWidget(time);

    auto* texts = new QWidget;
    auto* tv = new QVBoxLayout(texts);
    tv->setContentsMargins(0, 0, 0, 0);
    tv->setSpacing(2);
    tv->addWidget(new ElidedLabel(title, Fonts::body(), Palette::text, Qt::ElideRight));
    if (!inWindow) tv->addWidget(new ElidedLabel(q(source(tab)), Fonts::caption(), Palette::textSecondary, Qt::ElideRight));
    h->addWidget(texts, 1);

    auto* restore = new QPushButton(QStringLiteral("Restore"));
    restore->setFixedWidth(110);
    restore->setEnabled(BrowserTabsSection::webURL(tab).has_value());
    connect(restore, &QPushButton::clicked, this, [this, tab] { restoreTab(tab); });
    h->addWidget(restore);
    return r;
}

QCheckBox* ClosedTabsList::groupBoxOf(const std::string& group) const {
    for (const auto& [g, b] : groupBoxes_)
        if (g == group) return b;
    return nullptr;
}

void ClosedTabsList::toggle(const std::string& group) {
    if (!expanded_.erase(group)) expanded_.insert(group);
    rebuildRows();
}

void ClosedTabsList::picksChanged() {
    boxes_.show(picks_);
    for (const auto& r : rows_) {
        if (!r.window()) continue;
        auto* box = groupBoxOf(r.group);
        if (!box) continue;
        const auto n = std::count_if(r.tabs.begin(), r.tabs.end(), [&](const ClosedTab& t) { return picks_.contains(t.id); });
        const QSignalBlocker block(box);
        box->setCheckState(n == 0 ? Qt::Unchecked : std::size_t(n) == r.tabs.size() ? Qt::Checked : Qt::PartiallyChecked);
    }
    header_->setState(allIDs_.size(), true, picks_.allShown(allIDs_), 0);
    frame_.barLater();
}

std::optional<BulkBarState> ClosedTabsList::bar() {
    if (picks_.picked.empty()) return std::nullopt;
    const bool any = !ClosedTabsSection::picks(shown_, picks_.picked).empty();
    BulkBarState state{.count = std::int64_t(picks_.picked.size())};
    state.actions.push_back({.title = "Restore", .primary = true, .enabled = any, .run = [this] {
                                 const auto chosen = ClosedTabsSection::picks(shown_, picks_.picked);
                                 if (chosen.size() >= 11)
                                     askRestore();
                                 else if (!chosen.empty())
                                     restore(chosen);
                             }});
    state.actions.push_back({.title = "Remove from list", .run = [this] {
                                 const std::set<std::string> ids(picks_.picked.begin(), picks_.picked.end());
                                 const auto text = "Removed " + plural(std::int64_t(ids.size()), "tab") + " from the list";
                                 if (!engine_->forgetClosedTabs(ids)) {
                                     toaster_->setCurrent(Toast::make("Couldn't save the closed-tabs list", true));
                                     return;
                                 }
                                 toaster_->setCurrent(Toast::make(text, false));
                                 picks_.picked.clear();
                                 picksChanged();
                             }});
    state.clear = [this] {
        picks_.picked.clear();
        picksChanged();
    };
    return state;
}

void ClosedTabsList::askRestore() {
    const auto n = std::int64_t(ClosedTabsSection::picks(shown_, picks_.picked).size());
    askOnce(this, confirm_, q("Open " + plural(n, "tab") + "?"), QStringLiteral("Each opens in the browser it came from."),
            QStringLiteral("Open"), false, [this] { restore(ClosedTabsSection::picks(shown_, picks_.picked)); });
}

void ClosedTabsList::report(const Report& r) { toaster_->setCurrent(Toast::make(r.text, r.failed)); }

void ClosedTabsList::restore(const std::vector<ClosedTab>& chosen) {
    const auto r = ClosedTabsSection::restore(chosen, workspace_);
    picks_.picked.clear();
    picksChanged();
    restored(chosen, r);
}

void ClosedTabsList::restoreWindow(const std::vector<ClosedTab>& tabs) {
    restored(tabs, ClosedTabsSection::restoreWindow(tabs, workspace_));
}

void ClosedTabsList::restoreTab(const ClosedTab& tab) { restored({tab}, ClosedTabsSection::restoreTab(tab, workspace_)); }

void ClosedTabsList::restored(const std::vector<ClosedTab>& tabs, const ClosedTabsSection::Report& r) {
    // A tab open again is no longer closed: it leaves the list, so it cannot be restored twice.
    if (!r.failed) {
        std::set<std::string> ids;
        for (const auto& t : tabs) ids.insert(t.id);
        engine_->forgetClosedTabs(ids);
    }
    report(r);
}

QWidget* makeClosedTabsList(const PaneContext& ctx) {
    return new ClosedTabsList(ctx.engine, ctx.toaster, ReopenWorkspace::desktop(QDir::homePath().toStdString()));
}

} // namespace sweeply
