#include "Panes/Overview/OverviewCards.hpp"
#include "Kit/Labels.hpp"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <unistd.h>

#include "Engine/Engine.hpp"
#include "Kit/Card.hpp"
#include "Kit/Theme.hpp"
#include "Kit/Tinted.hpp"

namespace sweeply {

namespace {

QLabel* plain(const QString& text, const QFont& font, Swatch colour) { return plainLabel(text, font, colour); }

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

QFont tracked(QFont f, double spacing) {
    f.setLetterSpacing(QFont::AbsoluteSpacing, spacing);
    return f;
}

QFont bigTime() {
    QFont f = Fonts::pageTitle();
    f.setPixelSize(32);
    f.setStyleHint(QFont::Monospace);
    f.setFamily(QStringLiteral("monospace"));
    f.setBold(true);
    return f;
}

} // namespace

Watching::~Watching() {
    for (auto& [o, t] : tokens_) o->remove(t);
}

void Watching::add(Observers& o, const char* field, std::function<void()> f) {
    tokens_.emplace_back(&o, o.observe(field, std::move(f)));
}

int activeCores() {
    const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? int(n) : 1;
}

// ---- next-run card

NextRunCardView::NextRunCardView(std::shared_ptr<Engine> engine, bool showsControls, std::function<Date()> now,
                                 QWidget* parent)
    : QWidget(parent), engine_(std::move(engine)), now_(std::move(now)), timeline_(new QTimer(this)) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* c = new Card;
    outer->addWidget(c);
    auto* row = new QHBoxLayout;
    row->setSpacing(16);
    c->content()->addLayout(row);

    auto* left = new QVBoxLayout;
    left->setSpacing(4);
    row->addLayout(left, 1);
    heading_ = plain({}, tracked(Fonts::capsLabel(), 0.66), Palette::textSecondary);
    left->addWidget(heading_);

    timeBlock_ = new QWidget;
    auto* tb = new QVBoxLayout(timeBlock_);
    tb->setContentsMargins(0, 0, 0, 0);
    tb->setSpacing(4);
    auto* timeRow = new QHBoxLayout;
    timeRow->setSpacing(10);
    time_ = plain({}, bigTime(), Palette::text);
    countdown_ = plain({}, Fonts::body(), Palette::textSecondary);
    timeRow->addWidget(time_, 0, Qt::AlignBaseline);
    timeRow->addWidget(countdown_, 0, Qt::AlignBaseline);
    timeRow->addStretch(1);
    tb->addLayout(timeRow);
    QFont callout = Fonts::body();
    items_ = plain({}, callout, Palette::text);
    tb->addWidget(items_);
    left->addWidget(timeBlock_);

    pausedBlock_ = new QWidget;
    auto* pb = new QVBoxLayout(pausedBlock_);
    pb->setContentsMargins(0, 0, 0, 0);
    pb->setSpacing(4);
    QFont pausedFont = Fonts::pageTitle();
    pausedFont.setPixelSize(32);
    pb->addWidget(plain(NextRunCard::pausedTitle, pausedFont, Palette::text));
    pausedLine_ = plain(NextRunCard::pausedLine, Fonts::body(), Palette::textSecondary);
    pausedLine_->setWordWrap(true); // the popover is narrower than the sentence
    pb->addWidget(pausedLine_);
    left->addWidget(pausedBlock_);

    footer_ = plain({}, Fonts::callout(), Palette::textSecondary);
    footer_->setWordWrap(true);
    left->addWidget(footer_);

    if (showsControls) {
        auto* buttons = new QHBoxLayout;
        buttons->setSpacing(8);
        cancel_ = new QPushButton;
        pause_ = new QPushButton;
        buttons->addWidget(cancel_);
        buttons->addWidget(pause_);
        row->addLayout(buttons);
        row->setAlignment(buttons, Qt::AlignBottom);
        // Each click reads the engine afresh, not the state the title was drawn from.
        connect(cancel_, &QPushButton::clicked, this, [this] {
            if (engine_->nextRunCancelled())
                engine_->undoCancel();
            else
                engine_->cancelNextRun();
        });
        connect(pause_, &QPushButton::clicked, this, [this] {
            if (engine_->paused())
                engine_->resume();
            else
                engine_->pause(std::nullopt);
        });
    }

    auto& o = engine_->observers();
    // The first sample and the first disk scan end "Measuring…" even where the plan stays empty.
    for (const char* f :
         {"schedule", "nextRunAt", "plan", "skipped", "queued", "config", "snapshot", "diskScan"})
        watching_.add(o, f, [this] { refresh(); });
    timeline_->setInterval(30'000);
    connect(timeline_, &QTimer::timeout, this, [this] { tickCountdown(); });
    refresh();
}

NextRunCardView::~NextRunCardView() = default;

void NextRunCardView::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    tickCountdown(); // time went by while hidden
    timeline_->start();
}

void NextRunCardView::hideEvent(QHideEvent* e) {
    QWidget::hideEvent(e);
    timeline_->stop();
}

QString NextRunCardView::countdownText() const {
    return countdown_->text();
}

void NextRunCardView::tickCountdown() {
    countdown_->setText(q(NextRunCard::countdown(inputs_, now_())));
}

void NextRunCardView::refresh() {
    inputs_ = NextRunCard::inputs(*engine_);
    state_ = NextRunCard::state(inputs_);
    heading_->setText(q(state_.heading));
    timeBlock_->setVisible(!state_.pausedBlock);
    pausedBlock_->setVisible(state_.pausedBlock);
    QFont f = time_->font();
    f.setStrikeOut(state_.struck);
    time_->setFont(f);
    time_->setText(q(state_.time));
    items_->setText(q(state_.items));
    pausedLine_->setText(q(state_.pausedLine));
    footer_->setText(q(state_.footer));
    footer_->setVisible(!state_.footer.empty());
    tickCountdown();
    if (cancel_) {
        cancel_->setText(q(state_.cancelTitle));
        cancel_->setEnabled(state_.cancelEnabled);
        pause_->setText(q(state_.pauseTitle));
    }
}

// ---- health tiles

class FitLabel : public QLabel {
  public:
    FitLabel(QFont font, double minScale, Swatch colour) : base_(std::move(font)), minScale_(minScale) {
        setTextFormat(Qt::PlainText);
        setFont(base_);
        tint(this, QPalette::WindowText, colour);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        setMinimumHeight(QFontMetrics(base_).height());
    }
    void setFull(const QString& text) {
        full_ = text;
        fit();
    }
    const QString& full() const { return full_; }

  protected:
    void resizeEvent(QResizeEvent* e) override {
        QLabel::resizeEvent(e);
        fit();
    }

  private:
    void fit() {
        const int room = width();
        QFont f = base_;
        const int px = base_.pixelSize();
        const int smallest = int(px * minScale_ + 0.5);
        for (int size = px; size >= smallest; --size) {
            f.setPixelSize(size);
            if (QFontMetrics(f).horizontalAdvance(full_) <= room) break;
        }
        setFont(f);
        setText(QFontMetrics(f).elidedText(full_, Qt::ElideRight, std::max(room, 0)));
    }
    QFont base_;
    double minScale_;
    QString full_;
};

StatTileView::StatTileView(QWidget* parent) : QWidget(parent) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* c = new Card;
    outer->addWidget(c);
    c->content()->setSpacing(6);
    label_ = plain({}, Fonts::callout(), Palette::textSecondary);
    QFont valueFont = Fonts::sectionTitle();
    valueFont.setPixelSize(22);
    value_ = new FitLabel(valueFont, 0.7, Palette::text);
    sub_ = new FitLabel(Fonts::callout(), 0.8, Palette::textSecondary);
    c->content()->addWidget(label_);
    c->content()->addWidget(value_);
    c->content()->addWidget(sub_);
    c->content()->addStretch(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void StatTileView::setTile(const StatTile& t) {
    // Each of an engine tick's fields asks again; refitting the same texts would measure them anew.
    if (t == tile_ && !label_->text().isEmpty()) return;
    tile_ = t;
    label_->setText(q(t.label));
    value_->setFull(q(t.value));
    sub_->setFull(q(t.sub));
    sub_->setToolTip(q(t.sub));
    setAccessibleName(q(t.label + ": " + t.value + ", " + t.sub));
}

HealthTilesView::HealthTilesView(std::shared_ptr<Engine> engine, int cores, std::function<Date()> now,
                                 QWidget* parent)
    : QWidget(parent), engine_(std::move(engine)), cores_(cores), now_(std::move(now)) {
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(12);
    for (int r = 0; r < 2; ++r) {
        auto* h = new QHBoxLayout;
        h->setSpacing(12);
        for (int i = 0; i < 4; ++i) {
            auto* t = new StatTileView;
            views_.push_back(t);
            h->addWidget(t, 1);
        }
        v->addLayout(h);
    }
    auto& o = engine_->observers();
    for (const char* f : {"snapshot", "runs", "plan", "skipped", "config"}) watching_.add(o, f, [this] { refresh(); });
    refresh();
}

HealthTilesView::~HealthTilesView() = default;

std::vector<StatTile> HealthTilesView::tiles() const {
    std::vector<StatTile> out;
    for (auto* v : views_) out.push_back(v->tile());
    return out;
}

void HealthTilesView::refresh() {
    const auto& e = *engine_;
    const auto calendar = Calendar::system();
    const auto& snap = e.snapshot();
    HealthTiles::Inputs in{.snapshot = snap ? &*snap : nullptr,
                           .runs = &e.runs(),
                           .plan = &e.plan(),
                           .skipped = &e.skipped(),
                           .learning = e.learning(),
                           .allowlist = &e.config().allowlist,
                           .browsers = &e.config().browsers,
                           .now = now_(),
                           .calendar = &calendar,
                           .cores = cores_};
    const auto tiles = HealthTiles::tiles(in);
    for (std::size_t i = 0; i < views_.size() && i < tiles.size(); ++i) views_[i]->setTile(tiles[i]);
}

} // namespace sweeply
