#include "Panes/Windows/WindowListFrame.hpp"

#include <QVBoxLayout>
#include <unordered_set>

#include "Engine/Engine.hpp"
#include "Kit/ProgramIcon.hpp"
#include "Kit/Toast.hpp"
#include "Panes/Windows/Focus.hpp"
#include "Panes/Windows/WindowBulk.hpp"
#include "Panes/Windows/WindowRow.hpp"

namespace sweeply {

WindowListFrame::WindowListFrame(QWidget* owner, const WindowListDeps& deps, Picks<std::uint32_t>& picks,
                                 std::function<void()> rebuild)
    : deps_(deps), picks_(picks), rebuild_(std::move(rebuild)), later_(owner, rebuild_) {
    bulk_ = std::make_unique<WindowBulkBar>(deps_.engine, deps_.toaster, picks_, rebuild_,
                                            deps_.confirm ? WindowBulkBar::Confirm(deps_.confirm)
                                                          : WindowBulkBar::dialog());
    body_ = new QVBoxLayout(owner);
    body_->setContentsMargins(0, 0, 0, 0);
    token_ = deps_.engine->observers().observe("", [this] { later_.schedule(); });
}

WindowListFrame::~WindowListFrame() {
    deps_.engine->observers().remove(token_);
    if (deps_.publish) deps_.publish(std::nullopt);
}

void WindowListFrame::keepPickable(const std::vector<std::uint32_t>& pickable) {
    if (pickable_ && *pickable_ != pickable) {
        const std::unordered_set<std::uint32_t> keep(pickable.begin(), pickable.end());
        std::erase_if(picks_.picked, [&](std::uint32_t id) { return !keep.contains(id); });
    }
    pickable_ = pickable;
}

QWidget* WindowListFrame::row(const WindowInfo& w, const WindowRowsInput& in,
                              std::optional<WindowSpaceLabel> space) const {
    const Engine& engine = *deps_.engine;
    const auto use = in.usage.find(w.pid);
    const auto refusal = in.refusals.find(w.id);
    const auto plan = in.planned.find(w.id);
    const auto texts = WindowRow::texts(
        {.window = w,
         .snapshot = in.snapshot,
         .focused = engine.activity().windowFocused,
         .unfocused = engine.activity().windowsUnfocused,
         .todaySeconds = engine.screenTime().seconds(w.id),
         .queuedIDs = engine.queuedIDs(),
         .space = std::move(space),
         .usage = use == in.usage.end() ? std::nullopt : std::optional(use->second),
         .refusal = refusal == in.refusals.end() ? std::nullopt : std::optional(refusal->second),
         .planned = plan == in.planned.end() ? nullptr : &plan->second,
         .canSwitch = in.canSwitch});
    std::optional<std::string> icon;
    for (const auto& a : in.snapshot.apps)
        if (a.pid == w.pid && a.bundleID) icon = ProgramIcons::shared().bundlePathForBundleID(*a.bundleID);
    return makeWindowRow(
        w, texts,
        {.picks = &picks_,
         .order = &in.order,
         .picked = rebuild_,
         .show = [focus = deps_.focus, id = w.id, pid = w.pid] { return focus && focus->window(id, pid); },
         .showFailed = [focus = deps_.focus, toaster = deps_.toaster, name = texts.name, id = w.id] {
             toaster->setCurrent(Toast::make(WindowListSection::showFailedText(name, focus && focus->present(id)), true));
         },
         .iconPath = icon});
}

void WindowListFrame::show(QWidget* content, QVBoxLayout* v, const std::map<std::uint32_t, Action>& planned) {
    // Room at the foot for the bar the pane lays over the list.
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
