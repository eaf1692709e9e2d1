#include "Panes/Windows/WindowListSection.hpp"

#include <QTimer>
#include <QVBoxLayout>

#include "Engine/Engine.hpp"
#include "Kit/Card.hpp"
#include "Kit/Motion.hpp"
#include "Kit/PickBox.hpp"
#include "Kit/TableHeader.hpp"
#include "Panes/Counts.hpp"
#include "Panes/Windows/Cells.hpp"
#include "Panes/Windows/Focus.hpp"
#include "Panes/Windows/WindowBulk.hpp"
#include "Panes/Windows/WindowRow.hpp"

namespace sweeply {

WindowListView::WindowListView(WindowListDeps deps, QWidget* parent) : QWidget(parent), deps_(std::move(deps)) {
    rebuild();
}

void WindowListView::rebuild() {
    const Engine& engine = *deps_.engine;
    const auto& snapshot = engine.snapshot();
    const std::vector<WindowInfo> none;
    const std::vector<RunningApp> noApps;
    const auto& windows = snapshot ? snapshot->windows : none;
    const auto& apps = snapshot ? snapshot->apps : noApps;
    const auto& focused = engine.activity().windowFocused;
    const auto browsers =
        WindowListSection::tabBrowsers(engine.config().browsers, snapshot ? &*snapshot : nullptr);
    // Listed as the sidebar, the Overview and the popover count them.
    const auto rows = WindowListSection::sorted(
        snapshot ? Counts::listedWindows(*snapshot, engine.config().browsers) : none, focused);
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
    frame_.keepPickable(selectable);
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
            "closes. Start Sweeply from your desktop session so that it reaches the X display.")));
    if (snapshot)
        if (const auto n = WindowListSection::unseenNote(*snapshot)) v->addWidget(note(qs(*n)));
    if (const auto n = WindowListSection::browserNote(windows, apps, browsers)) v->addWidget(note(qs(*n)));
    if (windows.empty()) {
        v->addWidget(note(qs(WindowListSection::emptyText(snapshot ? &*snapshot : nullptr))));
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
        // Placed before it is shown: shown without a parent it would flash up as a window of its own
        // and take the active window away from the dashboard.
        l->addWidget(header);
        header->setState(selectable_.size(), true, picks_.allShown(selectable_), plannedShown.size());
        l->addWidget(new TableHeader(WindowRow::spacing, WindowRow::columns()));
        const WindowRowsInput in{.snapshot = *snapshot,
                                 .usage = usage,
                                 .refusals = refusals,
                                 .planned = planned,
                                 .order = selectable_,
                                 .canSwitch = deps_.focus && deps_.focus->canSwitch()};
        for (const auto& w : rows) {
            const auto label = labels.find(w.id);
            auto* rowWidget =
                frame_.row(w, in, label == labels.end() ? std::nullopt : std::optional(label->second));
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
    frame_.show(content, v, planned);
}

} // namespace sweeply
