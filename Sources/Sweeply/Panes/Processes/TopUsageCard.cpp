#include "Panes/Processes/TopUsageCard.hpp"
#include "Kit/Labels.hpp"

#include <QAbstractButton>
#include <QApplication>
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

// The processes of the rows the card shows.
std::vector<std::int32_t> shownPids(const Snapshot& s, const std::vector<TopUsageRow>& rows) {
    auto shown = TopUsage::topCPU(rows, 5);
    for (auto& r : TopUsage::topMemory(rows, 5)) shown.push_back(std::move(r));
    return TopUsage::pidsOf(s, shown);
}

QLabel* label(const QString& text, const QFont& font, Swatch colour) { return plainLabel(text, font, colour); }

// A 64 × 4 track with the share filled from the leading edge.
class UsageBar : public QWidget {
  public:
    UsageBar(double fraction, bool amber) : fraction_(fraction), amber_(amber) { setFixedSize(84, 12); }

  protected:
    void paintEvent(QPaintEvent*) override {
        const auto& theme = Theme::shared();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF track((width() - 64) / 2.0, (height() - 4) / 2.0, 64, 4);
        QPainterPath t;
        t.addRoundedRect(track, 2, 2);
        p.fillPath(t, theme.color(Palette::track));
        const double len = fraction_ <= 0 ? 0 : 64 * std::min(fraction_, 1.0);
        if (len <= 0) return;
        QPainterPath f;
        f.addRoundedRect(QRectF(track.left(), track.top(), len, 4), 2, 2);
        p.fillPath(f, theme.color(amber_ ? Palette::amber : Palette::accent));
    }

  private:
    double fraction_;
    bool amber_;
};

// The row's name as a plain button: one line, cut at its end with an ellipsis when space is short.
class NameLink : public QAbstractButton {
  public:
    NameLink(const QString& name, QString key) {
        setObjectName(QStringLiteral("topUsageName"));
        setProperty("rowKey", key);
        setText(name);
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

// One row: icon, name (opens the Processes pane), chip, bar or Quit under the pointer, value.
class UsageRowView : public QWidget {
  public:
    UsageRowView(const TopUsageRow& row, Column column, double fraction, std::optional<std::string> chip,
                 std::shared_ptr<Engine> engine, std::function<void()> openProcesses, std::function<void()> onQuit)
        : row_(row), canQuit_(row.isApp && engine) {
        setFixedHeight(30);
        setAttribute(Qt::WA_Hover);
        auto* h = new QHBoxLayout(this);
        h->setContentsMargins(0, 0, 0, 1);
        h->setSpacing(8);
        h->addWidget(new ProgramIcon(
            {.path = row.path, .kind = row.isApp ? ItemKind::idleApp : ItemKind::background, .size = 16}));
        auto* name = new NameLink(q(row.name), q(row.id));
        name->setAccessibleName(q(TopUsageCardText::label(row, column, chip)));
        QObject::connect(name, &QAbstractButton::clicked, name, [openProcesses] {
            if (openProcesses) openProcesses();
        });
        h->addWidget(name, 0);
        if (chip) {
            auto* c = new Chip(q(*chip), Tone::close);
            c->setAccessibleName({});
            h->addWidget(c);
        }
        h->addStretch(1);
        h->addSpacing(0);

        auto* area = new QWidget;
        area->setFixedSize(84, 28);
        bar_ = new UsageBar(fraction, chip.has_value());
        bar_->setParent(area);
        bar_->move(0, 8);
        if (canQuit_) {
            auto runner = ActionRunner::create();
            const auto weak = std::weak_ptr<Engine>(engine);
            quit_ = new ActionButton(
                QStringLiteral("Quit"),
                [weak, row, onQuit](ActionRunner::Finish finish) {
                    const auto e = weak.lock();
                    if (!e) return finish(ActionOutcome::fail());
                    TopUsageQuit::act(row, *e, [finish, onQuit](ActionOutcome o) {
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
        h->addWidget(area);
        auto* value = label(q(TopUsageCardText::valueText(row, column)), Fonts::count(), Palette::text);
        value->setFixedWidth(68);
        value->setAlignment(Qt::AlignTrailing | Qt::AlignVCenter);
        h->addWidget(value);
        showQuit();
    }
    ~UsageRowView() override {
        if (runner_) runner_->observers().remove(runnerToken_);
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
    UsageBar* bar_ = nullptr;
    ActionButton* quit_ = nullptr;
    std::shared_ptr<ActionRunner> runner_;
    std::uint64_t runnerToken_ = 0;
};

QWidget* columnView(const std::vector<TopUsageRow>& rows, Column column, double cores, std::uint64_t memTotal,
                    const std::shared_ptr<Engine>& engine, const std::function<void()>& open,
                    const std::function<void()>& onQuit) {
    auto* w = new QWidget;
    w->setMinimumWidth(columnMin);
    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    QFont caps = Fonts::capsLabel();
    caps.setLetterSpacing(QFont::AbsoluteSpacing, 0.66);
    v->addWidget(label(q(TopUsageCardText::columnTitle(column)), caps, Palette::textSecondary));
    v->addSpacing(6);
    const auto top = column == Column::cpu ? TopUsage::topCPU(rows, 5) : TopUsage::topMemory(rows, 5);
    const double scale = TopUsageCardText::scale(top, column, cores);
    for (const auto& r : top)
        v->addWidget(new UsageRowView(r, column, TopUsageCardText::fraction(r, column, scale),
                                      TopUsageCardText::chip(r, column, cores, memTotal), engine, open, onQuit));
    v->addStretch(1);
    return w;
}

} // namespace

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
    if (!reader_) {
        static const auto shared = std::make_shared<TopUsageReader>();
        reader_ = shared;
    }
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
    cpu_ = new QWidget;
    memory_ = new QWidget;
    grid_->addWidget(cpu_, 0, 0);
    grid_->addWidget(memory_, 0, 1);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(card(content));
    token_ = engine_->observers().observe("snapshot", [this] {
        const auto& s = engine_->snapshot();
        if (s) refresh_.prune(*s);
        if (s && live_ && isVisible()) {
            if (!running_) {
                measure(); // the first sample since the card showed
            } else if (const auto at = readAt(*s); !refresh_.last || at > refresh_.last->first) {
                // A sample is a full reading of its own: every row is ranked again without reading /proc.
                refresh_.apply(s, TopUsage::measured(*s), at);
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
    running_ = snapshot.has_value(); // without a sample there are no rows: the first one starts this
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
    reader_->read(full ? TopUsage::usersPids(*snapshot) : shownPids(*snapshot, refresh_.rows),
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
                const bool changed = full ? self->refresh_.apply(self->engine_->snapshot(), std::move(now), at)
                                          : self->refresh_.applyShown(self->engine_->snapshot(), std::move(now), at);
                if (changed) self->redraw();
                // The next measurement waits for this one to finish.
                self->timer_->start(refreshMs);
            },
            Qt::QueuedConnection);
    });
}

void TopUsageCard::redraw() {
    const auto& snapshot = engine_->snapshot();
    const double cores = engine_->config().usageAlerts.appCPUCores;
    const std::uint64_t memTotal = snapshot ? snapshot->health.memTotal : 0;
    pressure_->setText(QStringLiteral("\u00b7 memory pressure ") +
                       q(TopUsageCardText::pressureWord(snapshot ? std::optional(snapshot->health.pressure)
                                                                 : std::nullopt)));
    // Rows that would look the same are left as they are (and keep the pointer's hover).
    QString face;
    for (const auto column : {Column::cpu, Column::memory}) {
        const auto top = column == Column::cpu ? TopUsage::topCPU(refresh_.rows, 5) : TopUsage::topMemory(refresh_.rows, 5);
        const double scale = TopUsageCardText::scale(top, column, cores);
        for (const auto& r : top) {
            const auto bar = std::lround(64 * std::clamp(TopUsageCardText::fraction(r, column, scale), 0.0, 1.0));
            face += q(r.id + '\t' + r.name + '\t' + std::to_string(r.pid) + '\t' + r.path.value_or("") + '\t' +
                      TopUsageCardText::valueText(r, column) + '\t' +
                      TopUsageCardText::chip(r, column, cores, memTotal).value_or("") + '\t' + std::to_string(bar) + '\n');
        }
        face += QLatin1Char('|');
    }
    if (face == face_ && !face_.isEmpty()) return;
    face_ = face;
    // The row that has the keyboard focus keeps it through the rebuild.
    QString focusedKey;
    bool focusedInCpu = false;
    if (auto* f = QApplication::focusWidget(); f && f->objectName() == QLatin1String("topUsageName")) {
        if (cpu_->isAncestorOf(f) || memory_->isAncestorOf(f)) {
            focusedKey = f->property("rowKey").toString();
            focusedInCpu = cpu_->isAncestorOf(f);
        }
    }
    const auto onQuit = [this] { refresh_.refreshOnce = true; };
    auto* cpu = columnView(refresh_.rows, Column::cpu, cores, memTotal, engine_, openProcesses_, onQuit);
    auto* memory = columnView(refresh_.rows, Column::memory, cores, memTotal, engine_, openProcesses_, onQuit);
    delete grid_->replaceWidget(cpu_, cpu); // the old item is ours to free
    delete grid_->replaceWidget(memory_, memory);
    // Hidden at once: the old columns must not show until they are deleted.
    cpu_->hide();
    memory_->hide();
    cpu_->deleteLater();
    memory_->deleteLater();
    cpu_ = cpu;
    memory_ = memory;
    // New rows join the Tab order where the card stands, not at the window's end.
    QWidget* previous = this;
    for (auto* column : {cpu_, memory_})
        for (auto* link : column->findChildren<QAbstractButton*>(QStringLiteral("topUsageName"))) {
            QWidget::setTabOrder(previous, link);
            previous = link;
            if (!focusedKey.isEmpty() && (column == cpu_) == focusedInCpu && link->property("rowKey").toString() == focusedKey) {
                link->setFocus(Qt::TabFocusReason);
                focusedKey.clear();
            }
        }
    arrange();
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
