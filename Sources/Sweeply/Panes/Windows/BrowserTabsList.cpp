#include "Panes/Windows/BrowserTabsList.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QFont>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QTextLayout>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <thread>

#include "Browser/BridgeInstall.hpp"
#include "Browser/BrowserBridge.hpp"
#include "Browser/BrowserReader.hpp"
#include "Browser/KnownBrowsers.hpp"
#include "Engine/Engine.hpp"
#include "Kit/ButtonStyle.hpp"
#include "Kit/Card.hpp"
#include "Kit/Chip.hpp"
#include "Kit/PickBox.hpp"
#include "Kit/ProgramIcon.hpp"
#include "Kit/SearchField.hpp"
#include "Kit/TableHeader.hpp"
#include "Kit/Tinted.hpp"
#include "Kit/Toast.hpp"
#include "Panes/PaneContext.hpp"
#include "Panes/Windows/BrowserTabsRows.hpp"

namespace sweeply {

using namespace BrowserTabsSection;

namespace {

constexpr double gap = 12;

QFont browserFont() {
    QFont semibold = Fonts::body();
    semibold.setWeight(QFont::DemiBold);
    return semibold;
}

std::vector<TableHeader::Column> columns() {
    return {{{}, 18},
            {{}, 20},
            {QStringLiteral("BROWSER"), double(BrowserTabsList::browserColumnWidth())},
            {QStringLiteral("TAB"), {}},
            {QStringLiteral("LAST VIEWED"), 96}, {QStringLiteral("NEXT RUN"), 112},
            {{}, 44, Qt::AlignTrailing | Qt::AlignVCenter}};
}

QString q(const std::string& s) { return QString::fromStdString(s); }

} // namespace

int BrowserTabsList::browserColumnWidth() {
    const QFontMetricsF m(browserFont());
    double widest = 110;
    for (const auto& b : knownBrowsers())
        widest = std::max(widest, std::ceil(m.horizontalAdvance(QString::fromUtf8(b.name.data(), qsizetype(b.name.size())))));
    return int(std::min<double>(widest, widestBrowserColumn));
}

BrowserTabsDeps BrowserTabsDeps::live() {
    return {
        .activate = [](std::int32_t pid) { return pid > 0 && ::kill(pid, 0) == 0; },
        .runScript = [](const std::string& script) { return BrowserReader::run(script, 5); },
        .refused =
            [](const std::string& browser) { return BrowserBridge::shared().refusal(browser).has_value(); },
        .link =
            [] {
                const QString home = QDir::homePath();
                const char* configHome = std::getenv("XDG_CONFIG_HOME");
                return BridgeInstall::linkProbe(
                    BrowserBridge::shared(),
                    BridgeInstall::extensionPlaces(QCoreApplication::applicationDirPath().toStdString()), {},
                    BridgeInstall::turnedOffReader(home.toStdString(),
                                                   configHome && configHome[0] == '/' ? configHome : ""));
            }()};
}

BrowserTabsList::BrowserTabsList(std::shared_ptr<Engine> engine, std::shared_ptr<Toaster> toaster,
                                 BrowserTabsDeps deps, QWidget* parent)
    : QWidget(parent), engine_(std::move(engine)), toaster_(std::move(toaster)), deps_(std::move(deps)) {
    auto* body = new QWidget;
    body->setAutoFillBackground(false);
    auto* v = new QVBoxLayout(body);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(12);

    usageBlock_ = new QWidget;
    usage_ = new QVBoxLayout(usageBlock_);
    usage_->setContentsMargins(0, 0, 0, 0);
    usage_->setSpacing(4);
    v->addWidget(usageBlock_);

    refused_ = secondaryText({}, Fonts::body());
    refused_->setWordWrap(true);
    v->addWidget(refused_);

    empty_ = secondaryText({}, Fonts::body());
    empty_->setWordWrap(true);
    v->addWidget(empty_);

    searchRow_ = new QWidget;
    auto* sr = new QHBoxLayout(searchRow_);
    sr->setContentsMargins(0, 0, 0, 0);
    sr->setSpacing(12);
    search_ = new SearchField(QStringLiteral("Search titles and addresses"));
    search_->setMaximumWidth(340);
    search_->onChange = [this](const QString& text) { setQuery(text); };
    count_ = secondaryText({}, Fonts::caption());
    sr->addWidget(search_, 1);
    sr->addWidget(count_);
    sr->addStretch(0);
    v->addWidget(searchRow_);

    auto* noMatchBody = new QWidget;
    auto* nm = new QHBoxLayout(noMatchBody);
    nm->setContentsMargins(0, 0, 0, 0);
    nm->setSpacing(4);
    noMatchText_ = secondaryText({}, Fonts::body());
    auto* clear = new QPushButton(QStringLiteral("Clear search"));
    makeLink(clear);
    clear->setToolTip(QStringLiteral("Clear the search"));
    connect(clear, &QPushButton::clicked, this, [this] { search_->setText({}); });
    nm->addWidget(noMatchText_);
    nm->addWidget(clear);
    nm->addStretch(1);
    noMatch_ = card(noMatchBody);
    v->addWidget(noMatch_);

    auto* list = new QWidget;
    auto* lv = new QVBoxLayout(list);
    lv->setContentsMargins(0, 0, 0, 0);
    lv->setSpacing(0);
    header_ = new PickHeader(
        [this] {
            picks_.clickAllShown(derived_.pickable);
            picksChanged();
        },
        [this] {
            std::vector<BrowserTab> planned;
            for (const auto& t : derived_.pickable)
                if (derived_.plannedKeys.contains(t.key())) planned.push_back(t);
            picks_.selectPlanned(planned);
            picksChanged();
        });
    lv->addWidget(header_);
    lv->addWidget(new TableHeader(gap, columns()));
    auto* rowsBox = new QWidget;
    rows_ = new QVBoxLayout(rowsBox);
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(0);
    lv->addWidget(rowsBox);
    card_ = card(list);
    v->addWidget(card_);
    v->addStretch(1);
    frame_.setBody(body);

    for (const char* field : {"snapshot", "plan", "activity", "skipped", "queuedIDs", "config", "running", "diskScan"})
        tokens_.push_back(engine_->observers().observe(field, [this] { later_.schedule(); }));
    refresh();
}

BrowserTabsList::~BrowserTabsList() {
    *alive_ = false;
    for (auto t : tokens_) engine_->observers().remove(t);
}

void BrowserTabsList::setQuery(const QString& query) {
    if (query == query_) return;
    query_ = query;
    if (search_->text() != query) search_->setText(query);
    refresh();
}

void BrowserTabsList::refresh() {
    derived_ = derive(*engine_, query_);
    if (derived_.pickable != lastPickable_) {
        upkeep(picks_, derived_.pickable);
        lastPickable_ = derived_.pickable;
    }

    while (auto* item = usage_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (const auto& s = engine_->snapshot()) {
        const auto usage = Usage::apps(*s, engine_->activity());
        for (const auto& line : usageLines(*s, usage, usageBrowsers(engine_->config())))
            usage_->addWidget(secondaryText(q(line), Fonts::callout()));
    }
    usageBlock_->setVisible(usage_->count() > 0); // takes no room, nor the spacing after it, without lines

    // Why no tab is read where a running browser shows none, under any refusal.
    auto refused = refusedText(engine_->config(), deps_.refused);
    if (const auto& s = engine_->snapshot())
        for (const auto& line : unreadLines(*s, engine_->config(), deps_.link))
            refused += (refused.empty() ? "" : "\n") + line;
    refused_->setText(q(refused));
    refused_->setVisible(!refused.empty());
    const bool none = derived_.all.empty();
    empty_->setVisible(none);
    empty_->setText(q(emptyText(engine_->config())));
    searchRow_->setVisible(!none);
    count_->setVisible(!query_.isEmpty());
    count_->setText(q(searchCount(derived_.listed.size(), derived_.all.size())));
    noMatch_->setVisible(!none && derived_.listed.empty());
    noMatchText_->setText(QStringLiteral("No tab title or address contains \"%1\".").arg(query_));
    card_->setVisible(!none && !derived_.listed.empty());
    rebuildRows();
    picksChanged();
}

void BrowserTabsList::rebuildRows() {
    boxes_.clear();
    frame_.clearRows(rows_);
    for (const auto& t : derived_.listed) frame_.addRow(rows_, row(t), t.key());
    frame_.rowsAdded();
}

QWidget* BrowserTabsList::row(const BrowserTab& tab) {
    auto* r = new RowLine;
    auto* h = new QHBoxLayout(r);
    h->setContentsMargins(0, 6, 0, 6);
    h->setSpacing(int(gap));

    if (derived_.refusals.contains(tab)) {
        // A widget, not a spacer: the row's spacing goes around it as around a checkbox.
        auto* none = new QWidget;
        none->setFixedSize(18, 1);
        h->addWidget(none);
    } else {
        h->addWidget(boxes_.add(tab, pickBox(tab, q(name(tab)), picks_, derived_.pickable, [this] { picksChanged(); })));
    }
    auto* icon = new ProgramIcon({.path = ProgramIcons::shared().bundlePathForBundleID(tab.browser),
                                  .kind = ItemKind::tab,
                                  .size = 20,
                                  .badge = true});
    icon->setFixedWidth(20);
    h->addWidget(icon);

    const QString browser = q(displayName(tab.browser));
    auto* nameLabel = new ElidedLabel(browser, browserFont(), Palette::text, Qt::ElideRight);
    nameLabel->setFont(browserFont());
    nameLabel->setToolTip(browser);
    nameLabel->setFixedWidth(browserColumnWidth());
    h->addWidget(nameLabel);

    auto* texts = new QWidget;
    auto* tv = new QVBoxLayout(texts);
    tv->setContentsMargins(0, 0, 0, 0);
    tv->setSpacing(2);
    const QString first = q(name(tab));
    tv->addWidget(new MarkedLabel(first, query_, Fonts::body(), Palette::text, Qt::ElideRight));
    if (!query_.isEmpty() && SearchField::matches(first, query_).isEmpty() &&
        !SearchField::matches(q(tab.url), query_).isEmpty())
        tv->addWidget(new MarkedLabel(q(tab.url), query_, Fonts::caption(), Palette::textSecondary, Qt::ElideMiddle));
    h->addWidget(texts, 1);

    QFont mono = Fonts::callout();
    mono.setStyleHint(QFont::Monospace);
    mono.setFamilies({QStringLiteral("DejaVu Sans Mono"), QStringLiteral("monospace")});
    auto* viewed = new ElidedLabel(q(lastViewed(tab, engine_->snapshot(), engine_->activity())), mono,
                                   Palette::textSecondary, Qt::ElideRight);
    viewed->setFixedWidth(96);
    h->addWidget(viewed);

    const auto next = nextRun(tab, derived_);
    auto* chipCell = new QWidget;
    chipCell->setFixedWidth(112);
    auto* cl = new QHBoxLayout(chipCell);
    cl->setContentsMargins(0, 0, 0, 0);
    auto* chip = new Chip(q(next.text), next.tone);
    chip->setToolTip(q(next.help));
    cl->addWidget(chip, 0, Qt::AlignLeading | Qt::AlignVCenter);
    cl->addStretch(1);
    h->addWidget(chipCell);

    auto* show = new QPushButton(QStringLiteral("Show"));
    makeLink(show);
    show->setToolTip(QStringLiteral("Show this tab in ") + browser);
    show->setAccessibleName(QStringLiteral("Show ") + first);
    connect(show, &QPushButton::clicked, this, [this, tab] { showTab(tab); });
    auto* showCell = new QWidget;
    showCell->setFixedWidth(44);
    auto* sl = new QHBoxLayout(showCell);
    sl->setContentsMargins(0, 0, 0, 0);
    sl->addStretch(1);
    sl->addWidget(show);
    h->addWidget(showCell);
    return r;
}

void BrowserTabsList::picksChanged() {
    boxes_.show(picks_);
    std::size_t planned = 0;
    for (const auto& t : derived_.pickable) planned += derived_.plannedKeys.contains(t.key()) ? 1 : 0;
    header_->setState(derived_.pickable.size(), true, picks_.allShown(derived_.pickable), planned);
    frame_.barLater();
}

std::optional<BulkBarState> BrowserTabsList::bar() {
    if (picks_.picked.empty()) return std::nullopt;
    const auto picked = inOrder(picks_.picked, derived_.listed);
    const auto plan = barPlan(picked, derived_, engine_->queuedIDs(), engine_->snapshot());
    const auto asPicks = [](const std::vector<BrowserTab>& tabs) {
        std::vector<Pick> out;
        for (const auto& t : tabs) out.push_back(Pick::tab(t));
        return out;
    };
    const auto done = [this](std::string text) {
        toaster_->setCurrent(Toast::make(std::move(text), false));
        picks_.picked.clear();
        picksChanged();
    };
    BulkBarState state{.count = std::int64_t(picked.size()), .busy = engine_->running()};
    state.actions.push_back({.title = "Close now", .primary = true, .run = [this] { askClose(); }});
    if (!plan.notPlanned.empty())
        state.actions.push_back({.title = "Close at next run",
                                 .help = std::string("The next run closes these, even while learning"),
                                 .run = [this, tabs = plan.notPlanned, asPicks, done] {
                                     engine_->queue(asPicks(tabs));
                                     done("Closing " + std::to_string(tabs.size()) + " at the next run");
                                 }});
    if (!plan.queued.empty())
        state.actions.push_back({.title = "Remove from next run", .run = [this, tabs = plan.queued, asPicks, done] {
                                     engine_->unqueue(asPicks(tabs));
                                     done("Removed " + std::to_string(tabs.size()) + " from the next run");
                                 }});
    state.actions.push_back(
        {.title = "Always keep sites",
         .enabled = plan.keepable,
         .help = std::string("Adds the sites to the Allowlist: Sweeply never closes their tabs"),
         .run = [this, picked, asPicks, done] {
             const int n = engine_->keep(asPicks(picked));
             done(n == 0 ? std::string("Already always kept") : "Always keeping " + plural(n, "site"));
         }});
    if (!plan.skippable.empty()) {
        const auto n = std::to_string(plan.skippable.size());
        state.actions.push_back({.title = "Skip " + n + " at next run",
                                 .help = std::string("Only the next run leaves these alone; later runs judge them again"),
                                 .run = [this, actions = plan.skippable, n, done] {
                                     for (const auto& a : actions) engine_->skip(a);
                                     done("Skipping " + n + " at the next run");
                                 }});
    }
    state.clear = [this] {
        picks_.picked.clear();
        picksChanged();
    };
    return state;
}

void BrowserTabsList::askClose() {
    const auto n = std::int64_t(picks_.picked.size());
    askOnce(this, confirm_, QString::fromStdString("Close " + plural(n, "tab") + " now?"),
            QString::fromStdString(closeDetail(n)), QStringLiteral("Close"), true,
            [this] { closeNow(); });
}

void BrowserTabsList::closeNow() {
    std::vector<Pick> picks;
    for (const auto& t : inOrder(picks_.picked, derived_.listed)) picks.push_back(Pick::tab(t));
    const ActNowTexts texts{.doing = std::string("Closing"),
                            .verb = "Closed",
                            .noun = "tab",
                            .tabs = true,
                            .name = [](const Pick& p) { return pickName(p); }};
    if (!actNow(*engine_, picks, texts, toaster_)) return;
    picks_.picked.clear();
    picksChanged();
}

void BrowserTabsList::showTab(const BrowserTab& tab) {
    const std::weak_ptr<Toaster> weak = toaster_;
    const auto fail = [weak, text = showFailedText(tab)] {
        if (auto t = weak.lock()) t->setCurrent(Toast::make(text, true));
    };
    const auto& s = engine_->snapshot();
    const RunningApp* app = nullptr;
    if (s)
        for (const auto& a : s->apps)
            if (a.bundleID == tab.browser) {
                app = &a;
                break;
            }
    if (!app || !deps_.activate || !deps_.activate(app->pid)) return fail();
    const auto script = BrowserReader::showScript(tab);
    if (!script || !deps_.runScript) return;
    // The script may take its whole time-out, so it runs off the main thread; only "gone" is reported.
    std::thread([run = deps_.runScript, script = *script, fail] {
        if (run(script) != "gone") return;
        QMetaObject::invokeMethod(QCoreApplication::instance(), fail, Qt::QueuedConnection);
    }).detach();
}

QWidget* makeBrowserTabsList(const PaneContext& ctx) {
    return new BrowserTabsList(ctx.engine, ctx.toaster, BrowserTabsDeps::live());
}

} // namespace sweeply
