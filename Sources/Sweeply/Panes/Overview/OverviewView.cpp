#include "Panes/Overview/OverviewView.hpp"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

#include "Engine/Engine.hpp"
#include "Kit/ActionButton.hpp"
#include "Kit/Announce.hpp"
#include "Kit/ButtonStyle.hpp"
#include "Kit/PaneLayout.hpp"
#include "Kit/PillTabs.hpp"
#include "Kit/Theme.hpp"
#include "Kit/Tinted.hpp"
#include "Kit/Toast.hpp"
#include "Panes/Overview/OverviewCards.hpp"
#include "Panes/Overview/RunNowMessage.hpp"
#include "Panes/Overview/RunRow.hpp"

namespace sweeply {

namespace {

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

QString rawTab(OverviewTab t) {
    const auto raw = toRaw(t);
    return QString::fromUtf8(raw.data(), qsizetype(raw.size()));
}

QString grouped(int n) {
    return QLocale::system().toString(n);
}

} // namespace

OverviewView::OverviewView(Deps deps, QWidget* parent)
    : QWidget(parent), deps_(std::move(deps)),
      tab_(Overview::tabFrom(QSettings().value(QString::fromLatin1(Overview::tabKey)).toString().toStdString())) {
    if (!deps_.now) deps_.now = currentDate;
    if (!deps_.sleep)
        deps_.sleep = [](double seconds, std::function<void()> then) {
            QTimer::singleShot(int(std::lround(seconds * 1000)), QCoreApplication::instance(), std::move(then));
        };
    const auto& runs = deps_.engine->runs();
    if (!runs.empty()) newest_ = runs.front().id;

    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    layout_ = new PaneLayout(header(), [this] { return content(); }, QVariant(0), true);
    v->addWidget(layout_);

    auto& o = deps_.engine->observers();
    watching_.add(o, "config", [this] { refreshHeader(); });
    watching_.add(o, "runs", [this] {
        refreshHeader();
        refreshTabs();
        newestChanged();
    });
    watching_.add(o, "running", [this] { runNow_->setActive(deps_.engine->running()); });
    for (const char* f : {"plan", "skipped"}) watching_.add(o, f, [this] { refreshTabs(); });
    refreshHeader();
    refreshTabs();
}

OverviewView::~OverviewView() {
    *alive_ = false;
}

std::shared_ptr<Toaster> OverviewView::toaster() const {
    return deps_.toaster ? deps_.toaster : toasterOf(this);
}

QString OverviewView::subtitleText() const {
    return subtitle_->text();
}

QWidget* OverviewView::header() {
    auto* h = new QWidget;
    auto* row = new QHBoxLayout(h);
    row->setContentsMargins(0, 0, 0, 0);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(4);
    auto* title = new QLabel(QStringLiteral("Overview"));
    title->setFont(Fonts::pageTitle());
    tint(title, QPalette::WindowText, Palette::text);
    titles->addWidget(title);
    subtitle_ = new QLabel;
    subtitle_->setTextFormat(Qt::PlainText);
    subtitle_->setFont(Fonts::body());
    tint(subtitle_, QPalette::WindowText, Palette::textSecondary);
    titles->addWidget(subtitle_);
    row->addLayout(titles);
    row->addStretch(1);

    std::weak_ptr<bool> alive = alive_;
    runNowWork_ = [this, alive](ActionRunner::Finish finish) {
        pending_ = true;
        setTab(OverviewTab::recent);
        auto engine = deps_.engine;
        auto now = deps_.now;
        engine->runNow([this, alive, engine, now, finish](const std::vector<RunRecord>& records) {
            const auto a = alive.lock();
            if (a && *a && records.empty()) pending_ = false;
            const double left = secondsBetween(now(), engine->config().learningUntil);
            finish(RunNowMessage::outcome(records, left));
        });
    };
    runNow_ = new ActionButton(QStringLiteral("Run now"), runNowWork_);
    runNow_->setBusyText(QStringLiteral("Running…"));
    runNow_->setOnFill(true);
    makePrimary(runNow_->button());
    runNow_->setActive(deps_.engine->running());
    row->addWidget(runNow_, 0, Qt::AlignBottom);
    return h;
}

QWidget* OverviewView::content() {
    auto* body = new QWidget;
    auto* v = new QVBoxLayout(body);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(24);
    if (deps_.banners)
        if (auto* w = deps_.banners()) v->addWidget(w);
    nextRun_ = new NextRunCardView(deps_.engine, true, deps_.now);
    v->addWidget(nextRun_);
    health_ = new HealthTilesView(deps_.engine, deps_.cores, deps_.now);
    v->addWidget(health_);
    if (deps_.topUsage)
        if (auto* w = deps_.topUsage(deps_.openProcesses)) v->addWidget(w);
    if (deps_.needsYou)
        if (auto* w = deps_.needsYou()) v->addWidget(w);

    tabs_ = new PillTabs(QStringLiteral("Runs"));
    tabs_->onSelect = [this](const QString& value) { setTab(Overview::tabFrom(value.toStdString())); };
    v->addWidget(tabs_, 0, Qt::AlignLeft);

    queue_ = new QueueView(deps_.engine, deps_.queueTexts, [this] { return toaster(); }, deps_.home);
    v->addWidget(queue_);
    RecentRunsView::State state;
    state.opened = [this](const std::string& id) { return opened_.count(id) > 0; };
    state.setOpened = [this](const std::string& id, bool open) {
        if (open)
            opened_.insert(id);
        else
            opened_.erase(id);
        // After the click that asked for it has returned: the row is rebuilt.
        QMetaObject::invokeMethod(this, [this] { recent_->rebuild(); }, Qt::QueuedConnection);
    };
    state.flash = [this] { return flash_; };
    state.toaster = [this] { return toaster(); };
    state.launch = deps_.launch;
    state.held = [engine = deps_.engine]() -> std::optional<Date> {
        if (!engine->held()) return std::nullopt;
        return engine->held()->at;
    };
    recent_ = new RecentRunsView(deps_.engine, std::move(state));
    v->addWidget(recent_);
    v->addStretch(1);
    queue_->setVisible(tab_ == OverviewTab::next);
    recent_->setVisible(tab_ == OverviewTab::recent);
    return body;
}

void OverviewView::refreshHeader() {
    const auto* last = RunRow::latestRun(deps_.engine->runs());
    subtitle_->setText(q(Overview::subtitle(deps_.engine->config().scheduleMinutes,
                                            last ? std::optional<Date>(last->at) : std::nullopt)));
}

void OverviewView::refreshTabs() {
    if (!tabs_) return;
    const auto& e = *deps_.engine;
    tabs_->setTabs({{rawTab(OverviewTab::next), rawTab(OverviewTab::next),
                     grouped(Overview::counted(e.plan(), e.skipped())), std::nullopt},
                    {rawTab(OverviewTab::recent), rawTab(OverviewTab::recent),
                     grouped(Overview::recentCount(e.runs().size())), std::nullopt}});
    tabs_->setSelection(rawTab(tab_));
}

void OverviewView::setTab(OverviewTab t) {
    tab_ = t;
    QSettings().setValue(QString::fromLatin1(Overview::tabKey), rawTab(t));
    if (tabs_) tabs_->setSelection(rawTab(t));
    if (queue_) queue_->setVisible(t == OverviewTab::next);
    if (recent_) recent_->setVisible(t == OverviewTab::recent);
}

void OverviewView::newestChanged() {
    const auto& runs = deps_.engine->runs();
    std::optional<std::string> id;
    if (!runs.empty()) id = runs.front().id;
    if (id == newest_) return;
    newest_ = id;
    if (!pending_ || !id) return;
    pending_ = false;
    opened_.insert(*id);
    flash_ = id;
    announce(this, q("Run recorded: " + RunRow::summary(runs.front())));
    if (recent_) recent_->rebuild();
    const bool reduce = Theme::shared().reduceMotion();
    std::weak_ptr<bool> alive = alive_;
    deps_.sleep(reduce ? 2 : 0.15, [this, alive, id] {
        const auto a = alive.lock();
        if (!a || !*a || flash_ != id) return;
        flash_.reset();
        if (recent_) recent_->flashChanged();
    });
}

} // namespace sweeply
