#include "Panes/Windows/WindowListSection.hpp"

#include <QTimer>
#include <QVBoxLayout>

#include "Engine/Engine.hpp"
#include "Kit/Card.hpp"
#include "Kit/Motion.hpp"
#include "Kit/PickBox.hpp"
#include "Kit/ProgramIcon.hpp"
#include "Kit/TableHeader.hpp"
#include "Kit/Toast.hpp"
#include "Panes/Windows/Cells.hpp"
#include "Panes/Windows/Focus.hpp"
#include "Panes/Windows/WindowBulk.hpp"
#include "Panes/Windows/WindowRow.hpp"

namespace sweeply {

WindowListView::WindowListView(WindowListDeps deps, QWidget* parent) : QWidget(parent), deps_(std::move(deps)) {
    bulk_ = std::make_unique<WindowBulkBar>(
        deps_.engine, deps_.toaster, picks_, [this] { rebuild(); },
        deps_.confirm ? WindowBulkBar::Confirm(deps_.confirm) : WindowBulkBar::dialog());
    body_ = new QVBoxLayout(this);
    body_->setContentsMargins(0, 0, 0, 0);
    token_ = deps_.engine->observers().observe("", [this] { later_.schedule(); });
    rebuild();
}

WindowListView::~WindowListView() {
    deps_.engine->observers().remove(token_);
    if (deps_.publish) deps_.publish(std::nullopt);
}

void WindowListView::rebuild() {
    const Engine& engine = *deps_.engine;
    const auto& snapshot = engine.snapshot();
    const std::vector<WindowInfo> none;
    const std::vector<RunningApp> noApps;
    const auto& windows = snapshot ? snapshot->windows : none;
    const auto& apps = snapshot ? snapshot->apps : noApps;
    const auto& focused = engine.activity().windowFocused;
    const auto rows =
        WindowListSection::sorted(WindowListSection::listed(windows, apps, engine.config().browsers), focused);
    const auto planned = WindowBulk::planned(engine);

    SpacesSection::Refusals refusals;
    std::map<std::uint32_t, WindowSpaceLabel> labels;
    std::map<std::int32_t, AppUsage> usage;
    if (snapshot) {
        std::vector<std::pair<std::uint32_t, Pick>> items;
        for (const auto& w : rows) items.emplace_back(w.id, Pick::window(w.id));
        refusals = ManualPlanner::refusals(items, *snapshot, engine.config(), engine.diskScan());
        if (snapshot->spaces)
            labels = Spaces::windowLabels(Spaces::rows(*snapshot->spaces, snapshot->windowSpaces, snapshot->windows),
                                          Spaces::displays(*snapshot->spaces), snapshot->windowSpaces);
        usage = Usage::apps(*snapshot, engine.activity());
    }
    std::vector<std::uint32_t> selectable;
    for (const auto& w : rows)
        if (!refusals.contains(w.id)) selectable.push_back(w.id);
    // A window that vanished or became refused is no longer picked.
    if (drawn_ && selectable != selectable_) {
        const std::unordered_set<std::uint32_t> keep(selectable.begin(), selectable.end());
        std::erase_if(picks_.picked, [&](std::uint32_t id) { return !keep.contains(id); });
    }
    const bool hadRows = drawn_;
    drawn_ = true;
    selectable_ = selectable;

    auto* content = new QWidget;
    auto* v = new QVBoxLayout(content);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(12);
    if (snapshot && !snapshot->axTrusted)
        v->addWidget(note(QStringLiteral(
            "Accessibility permission is missing, so Sweeply cannot tell which window is in use and plans no window "
            "closes. Grant it in System Settings › Privacy & Security › Accessibility.")));
    if (const auto n = WindowListSection::browserNote(windows, apps, engine.config().browsers)) v->addWidget(note(qs(*n)));
    if (windows.empty()) {
        v->addWidget(note(QStringLiteral("No windows found. Check Accessibility permission in System Settings.")));
    } else if (!rows.empty()) {
        auto* list = new QWidget;
        auto* l = new QVBoxLayout(list);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(0);
        std::vector<std::uint32_t> plannedShown;
        for (auto id : selectable_)
            if (planned.contains(id)) plannedShown.push_back(id);
        auto* header = new PickHeader(
            [this] {
                picks_.clickAllShown(selectable_);
                rebuild();
            },
            [this, plannedShown] {
                picks_.selectPlanned(plannedShown);
                rebuild();
            });
        header->setState(selectable_.size(), true, picks_.allShown(selectable_), plannedShown.size());
        l->addWidget(header);
        l->addWidget(new TableHeader(WindowRow::spacing, WindowRow::columns()));
        const bool canSwitch = deps_.focus && deps_.focus->canSwitch();
        for (const auto& w : rows) {
            const auto label = labels.find(w.id);
            const auto use = usage.find(w.pid);
            const auto refusal = refusals.find(w.id);
            const auto plan = planned.find(w.id);
            const auto texts = WindowRow::texts(
                {.window = w,
                 .snapshot = *snapshot,
                 .focused = focused,
                 .todaySeconds = engine.screenTime().seconds(w.id),
                 .queuedIDs = engine.queuedIDs(),
                 .space = label == labels.end() ? std::nullopt : std::optional(label->second),
                 .usage = use == usage.end() ? std::nullopt : std::optional(use->second),
                 .refusal = refusal == refusals.end() ? std::nullopt : std::optional(refusal->second),
                 .planned = plan == planned.end() ? nullptr : &plan->second,
                 .canSwitch = canSwitch});
            std::optional<std::string> icon;
            for (const auto& a : apps)
                if (a.pid == w.pid && a.bundleID) icon = ProgramIcons::shared().bundlePathForBundleID(*a.bundleID);
            auto* rowWidget = makeWindowRow(
                w, texts,
                {.picks = &picks_,
                 .order = &selectable_,
                 .picked = [this] { rebuild(); },
                 .show = [focus = deps_.focus, id = w.id, pid = w.pid] { return focus && focus->window(id, pid); },
                 .showFailed = [toaster = deps_.toaster, name = texts.name] {
                     toaster->setCurrent(Toast::make("Couldn't show " + name + ": it's no longer open", true));
                 },
                 .iconPath = icon});
            l->addWidget(rowWidget);
            l->addWidget(rowDivider());
            // Rows that join a list already shown slide in once they have their place.
            if (hadRows && !shownRows_.contains(w.id))
                QTimer::singleShot(0, rowWidget, [rowWidget] { Motion::rowIn(rowWidget); });
        }
        v->addWidget(card(list));
    }
    shownRows_.clear();
    for (const auto& w : rows) shownRows_.insert(w.id);
    if (!picks_.picked.empty()) v->addSpacing(64);
    v->addStretch();

    if (content_) {
        body_->removeWidget(content_);
        content_->hide();
        content_->deleteLater();
    }
    content_ = content;
    body_->addWidget(content_);
    if (deps_.publish) deps_.publish(bulk_->state(planned));
}

} // namespace sweeply
