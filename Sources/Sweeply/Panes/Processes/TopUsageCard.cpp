#include "Panes/Processes/TopUsageCard.hpp"
#include "Kit/Labels.hpp"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QEnterEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <cmath>

#include "Engine/Engine.hpp"
#include "Kit/ActionButton.hpp"
#include "Kit/ButtonStyle.hpp"
#include "Kit/Card.hpp"
#include "Kit/Chip.hpp"
#include "Kit/FocusRing.hpp"
#include "Kit/ProgramIcon.hpp"
#include "Kit/Theme.hpp"
#include "Kit/Toast.hpp"
#include "Panes/Processes/ProcessTexts.hpp"

namespace sweeply {

namespace {

using Column = TopUsageCardText::Column;
constexpr int columnMin = 320, columnGap = 20, refreshMs = 5000;
constexpr int baseMs = 250; // between the two readings that give the first CPU figures

QString q(const std::string& s) { return QString::fromStdString(s); }

// Where a sample's readings sit on the monotonic clock: its age on the wall clock, back from now.
TopUsageRefresh::Clock::time_point readAt(const Snapshot& s) {
    auto age = std::chrono::system_clock::now() - s.at;
    if (age < age.zero()) age = age.zero(); // a clock set back: taken as just read
    return TopUsageRefresh::Clock::now() - std::chrono::duration_cast<TopUsageRefresh::Clock::duration>(age);
}

QLabel* label(const QString& text, const QFont& font, Swatch colour) { return plainLabel(text, font, colour); }

// Whether a row view drawn for `a` can take `b`'s figures: the same process under the same name key.
bool sameProcess(const TopUsageRow& a, const TopUsageRow& b) {
    return a.id == b.id && a.pid == b.pid && a.isApp == b.isApp && a.path == b.path;
}

// A 64 × 4 track with the share filled from the leading edge, in whole pixels.
class UsageBar : public QWidget {
  public:
    UsageBar() { setFixedSize(84, 12); }
    void set(double fraction, bool amber) {
        const int length = fraction <= 0 ? 0 : int(std::lround(64 * std::min(fraction, 1.0)));
        if (length == length_ && amber == amber_) return;
        length_ = length;
        amber_ = amber;
        update();
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        const auto& theme = Theme::shared();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF track((width() - 64) / 2.0, (height() - 4) / 2.0, 64, 4);
        QPainterPath t;
        t.addRoundedRect(track, 2, 2);
        p.fillPath(t, theme.color(Palette::track));
        if (length_ <= 0) return;
        QPainterPath f;
        f.addRoundedRect(QRectF(track.left(), track.top(), length_, 4), 2, 2);
        p.fillPath(f, theme.color(amber_ ? Palette::amber : Palette::accent));
    }

  private:
    int length_ = 0;
    bool amber_ = false;
};

// The row's name as a plain button: one line, cut at its end with an ellipsis when space is short.
class NameLink : public QAbstractButton {
  public:
    explicit NameLink(QString key) {
        setObjectName(QStringLiteral("topUsageName"));
        setProperty("rowKey", key);
        setFont(Fonts::body());
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override {
        const QFontMetrics fm(font());
        return {fm.horizontalAdvance(text()) + 8, fm.height() + 6}; // room for the focus ring
    }
    QSize minimumSizeHint() const override { return {40, QFontMetrics(font()).height() + 6}; }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setPen(Theme::shared().color(Palette::text));
        p.drawText(rect(), Qt::AlignLeading | Qt::AlignVCenter | Qt::TextSingleLine,
                   fontMetrics().elidedText(text(), Qt::ElideRight, width()));
        if (showsFocusRing(this)) paintFocusRing(p, QRectF(rect()), 4);
    }
};

// One row: icon, name (opens the Processes pane), chip, bar or Quit under the pointer, value. It stays
// while its process stays among the shown rows and takes each new reading in place, so only the
// figures that changed are drawn again and the pointer's hover, the focus and a Quit under way stay.
class UsageRowView : public QWidget {
  public:
    UsageRowView(const TopUsageRow& row, const std::shared_ptr<Engine>& engine, std::function<void()> openProcesses,
                 std::function<void()> onQuit)
        : row_(row), canQuit_(row.isApp && engine) {
        setFixedHeight(30);
        setAttribute(Qt::WA_Hover);
        layout_ = new QHBoxLayout(this);
        layout_->setContentsMargins(0, 0, 0, 1);
        layout_->setSpacing(8);
        layout_->addWidget(new ProgramIcon(
            {.path = row.path, .kind = row.isApp ? ItemKind::idleApp : ItemKind::background, .size = 16}));
        name_ = new NameLink(q(row.id));
        QObject::connect(name_, &QAbstractButton::clicked, name_, [openProcesses] {
            if (openProcesses) openProcesses();
        });
        layout_->addWidget(name_, 0);
        layout_->addStretch(1);
        layout_->addSpacing(0);

        auto* area = new QWidget;
        area->setFixedSize(84, 28);
        bar_ = new UsageBar;
        bar_->setParent(area);
        bar_->move(0, 8);
        if (canQuit_) {
            auto runner = ActionRunner::create();
            const auto weak = std::weak_ptr<Engine>(engine);
            // The button lives inside this row, so its work never outlasts it; the row it quits is
            // the one shown when pressed.
            quit_ = new ActionButton(
                QStringLiteral("Quit"),
                [this, weak, onQuit = std::move(onQuit)](ActionRunner::Finish finish) {
                    const auto e = weak.lock();
                    if (!e) return finish(ActionOutcome::fail());
                    TopUsageQuit::act(row_, *e, [finish, onQuit](ActionOutcome o) {
                        if (!o.failed && onQuit) onQuit();
                        finish(std::move(o));
                    });
                },
                area, runner);
            quit_->setBusyText(QStringLiteral("Quitting\u2026"));
            if (auto* b = quit_->button()) makeLink(b);
            quit_->adjustSize();
            quit_->move((84 - quit_->width()) / 2, (28 - quit_->height()) / 2);
            runnerToken_ = runner->observers().observe("phase", [this] { showQuit(); });
            runner_ = runner;
        }
        layout_->addWidget(area);
        value_ = label({}, Fonts::count(), Palette::text);
        // Of a fixed size, so a new figure repaints the label alone and lays nothing out again.
        value_->setFixedSize(68, 29);
        value_->setAlignment(Qt::AlignTrailing | Qt::AlignVCenter);
        layout_->addWidget(value_);
        showQuit();
    }
    ~UsageRowView() override {
        if (runner_) runner_->observers().remove(runnerToken_);
    }

    const TopUsageRow& row() const { return row_; }
    QAbstractButton* link() const { return name_; }

    // This reading's figures for the same process; each part is set only when it changed.
    void setFigures(const TopUsageRow& row, Column column, double fraction, const std::optional<std::string>& chip) {
        row_ = row;
        const QString name = q(row.name);
        if (name_->text() != name) {
            name_->setText(name);
            name_->updateGeometry();
        }
        if (const QString spoken = q(TopUsageCardText::label(row, column, chip)); name_->accessibleName() != spoken)
            name_->setAccessibleName(spoken);
        if (chip != chipText_) {
            chipText_ = chip;
            if (chip_) {
                layout_->removeWidget(chip_);
                chip_->hide();
                chip_->deleteLater();
                chip_ = nullptr;
            }
            if (chip) {
                chip_ = new Chip(q(*chip), Tone::close);
                chip_->setAccessibleName({});
                layout_->insertWidget(2, chip_);
            }
        }
        bar_->set(fraction, chip.has_value());
        value_->setText(q(TopUsageCardText::valueText(row, column))); // the same text draws nothing
        // The mark on a figure that holds a resident size says what it means.
        value_->setToolTip(column == Column::memory && row.resident ? q(TopUsageCardText::columnHelp(column))
                                                                    : QString());
    }

  protected:
    bool event(QEvent* e) override {
        if (e->type() == QEvent::HoverEnter || e->type() == QEvent::HoverLeave) {
            hover_ = e->type() == QEvent::HoverEnter;
            showQuit();
        }
        return QWidget::event(e);
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(QRectF(0, height() - 1, width(), 1), Theme::shared().color(Palette::rowLine));
    }

  private:
    void showQuit() {
        if (!canQuit_ || !quit_) return;
        const bool focused = quit_->button() && quit_->button()->hasFocus();
        const bool shown = hover_ || focused || (runner_ && runner_->phase() != ActionPhase::idle);
        quit_->setVisible(shown);
        bar_->setVisible(!shown);
    }

    TopUsageRow row_;
    bool canQuit_;
    bool hover_ = false;
    QHBoxLayout* layout_;
    NameLink* name_;
    Chip* chip_ = nullptr;
    std::optional<std::string> chipText_;
    UsageBar* bar_;
    QLabel* value_;
    ActionButton* quit_ = nullptr;
    std::shared_ptr<ActionRunner> runner_;
    std::uint64_t runnerToken_ = 0;
};

} // namespace

// One column's title and its five heaviest rows. A row whose process stays keeps its view.
class TopUsageCard::UsageColumn : public QWidget {
  public:
    using RowMaker = std::function<UsageRowView*(const TopUsageRow&)>;
    explicit UsageColumn(Column column) : column_(column) {
        setMinimumWidth(columnMin);
        layout_ = new QVBoxLayout(this);
        layout_->setContentsMargins(0, 0, 0, 0);
        layout_->setSpacing(0);
        QFont caps = Fonts::capsLabel();
        caps.setLetterSpacing(QFont::AbsoluteSpacing, 0.66);
        auto* title = label(q(TopUsageCardText::columnTitle(column)), caps, Palette::textSecondary);
        title->setToolTip(q(TopUsageCardText::columnHelp(column)));
        layout_->addWidget(title);
        layout_->addSpacing(6);
        layout_->addStretch(1);
    }

    // True when a row came, went or moved: the Tab order is set again.
    bool setRows(const std::vector<TopUsageRow>& rows, double cores, std::uint64_t memTotal, const RowMaker& make) {
        const auto top =
            column_ == Column::cpu ? TopUsage::topCPU(rows, 5, shownRows()) : TopUsage::topMemory(rows, 5);
        const double scale = TopUsageCardText::scale(top, column_, cores);
        auto old = views_;
        std::vector<UsageRowView*> next;
        for (const auto& r : top) {
            const auto kept = std::find_if(old.begin(), old.end(),
                                           [&r](const UsageRowView* v) { return v && sameProcess(v->row(), r); });
            UsageRowView* view = nullptr;
            if (kept != old.end()) {
                view = *kept;
                *kept = nullptr;
            } else {
                view = make(r);
            }
            view->setFigures(r, column_, TopUsageCardText::fraction(r, column_, scale),
                             TopUsageCardText::chip(r, column_, cores, memTotal));
            next.push_back(view);
        }
        for (auto* gone : old)
            if (gone) {
                layout_->removeWidget(gone);
                gone->hide(); // at once: it must not show until it is deleted
                gone->deleteLater();
            }
        if (next == views_) return false;
        for (auto* v : next) layout_->removeWidget(v);
        for (std::size_t i = 0; i < next.size(); ++i) layout_->insertWidget(2 + int(i), next[i]);
        views_ = std::move(next);
        return true;
    }
    const std::vector<UsageRowView*>& views() const { return views_; }
    std::vector<TopUsageRow> shownRows() const {
        std::vector<TopUsageRow> out;
        for (const auto* v : views_) out.push_back(v->row());
        return out;
    }

  private:
    Column column_;
    QVBoxLayout* layout_;
    std::vector<UsageRowView*> views_;
};


void TopUsageQuit::act(const TopUsageRow& row, Engine& engine, ActionRunner::Finish finish) {
    const std::string name = row.name;
    auto started = engine.actNow({Pick::app(row.pid)}, true,
                                 [finish, name](const std::vector<ActionResult>& results, const Engine::Refusals& refused) {
                                     const auto t = Toast::result("Quit", "app", std::nullopt, false, results, refused,
                                                                  [name](const Pick&) { return name; });
                                     finish(t.failed ? ActionOutcome::fail(t.text) : ActionOutcome::done(t.text));
                                 });
    if (!started) {
        const bool paused = engine.diskRun() && engine.diskRun()->paused;
        finish(ActionOutcome::fail(paused ? Toast::paused().text : std::string(ProcessesView::busyText)));
    }
}

TopUsageCard::TopUsageCard(std::shared_ptr<Engine> engine, std::function<void()> openProcesses,
                           std::shared_ptr<TopUsageReader> reader, QWidget* parent)
    : QWidget(parent), engine_(std::move(engine)), openProcesses_(std::move(openProcesses)),
      reader_(std::move(reader)), timer_(new QTimer(this)) {
    if (!reader_) reader_ = TopUsageReader::shared();
    timer_->setSingleShot(true);
    timer_->setTimerType(Qt::PreciseTimer);
    connect(timer_, &QTimer::timeout, this, [this] { measure(); });

    auto* content = new QWidget;
    auto* v = new QVBoxLayout(content);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(10);
    auto* title = new QHBoxLayout;
    title->setSpacing(6);
    title->addWidget(label(QStringLiteral("Top usage"), Fonts::sectionTitle(), Palette::text));
    pressure_ = label({}, Fonts::body(), Palette::textSecondary);
    title->addWidget(pressure_);
    title->addStretch(1);
    v->addLayout(title);
    auto* columns = new QWidget;
    grid_ = new QGridLayout(columns);
    grid_->setContentsMargins(0, 0, 0, 0);
    v->addWidget(columns);
    cpu_ = new UsageColumn(Column::cpu);
    memory_ = new UsageColumn(Column::memory);
    grid_->addWidget(cpu_, 0, 0);
    grid_->addWidget(memory_, 0, 1);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(card(content));
    token_ = engine_->observers().observe("snapshot", [this] {
        const auto& s = engine_->snapshot();
        groups_.reset();
        if (s) refresh_.prune(*s);
        if (s && live_ && isVisible()) {
            if (!running_) {
                measure(); // the first sample since the card showed
            } else if (const auto at = readAt(*s); !refresh_.last || at > refresh_.last->first) {
                // A sample is a full reading of its own: every row is ranked again without reading /proc,
                // and the next reading of the shown rows comes a full interval after it.
                refresh_.apply(groups(), TopUsage::measured(*s), at);
                if (timer_->isActive() && !fullNext_) timer_->start(refreshMs);
            }
        }
        redraw();
    });
    const auto configToken = engine_->observers().observe("config", [this] { redraw(); });
    connect(this, &QObject::destroyed, [engine = engine_, configToken] { engine->observers().remove(configToken); });
    redraw();
}

TopUsageCard::~TopUsageCard() {
    engine_->observers().remove(token_);
}

void TopUsageCard::setRows(std::vector<TopUsageRow> rows) {
    live_ = false;
    timer_->stop();
    ++epoch_;
    refresh_.rows = std::move(rows);
    redraw();
}

void TopUsageCard::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    watchWindow();
    // The reading kept from the last visit, when recent, is the base for this one's first CPU figures.
    fullNext_ = true;
    if (live_ && !running_) measure();
}

void TopUsageCard::hideEvent(QHideEvent* e) {
    QWidget::hideEvent(e);
    timer_->stop();
    ++epoch_;
    running_ = false;
}

void TopUsageCard::watchWindow() {
    QWindow* w = window()->windowHandle();
    if (w == window_) return;
    if (window_) window_->removeEventFilter(this);
    window_ = w;
    if (w) w->installEventFilter(this);
}

bool TopUsageCard::onScreen() const {
    if (!isVisible()) return false;
    const QWindow* w = window()->windowHandle();
    return !w || w->isExposed();
}

bool TopUsageCard::eventFilter(QObject* watched, QEvent* e) {
    // The window's exposure is already updated when its expose event arrives. Coming back counts as
    // showing again: all of the user's processes are read.
    if (watched == window_ && e->type() == QEvent::Expose && live_ && !running_ && onScreen()) {
        fullNext_ = true;
        measure();
    }
    return QWidget::eventFilter(watched, e);
}

void TopUsageCard::enterEvent(QEnterEvent* e) {
    QWidget::enterEvent(e);
    refresh_.pointerInside = true;
}

void TopUsageCard::leaveEvent(QEvent* e) {
    QWidget::leaveEvent(e);
    refresh_.pointerInside = false;
}

void TopUsageCard::measure() {
    const auto& snapshot = engine_->snapshot();
    // Without a sample there are no rows: the first one starts this. Out of sight nothing is read; the
    // window's next exposure starts it again.
    running_ = snapshot.has_value() && onScreen();
    if (!running_) return;
    const auto now = TopUsageRefresh::Clock::now();
    // A recent sample is the base when nothing newer is: the first rows carry CPU figures at once.
    if (const auto at = readAt(*snapshot); refresh_.needsBase(now) && now - at <= TopUsageRefresh::baseAge)
        refresh_.setBase(TopUsage::measured(*snapshot), at);
    // All of the user's processes on showing and while the rows are unranked; then the shown rows' only.
    const bool full = fullNext_ || refresh_.rows.empty() || refresh_.needsBase(now);
    fullNext_ = false;
    const int epoch = epoch_;
    QPointer<TopUsageCard> self = this;
    // Else the processes of the rows on screen in either column.
    const auto shownPids = [this] {
        auto shown = cpu_->shownRows();
        for (auto& r : memory_->shownRows()) shown.push_back(std::move(r));
        return TopUsage::pidsOf(*groups(), shown);
    };
    reader_->read(full ? TopUsage::usersPids(*snapshot) : shownPids(),
                  [self, epoch, full](UsageMeasure now) {
        // Back on the main thread; the card may have gone or left the screen meanwhile.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, epoch, full, now = std::move(now)]() mutable {
                if (!self || self->epoch_ != epoch) return;
                const auto at = TopUsageRefresh::Clock::now();
                if (full && self->refresh_.needsBase(at)) {
                    self->refresh_.setBase(std::move(now), at);
                    self->fullNext_ = true;
                    self->timer_->start(baseMs);
                    return;
                }
                const bool changed = full ? self->refresh_.apply(self->groups(), std::move(now), at)
                                          : self->refresh_.applyShown(self->groups(), std::move(now), at);
                if (changed) self->redraw();
                // The next measurement waits for this one to finish.
                self->timer_->start(refreshMs);
            },
            Qt::QueuedConnection);
    });
}

const std::vector<TopUsage::Group>* TopUsageCard::groups() {
    const auto& snapshot = engine_->snapshot();
    if (!snapshot) return nullptr;
    if (!groups_) groups_ = TopUsage::groups(*snapshot);
    return &*groups_;
}

void TopUsageCard::redraw() {
    const auto& snapshot = engine_->snapshot();
    const double cores = engine_->config().usageAlerts.appCPUCores;
    const std::uint64_t memTotal = snapshot ? snapshot->health.memTotal : 0;
    pressure_->setText(QStringLiteral("\u00b7 memory pressure ") +
                       q(TopUsageCardText::pressureWord(snapshot ? std::optional(snapshot->health.pressure)
                                                                 : std::nullopt)));
    QPointer<TopUsageCard> self = this;
    // A quit finishes after the engine's run, by when the card may be gone.
    const auto onQuit = [self] {
        if (self) self->refresh_.refreshOnce = true;
    };
    const auto make = [this, onQuit](const TopUsageRow& r) {
        return new UsageRowView(r, engine_, openProcesses_, onQuit);
    };
    const bool cpuMoved = cpu_->setRows(refresh_.rows, cores, memTotal, make);
    const bool memoryMoved = memory_->setRows(refresh_.rows, cores, memTotal, make);
    if (!cpuMoved && !memoryMoved) return;
    // New rows join the Tab order where the card stands, not at the window's end.
    QWidget* previous = this;
    for (const auto* column : {cpu_, memory_})
        for (const auto* view : column->views()) {
            QWidget::setTabOrder(previous, view->link());
            previous = view->link();
        }
}

void TopUsageCard::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    arrange();
}

void TopUsageCard::arrange() {
    // Side by side when both columns fit at their least width, else CPU above MEMORY.
    const int inner = width() - 2 * Card::padding;
    const bool side = inner >= 2 * columnMin + columnGap;
    if (side == sideBySide_ && grid_->indexOf(memory_) >= 0) {
        int r = 0, c = 0, rs = 0, cs = 0;
        grid_->getItemPosition(grid_->indexOf(memory_), &r, &c, &rs, &cs);
        if ((side && c == 1) || (!side && r == 1)) return;
    }
    sideBySide_ = side;
    grid_->removeWidget(cpu_);
    grid_->removeWidget(memory_);
    grid_->addWidget(cpu_, 0, 0, Qt::AlignTop);
    grid_->addWidget(memory_, side ? 0 : 1, side ? 1 : 0, Qt::AlignTop);
    grid_->setHorizontalSpacing(columnGap);
    grid_->setVerticalSpacing(16);
    grid_->setColumnStretch(0, 1);
    grid_->setColumnStretch(1, side ? 1 : 0);
}

} // namespace sweeply
