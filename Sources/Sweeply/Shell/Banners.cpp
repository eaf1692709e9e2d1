#include "Shell/Banners.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include <QDir>

#include "Engine/Engine.hpp"
#include "Kit/ActionButton.hpp"
#include "Kit/ButtonStyle.hpp"
#include "Kit/Card.hpp"
#include "Kit/PathFacts.hpp"
#include "Kit/Toast.hpp"
#include "Model/Store.hpp"
#include "Panes/PaneContext.hpp"
#include "Shell/PermissionGuideHost.hpp"
#include "Shell/ShellLabels.hpp"

namespace sweeply {

namespace BannerTexts {

std::string readOnly(const std::string& dataDir) {
    return "config.json could not be backed up, so changes stay in memory until Sweeply restarts. Check " +
           dataDir + ".";
}

std::string settingsDamaged(const std::string& reason, const std::string& copy, const std::vector<std::string>& kept) {
    std::string text = "config.json " + reason + ". ";
    text += copy.empty() ? "It stays where it was. " : "It was set aside as " + copy + ". ";
    if (kept.empty()) return text + "Nothing in it could be read: every setting is back to its default.";
    std::string names;
    for (const auto& k : kept) names += (names.empty() ? "" : ", ") + k;
    return text + "Kept from it: " + names + "; every other setting is back to its default.";
}

std::string logSetAside(const std::string& file, const std::string& reason, const std::string& copy) {
    return file + " " + reason + ", so it was not read. " +
           (copy.empty() ? "It stays where it was."
                         : "It was set aside as " + copy + "; a new one is started.");
}

std::string heldTitle(const HeldRun& run) {
    return "Run held: " + run.reason;
}

std::string heldText(std::size_t count) {
    return (count == 1 ? std::string("1 item is") : std::to_string(count) + " items are") +
           " waiting. Confirm acts on the ones still idle; Discard drops this run.";
}

std::vector<std::string> needsYouLines(std::vector<std::string> lines) {
    std::sort(lines.begin(), lines.end());
    lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
    return lines;
}

std::string respawning(const std::string& path) {
    return path + " restarts itself after being stopped. Allowlist it, or disable its user service.";
}

} // namespace BannerTexts

void confirmHeld(Engine& engine, const std::shared_ptr<Toaster>& toaster) {
    if (engine.running()) {
        toaster->setCurrent(engine.diskRun() && engine.diskRun()->paused
                                ? Toast::paused()
                                : Toast::make("A cleanup is running; try again in a moment.", true));
        return;
    }
    engine.confirmHeld([weak = std::weak_ptr<Toaster>(toaster)](const std::vector<ActionResult>& results) {
        const auto t = weak.lock();
        if (!t) return;
        if (results.empty())
            t->setCurrent(Toast::make("Nothing left to do: the held items were used, skipped or kept since", false));
        else
            t->setCurrent(Toast::result("Acted on", "item", std::nullopt, false, results, {},
                                        [](const Pick&) { return std::string(); }));
    });
    // Set after the call: a completion that already ran (nothing left) keeps its toast.
    if (engine.running()) toaster->setCurrent(Toast::make("Acting on the held run…", false, true));
}

void discardHeld(Engine& engine, Toaster& toaster) {
    engine.discardHeld();
    toaster.setCurrent(Toast::make("Discarded the held run; nothing was done", false));
}

void alwaysKeep(Engine& engine, Toaster& toaster, const std::string& path) {
    engine.keepRespawning(path);
    if (engine.configReadOnly())
        toaster.setCurrent(
            Toast::make("Couldn't save settings: always keeping " + path + " until Sweeply quits", true));
    else
        toaster.setCurrent(Toast::make("Always keeping " + path, false));
}

CardFace cardFace(const PermissionCard& card, const std::string& trash, const std::string& downloads) {
    using Kind = PermissionCard::Kind;
    using PermissionGuide::SettingsPane;
    CardFace f{.title = card.title(), .explanation = card.explanation()};
    SettingsPane pane = SettingsPane::accessibility;
    std::string folder;
    switch (card.kind) {
    case Kind::accessibility:
        f.grant = "Grant " + card.name() + "…";
        break;
    case Kind::fullDiskAccess:
        f.grant = "Grant " + card.name() + "…";
        pane = SettingsPane::allFiles;
        folder = trash;
        break;
    case Kind::downloads:
        f.askAgain = true;
        pane = SettingsPane::filesAndFolders;
        folder = downloads;
        break;
    case Kind::automation:
        pane = SettingsPane::automation;
        break;
    }
    const bool settings = card.kind != Kind::accessibility && card.kind != Kind::fullDiskAccess;
    if (settings && PermissionGuide::canOpen(pane)) {
        f.settingsTitle = "Open Settings";
        f.caption = card.caption(); // the captions speak of that settings page
    } else {
        f.help = PermissionGuide::help(pane, folder);
    }
    return f;
}

namespace {

QPushButton* primaryButton(const QString& title) {
    auto* b = new QPushButton(title);
    makePrimary(b);
    return b;
}

// The column the items go into, without margins of its own.
QVBoxLayout* column(QWidget* owner) {
    auto* v = new QVBoxLayout(owner);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(16);
    return v;
}

void clear(QVBoxLayout* layout) {
    while (auto* item = layout->takeAt(0)) {
        if (auto* w = item->widget()) {
            w->hide();
            w->deleteLater(); // a clicked button may still be on the stack
        }
        delete item;
    }
}

QWidget* notice(const QString& title, const QString& text) {
    auto* body = new QWidget;
    auto* v = new QVBoxLayout(body);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(4);
    v->addWidget(warningTitle(title));
    v->addWidget(plainLabel(text, Palette::textSecondary, Fonts::body(), true));
    return card(body);
}

QWidget* heldBanner(const HeldRun& run, const BannerContext& ctx) {
    auto* body = new QWidget;
    auto* v = new QVBoxLayout(body);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(8);
    v->addWidget(plainLabel(QString::fromStdString(BannerTexts::heldTitle(run)), Palette::text, headlineFont(), true));
    v->addWidget(plainLabel(QString::fromStdString(BannerTexts::heldText(run.actions.size())), Palette::textSecondary,
                            Fonts::body(), true));
    auto* row = new QHBoxLayout;
    auto* confirm = primaryButton(QStringLiteral("Confirm"));
    auto* discard = new QPushButton(QStringLiteral("Discard"));
    const auto engine = ctx.engine;
    const auto toaster = ctx.toaster;
    QObject::connect(confirm, &QPushButton::clicked, body, [engine, toaster] { confirmHeld(*engine, toaster); });
    QObject::connect(discard, &QPushButton::clicked, body, [engine, toaster] { discardHeld(*engine, *toaster); });
    row->addWidget(confirm);
    row->addWidget(discard);
    row->addStretch(1);
    v->addLayout(row);
    return card(body);
}

} // namespace

QWidget* makePermissionCard(const PermissionCard& permission, const BannerContext& ctx) {
    const auto face = cardFace(permission, ctx.trash, ctx.downloads);
    auto* body = new QWidget;
    body->setObjectName(QString::fromStdString(permission.id()));
    auto* v = new QVBoxLayout(body);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(8);
    v->addWidget(warningTitle(QString::fromStdString(face.title)));
    v->addWidget(plainLabel(QString::fromStdString(face.explanation), Palette::textSecondary, Fonts::body(), true));

    auto* actions = new QHBoxLayout;
    actions->setSpacing(12);
    const std::weak_ptr<PermissionGuideHost> guide = ctx.guide;
    if (face.grant) {
        auto* grant = primaryButton(QString::fromStdString(*face.grant));
        grant->setEnabled(ctx.guide != nullptr);
        const auto which = permission.kind == PermissionCard::Kind::accessibility
                               ? PermissionGuide::DraggedPermission::accessibility
                               : PermissionGuide::DraggedPermission::fullDiskAccess;
        QObject::connect(grant, &QPushButton::clicked, body, [guide, which, toaster = ctx.toaster] {
            if (const auto g = guide.lock()) g->open(which, toaster);
        });
        actions->addWidget(grant);
    }
    if (face.askAgain) {
        auto* ask = new ActionButton(QStringLiteral("Ask again"), [guide](ActionRunner::Finish finish) {
            const auto g = guide.lock();
            if (!g) return finish(ActionOutcome::fail("Downloads is still off. Allow Sweeply in Files and Folders."));
            g->askDownloadsAgain([finish](bool ok) {
                finish(ok ? ActionOutcome::done("Downloads access is on")
                          : ActionOutcome::fail("Downloads is still off. Allow Sweeply in Files and Folders."));
            });
        });
        ask->setBusyText(QStringLiteral("Asking…"));
        ask->setOnFill(true);
        makePrimary(ask->button());
        ask->setEnabled(ctx.guide != nullptr);
        actions->addWidget(ask);
    }
    if (face.settingsTitle) {
        // Only reached where this desktop has the page; none does yet.
        auto* open = new QPushButton(QString::fromStdString(*face.settingsTitle));
        actions->addWidget(open);
    }
    // Counted, not asked of the layout: buttons without a parent yet count as hidden there.
    if (actions->count() > 0) {
        actions->addStretch(1);
        v->addLayout(actions);
    } else {
        delete actions;
    }
    if (!face.help.empty())
        v->addWidget(plainLabel(QString::fromStdString(face.help), Palette::textSecondary, Fonts::callout(), true));
    if (face.caption)
        v->addWidget(plainLabel(QString::fromStdString(*face.caption), Palette::textSecondary, Fonts::callout(), true));
    return card(body);
}

Banners::Banners(BannerContext ctx, QWidget* parent) : QWidget(parent), ctx_(std::move(ctx)), column_(column(this)) {
    for (const char* f : {"snapshot", "diskScan", "config", "held", "logsSetAside"})
        tokens_.push_back(ctx_.engine->observers().observe(f, [this] { later_.schedule(); }));
    rebuild();
}

Banners::~Banners() {
    for (const auto t : tokens_) ctx_.engine->observers().remove(t);
}

void Banners::rebuild() {
    clear(column_);
    const Engine& e = *ctx_.engine;
    for (const auto& c : PermissionCard::cards(e.snapshot(), e.diskScan()))
        column_->addWidget(makePermissionCard(c, ctx_));
    if (const auto& d = e.settingsDamage())
        column_->addWidget(notice(QStringLiteral("Settings could not be read"),
                                  QString::fromStdString(BannerTexts::settingsDamaged(d->reason, d->copy, d->kept))));
    for (const auto& log : e.logsSetAside())
        column_->addWidget(
            notice(QStringLiteral("A log could not be read"),
                   QString::fromStdString(BannerTexts::logSetAside(log.file, log.reason, log.copy))));
    if (e.configReadOnly())
        column_->addWidget(notice(QStringLiteral("Settings are read-only"),
                                  QString::fromStdString(BannerTexts::readOnly(ctx_.dataDir))));
    if (e.held()) column_->addWidget(heldBanner(*e.held(), ctx_));
    setVisible(column_->count() > 0);
}

NeedsYouSection::NeedsYouSection(BannerContext ctx, QWidget* parent)
    : QWidget(parent), ctx_(std::move(ctx)), column_(column(this)) {
    column_->setSpacing(8);
    // needsYou follows the last results and the memory of past actions.
    for (const char* f : {"lastResults", "memory", "config"})
        tokens_.push_back(ctx_.engine->observers().observe(f, [this] { later_.schedule(); }));
    rebuild();
}

NeedsYouSection::~NeedsYouSection() {
    for (const auto t : tokens_) ctx_.engine->observers().remove(t);
}

void NeedsYouSection::rebuild() {
    clear(column_);
    const auto lines = BannerTexts::needsYouLines(ctx_.engine->needsYou());
    const auto& respawning = ctx_.engine->memory().respawning; // a set: already in ascending order
    setVisible(!lines.empty() || !respawning.empty());
    if (lines.empty() && respawning.empty()) return;
    column_->addWidget(plainLabel(QStringLiteral("Needs you"), Palette::text, Fonts::sectionTitle()));
    auto* body = new QWidget;
    auto* v = new QVBoxLayout(body);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(6);
    for (const auto& line : lines) v->addWidget(plainLabel(QString::fromStdString(line), Palette::text, Fonts::body(), true));
    for (const auto& path : respawning) {
        auto* row = new QHBoxLayout;
        row->addWidget(plainLabel(QString::fromStdString(BannerTexts::respawning(path)), Palette::text, Fonts::body(), true), 1);
        auto* keep = new QPushButton(QStringLiteral("Always keep"));
        QObject::connect(keep, &QPushButton::clicked, body, [engine = ctx_.engine, toaster = ctx_.toaster, path] {
            alwaysKeep(*engine, *toaster, path);
        });
        row->addWidget(keep, 0, Qt::AlignVCenter);
        v->addLayout(row);
    }
    column_->addWidget(card(body));
}

namespace {

BannerContext bannerContext(const PaneContext& pane) {
    const auto home = QDir::homePath().toStdString();
    return {.engine = pane.engine,
            .toaster = pane.toaster,
            .guide = pane.guide,
            .dataDir = Store::defaultDir().string(),
            .trash = PathFacts::trashFolder(home),
            .downloads = home + "/Downloads"};
}

} // namespace

QWidget* makeBanners(const PaneContext& pane) {
    return new Banners(bannerContext(pane));
}

QWidget* makeNeedsYouSection(const PaneContext& pane) {
    return new NeedsYouSection(bannerContext(pane));
}

} // namespace sweeply
