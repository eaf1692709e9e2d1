#include "Panes/Settings/RulesView.hpp"

#include <QAbstractButton>
#include <QCheckBox>
#include <algorithm>
#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "Engine/Engine.hpp"
#include "Kit/BulkBar.hpp"
#include "Kit/ButtonStyle.hpp"
#include "Kit/Card.hpp"
#include "Kit/Chip.hpp"
#include "Kit/Motion.hpp"
#include "Kit/PaneLayout.hpp"
#include "Kit/PickBox.hpp"
#include "Kit/PillTabs.hpp"
#include "Kit/Theme.hpp"
#include "Kit/Tinted.hpp"
#include "Kit/Toast.hpp"
#include "LoginItem.hpp"
#include "Model/Config.hpp"
#include "Panes/Settings/IdleLimitsSection.hpp"
#include "Panes/Settings/SettingsChange.hpp"
#include "Panes/Settings/SettingsWidgets.hpp"

namespace sweeply {

namespace {

QString qs(std::string_view s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// The round "i" of the learning row: a borderless icon button.
class InfoButton : public QToolButton {
  public:
    explicit InfoButton(QWidget* parent = nullptr) : QToolButton(parent) {
        setAutoRaise(true);
        setCursor(Qt::PointingHandCursor);
        setFixedSize(20, 20);
        setFocusPolicy(Qt::TabFocus);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor c = Theme::shared().color(Palette::textSecondary);
        const QRectF box = QRectF(rect()).adjusted(3, 3, -3, -3);
        p.setPen(QPen(c, 1.3));
        p.drawEllipse(box);
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        const QPointF mid = box.center();
        p.drawEllipse(QPointF(mid.x(), box.top() + box.height() * 0.28), 1.1, 1.1);
        p.drawRoundedRect(QRectF(mid.x() - 0.8, mid.y() - 1.2, 1.6, box.height() * 0.4), 0.6, 0.6);
    }
};

// The popover of the learning row: what learning mode is, 340 wide with a 16 inset.
QWidget* learningHelp(QWidget* parent) {
    auto* pop = new QFrame(parent, Qt::Popup);
    pop->setAttribute(Qt::WA_DeleteOnClose);
    pop->setFrameShape(QFrame::StyledPanel);
    Theme::sweeplyLook(pop);
    pop->setFixedWidth(340);
    auto* v = new QVBoxLayout(pop);
    v->setContentsMargins(16, 16, 16, 16);
    v->setSpacing(8);
    auto* title = settingsText(QStringLiteral("What is Learning mode?"), Palette::text, Fonts::sectionTitle());
    v->addWidget(title);
    for (const char* para :
         {"For its first 24 hours Sweeply watches but does not act. Each run writes down what it would close, quit, "
          "stop or clean. See them under Overview › Recent runs.",
          "Use the day to check the rules fit how you work, and Always keep anything Sweeply should never touch.",
          "When it ends, runs act on their own. A first run that would close many windows or tabs still waits for "
          "you. Close now and Stop now work any time, even while learning."}) {
        auto* l = settingsText(QString::fromUtf8(para), Palette::text);
        l->setWordWrap(true);
        v->addWidget(l);
    }
    return pop;
}

} // namespace

int RulesView::kindWidth() {
    // 70 points, or what the longest kind chip needs in the font of this desktop.
    int w = 70;
    for (const char* kind : {"App", "Process", "Site", "Path", "Folder"})
        w = std::max(w, Chip(QString::fromUtf8(kind), Tone::keep).sizeHint().width());
    return w;
}

RulesView::RulesView(std::shared_ptr<Engine> engine, std::shared_ptr<Toaster> toaster, Services services,
                     QWidget* parent)
    : QWidget(parent), engine_(std::move(engine)), toaster_(std::move(toaster)), services_(std::move(services)) {
    tab_ = Rules::storedTab(QSettings().value(QString::fromUtf8(Rules::settingsKey)).toString().toStdString());
    openAtLogin_ = services_.login && services_.login->status() == LoginItem::Status::enabled;

    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    layout_ = new PaneLayout(header(), [this] { return content(); }, QVariant(int(tab_)), true, this);
    v->addWidget(layout_);

    bulk_ = new BulkBar(this);
    bulk_->hide();

    watch_ = engine_->observers().observe("config", [this] { configChanged(); });
    picksChanged();

    // Connections come and go without a word to the engine: the Browsers tab asks again every second.
    auto* links = new QTimer(this);
    links->setInterval(1000);
    connect(links, &QTimer::timeout, this, [this] {
        if (tab_ == RulesTab::browsers && currentBrowserRows() != browserRows_) fill();
        if (tab_ == RulesTab::windows && currentWindowSource() != windowSource_) fill();
    });
    links->start();
}

RulesView::~RulesView() {
    *alive_ = false;
    engine_->observers().remove(watch_);
}

namespace {

// Over one end of the section strip while sections lie beyond it: the strip fades out under a chevron,
// and a click brings the next sections into view.
class StripEnd : public QAbstractButton {
  public:
    StripEnd(bool after, QWidget* parent) : QAbstractButton(parent), after_(after) {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus); // the tabs themselves take the keyboard
        setAccessibleName(after ? QStringLiteral("More sections") : QStringLiteral("Earlier sections"));
        setToolTip(accessibleName());
    }
    static constexpr int width = 36;

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor bg = Theme::shared().color(Palette::page);
        QColor clear = bg;
        clear.setAlpha(0);
        QLinearGradient fade(after_ ? QPointF(0, 0) : QPointF(width, 0), after_ ? QPointF(width * 0.6, 0) : QPointF(width * 0.4, 0));
        fade.setColorAt(0, clear);
        fade.setColorAt(1, bg);
        p.fillRect(rect(), fade);
        p.setPen(QPen(Theme::shared().color(Palette::iconSecondary), 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        const double x = after_ ? QWidget::width() - 12 : 12, y = height() / 2.0, d = after_ ? -1 : 1;
        p.drawPolyline(QPolygonF{{x + 4 * d, y - 5}, {x, y}, {x + 4 * d, y + 5}});
    }

  private:
    bool after_;
};

} // namespace

QWidget* RulesView::header() {
    auto* h = new QWidget;
    auto* v = new QVBoxLayout(h);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(20);
    v->addWidget(settingsText(QStringLiteral("Settings"), Palette::text, Fonts::pageTitle()));

    tabs_ = new PillTabs(QStringLiteral("Section"));
    std::vector<PillTabs::Tab> list;
    for (const auto t : allCases<RulesTab>()) list.push_back({qs(toRaw(t)), qs(toRaw(t)), std::nullopt, std::nullopt});
    tabs_->setTabs(std::move(list));
    tabs_->setSelection(qs(toRaw(tab_)));
    tabs_->onSelect = [this](const QString& value) {
        if (const auto t = parseRulesTab(value.toStdString())) setTab(*t);
    };
    // A window too narrow for the strip scrolls it sideways instead of squeezing the tabs.
    auto* strip = strip_ = new QScrollArea;
    strip->setFrameShape(QFrame::NoFrame);
    // No Tab stop of its own, which would show nothing: it brings the focused tab into view.
    strip->setFocusPolicy(Qt::NoFocus);
    strip->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    strip->setWidgetResizable(false);
    strip->setWidget(tabs_);
    strip->setFixedHeight(tabs_->sizeHint().height());
    strip->viewport()->setAutoFillBackground(false);
    strip->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    tabs_->resize(tabs_->sizeHint());
    v->addWidget(strip);

    moreBefore_ = new StripEnd(false, strip);
    moreAfter_ = new StripEnd(true, strip);
    const auto scrollBy = [strip](int sign) {
        auto* bar = strip->horizontalScrollBar();
        bar->setValue(bar->value() + sign * std::max(80, strip->viewport()->width() * 2 / 3));
    };
    connect(moreBefore_, &QAbstractButton::clicked, strip, [scrollBy] { scrollBy(-1); });
    connect(moreAfter_, &QAbstractButton::clicked, strip, [scrollBy] { scrollBy(1); });
    const auto placeEnds = [this, strip] {
        const auto* bar = strip->horizontalScrollBar();
        const int w = StripEnd::width, hgt = strip->height();
        moreBefore_->setGeometry(0, 0, w, hgt);
        moreAfter_->setGeometry(strip->width() - w, 0, w, hgt);
        moreBefore_->setVisible(bar->value() > bar->minimum());
        moreAfter_->setVisible(bar->value() < bar->maximum());
        moreBefore_->raise();
        moreAfter_->raise();
    };
    connect(strip->horizontalScrollBar(), &QScrollBar::valueChanged, this, placeEnds);
    connect(strip->horizontalScrollBar(), &QScrollBar::rangeChanged, this, placeEnds);
    placeEnds();
    return h;
}

std::pair<bool, bool> RulesView::stripMore() const {
    return {moreBefore_ && !moreBefore_->isHidden(), moreAfter_ && !moreAfter_->isHidden()};
}

QWidget* RulesView::content() {
    holder_ = new QWidget;
    auto* v = new QVBoxLayout(holder_);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    shown_ = nullptr;
    fill();
    return holder_;
}

void RulesView::fill() {
    if (!holder_) return;
    auto* v = static_cast<QVBoxLayout*>(holder_->layout());
    if (shown_) {
        // Deferred: the change may come from inside one of the old controls' signals.
        shown_->hide();
        shown_->deleteLater();
    }
    shown_ = new QWidget(holder_);
    pickHeader_ = nullptr;
    auto* inner = new QVBoxLayout(shown_);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->setSpacing(0);
    inner->addWidget(card(tabContent()));
    // Room below the card, so the bulk bar never hides the last rows.
    if (bulkState()) inner->addSpacing(64);
    inner->addStretch(1);
    v->addWidget(shown_);
}

QWidget* RulesView::tabContent() {
    switch (tab_) {
    case RulesTab::schedule: return schedule();
    case RulesTab::limits: return new IdleLimitsSection(engine_, toaster_);
    case RulesTab::alerts:
        if (services_.alerts) return services_.alerts();
        break;
    case RulesTab::browsers: return browsers();
    case RulesTab::windows: return windowsTab();
    case RulesTab::disk: return disk();
    case RulesTab::network:
        if (services_.speedTest)
            if (auto* w = services_.speedTest()) return w;
        break;
    case RulesTab::allowlist: return allowlist();
    case RulesTab::protected_:
        if (services_.protectedSection)
            return services_.protectedSection([this, alive = alive_] {
                if (*alive) setTab(RulesTab::allowlist);
            });
        break;
    }
    return new QWidget;
}

void RulesView::setTab(RulesTab t) {
    if (t == tab_) return;
    tab_ = t;
    lastRows_.reset();
    picks_.picked.clear();
    pathError_.reset();
    rootError_.reset();
    QSettings().setValue(QString::fromUtf8(Rules::settingsKey), qs(toRaw(t)));
    tabs_->setSelection(qs(toRaw(t)));
    if (auto* button = tabs_->button(qs(toRaw(t)))) strip_->ensureWidgetVisible(button, 8, 0);
    layout_->setResetKey(QVariant(int(t)));
    picksChanged();
}

void RulesView::configChanged() {
    // A pick never outlives its row.
    picks_.picked = Rules::trimmed(picks_.picked, Rules::entries(engine_->config().allowlist));
    switch (tab_) {
    case RulesTab::schedule:
    case RulesTab::browsers:
    case RulesTab::disk:
    case RulesTab::allowlist: fill(); break;
    default: break; // the hosted sections redraw themselves
    }
    placeBulk();
}

bool RulesView::apply(Config c) {
    return applySettings(*engine_, std::move(c), toaster_);
}

void RulesView::scanDisk() {
    if (services_.scanDisk) services_.scanDisk();
}

// MARK: Schedule

void RulesView::setInterval(std::int64_t minutes) {
    Config c = engine_->config();
    c.scheduleMinutes = minutes;
    apply(std::move(c));
}

void RulesView::setOpenAtLogin(bool on) {
    if (!services_.login) return;
    const auto error = on ? services_.login->enable() : services_.login->disable();
    loginError_ = error;
    // The switch shows what the system now holds, not what was asked for.
    openAtLogin_ = services_.login->status() == LoginItem::Status::enabled;
    if (tab_ == RulesTab::schedule) fill();
}

void RulesView::endLearning() {
    const bool saved = engine_->endLearning();
    if (toaster_) toaster_->setCurrent(Toast::make(Rules::savedText("Learning ended. The next run acts.", saved), !saved));
}

void RulesView::confirmEndLearning() {
    QMessageBox box(this);
    box.setWindowTitle(QStringLiteral("End learning mode?"));
    box.setText(QStringLiteral("End learning mode?"));
    box.setInformativeText(
        QStringLiteral("From the next run Sweeply closes, quits, stops and cleans up files (old Downloads go to the "
                       "Trash; caches, logs and old Trash are deleted) as the rules pick, without asking. A first run "
                       "that closes many windows or tabs is still held for you to confirm."));
    box.setIcon(QMessageBox::Warning);
    auto* end = box.addButton(QStringLiteral("End learning now"), QMessageBox::DestructiveRole);
    box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(QMessageBox::Cancel);
    box.exec();
    if (box.clickedButton() == end) endLearning();
}

void RulesView::showLearningHelp(QWidget* anchor) {
    auto* pop = learningHelp(this);
    pop->adjustSize();
    const QPoint at = anchor->mapToGlobal(QPoint(anchor->width() + 4, anchor->height() / 2 - pop->height() / 2));
    pop->move(at);
    pop->show();
}

QWidget* RulesView::schedule() {
    auto* w = new QWidget;
    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(10);
    const Config& config = engine_->config();

    auto* runRow = new QWidget;
    runRow->setMaximumWidth(320);
    auto* rh = new QHBoxLayout(runRow);
    rh->setContentsMargins(0, 0, 0, 0);
    auto* runLabel = settingsText(QStringLiteral("Run every"), Palette::text);
    rh->addWidget(runLabel);
    auto* every = new QComboBox;
    every->setAccessibleName(QStringLiteral("Run every"));
    runLabel->setBuddy(every);
    for (const auto m : Rules::intervals(config.scheduleMinutes))
        every->addItem(QString::fromStdString(Rules::intervalLabel(m)), qint64(m));
    every->setCurrentIndex(every->findData(qint64(config.scheduleMinutes)));
    connect(every, &QComboBox::activated, this, [this, every](int i) { setInterval(every->itemData(i).toLongLong()); });
    rh->addWidget(every, 1);
    v->addWidget(runRow);

    auto* login = new QCheckBox(QString::fromUtf8(Rules::startAtLogin));
    login->setChecked(openAtLogin_);
    login->setEnabled(bool(services_.login));
    connect(login, &QCheckBox::toggled, this, [this](bool on) { setOpenAtLogin(on); });
    v->addWidget(login);
    if (services_.login && services_.login->status() == LoginItem::Status::requiresApproval)
        v->addWidget(settingsText(QStringLiteral("Allow Sweeply in your desktop's startup applications."),
                                  Palette::textSecondary, Fonts::caption()));
    if (loginError_) v->addWidget(settingsText(QString::fromStdString(*loginError_), Palette::closeText, Fonts::caption()));

    const bool learning = engine_->learning();
    auto* learnRow = new QHBoxLayout;
    learnRow->setSpacing(8);
    auto* learnLabel = settingsText(QStringLiteral("Learning mode"), Palette::text);
    learnRow->addWidget(learnLabel);
    learnRow->addWidget(settingsText(QString::fromStdString(Rules::learningValue(learning, config.learningUntil)),
                                     Palette::textSecondary));
    if (learning) {
        auto* end = new QPushButton(QStringLiteral("End learning now"));
        connect(end, &QPushButton::clicked, this, [this] { confirmEndLearning(); });
        learnRow->addWidget(end);
    }
    auto* info = new InfoButton;
    info->setToolTip(QStringLiteral("What is Learning mode?"));
    info->setAccessibleName(QStringLiteral("About Learning mode"));
    connect(info, &QToolButton::clicked, this, [this, info] { showLearningHelp(info); });
    learnRow->addWidget(info);
    learnRow->addStretch(1);
    v->addLayout(learnRow);
    if (learning) {
        auto* note = settingsText(QStringLiteral("Sweeply's first day: runs only note what they would do. Nothing is "
                                                 "closed, stopped or deleted."),
                                  Palette::textSecondary, Fonts::caption());
        note->setWordWrap(true);
        v->addWidget(note);
    }
    return w;
}

// MARK: Browsers

void RulesView::setBrowser(const std::string& id, bool on) {
    Config c = engine_->config();
    c.browsers = Rules::withBrowser(std::move(c.browsers), id, on);
    apply(std::move(c)); // also when nothing changed, as every switch is one write
}

std::vector<Rules::BrowserRow> RulesView::currentBrowserRows() const {
    const auto installed = services_.installedBrowsers ? services_.installedBrowsers() : Config::allBrowsers();
    return Rules::browserRows(installed, engine_->config().browsers, services_.browserLink);
}

QWidget* RulesView::browsers() {
    auto* w = new QWidget;
    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(12);
    if (const auto problem = services_.runtimeFolderProblem ? services_.runtimeFolderProblem() : std::nullopt) {
        auto* warning = settingsText(QString::fromStdString(*problem), Palette::error);
        warning->setWordWrap(true);
        warning->setTextInteractionFlags(Qt::TextSelectableByMouse);
        v->addWidget(warning);
    }
    const auto rows = browserRows_ = currentBrowserRows();
    if (rows.empty()) {
        auto* none = settingsText(QString::fromUtf8(Rules::noBrowsers), Palette::textSecondary);
        none->setWordWrap(true);
        v->addWidget(none);
    }
    for (const auto& row : rows) {
        auto* line = new QHBoxLayout;
        line->setSpacing(8);
        auto* box = new QCheckBox(QString::fromStdString(row.label));
        box->setChecked(row.on);
        connect(box, &QCheckBox::toggled, this, [this, id = row.id](bool on) { setBrowser(id, on); });
        line->addWidget(box);
        line->addStretch(1);
        line->addWidget(new Chip(QString::fromStdString(row.status), row.connected ? Tone::keep : Tone::neutral,
                                 row.connected ? std::optional<std::string>("checkmark") : std::nullopt));
        v->addLayout(line);
        if (!row.step.empty()) {
            // The step may hold a command or a folder to copy: plain, wrapped and selectable.
            auto* step = settingsText(QString::fromStdString(row.step), Palette::textSecondary, Fonts::caption());
            step->setWordWrap(true);
            step->setTextInteractionFlags(Qt::TextSelectableByMouse);
            step->setContentsMargins(24, 0, 0, 0);
            v->addWidget(step);
        }
    }
    v->addSpacing(4);
    auto* pinned = settingsText(
        QStringLiteral("Pinned tabs cannot be told apart; keep a site safe with an allowlist Site entry."),
        Palette::textSecondary, Fonts::caption());
    pinned->setWordWrap(true);
    v->addWidget(pinned);
    return w;
}

Rules::WindowSourceText RulesView::currentWindowSource() const {
    const auto snapshot = engine_->snapshot();
    return Rules::windowSource(services_.session, snapshot ? snapshot->windowsUnseen : std::nullopt);
}

QWidget* RulesView::windowsTab() {
    auto* w = new QWidget;
    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(12);
    const auto text = windowSource_ = currentWindowSource();
    auto* source = settingsText(QString::fromStdString(text.source), Palette::text);
    source->setWordWrap(true);
    v->addWidget(source);
    if (text.missing) {
        auto* missing = settingsText(QString::fromStdString(*text.missing), Palette::textSecondary, Fonts::caption());
        missing->setWordWrap(true);
        v->addWidget(missing);
    }
    return w;
}

// MARK: Project folders

void RulesView::addRoot(const std::string& path) {
    const auto result = Rules::addRoot(path, services_.home, engine_->config().projectRoots);
    if (result.error) {
        rootError_ = result.error;
        if (tab_ == RulesTab::disk) fill();
        return;
    }
    rootError_.reset();
    Config c = engine_->config();
    c.projectRoots.push_back(*result.stored);
    apply(std::move(c));
    if (tab_ == RulesTab::disk) fill();
    scanDisk();
}

void RulesView::removeRoot(std::size_t index, const std::string& value) {
    rootError_.reset();
    Config c = engine_->config();
    c.projectRoots = Rules::without(std::move(c.projectRoots), index, value);
    apply(std::move(c));
    if (tab_ == RulesTab::disk) fill();
    scanDisk();
}

void RulesView::chooseRoot() {
    rootError_.reset();
    fill();
    QFileDialog dialog(this);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setDirectory(QString::fromStdString(services_.home));
    dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Add"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    addRoot(dialog.selectedFiles().front().toStdString());
}

QWidget* RulesView::disk() {
    auto* w = new QWidget;
    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(8);
    auto* intro = settingsText(QStringLiteral("Stale project builds are looked for in these folders. Switch single "
                                              "rules on or off on the Disk screen."),
                               Palette::textSecondary);
    intro->setWordWrap(true);
    v->addWidget(intro);
    const auto roots = engine_->config().projectRoots;
    std::vector<std::pair<std::string, QWidget*>> rows;
    for (std::size_t i = 0; i < roots.size(); ++i) {
        rows.emplace_back(roots[i], entry(QStringLiteral("Folder"), QString::fromStdString(roots[i]), std::nullopt,
                                          [this, i, value = roots[i]] { removeRoot(i, value); }));
        v->addWidget(rows.back().second);
    }
    animateNewRows(rows);
    if (rootError_) v->addWidget(settingsText(QString::fromStdString(*rootError_), Palette::closeText, Fonts::caption()));
    auto* add = new QPushButton(QStringLiteral("Add folder…"));
    connect(add, &QPushButton::clicked, this, [this] { chooseRoot(); });
    auto* row = new QHBoxLayout;
    row->addWidget(add);
    row->addStretch(1);
    v->addLayout(row);
    return w;
}

// MARK: Rows and the bulk bar

QWidget* RulesView::entry(const QString& kind, const QString& value, std::optional<AllowEntry> pick,
                          std::function<void()> remove) {
    auto* row = new QWidget;
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(8);
    if (pick) {
        auto* box = pickBox(*pick, QStringLiteral("Select ") + kind + QStringLiteral(" ") + value, picks_, order_,
                            [this] { picksChanged(); });
        box->setFixedWidth(18);
        h->addWidget(box);
    }
    auto* chipFrame = new QWidget;
    chipFrame->setFixedWidth(kindWidth());
    auto* ch = new QHBoxLayout(chipFrame);
    ch->setContentsMargins(0, 0, 0, 0);
    ch->addWidget(new Chip(kind, Tone::keep));
    ch->addStretch(1);
    h->addWidget(chipFrame);
    h->addWidget(elidedText(value, Palette::text), 1);
    auto* removeButton = new QPushButton(QStringLiteral("Remove"));
    removeButton->setAccessibleName(QStringLiteral("Remove ") + value);
    // The row fades out first; the settings change when it is gone (at once under reduce motion).
    connect(removeButton, &QPushButton::clicked, row, [row, alive = alive_, remove = std::move(remove)] {
        Motion::rowOut(row, [alive, remove] {
            if (*alive) remove();
        });
    });
    auto* removeFrame = new QWidget;
    removeFrame->setFixedWidth(80);
    auto* rf = new QHBoxLayout(removeFrame);
    rf->setContentsMargins(0, 0, 0, 0);
    rf->addStretch(1);
    rf->addWidget(removeButton);
    h->addWidget(removeFrame);
    return row;
}

void RulesView::animateNewRows(const std::vector<std::pair<std::string, QWidget*>>& rows) {
    std::set<std::string> now;
    for (const auto& [key, row] : rows) {
        now.insert(key);
        if (!lastRows_ || lastRows_->contains(key)) continue;
        // Once the row has its place in the laid-out list.
        QTimer::singleShot(0, row, [w = row] { Motion::rowIn(w); });
    }
    lastRows_ = std::move(now);
}

std::optional<BulkBarState> RulesView::bulkState() {
    if (tab_ != RulesTab::allowlist || picks_.picked.empty()) return std::nullopt;
    return BulkBarState{.count = std::int64_t(picks_.picked.size()),
                        .actions = {BulkAction{.title = "Remove",
                                               .primary = true,
                                               .enabled = true,
                                               .run = [this] { removeAllowEntries(); }}},
                        .busy = false,
                        .clear = [this] {
                            picks_.picked.clear();
                            picksChanged();
                            fill();
                        }};
}

void RulesView::picksChanged() {
    const bool hadBar = !bulk_->isHidden();
    placeBulk();
    // The room under the card follows the bar; the allowlist header follows the picks.
    if (tab_ == RulesTab::allowlist && holder_) {
        if (hadBar != !bulk_->isHidden()) fill();
        else if (pickHeader_)
            static_cast<PickHeader*>(pickHeader_.data())->setState(order_.size(), true, picks_.allShown(order_), 0);
    }
}

void RulesView::placeBulk() {
    const auto state = bulkState();
    if (!state) {
        bulk_->hide();
        return;
    }
    bulk_->setState(*state);
    bulk_->adjustSize();
    const QSize s = bulk_->sizeHint();
    bulk_->setGeometry((width() - s.width()) / 2, height() - s.height() - 16, s.width(), s.height());
    bulk_->show();
    bulk_->raise();
}

void RulesView::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    placeBulk();
}

} // namespace sweeply
