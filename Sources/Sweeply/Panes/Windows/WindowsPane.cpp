#include <QLabel>
#include <QLocale>
#include <QResizeEvent>
#include <QSettings>
#include <QVBoxLayout>

#include "Engine/Engine.hpp"
#include "Kit/BulkBar.hpp"
#include "Kit/PaneLayout.hpp"
#include "Kit/PillTabs.hpp"
#include "Model/Format.hpp"
#include "Panes/Counts.hpp"
#include "Panes/PaneContext.hpp"
#include "Panes/Windows/Cells.hpp"
#include "Panes/Windows/Focus.hpp"
#include "Panes/Windows/WindowListSection.hpp"
#include "Panes/Windows/WindowRow.hpp"
#include "Panes/Windows/WindowsView.hpp"
#include "WindowServer.hpp"

namespace sweeply {

namespace {
constexpr auto tabSetting = "windowsTab";
QString raw(WindowsTab t) { return QString::fromUtf8(toRaw(t).data(), qsizetype(toRaw(t).size())); }
} // namespace

WindowsTab WindowsPane::storedTab(std::string_view stored) { return parseWindowsTab(stored).value_or(WindowsTab::windows); }

std::string_view WindowsPane::tabTitle(WindowsTab t) {
    // The desktop calls them workspaces; settings written earlier keep "Spaces".
    return t == WindowsTab::spaces ? std::string_view("Workspaces") : toRaw(t);
}

std::string WindowsPane::help(const Limits& limits) {
    const auto tab = Format::duration(limits.tabIdle);
    return "A window not focused for " + Format::duration(limits.windowIdle) +
           " closes at the next run, and an inactive browser tab not viewed for " + tab +
           " closes too, as does a browser window none of whose tabs was viewed for " + tab +
           "; addresses are kept under Closed tabs for 30 days.";
}

WindowsPane::Counts WindowsPane::counts(const Snapshot* s, const Config& config, std::size_t closedTabs) {
    Counts c;
    c.closed = std::int64_t(closedTabs);
    if (!s) return c;
    c.windows = sweeply::Counts::windows(*s, config.browsers);
    c.tabs = std::int64_t(s->tabs.size());
    if (s->spaces) c.spaces = std::int64_t(s->spaces->size());
    return c;
}

WindowsView::WindowsView(PaneContext ctx, std::shared_ptr<Focus> focus, std::function<void()> overview,
                         std::function<bool(const std::string&, const std::string&, const std::string&)> confirm,
                         QWidget* parent)
    : QWidget(parent), ctx_(std::move(ctx)), focus_(std::move(focus)), overview_(std::move(overview)),
      confirm_(std::move(confirm)) {
    tab_ = WindowsPane::storedTab(QSettings().value(tabSetting).toString().toStdString());

    auto* header = new QWidget;
    auto* hv = new QVBoxLayout(header);
    hv->setContentsMargins(0, 0, 0, 0);
    hv->setSpacing(16);
    auto* title = new QLabel(QStringLiteral("Windows"));
    title->setTextFormat(Qt::PlainText);
    title->setFont(Fonts::pageTitle());
    hv->addWidget(title);
    help_ = note(qs(WindowsPane::help(ctx_.engine->config().limits)));
    hv->addWidget(help_);
    pills_ = new PillTabs(QStringLiteral("Show"));
    pills_->onSelect = [this](const QString& value) {
        if (const auto t = parseWindowsTab(value.toStdString())) select(*t);
    };
    hv->addWidget(pills_, 0, Qt::AlignLeft);

    sink_ = std::make_shared<std::function<void(std::optional<BulkBarState>)>>(
        [this](std::optional<BulkBarState> state) {
            if (state) {
                bar_->setState(std::move(*state));
                bar_->show();
                bar_->raise();
                placeBar();
            } else {
                // The old actions point into a list that may be going away.
                bar_->setState({});
                bar_->hide();
            }
        });

    bar_ = new BulkBar(this);
    bar_->hide();
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    layout_ = new PaneLayout(header, [this] { return makeContent(); }, raw(tab_), true);
    page->addWidget(layout_);
    bar_->raise();

    token_ = ctx_.engine->observers().observe("", [this] { later_.schedule(); });
    refresh();
}

WindowsView::~WindowsView() {
    ctx_.engine->observers().remove(token_);
    // The lists still publish while they are taken down; nothing is there to hear it.
    sink_.reset();
}

QWidget* WindowsView::makeContent() {
    bar_->hide();
    std::weak_ptr<std::function<void(std::optional<BulkBarState>)>> weak = sink_;
    WindowListDeps deps{.engine = ctx_.engine,
                        .toaster = ctx_.toaster,
                        .focus = focus_,
                        .publish =
                            [weak](std::optional<BulkBarState> s) {
                                if (const auto f = weak.lock(); f && *f) (*f)(std::move(s));
                            },
                        .overview = overview_,
                        .confirm = confirm_};
    switch (tab_) {
    case WindowsTab::windows: return new WindowListView(std::move(deps));
    case WindowsTab::tabs: return makeBrowserTabsList(ctx_);
    case WindowsTab::closed: return makeClosedTabsList(ctx_);
    case WindowsTab::spaces: return new SpacesView(std::move(deps));
    }
    return new QWidget;
}

void WindowsView::select(WindowsTab t) {
    if (t == tab_) return;
    tab_ = t;
    QSettings().setValue(tabSetting, raw(t));
    pills_->setSelection(raw(t));
    layout_->setResetKey(raw(t));
}

void WindowsView::refresh() {
    const auto& e = *ctx_.engine;
    static_cast<QLabel*>(help_)->setText(qs(WindowsPane::help(e.config().limits)));
    const auto c = WindowsPane::counts(e.snapshot() ? &*e.snapshot() : nullptr, e.config(), e.closedTabs().size());
    const QLocale locale;
    const auto count = [&](std::optional<std::int64_t> n) -> std::optional<QString> {
        if (!n) return std::nullopt;
        return locale.toString(qlonglong(*n));
    };
    const auto title = [](WindowsTab t) {
        const auto s = WindowsPane::tabTitle(t);
        return QString::fromUtf8(s.data(), qsizetype(s.size()));
    };
    pills_->setTabs({{raw(WindowsTab::windows), title(WindowsTab::windows), count(c.windows), std::nullopt},
                     {raw(WindowsTab::tabs), title(WindowsTab::tabs), count(c.tabs), std::nullopt},
                     {raw(WindowsTab::closed), title(WindowsTab::closed), count(c.closed), std::nullopt},
                     {raw(WindowsTab::spaces), title(WindowsTab::spaces), count(c.spaces), std::nullopt}});
    pills_->setSelection(raw(tab_));
}

void WindowsView::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    placeBar();
}

void WindowsView::placeBar() {
    if (!bar_) return;
    const QSize hint = bar_->sizeHint();
    const int w = std::min(width() - 32, std::max(hint.width(), 360));
    bar_->setGeometry((width() - w) / 2, height() - hint.height() - 12, w, hint.height());
}

QWidget* makeWindowsPane(const PaneContext& ctx) {
    return new WindowsView(ctx, std::make_shared<Focus>(sharedWindowServer()));
}

} // namespace sweeply
