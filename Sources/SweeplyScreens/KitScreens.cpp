// The interface kit's controls with fixture data.
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "Kit/ActionButton.hpp"
#include "Kit/Announce.hpp"
#include "Kit/BulkBar.hpp"
#include "Kit/ButtonStyle.hpp"
#include "Kit/Chip.hpp"
#include "Kit/PickBox.hpp"
#include "Kit/Theme.hpp"
#include "Kit/ToastView.hpp"
#include "Screens.hpp"

using namespace sweeply;
using screens::AddScreen;

namespace {

QLabel* label(const QString& text, const QFont& font = Fonts::body()) {
    auto* l = new QLabel(text);
    l->setTextFormat(Qt::PlainText);
    l->setFont(font);
    return l;
}

// One palette entry: its colour beside its name.
class SwatchTile : public QWidget {
  public:
    SwatchTile(QString name, std::optional<Swatch> swatch) : name_(std::move(name)), swatch_(swatch) {
        setFixedSize(210, 30);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const auto& t = Theme::shared();
        const QColor c = swatch_ ? t.color(*swatch_) : t.shadow();
        p.setPen(QPen(t.color(Palette::controlLine), 1));
        p.setBrush(c);
        p.drawRoundedRect(QRectF(0.5, 3.5, 36, 23), 6, 6);
        p.setPen(t.color(Palette::text));
        p.drawText(QRect(46, 0, width() - 46, height()), Qt::AlignVCenter | Qt::AlignLeft, name_);
    }

  private:
    QString name_;
    std::optional<Swatch> swatch_;
};

const AddScreen palette("kit-palette", [] {
    const std::pair<const char*, std::optional<Swatch>> entries[] = {
        {"text", Palette::text},
        {"textSecondary", Palette::textSecondary},
        {"iconSecondary", Palette::iconSecondary},
        {"page", Palette::page},
        {"sidebarBG", Palette::sidebarBG},
        {"sidebarLine", Palette::sidebarLine},
        {"cardBG", Palette::cardBG},
        {"cardLine", Palette::cardLine},
        {"rowLine", Palette::rowLine},
        {"track", Palette::track},
        {"tabSelected", Palette::tabSelected},
        {"tabShadow", std::nullopt},
        {"neutralChip", Palette::neutralChip},
        {"controlLine", Palette::controlLine},
        {"primaryFill", Palette::primaryFill},
        {"onPrimary", Palette::onPrimary},
        {"onPrimarySecondary", Palette::onPrimarySecondary},
        {"accent", Palette::accent},
        {"selectedAccent", Palette::selectedAccent},
        {"switchTint", Palette::switchTint},
        {"keepChip", Palette::keepChip},
        {"keepText", Palette::keepText},
        {"closeChip", Palette::closeChip},
        {"closeText", Palette::closeText},
        {"amber", Palette::amber},
        {"onAmber", Palette::onAmber},
        {"error", Palette::error},
    };
    auto* w = new QWidget;
    auto* grid = new QGridLayout(w);
    grid->setContentsMargins(0, 0, 0, 0);
    int i = 0;
    for (const auto& [name, swatch] : entries) {
        grid->addWidget(new SwatchTile(QString::fromLatin1(name), swatch), i % 9, i / 9);
        ++i;
    }
    return w;
});

const AddScreen controls("kit-controls", [] {
    auto* w = new QWidget;
    auto* col = new QVBoxLayout(w);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(10);
    col->addWidget(label(QStringLiteral("Overview"), Fonts::pageTitle()));
    col->addWidget(label(QStringLiteral("Next run"), Fonts::sectionTitle()));
    col->addWidget(label(QStringLiteral("PLANNED ACTIONS"), Fonts::capsLabel()));
    col->addWidget(label(QStringLiteral("1,284 MB · 37 items"), Fonts::count()));

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    auto* primary = new QPushButton(QStringLiteral("Run now"));
    makePrimary(primary);
    auto* primaryOff = new QPushButton(QStringLiteral("Confirm"));
    makePrimary(primaryOff);
    primaryOff->setEnabled(false);
    auto* secondary = new QPushButton(QStringLiteral("Pause 1 hour"));
    auto* secondaryOff = new QPushButton(QStringLiteral("Discard"));
    secondaryOff->setEnabled(false);
    auto* pressed = new QPushButton(QStringLiteral("Pressed"));
    pressed->setDown(true);
    auto* link = new QPushButton(QStringLiteral("Select planned"));
    makeLink(link);
    for (auto* b : {primary, primaryOff, secondary, secondaryOff, pressed, link}) buttons->addWidget(b);
    buttons->addStretch(1);
    col->addLayout(buttons);

    auto* chips = new QHBoxLayout;
    chips->setSpacing(8);
    chips->addWidget(new Chip(QStringLiteral("Close"), Tone::close));
    chips->addWidget(new Chip(QStringLiteral("Keep"), Tone::keep, std::string("checkmark")));
    chips->addWidget(new Chip(QStringLiteral("Idle 3 h"), Tone::neutral));
    chips->addWidget(new Chip(QStringLiteral("Needs you"), Tone::close, std::string("exclamationmark.triangle.fill")));
    auto* longChip = new Chip(QStringLiteral("A chip whose text is far too long to show whole"), Tone::neutral);
    longChip->setFixedWidth(150);
    chips->addWidget(longChip);
    chips->addStretch(1);
    col->addLayout(chips);

    auto* boxes = new QHBoxLayout;
    auto* check = new QCheckBox(QStringLiteral("A tinted checkbox"));
    check->setChecked(true);
    boxes->addWidget(check);
    boxes->addStretch(1);
    col->addLayout(boxes);
    return w;
}, QSize(720, 250));

ToastView* toast(Toast t) {
    auto* v = new ToastView;
    v->setToast(t);
    return v;
}

const AddScreen toasts("kit-toasts", [] {
    auto* w = new QWidget;
    auto* col = new QVBoxLayout(w);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(18);
    col->addWidget(toast(Toast::make("Closed 3 tabs", false)), 0, Qt::AlignLeft);
    col->addWidget(toast(Toast::make("Closed 2 of 4 tabs · Docs — Project plan: window closed first · 1 more", true)),
                   0, Qt::AlignLeft);
    col->addWidget(toast(Toast::make("Stopping 2 processes…", false, true)), 0, Qt::AlignLeft);
    col->addWidget(toast(Toast::busy()), 0, Qt::AlignLeft);
    auto* longOne = toast(Toast::make(
        "Stopped · cleaned 2 of 5 rules and part of Package caches under /home/someone/.cache/with/a/very/long/"
        "path/that/keeps/going · 1 not run · 2 failed · and a tail that no one should ever get to read because "
        "it is past the third line of the card",
        true));
    longOne->setFixedWidth(460);
    col->addWidget(longOne, 0, Qt::AlignLeft);
    return w;
}, QSize(520, 380));

ActionButton* actionButton(const QString& title, ActionPhase phase, std::optional<QString> busy, bool primary) {
    auto runner = ActionRunner::create(phase, [](double, std::function<void()>) {});
    auto* b = new ActionButton(title, [](ActionRunner::Finish) {}, nullptr, runner);
    b->setBusyText(std::move(busy));
    if (primary) {
        makePrimary(b->button());
        b->setOnFill(true);
    }
    return b;
}

const AddScreen actionButtons("kit-action-buttons", [] {
    auto* w = new QWidget;
    auto* grid = new QGridLayout(w);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(14);
    grid->setVerticalSpacing(10);
    const std::pair<ActionPhase, const char*> phases[] = {
        {ActionPhase::idle, "idle"}, {ActionPhase::running, "running"},
        {ActionPhase::done, "done"}, {ActionPhase::failed, "failed"}};
    int c = 0;
    for (const auto& [phase, name] : phases) {
        grid->addWidget(label(QString::fromLatin1(name), Fonts::capsLabel()), 0, c);
        grid->addWidget(actionButton(QStringLiteral("Run now"), phase, QStringLiteral("Running…"), true), 1, c);
        grid->addWidget(actionButton(QStringLiteral("Test speed"), phase, QStringLiteral("Testing…"), false), 2, c);
        grid->addWidget(actionButton(QStringLiteral("Ask again"), phase, std::nullopt, false), 3, c);
        ++c;
    }
    // Without a toaster the message shows under the button.
    auto* withInline = actionButton(QStringLiteral("Trust certificate"), ActionPhase::failed, std::nullopt, false);
    withInline->runner()->showInline("The certificate could not be added to the browsers' store: certutil is missing.",
                                     true);
    grid->addWidget(withInline, 4, 0, 1, 2);
    auto* done = actionButton(QStringLiteral("Run now"), ActionPhase::done, std::nullopt, false);
    done->runner()->showInline("Closed 3 windows", false);
    grid->addWidget(done, 4, 2, 1, 2);
    return w;
}, QSize(560, 230));

const AddScreen selection("kit-selection", [] {
    auto* w = new QWidget;
    auto* col = new QVBoxLayout(w);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(4);
    auto* header = new PickHeader([] {}, [] {});
    header->setState(4, true, AllShown::mixed, 2);
    col->addWidget(header);
    const char* rows[] = {"Notes — Meeting", "Terminal — npm run dev", "Browser — 14 tabs", "Mail"};
    int i = 0;
    for (const char* row : rows) {
        auto* line = new QHBoxLayout;
        line->setSpacing(8);
        line->addWidget(new PickBox(QString::fromUtf8(row), i % 2 == 0, nullptr));
        line->addWidget(label(QString::fromUtf8(row)));
        line->addStretch(1);
        col->addLayout(line);
        ++i;
    }
    col->addSpacing(16);
    BulkBarState idle{.count = 2,
                      .actions = {{.title = "Close", .primary = true},
                                  {.title = "Keep", .help = std::string("Never close these")},
                                  {.title = "Skip", .enabled = false}},
                      .clear = [] {}};
    auto* bar = new BulkBar;
    bar->setState(idle);
    col->addWidget(bar, 0, Qt::AlignHCenter);
    col->addSpacing(12);
    auto busy = idle;
    busy.busy = true;
    busy.count = 12;
    auto* busyBar = new BulkBar;
    busyBar->setState(busy);
    col->addWidget(busyBar, 0, Qt::AlignHCenter);
    col->addStretch(1);
    return w;
}, QSize(460, 320));

} // namespace
