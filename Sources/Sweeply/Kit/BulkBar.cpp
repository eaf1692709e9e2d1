#include "Kit/BulkBar.hpp"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QShortcut>
#include <QShowEvent>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QTimer>

#include "Kit/Announce.hpp"
#include "Kit/ButtonStyle.hpp"
#include "Kit/FocusRing.hpp"
#include "Kit/Spinner.hpp"
#include "Kit/Symbols.hpp"
#include "Kit/Theme.hpp"

namespace sweeply {

namespace {

constexpr int spinnerSide = 12, spinnerGap = 6;

// A bar button; a primary one shows a spinner before its title while the pane is busy.
class BarButton : public QPushButton {
  public:
    BarButton(const QString& title, bool primary, bool busy, QWidget* parent)
        : QPushButton(title, parent), busy_(primary && busy) {
        if (primary) makePrimary(this);
        if (busy_) {
            auto* frame = new QTimer(this);
            frame->setInterval(16);
            connect(frame, &QTimer::timeout, this, qOverload<>(&QWidget::update));
            frame->start();
        }
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override {
        QSize s = QPushButton::sizeHint();
        if (busy_) s.rwidth() += spinnerSide + spinnerGap;
        return s;
    }

  protected:
    void paintEvent(QPaintEvent* e) override {
        if (!busy_) {
            QPushButton::paintEvent(e);
            return;
        }
        QStylePainter p(this);
        QStyleOptionButton opt;
        initStyleOption(&opt);
        opt.text.clear();
        p.drawControl(QStyle::CE_PushButton, opt);
        const auto& theme = Theme::shared();
        p.setOpacity(buttonOpacity(ButtonKind::primary, isEnabled(), isDown()));
        const int textWidth = fontMetrics().horizontalAdvance(text());
        const double x = (width() - (spinnerSide + spinnerGap + textWidth)) / 2.0;
        // Drawn in the opposite scheme to the bar's, so it shows on the filled button.
        paintSpinner(p, QRectF(x, (height() - spinnerSide) / 2.0, spinnerSide, spinnerSide),
                     colorOf(Palette::text, opposite(theme.scheme())), spinnerTurn(), 1.6);
        p.setPen(theme.color(Palette::onPrimary));
        p.drawText(QRectF(x + spinnerSide + spinnerGap, 0, textWidth + 1, height()),
                   Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
    }

  private:
    bool busy_;
};

// The "xmark" in a 24 × 24 square that is clickable all over.
class ClearButton : public QPushButton {
  public:
    explicit ClearButton(QWidget* parent) : QPushButton(parent) {
        setFlat(true);
        setFixedSize(24, 24);
        setToolTip(QStringLiteral("Clear selection"));
        setAccessibleName(QStringLiteral("Clear selection"));
        setFocusPolicy(Qt::TabFocus);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        paintSymbol(p, QRectF(6, 6, 12, 12), "xmark", Theme::shared().color(Palette::iconSecondary));
        if (showsFocusRing(this)) paintFocusRing(p, QRectF(rect()), 12);
    }
};

} // namespace

BulkBar::BulkBar(QWidget* parent)
    : QWidget(parent), count_(new QLabel(this)), row_(new QHBoxLayout(this)), clear_(new ClearButton(this)) {
    row_->setContentsMargins(16, 8, 8, 8);
    row_->setSpacing(8);
    QFont countFont = Fonts::body();
    countFont.setWeight(QFont::DemiBold);
    count_->setFont(countFont);
    count_->setTextFormat(Qt::PlainText);
    count_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    row_->addWidget(count_);
    row_->addSpacing(4);
    row_->addWidget(clear_);
    connect(clear_, &QPushButton::clicked, this, [this] {
        if (state_.clear) state_.clear();
    });
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, clear_, &QPushButton::click);
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(12);
    shadow->setOffset(0, 4);
    shadow->setColor(Theme::shared().shadow());
    setGraphicsEffect(shadow);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QString BulkBar::countText() const { return QStringLiteral("%1 selected").arg(state_.count); }

void BulkBar::setState(BulkBarState state) {
    state_ = std::move(state);
    count_->setText(countText());
    setAccessibleName(countText());
    for (auto* b : buttons_) {
        row_->removeWidget(b);
        b->deleteLater();
    }
    buttons_.clear();
    int at = 2; // after the count and its extra space
    for (std::size_t i = 0; i < state_.actions.size(); ++i) {
        const auto& a = state_.actions[i];
        auto* b = new BarButton(QString::fromStdString(a.title), a.primary, state_.busy, this);
        b->setEnabled(a.enabled && !state_.busy);
        if (a.help) b->setToolTip(QString::fromStdString(*a.help));
        connect(b, &QPushButton::clicked, this, [this, i] {
            if (i < state_.actions.size() && state_.actions[i].run) state_.actions[i].run();
        });
        row_->insertWidget(at++, b);
        // Shown now, not when the layout next runs: a button not yet shown takes no room in the size
        // below, and a bar on screen would keep that squeezed size.
        b->show();
        buttons_.push_back(b);
    }
    if (auto* shadow = qobject_cast<QGraphicsDropShadowEffect*>(graphicsEffect()))
        shadow->setColor(Theme::shared().shadow());
    adjustSize();
}

void BulkBar::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    if (!e->spontaneous()) announce(this, QStringLiteral("%1 selected").arg(state_.count));
}

void BulkBar::paintEvent(QPaintEvent*) {
    const auto& theme = Theme::shared();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath capsule;
    capsule.addRoundedRect(r, r.height() / 2, r.height() / 2);
    p.fillPath(capsule, theme.color(Palette::tabSelected));
    p.setPen(QPen(theme.color(Palette::cardLine), 1));
    p.drawPath(capsule);
}

} // namespace sweeply
