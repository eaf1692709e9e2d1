#include "Panes/Disk/DiskRunViews.hpp"

#include <QDateTime>
#include <QGraphicsBlurEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPushButton>
#include <QVariantAnimation>

#include "Engine/Engine.hpp"
#include "Kit/ButtonStyle.hpp"
#include "Kit/Spinner.hpp"
#include "Kit/Symbols.hpp"
#include "Kit/Theme.hpp"
#include "Kit/Tinted.hpp"
#include "Kit/Toast.hpp"

namespace sweeply {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

QLabel* textLabel(const QFont& font, Swatch colour) {
    auto* l = new QLabel;
    l->setTextFormat(Qt::PlainText);
    l->setFont(font);
    tint(l, QPalette::WindowText, colour);
    return l;
}

} // namespace

std::string shortTime(Date at) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
    const auto local = QDateTime::fromMSecsSinceEpoch(ms).time();
    // The C locale's short time carries seconds; without a locale of its own the app writes times
    // the way US English does.
    const QLocale system = QLocale::system();
    const QLocale locale = system.language() == QLocale::C ? QLocale(QLocale::English, QLocale::UnitedStates) : system;
    return locale.toString(local, QLocale::ShortFormat).toStdString();
}

PauseGlyph::PauseGlyph(QWidget* parent) : QWidget(parent) {
    setFixedSize(14, 14);
}

void PauseGlyph::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Theme::shared().color(Palette::amber));
    const double w = 3.5, h = 11, y = (height() - h) / 2, gap = 3;
    const double x = (width() - (2 * w + gap)) / 2;
    p.drawRoundedRect(QRectF(x, y, w, h), 1, 1);
    p.drawRoundedRect(QRectF(x + w + gap, y, w, h), 1, 1);
}

// The 120 × 4 capsule with the share of finished rows filled; the fill eases to its new width.
class DiskRunStrip::Progress : public QWidget {
  public:
    explicit Progress(QWidget* parent) : QWidget(parent), ease_(new QVariantAnimation(this)) {
        setFixedSize(int(DiskModel::stripBarWidth), 8);
        ease_->setDuration(300);
        ease_->setEasingCurve(QEasingCurve::OutCubic);
        connect(ease_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            shown_ = v.toDouble();
            update();
        });
    }
    void set(double fill, bool paused) {
        paused_ = paused;
        if (!placed_) {
            // A strip appears with the progress it has; only later changes move the fill.
            placed_ = true;
            shown_ = target_ = fill;
        } else if (fill != target_) {
            target_ = fill;
            ease_->stop();
            ease_->setStartValue(shown_);
            ease_->setEndValue(fill);
            ease_->start();
        }
        update();
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        const auto& theme = Theme::shared();
        const QRectF track(0, (height() - 4) / 2.0, width(), 4);
        p.setBrush(theme.color(Palette::track));
        p.drawRoundedRect(track, 2, 2);
        const double w = std::clamp(shown_, 0.0, double(width()));
        if (w <= 0) return;
        p.setBrush(theme.color(paused_ ? Palette::amber : Palette::accent));
        p.drawRoundedRect(QRectF(0, track.y(), w, 4), 2, 2);
    }

  private:
    QVariantAnimation* ease_;
    double shown_ = 0;
    double target_ = 0;
    bool paused_ = false;
    bool placed_ = false;
};

DiskRunStrip::DiskRunStrip(std::shared_ptr<Engine> engine, std::shared_ptr<Toaster> toaster, QWidget* parent)
    : QWidget(parent), engine_(engine), toaster_(toaster) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 6);
    row->setSpacing(10);
    setMinimumHeight(24 + 6);
    spinner_ = new Spinner(14, this);
    glyph_ = new PauseGlyph(this);
    QFont semibold = Fonts::callout();
    semibold.setWeight(QFont::DemiBold);
    title_ = textLabel(semibold, Palette::text);
    detail_ = textLabel(Fonts::callout(), Palette::textSecondary);
    detail_->setMinimumWidth(40);
    detail_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    progress_ = new Progress(this);
    pause_ = new QPushButton(QStringLiteral("Pause"), this);
    pause_->setToolTip(QString::fromUtf8(DiskModel::pauseHelp));
    resume_ = new QPushButton(QStringLiteral("Resume"), this);
    makePrimary(resume_);
    stop_ = new QPushButton(QStringLiteral("Stop"), this);
    for (auto* b : {pause_, resume_, stop_}) b->setFont(Fonts::callout());
    row->addWidget(spinner_, 0, Qt::AlignVCenter);
    row->addWidget(glyph_, 0, Qt::AlignVCenter);
    row->addWidget(title_, 0, Qt::AlignVCenter);
    row->addWidget(detail_, 1, Qt::AlignVCenter);
    row->addWidget(progress_, 0, Qt::AlignVCenter);
    row->addSpacing(8);
    row->addWidget(pause_, 0, Qt::AlignVCenter);
    row->addWidget(resume_, 0, Qt::AlignVCenter);
    row->addWidget(stop_, 0, Qt::AlignVCenter);

    connect(pause_, &QPushButton::clicked, this, [this] {
        if (auto e = engine_.lock()) e->pauseDisk(stopReport());
    });
    connect(resume_, &QPushButton::clicked, this, [this] {
        if (auto e = engine_.lock()) e->resumeDisk();
    });
    connect(stop_, &QPushButton::clicked, this, [this] {
        if (auto e = engine_.lock()) e->stopDisk(stopReport());
    });
}

std::function<void(const std::vector<ActionResult>&)> DiskRunStrip::stopReport() const {
    // The job may end after this strip is gone; the window's toaster is what it reports to.
    return [toaster = toaster_](const std::vector<ActionResult>& results) {
        if (auto t = toaster.lock())
            if (auto toast = Toast::stopped(results)) t->setCurrent(*toast);
    };
}

void DiskRunStrip::setRun(const DiskRun& run) {
    const bool holding = run.paused && run.holding;
    spinner_->setVisible(!holding);
    glyph_->setVisible(holding);
    title_->setText(q(DiskModel::stripTitle(run)));
    fullDetail_ = q(DiskModel::stripDetail(run, shortTime));
    detail_->setToolTip(fullDetail_);
    detail_->setText(detail_->fontMetrics().elidedText(fullDetail_, Qt::ElideRight, detail_->width()));
    fillTarget_ = DiskModel::stripFill(run);
    progress_->set(fillTarget_, run.paused);
    const auto buttons = DiskModel::stripButtons(run);
    pause_->setVisible(buttons.pause);
    resume_->setVisible(!buttons.pause);
    for (auto* b : {pause_, resume_, stop_}) b->setEnabled(buttons.enabled);
    stop_->setToolTip(q(buttons.stopHelp));
}

void DiskRunStrip::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    detail_->setText(detail_->fontMetrics().elidedText(fullDetail_, Qt::ElideRight, detail_->width()));
}

namespace {
class Check : public QWidget {
  public:
    explicit Check(QWidget* parent) : QWidget(parent) { setFixedSize(14, 14); }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        paintSymbol(p, rect(), "checkmark", Theme::shared().color(Palette::keepText));
    }
};
} // namespace

DiskRunStatus::DiskRunStatus(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    spinner_ = new Spinner(12, this);
    glyph_ = new PauseGlyph(this);
    check_ = new Check(this);
    text_ = new QLabel(this);
    text_->setTextFormat(Qt::PlainText);
    text_->setFont(Fonts::callout());
    row->addWidget(spinner_, 0, Qt::AlignVCenter);
    row->addWidget(glyph_, 0, Qt::AlignVCenter);
    row->addWidget(check_, 0, Qt::AlignVCenter);
    row->addWidget(text_, 1, Qt::AlignVCenter);
}

void DiskRunStatus::setCell(const DiskModel::StatusCell& cell) {
    using Icon = DiskModel::StatusCell::Icon;
    using Colour = DiskModel::StatusCell::Colour;
    spinner_->setVisible(cell.icon == Icon::spinner);
    glyph_->setVisible(cell.icon == Icon::pause);
    check_->setVisible(cell.icon == Icon::check);
    text_->setText(q(cell.text));
    setAccessibleName(text_->text());
    tint(text_, QPalette::WindowText,
         cell.colour == Colour::keep        ? Palette::keepText
         : cell.colour == Colour::secondary ? Palette::textSecondary
                                            : Palette::text);
}

QString DiskRunStatus::text() const { return text_->text(); }

Sweep::Sweep(QWidget* parent) : QWidget(parent), across_(new QVariantAnimation(this)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    across_->setStartValue(0.0);
    across_->setEndValue(1.0);
    across_->setDuration(1900);
    across_->setLoopCount(-1);
    connect(across_, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
    if (!Theme::shared().reduceMotion()) across_->start();
}

void Sweep::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QColor accent = Theme::shared().color(Palette::accent);
    if (Theme::shared().reduceMotion()) {
        accent.setAlphaF(0.06f);
        p.fillRect(rect(), accent);
        return;
    }
    const double w = width(), band = 0.35 * w;
    const double x = -band + across_->currentValue().toDouble() * (w + band);
    QLinearGradient g(x, 0, x + band, 0);
    QColor clear = accent;
    clear.setAlphaF(0);
    accent.setAlphaF(0.14f);
    g.setColorAt(0, clear);
    g.setColorAt(0.5, accent);
    g.setColorAt(1, clear);
    p.fillRect(QRectF(x, 0, band, height()), g);
}

// Blur and fade in one effect, since a widget takes only one.
class DiskRow::Dim : public QGraphicsBlurEffect {
  public:
    explicit Dim(QObject* parent) : QGraphicsBlurEffect(parent) { setBlurHints(QGraphicsBlurEffect::QualityHint); }
    void setLevel(double level) {
        level_ = level;
        setBlurRadius(2.5 * level);
        setEnabled(level > 0 || base_ < 1);
        update();
    }
    void setBase(double base) {
        base_ = base;
        setLevel(level_);
    }

  protected:
    void draw(QPainter* p) override {
        p->setOpacity(base_ * (1 - 0.6 * level_));
        if (blurRadius() >= 1) {
            QGraphicsBlurEffect::draw(p);
            return;
        }
        // Unblurred, the base effect paints the widget straight through and would drop the opacity.
        QPoint offset;
        const QPixmap picture = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::NoPad);
        p->drawPixmap(offset, picture);
    }

  private:
    double level_ = 0;
    double base_ = 1;
};

DiskRow::DiskRow(QWidget* parent) : QWidget(parent), dim_(new Dim(this)), fade_(new QVariantAnimation(this)) {
    dim_->setLevel(0);
    setGraphicsEffect(dim_);
    fade_->setDuration(350);
    fade_->setEasingCurve(QEasingCurve::InOutQuad);
    connect(fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) { dim_->setLevel(v.toDouble()); });
}

void DiskRow::setEffects(bool sweep, bool outside) {
    if (sweep != sweeping()) {
        if (sweep) {
            sweep_ = new Sweep(this);
            sweep_->setGeometry(rect());
            sweep_->lower();
            sweep_->show();
        } else {
            delete sweep_;
            sweep_ = nullptr;
        }
    }
    if (outside != outside_) {
        outside_ = outside;
        setEnabled(!outside);
        fade_->stop();
        fade_->setStartValue(outside ? 0.0 : 1.0);
        fade_->setEndValue(outside ? 1.0 : 0.0);
        if (isVisible())
            fade_->start();
        else
            dim_->setLevel(outside ? 1 : 0);
    }
}

void DiskRow::setFaded(bool faded) { dim_->setBase(faded ? 0.55 : 1); }

void DiskRow::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    if (sweep_) sweep_->setGeometry(rect());
}

} // namespace sweeply
