#include "Panes/Overview/OverviewLists.hpp"
#include "Kit/Chevron.hpp"
#include "Kit/Labels.hpp"

#include <QAbstractButton>
#include <QEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QShowEvent>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "Engine/Engine.hpp"
#include "Kit/Announce.hpp"
#include "Kit/ButtonStyle.hpp"
#include "Kit/Card.hpp"
#include "Kit/Chip.hpp"
#include "Kit/Motion.hpp"
#include "Kit/ProgramIcon.hpp"
#include "Kit/ShownText.hpp"
#include "Kit/TableHeader.hpp"
#include "Kit/Theme.hpp"
#include "Kit/Tinted.hpp"
#include "Kit/Toast.hpp"
#include "Model/AllowCandidates.hpp"
#include "Model/ProcOrigin.hpp"
#include "Panes/Overview/RunRow.hpp"

namespace sweeply {

namespace {

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

QLabel* plain(const QString& text, const QFont& font, Swatch colour) { return plainLabel(text, font, colour); }

QFont semibold(QFont f = Fonts::body()) {
    f.setWeight(QFont::DemiBold);
    return f;
}

QFont mono(QFont f = Fonts::callout()) {
    f.setStyleHint(QFont::Monospace);
    f.setFamily(QStringLiteral("monospace"));
    return f;
}

QFrame* divider() {
    auto* line = new QFrame;
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    tint(line, QPalette::Window, Palette::rowLine);
    return line;
}

// Elides from the middle when the layout gives it less than its text; the whole text stays in the
// tooltip.
class MiddleLabel : public QLabel {
  public:
    MiddleLabel(QString text, const QFont& font, Swatch colour) : full_(std::move(text)) {
        setTextFormat(Qt::PlainText);
        setFont(font);
        tint(this, QPalette::WindowText, colour);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        setToolTip(full_);
        setText(full_);
    }
    QSize sizeHint() const override {
        return {QFontMetrics(font()).horizontalAdvance(full_) + 2, QFontMetrics(font()).height()};
    }
    QSize minimumSizeHint() const override {
        return {std::min(40, sizeHint().width()), QFontMetrics(font()).height()};
    }

  protected:
    void resizeEvent(QResizeEvent* e) override {
        QLabel::resizeEvent(e);
        setText(QFontMetrics(font()).elidedText(full_, Qt::ElideMiddle, width()));
    }

  private:
    QString full_;
};

// A press area around a row's own widgets: draws nothing itself, so they keep their colours.
class LineButton : public QAbstractButton {
  public:
    LineButton() {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
    }
    QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QSize(); }

  protected:
    void paintEvent(QPaintEvent*) override {
        if (!hasFocus()) return;
        QPainter p(this);
        p.setPen(QPen(Theme::shared().color(Palette::accent), 1));
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    }
};

// The result marks of the status cell: a filled check, a filled "!" and a hollow minus.
class ResultMark : public QWidget {
  public:
    enum class Kind { done, problem, other };
    ResultMark(Kind kind, Swatch colour) : kind_(kind), colour_(colour) {
        setFixedSize(13, 13);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor c = Theme::shared().color(colour_);
        const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
        const QColor cut = Theme::shared().color(Palette::cardBG);
        if (kind_ == Kind::other) {
            p.setPen(QPen(c, 1.3));
            p.drawEllipse(r);
            p.drawLine(QPointF(r.left() + 3, r.center().y()), QPointF(r.right() - 3, r.center().y()));
            return;
        }
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawEllipse(r);
        p.setPen(QPen(cut, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        if (kind_ == Kind::done) {
            QPainterPath tick;
            tick.moveTo(r.left() + r.width() * 0.28, r.top() + r.height() * 0.52);
            tick.lineTo(r.left() + r.width() * 0.44, r.top() + r.height() * 0.68);
            tick.lineTo(r.left() + r.width() * 0.72, r.top() + r.height() * 0.34);
            p.setBrush(Qt::NoBrush);
            p.drawPath(tick);
        } else {
            p.drawLine(QPointF(r.center().x(), r.top() + 2.6), QPointF(r.center().x(), r.center().y() + 1));
            p.drawPoint(QPointF(r.center().x(), r.bottom() - 2.6));
        }
    }

  private:
    Kind kind_;
    Swatch colour_;
};

class Chevron : public QWidget {
  public:
    explicit Chevron(bool down) : down_(down) {
        setFixedSize(12, 12);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        paintChevron(p, down_, Theme::shared().color(Palette::iconSecondary));
    }

  private:
    bool down_;
};

// The shown face at its ideal size in a cell as wide as the wider face, so a column does not
// move when the face changes.
QWidget* oneOfTwo(QWidget* a, QWidget* b, bool showB) {
    auto* w = new QWidget;
    auto* h = new QHBoxLayout(w);
    h->setContentsMargins(0, 0, 0, 0);
    w->setFixedSize(a->sizeHint().expandedTo(b->sizeHint()));
    h->addWidget(showB ? b : a, 0, Qt::AlignCenter);
    delete (showB ? a : b);
    return w;
}

void dim(QWidget* w, bool skipped) {
    if (!skipped) return;
    auto* effect = new QGraphicsOpacityEffect(w);
    effect->setOpacity(0.55);
    w->setGraphicsEffect(effect);
}

ResultMark::Kind markOf(const ActionResult& r) {
    if (r.done()) return ResultMark::Kind::done;
    if (r.needsAttention()) return ResultMark::Kind::problem;
    return ResultMark::Kind::other;
}

Swatch markColour(ResultMark::Kind k) {
    switch (k) {
    case ResultMark::Kind::done: return Palette::keepText;
    case ResultMark::Kind::problem: return Palette::closeText;
    case ResultMark::Kind::other: return Palette::textSecondary;
    }
    return Palette::textSecondary;
}

Tone modeTone(RunMode m) {
    switch (m) {
    case RunMode::live:
    case RunMode::learning:
    case RunMode::paused: return Tone::keep;
    case RunMode::cancelled: return Tone::neutral;
    case RunMode::held: return Tone::close;
    }
    return Tone::neutral;
}

void toast(const std::shared_ptr<Toaster>& t, const std::string& text, bool failed = false) {
    if (t && !t->isNone()) t->setCurrent(Toast::make(text, failed));
}

} // namespace

// ---- queue

QueueView::QueueView(std::shared_ptr<Engine> engine, QueueTexts texts, ToasterFor toaster, std::string home,
                     QWidget* parent)
    : QWidget(parent), engine_(std::move(engine)), texts_(std::move(texts)), toaster_(std::move(toaster)),
      home_(std::move(home)), width_(std::numeric_limits<double>::infinity()), layout_(new QVBoxLayout(this)) {
    layout_->setContentsMargins(0, 0, 0, 0);
    confirm = [](QWidget* parent, const QString& title, const QString& message) {
        QMessageBox box(parent);
        box.setTextFormat(Qt::PlainText);
        box.setText(title);
        box.setInformativeText(message);
        auto* keep = box.addButton(QStringLiteral("Keep"), QMessageBox::AcceptRole);
        box.addButton(QMessageBox::Cancel);
        box.exec();
        return box.clickedButton() == keep;
    };
    auto& o = engine_->observers();
    // A tick's new activity comes with its snapshot, told right after: the rows are built once for both.
    for (const char* f : {"plan", "skipped", "snapshot", "config"})
        watching_.add(o, f, [this] { changed(); });
    rebuild();
}

void QueueView::changed() {
    if (isHidden()) {
        stale_ = true;
        return;
    }
    rebuild();
}

void QueueView::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    if (stale_) rebuild();
}

QueueView::~QueueView() = default;

QPushButton* QueueView::skipButton(int row) const {
    return row >= 0 && row < rowCount() ? rows_[std::size_t(row)].skip : nullptr;
}
QPushButton* QueueView::keepButton(int row) const {
    return row >= 0 && row < rowCount() ? rows_[std::size_t(row)].keep : nullptr;
}

QString QueueView::emptyText() const {
    if (!body_ || card_) return {};
    auto* l = body_->findChild<QLabel*>();
    return l ? l->text() : QString();
}

void QueueView::setMeasuredWidth(double w) {
    const bool was = stacked();
    width_ = w;
    if (stacked() != was) rebuild();
}

bool QueueView::eventFilter(QObject* o, QEvent* e) {
    if (o == card_ && e->type() == QEvent::Resize) {
        const double w = card_->width();
        // Deferred: rebuilding inside the card's own resize would delete it under the event.
        QMetaObject::invokeMethod(this, [this, w] { setMeasuredWidth(w); }, Qt::QueuedConnection);
    }
    return QWidget::eventFilter(o, e);
}

void QueueView::rebuild() {
    stale_ = false;
    // An empty queue shows the same line whatever changed.
    if (built_ && !card_ && shown_.empty() && engine_->plan().empty()) return;
    // The button that has the focus gets it back in its rebuilt row, so that Space on Skip leaves the
    // keyboard on Undo; a row that left hands it to the row now in its place.
    struct Held {
        std::string id;
        std::size_t row;
        bool keep;
    };
    std::optional<Held> held;
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].skip->hasFocus() || (rows_[i].keep && rows_[i].keep->hasFocus()))
            held = Held{rows_[i].id, i, !rows_[i].skip->hasFocus()};
    if (body_) {
        body_->hide();
        body_->deleteLater();
    }
    card_ = nullptr;
    rows_.clear();
    body_ = new QWidget(this);
    auto* v = new QVBoxLayout(body_);
    v->setContentsMargins(0, 0, 0, 0);
    layout_->addWidget(body_);

    const auto& plan = engine_->plan();
    std::set<std::string> ids;
    for (const auto& a : plan) ids.insert(a.id());
    if (plan.empty()) {
        v->addWidget(plain(QStringLiteral("Nothing to clean."), Fonts::body(), Palette::textSecondary));
    } else {
        auto* gridHost = new QWidget;
        auto* grid = new QGridLayout(gridHost);
        grid->setContentsMargins(0, 0, 0, 0);
        grid->setHorizontalSpacing(12);
        grid->setVerticalSpacing(0);
        QFont caps = Fonts::capsLabel();
        caps.setLetterSpacing(QFont::AbsoluteSpacing, 0.66);
        const std::pair<const char*, Qt::Alignment> heads[] = {
            {"", Qt::AlignLeft},       {"RULE", Qt::AlignLeft},    {"ITEM", Qt::AlignLeft},
            {"CPU", Qt::AlignRight},   {"MEMORY", Qt::AlignRight}, {"DOES", Qt::AlignHCenter},
            {"", Qt::AlignLeft}};
        for (int c = 0; c < 7; ++c) {
            auto* h = plain(QString::fromLatin1(heads[c].first), caps, Palette::textSecondary);
            h->setContentsMargins(0, 0, 0, 8);
            h->setAccessibleName(QString()); // the rows carry their own labels
            grid->addWidget(h, 0, c, heads[c].second | Qt::AlignBottom);
        }
        grid->addWidget(divider(), 1, 0, 1, 7);
        int line = 2;
        for (const auto& a : plan) {
            addRow(grid, line, a, built_ && !shown_.count(a.id()));
            grid->addWidget(divider(), line + 1, 0, 1, 7);
            line += 2;
        }
        grid->setColumnStretch(2, 1);
        card_ = card(gridHost);
        card_->installEventFilter(this);
        v->addWidget(card_);
    }
    shown_ = std::move(ids);
    built_ = true;
    if (held && !rows_.empty()) {
        auto at = std::find_if(rows_.begin(), rows_.end(), [&](const Row& r) { return r.id == held->id; });
        if (at == rows_.end()) at = rows_.begin() + std::ptrdiff_t(std::min(held->row, rows_.size() - 1));
        (held->keep && at->keep ? at->keep : at->skip)->setFocus(Qt::OtherFocusReason);
    }
}

void QueueView::addRow(QGridLayout* grid, int line, const Action& a, bool animate) {
    const bool skipped = engine_->skipped().count(a.id()) > 0;
    const auto& snap = engine_->snapshot();
    std::vector<QWidget*> cells;

    auto* icon = new ProgramIcon({.path = QueueRow::iconPath(a), .kind = itemKind(a), .size = 28, .badge = true});
    cells.push_back(icon);

    auto* rule = new Chip(q(QueueRow::ruleLabel(a.rule)), Tone::neutral);
    cells.push_back(rule);

    auto* item = new QWidget;
    auto* iv = new QVBoxLayout(item);
    iv->setContentsMargins(0, 8, 0, 8); // the row's padding
    iv->setSpacing(2);
    iv->addWidget(new MiddleLabel(q(shownText(a.target)), semibold(), Palette::text));
    std::optional<ProcOrigin> origin;
    if (a.kind == ActionKind::stopProcess && snap)
        for (const auto& p : snap->procs)
            if (p.pid == a.pid) {
                origin = ProcOrigin::of(p, *snap, home_);
                break;
            }
    // The reason, then where the process runs and what started it.
    std::string why = a.reason;
    if (origin && origin->folder) why += " · in " + *origin->folder;
    if (origin && origin->by) why += " · " + *origin->by;
    iv->addWidget(new MiddleLabel(q(why), Fonts::callout(), Palette::textSecondary));
    if (const auto shown = QueueRow::shownPath(a))
        iv->addWidget(new MiddleLabel(q(*shown), mono(Fonts::caption()), Palette::textSecondary));
    cells.push_back(item);

    std::string cpu = "—";
    if (QueueRow::showsCpu(a) && texts_.cpuText)
        cpu = texts_.cpuText(engine_->activity(), {a.pid}, snap ? snap->at : currentDate());
    cells.push_back(plain(q(cpu), mono(), Palette::text));
    cells.push_back(plain(q(QueueRow::memoryText(a)), mono(), Palette::text));

    cells.push_back(oneOfTwo(new Chip(q(QueueRow::actionLabel(a.kind)), Tone::close),
                              new Chip(QStringLiteral("Skipped once"), Tone::keep), skipped));

    auto* buttons = new QWidget;
    QBoxLayout* bl = stacked() ? static_cast<QBoxLayout*>(new QVBoxLayout(buttons))
                               : static_cast<QBoxLayout*>(new QHBoxLayout(buttons));
    bl->setContentsMargins(0, 8, 0, 8);
    bl->setSpacing(stacked() ? 4 : 12);
    Row row{a.id()};
    row.skip = new QPushButton(skipped ? QStringLiteral("Undo") : QStringLiteral("Skip"));
    // One width for both titles.
    row.skip->setText(QStringLiteral("Undo"));
    const int undoWidth = row.skip->sizeHint().width();
    row.skip->setText(QStringLiteral("Skip"));
    row.skip->setFixedWidth(std::max(undoWidth, row.skip->sizeHint().width()) + 12);
    row.skip->setText(skipped ? QStringLiteral("Undo") : QStringLiteral("Skip"));
    connect(row.skip, &QPushButton::clicked, this, [this, a] {
        const auto t = toaster_ ? toaster_() : nullptr;
        if (engine_->skipped().count(a.id())) {
            engine_->unskip(a);
            toast(t, QueueRow::unskipToast(a));
        } else {
            engine_->skip(a);
            toast(t, QueueRow::skipToast(a));
        }
    });
    bl->addWidget(row.skip, 0, stacked() ? Qt::AlignLeft : Qt::AlignVCenter);
    if (const auto entry = engine_->keepEntry(a)) {
        row.keep = new QPushButton(QStringLiteral("Always keep"));
        makeLink(row.keep);
        row.keep->setToolTip(q(QueueRow::keepHelp(*entry)));
        const auto& shot = engine_->snapshot();
        row.keep->setAccessibleName(q("Always keep " + QueueRow::keptName(*entry, shot ? &*shot : nullptr)));
        connect(row.keep, &QPushButton::clicked, this, [this, a, e = *entry] {
            const auto& s = engine_->snapshot();
            if (e.kind == KeepKind::process && s && AllowCandidates::sharedCount(e.value, *s) >= 2) {
                const auto title = texts_.keepTitle ? texts_.keepTitle({e.value}) : "Always keep " + e.value + "?";
                const auto message = texts_.keepMessage ? texts_.keepMessage({e.value}, s) : std::string();
                if (!confirm || !confirm(this, q(title), q(message))) return;
            }
            keep(a, e);
        });
        bl->addWidget(row.keep, 0, stacked() ? Qt::AlignLeft : Qt::AlignVCenter);
    }
    cells.push_back(buttons);

    const Qt::Alignment aligns[] = {Qt::AlignLeft, Qt::AlignLeft, Qt::AlignLeft, Qt::AlignRight,
                                    Qt::AlignRight, Qt::AlignHCenter, Qt::AlignLeft};
    for (int c = 0; c < 7; ++c) {
        auto* cell = cells[std::size_t(c)];
        dim(cell, skipped);
        if (c == 2)
            grid->addWidget(cell, line, c); // the item takes the width the others leave
        else
            grid->addWidget(cell, line, c, aligns[c] | Qt::AlignVCenter);
        if (animate) Motion::rowIn(cell);
    }
    rows_.push_back(std::move(row));
}

void QueueView::keep(const Action& a, const ManualPlanner::KeepEntry& e) {
    // Named before keeping: the sample that still lists the app gives its name.
    const auto& shot = engine_->snapshot();
    const auto name = QueueRow::keptName(e, shot ? &*shot : nullptr);
    engine_->keep(a);
    toast(toaster_ ? toaster_() : nullptr, QueueRow::keptToast(name));
}

// ---- recent runs

RecentRunsView::RecentRunsView(std::shared_ptr<Engine> engine, State state, QWidget* parent)
    : QWidget(parent), engine_(std::move(engine)), state_(std::move(state)), layout_(new QVBoxLayout(this)) {
    layout_->setContentsMargins(0, 0, 0, 0);
    for (const char* f : {"runs", "held"}) watching_.add(engine_->observers(), f, [this] { rebuild(); });
    rebuild();
}

RecentRunsView::~RecentRunsView() = default;

int RecentRunsView::rowCount() const {
    return int(rows_.size());
}

RecentRunsView::RunRowView* RecentRunsView::row(int i) const {
    return i >= 0 && i < rowCount() ? rows_[std::size_t(i)] : nullptr;
}

void RecentRunsView::rebuild() {
    // The run's line (or Reopen) that has the focus gets it back in the rebuilt row: opening a run
    // with Space leaves the keyboard on it.
    std::optional<std::pair<std::string, int>> held; // the run, and -1 for its line or the Reopen's index
    for (auto* r : rows_) {
        if (r->line()->hasFocus()) held = {r->id(), -1};
        const auto reopen = r->reopenButtons();
        for (std::size_t i = 0; i < reopen.size(); ++i)
            if (reopen[i]->hasFocus()) held = {r->id(), int(i)};
    }
    if (body_) {
        body_->hide();
        body_->deleteLater();
    }
    rows_.clear();
    body_ = new QWidget(this);
    auto* v = new QVBoxLayout(body_);
    v->setContentsMargins(0, 0, 0, 0);
    layout_->addWidget(body_);
    const auto& runs = engine_->runs();
    std::set<std::string> ids;
    if (runs.empty()) {
        v->addWidget(plain(QStringLiteral("No runs yet."), Fonts::body(), Palette::textSecondary));
    } else {
        auto* list = new QWidget;
        auto* lv = new QVBoxLayout(list);
        lv->setContentsMargins(0, 0, 0, 0);
        lv->setSpacing(0);
        lv->addWidget(new TableHeader(16, {{QString(), 12.0},
                                           {QStringLiteral("TIME"), 70.0},
                                           {QStringLiteral("MODE"), 90.0},
                                           {QStringLiteral("RESULT"), std::nullopt}}));
        const auto flash = state_.flash ? state_.flash() : std::nullopt;
        for (std::size_t i = 0; i < runs.size() && i < 20; ++i) {
            auto* r = new RunRowView(runs[i], state_);
            if (flash && *flash == runs[i].id) r->setFlash(true, false);
            lv->addWidget(r);
            auto* d = divider();
            lv->addWidget(d);
            if (built_ && !shown_.count(runs[i].id)) {
                Motion::rowIn(r);
                Motion::rowIn(d);
            }
            rows_.push_back(r);
            ids.insert(runs[i].id);
        }
        v->addWidget(card(list));
    }
    shown_ = std::move(ids);
    built_ = true;
    if (held)
        for (auto* r : rows_)
            if (r->id() == held->first) {
                const auto reopen = r->reopenButtons();
                QWidget* to = held->second >= 0 && std::size_t(held->second) < reopen.size()
                                  ? static_cast<QWidget*>(reopen[std::size_t(held->second)])
                                  : r->line();
                to->setFocus(Qt::OtherFocusReason);
            }
}

void RecentRunsView::flashChanged() {
    const auto flash = state_.flash ? state_.flash() : std::nullopt;
    for (auto* r : rows_) {
        const bool on = flash && *flash == r->id();
        if (on != (r->flashLevel() > 0)) r->setFlash(on, !on && !Theme::shared().reduceMotion());
    }
}

RecentRunsView::RunRowView::RunRowView(const RunRecord& run, const State& state, QWidget* parent)
    : QWidget(parent), run_(run), state_(state) {
    build();
}

bool RecentRunsView::RunRowView::expanded() const {
    return state_.opened && state_.opened(run_.id);
}

void RecentRunsView::RunRowView::setFlash(bool on, bool fade) {
    if (fade_) fade_->stop();
    if (on || !fade) {
        level_ = on ? 1 : 0;
        update();
        return;
    }
    if (!fade_) {
        fade_ = new QVariantAnimation(this);
        fade_->setDuration(2000);
        fade_->setEasingCurve(QEasingCurve::OutCubic);
        connect(fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            level_ = v.toDouble();
            update();
        });
    }
    fade_->setStartValue(level_);
    fade_->setEndValue(0.0);
    fade_->start();
}

void RecentRunsView::RunRowView::paintEvent(QPaintEvent*) {
    if (level_ <= 0) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor c = Theme::shared().color(Palette::keepChip);
    c.setAlphaF(c.alphaF() * level_);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 8, 8);
    p.fillPath(path, c);
}

void RecentRunsView::RunRowView::reopen(const ActionResult& r) {
    const char* path = std::getenv("PATH");
    const auto plan = r.undo ? Reopen::plan(*r.undo, path ? path : "") : std::nullopt;
    const bool started = plan && state_.launch && state_.launch(*plan);
    if (!started) toast(state_.toaster ? state_.toaster() : nullptr, Reopen::failedToast(shownText(r.action.target)), true);
}

void RecentRunsView::RunRowView::build() {
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 8, 0, 8);
    v->setSpacing(8);
    const bool open = expanded() && !run_.actions.empty();
    const auto& held = state_.held ? state_.held() : std::optional<Date>();
    const auto summary = RunRow::summary(run_, held && *held == run_.at);
    const auto time = Overview::shortTime(run_.at);

    line_ = new LineButton;
    line_->setEnabled(!run_.actions.empty());
    line_->setAccessibleName(q(time + " " + summary));
    line_->setAccessibleDescription(open ? QStringLiteral("Hides the actions") : QStringLiteral("Shows every action"));
    auto* h = new QHBoxLayout(line_);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(16);
    h->addWidget(new Chevron(open));
    auto* timeLabel = plain(q(time), semibold(mono()), Palette::text);
    timeLabel->setFixedWidth(70);
    h->addWidget(timeLabel);
    auto* modeCell = new QWidget;
    modeCell->setFixedWidth(90);
    auto* mh = new QHBoxLayout(modeCell);
    mh->setContentsMargins(0, 0, 0, 0);
    mh->addWidget(new Chip(q(RunRow::modeTitle(run_.mode)), modeTone(run_.mode)));
    mh->addStretch(1);
    h->addWidget(modeCell);
    h->addWidget(new MiddleLabel(q(summary), Fonts::body(), Palette::text), 1);
    for (auto* child : line_->findChildren<QWidget*>()) child->setAttribute(Qt::WA_TransparentForMouseEvents);
    line_->setMinimumHeight(h->sizeHint().height());
    connect(line_, &QPushButton::clicked, this, [this] {
        if (state_.setOpened) state_.setOpened(run_.id, !expanded());
    });
    v->addWidget(line_);

    if (!open) return;
    details_ = new QWidget;
    auto* grid = new QGridLayout(details_);
    grid->setContentsMargins(28, 0, 0, 0);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(0);
    int line = 0;
    for (std::size_t i = 0; i < run_.actions.size(); ++i) {
        const auto& r = run_.actions[i];
        if (i > 0) grid->addWidget(divider(), line++, 0, 1, 5);
        auto pad = [](QWidget* w) {
            w->setContentsMargins(0, 6, 0, 6);
            return w;
        };
        grid->addWidget(pad(new ProgramIcon({.path = QueueRow::iconPath(r.action), .kind = itemKind(r.action), .size = 22})),
                        line, 0, Qt::AlignLeft | Qt::AlignVCenter);
        grid->addWidget(pad(new Chip(q(QueueRow::actionLabel(r.action.kind)), Tone::neutral)), line, 1,
                        Qt::AlignLeft | Qt::AlignVCenter);
        auto* what = new QWidget;
        auto* wh = new QHBoxLayout(what);
        wh->setContentsMargins(0, 0, 0, 0);
        wh->setSpacing(10);
        wh->addWidget(new MiddleLabel(q(shownText(r.action.target)), semibold(), Palette::text), 0, Qt::AlignBaseline);
        auto* reason = plain(q(RunRow::reasonText(r)), Fonts::callout(), Palette::textSecondary);
        wh->addWidget(reason, 0, Qt::AlignBaseline);
        wh->addStretch(1);
        what->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        grid->addWidget(pad(what), line, 2);
        if (const auto text = RunRow::resultText(r, run_.mode)) {
            auto* status = new QWidget;
            auto* sv = new QVBoxLayout(status);
            sv->setContentsMargins(0, 0, 0, 0);
            sv->setSpacing(2);
            auto* sh = new QHBoxLayout;
            sh->setSpacing(4);
            const auto kind = markOf(r);
            sh->addWidget(new ResultMark(kind, markColour(kind)));
            auto* result = plain(q(*text), Fonts::callout(), markColour(kind));
            if (*text != r.result) result->setToolTip(q(r.result)); // the tool's own words
            sh->addWidget(result);
            sh->addStretch(1);
            sv->addLayout(sh);
            if (r.note) {
                // One line, cut in the middle where it must; a tool's output only in the tooltip.
                auto* note = new MiddleLabel(q(RunRow::noteLine(*r.note)), Fonts::caption(), Palette::textSecondary);
                note->setToolTip(q(*r.note));
                note->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
                sv->addWidget(note);
            }
            grid->addWidget(pad(status), line, 3, Qt::AlignLeft | Qt::AlignVCenter);
        }
        if (r.undo) {
            auto* b = new QPushButton(QStringLiteral("Reopen"));
            makeLink(b);
            b->setAccessibleName(q("Reopen " + shownText(r.action.target)));
            connect(b, &QPushButton::clicked, this, [this, i] { reopen(run_.actions[i]); });
            reopen_.push_back(b);
            grid->addWidget(pad(b), line, 4, Qt::AlignLeft | Qt::AlignVCenter);
        }
        ++line;
    }
    grid->setColumnStretch(2, 1);
    v->addWidget(details_);
}

} // namespace sweeply
