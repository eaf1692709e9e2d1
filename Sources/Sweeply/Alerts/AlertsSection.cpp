#include "Alerts/AlertsSection.hpp"

#include <QPointer>

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QVBoxLayout>
#include <cmath>

#include "InstalledApps.hpp"
#include "Kit/ButtonStyle.hpp"
#include "Kit/PickerSheet.hpp"
#include "Kit/ReadingOrder.hpp"
#include "Kit/Theme.hpp"
#include "Kit/Tinted.hpp"
#include "Kit/TimeOfDay.hpp"
#include "Model/AllowCandidates.hpp"
#include "Model/UsageWatch.hpp"

namespace sweeply {

namespace {

bool sameText(const std::string& a, const std::string& b) {
    if (a == b) return true;
    return QString::fromStdString(a).normalized(QString::NormalizationForm_C) ==
           QString::fromStdString(b).normalized(QString::NormalizationForm_C);
}

QLabel* text(const QString& s, Swatch color, const QFont& font = Fonts::body()) {
    auto* l = new QLabel(s);
    l->setTextFormat(Qt::PlainText);
    l->setFont(font);
    tint(l, QPalette::WindowText, color);
    return l;
}

} // namespace

AlertsSection::AlertsSection(std::shared_ptr<Engine> engine, std::shared_ptr<AlertInbox> inbox,
                             std::shared_ptr<MainQueue> queue, std::string home, QWidget* parent)
    : QWidget(parent), engine_(std::move(engine)), inbox_(std::move(inbox)), queue_(std::move(queue)),
      home_(std::move(home)), layout_(new QVBoxLayout(this)),
      settingsPage_(notificationSettings([](const QString& name) { return QStandardPaths::findExecutable(name); })) {
    layout_->setContentsMargins(0, 0, 0, 0);
    const auto later = [this] { rebuild(); };
    watching_.emplace_back(&engine_->observers(), engine_->observers().observe("config", later));
    // A new sample only matters for the names of the never list; an open picker is not torn down for nothing.
    watching_.emplace_back(&engine_->observers(), engine_->observers().observe("snapshot", [this] {
        if (!engine_->config().usageAlerts.never.empty()) rebuild();
    }));
    for (const char* f : {"notificationsOff", "unavailable", "past"})
        watching_.emplace_back(&inbox_->observers(), inbox_->observers().observe(f, later));
    rebuild();
}

AlertsSection::~AlertsSection() {
    *alive_ = false;
    for (auto& [o, token] : watching_) o->remove(token);
}

std::string AlertsSection::name(const std::string& key, const std::optional<Snapshot>& snapshot,
                                const std::optional<std::vector<InstalledApp>>& installed) {
    if (snapshot)
        for (const auto& a : snapshot->apps)
            if (sameText(UsageWatch::appKey(a), key)) return a.name;
    if (installed)
        for (const auto& a : *installed)
            if (a.bundleID && sameText(*a.bundleID, key)) return a.name;
    return key;
}

QString AlertsSection::help(double cpuHogShare) {
    const auto n = static_cast<long long>(std::round(cpuHogShare * 100));
    return QStringLiteral("Also when an app uses more than 25% of memory for 10 min, or when memory pressure rises. "
                          "Background helpers follow Idle limits › Process above %1% CPU.")
        .arg(n);
}

std::optional<QStringList> AlertsSection::notificationSettings(const std::function<QString(const QString&)>& find) {
    const std::pair<const char*, const char*> pages[] = {{"gnome-control-center", "notifications"},
                                                         {"systemsettings", "kcm_notifications"}};
    for (const auto& [program, page] : pages)
        if (const QString path = find(QString::fromLatin1(program)); !path.isEmpty())
            return QStringList{path, QString::fromLatin1(page)};
    return std::nullopt;
}

AlertsSection::Hint AlertsSection::hint(const AlertInbox& inbox) {
    if (inbox.notificationsOff()) return Hint::notificationsOff;
    if (inbox.unavailable()) return Hint::unavailable;
    return Hint::none;
}

void AlertsSection::setInstalled(std::vector<InstalledApp> apps) {
    installed_ = std::move(apps);
    rebuild();
}

void AlertsSection::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    if (home_.empty() || !queue_) return;
    InstalledApps::scan(home_, *queue_, [this, alive = alive_](std::vector<InstalledApp> apps) {
        if (*alive) setInstalled(std::move(apps));
    });
}

void AlertsSection::change(const std::function<void(UsageAlerts&)>& edit) {
    // Always from the engine's settings of this moment, so a change made elsewhere is kept.
    Config c = engine_->config();
    edit(c.usageAlerts);
    engine_->update(std::move(c));
}

QWidget* AlertsSection::openPicker() {
    const auto& never = engine_->config().usageAlerts.never;
    std::optional<std::vector<AllowCandidate>> rows;
    if (installed_) {
        Allowlist kept;
        kept.apps = never;
        const auto& snap = engine_->snapshot();
        rows = AllowCandidates::apps(snap ? &*snap : nullptr, *installed_, kept);
    }
    auto* sheet = new PickerSheet({.title = QStringLiteral("Never alert for"),
                                   .kind = ItemKind::idleApp,
                                   .rows = std::move(rows),
                                   .add = [engine = engine_](std::vector<std::string> values) {
                                       for (const auto& v : values) engine->neverAlert(v);
                                   }},
                                  this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    // The section is built again when an app is added; the focus goes to the Add button then shown.
    returnFocus(sheet, addButton_, [self = QPointer<AlertsSection>(this)]() -> QWidget* {
        return self ? self->addButton_.data() : nullptr;
    });
    return sheet;
}

void AlertsSection::rebuild() {
    if (body_) {
        // Deferred: a rebuild may come from inside one of the old controls' signals.
        body_->hide();
        body_->deleteLater();
    }
    body_ = new QWidget(this);
    layout_->addWidget(body_);
    auto* v = new QVBoxLayout(body_);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(12);
    v->setAlignment(Qt::AlignTop | Qt::AlignLeft);

    const auto& config = engine_->config();
    const auto& alerts = config.usageAlerts;

    auto* on = new QCheckBox(QStringLiteral("Alert me about apps that use a lot of CPU or memory"));
    on->setChecked(alerts.on);
    connect(on, &QCheckBox::toggled, this, [this](bool value) { change([value](UsageAlerts& u) { u.on = value; }); });
    v->addWidget(on);

    auto* row = new QWidget;
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    const Swatch rowColor = alerts.on ? Palette::text : Palette::textSecondary;
    h->addWidget(text(QStringLiteral("App above"), rowColor));
    auto* cores = new QComboBox;
    cores->setAccessibleName(QStringLiteral("Cores"));
    for (const double c : items(UsageAlerts::coreSteps(), alerts.appCPUCores))
        cores->addItem(QString::fromStdString(UsageAlerts::coresLabel(c)), c);
    cores->setCurrentIndex(cores->findData(alerts.appCPUCores));
    connect(cores, &QComboBox::activated, this, [this, cores](int i) {
        const double value = cores->itemData(i).toDouble();
        change([value](UsageAlerts& u) { u.appCPUCores = value; });
    });
    h->addWidget(cores);
    h->addWidget(text(QStringLiteral("for"), rowColor));
    auto* time = new QComboBox;
    time->setAccessibleName(QStringLiteral("Time"));
    for (const double w : items(UsageAlerts::windowSteps(), alerts.appCPUWindow))
        time->addItem(QString::fromStdString(Limits::label(w)), w);
    time->setCurrentIndex(time->findData(alerts.appCPUWindow));
    connect(time, &QComboBox::activated, this, [this, time](int i) {
        const double value = time->itemData(i).toDouble();
        change([value](UsageAlerts& u) { u.appCPUWindow = value; });
    });
    h->addWidget(time);
    h->addStretch(1);
    row->setEnabled(alerts.on);
    v->addWidget(row);

    auto* helpText = text(help(config.limits.cpuHogShare), Palette::textSecondary, Fonts::callout());
    helpText->setWordWrap(true);
    v->addWidget(helpText);

    switch (hint(*inbox_)) {
    case Hint::notificationsOff: {
        auto* off = new QHBoxLayout;
        off->addWidget(text(QStringLiteral("Notifications are off for Sweeply."), Palette::closeText));
        // The link only where the desktop has a notification settings page to open.
        if (settingsPage_) {
            auto* open = new QPushButton(QStringLiteral("Open Settings"));
            makeLink(open);
            connect(open, &QPushButton::clicked, this, [page = *settingsPage_] {
                QProcess::startDetached(page.front(), page.mid(1));
            });
            off->addWidget(open);
        }
        off->addStretch(1);
        v->addLayout(off);
        break;
    }
    case Hint::unavailable: {
        auto* l = text(QStringLiteral("No notification service answers on this desktop; alerts show in Sweeply's window."),
                       Palette::textSecondary, Fonts::callout());
        l->setWordWrap(true);
        v->addWidget(l);
        break;
    }
    case Hint::none:
        break;
    }

    auto* line = new QFrame;
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    tint(line, QPalette::Window, Palette::rowLine);
    v->addWidget(line);

    QFont bold = Fonts::body();
    bold.setWeight(QFont::DemiBold);

    // The session's alerts, however they reached the user: a notification's is gone once dismissed.
    auto* pastTitle = text(QStringLiteral("Recent alerts"), Palette::text);
    pastTitle->setFont(bold);
    v->addWidget(pastTitle);
    if (inbox_->past().empty())
        v->addWidget(text(QStringLiteral("No alerts since Sweeply started."), Palette::textSecondary));
    for (const auto& a : inbox_->past()) {
        auto* r = new QHBoxLayout;
        r->setSpacing(12);
        r->addWidget(text(QString::fromStdString(shortDateTime(a.at)), Palette::textSecondary), 0,
                     Qt::AlignTop);
        auto* lines = new QVBoxLayout;
        lines->setSpacing(2);
        auto* title = text(QString::fromStdString(a.title), Palette::text);
        title->setWordWrap(true);
        lines->addWidget(title);
        if (a.body) {
            auto* body = text(QString::fromStdString(*a.body), Palette::textSecondary, Fonts::callout());
            body->setWordWrap(true);
            lines->addWidget(body);
        }
        r->addLayout(lines, 1);
        v->addLayout(r);
    }

    auto* second = new QFrame;
    second->setFixedHeight(1);
    second->setAutoFillBackground(true);
    tint(second, QPalette::Window, Palette::rowLine);
    v->addWidget(second);

    auto* head = new QHBoxLayout;
    auto* title = text(QStringLiteral("Never alert for"), Palette::text);
    title->setFont(bold);
    head->addWidget(title);
    head->addStretch(1);
    auto* add = new QPushButton(QStringLiteral("Add…"));
    addButton_ = add;
    connect(add, &QPushButton::clicked, this, [this] { openPicker()->show(); });
    head->addWidget(add);
    v->addLayout(head);

    if (alerts.never.empty()) v->addWidget(text(QStringLiteral("No apps."), Palette::textSecondary));
    for (const auto& key : alerts.never) {
        const QString shown = QString::fromStdString(name(key, engine_->snapshot(), installed_));
        auto* r = new QHBoxLayout;
        r->addWidget(text(shown, Palette::text));
        r->addStretch(1);
        auto* remove = new QPushButton(QStringLiteral("Remove"));
        makeLink(remove);
        remove->setAccessibleName(QStringLiteral("Remove ") + shown);
        connect(remove, &QPushButton::clicked, this, [engine = engine_, key] { engine->alertAgain(key); });
        r->addWidget(remove);
        v->addLayout(r);
    }
}

} // namespace sweeply
