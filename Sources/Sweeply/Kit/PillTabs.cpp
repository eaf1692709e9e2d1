#include "Kit/PillTabs.hpp"

#include <QAbstractButton>
#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>

#include "Kit/FocusRing.hpp"
#include "Kit/Theme.hpp"

namespace sweeply {

namespace {

QFont titleFont(bool selected) {
    QFont f = Fonts::body();
    f.setPixelSize(13);
    f.setWeight(selected ? QFont::DemiBold : QFont::Medium);
    return f;
}

// One tab: title and count, drawn over the bar's pill.
class TabButton : public QAbstractButton {
  public:
    TabButton(PillTabs::Tab tab, int padding, QWidget* parent)
        : QAbstractButton(parent), tab_(std::move(tab)), padding_(padding) {
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(PillTabs::spokenName(tab_));
        setToolTip(tab_.help.value_or(QString()));
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    void setTab(const PillTabs::Tab& tab) {
        const bool resized = tab.title != tab_.title || tab.count != tab_.count;
        tab_ = tab;
        if (const auto name = PillTabs::spokenName(tab_); name != accessibleName()) setAccessibleName(name);
        if (const auto tip = tab_.help.value_or(QString()); tip != toolTip()) setToolTip(tip);
        if (resized) updateGeometry();
        update();
    }
    QSize sizeHint() const override {
        // Sized for the semibold title so that the bar does not change width with the selection.
        double w = QFontMetricsF(titleFont(true)).horizontalAdvance(tab_.title);
        if (tab_.count) w += 6 + QFontMetricsF(Fonts::count()).horizontalAdvance(*tab_.count);
        return {int(std::ceil(w)) + padding_, 30};
    }
    void paintEvent(QPaintEvent*) override {
        const auto& theme = Theme::shared();
        QPainter p(this);
        p.setPen(theme.color(isChecked() ? Palette::text : Palette::textSecondary));
        const QFont tf = titleFont(isChecked());
        const QFontMetricsF tm(tf), cm(Fonts::count());
        double w = tm.horizontalAdvance(tab_.title);
        if (tab_.count) w += 6 + cm.horizontalAdvance(*tab_.count);
        double x = (width() - w) / 2;
        p.setFont(tf);
        p.drawText(QRectF(x, 0, tm.horizontalAdvance(tab_.title) + 1, height()), Qt::AlignLeft | Qt::AlignVCenter,
                   tab_.title);
        if (tab_.count) {
            x += tm.horizontalAdvance(tab_.title) + 6;
            p.setFont(Fonts::count());
            p.drawText(QRectF(x, 0, cm.horizontalAdvance(*tab_.count) + 1, height()),
                       Qt::AlignLeft | Qt::AlignVCenter, *tab_.count);
        }
        if (showsFocusRing(this)) paintFocusRing(p, QRectF(rect()), 9);
    }
    bool hitButton(const QPoint& pos) const override {
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 9, 9);
        return shape.contains(pos);
    }
    const PillTabs::Tab& tab() const { return tab_; }

  private:
    PillTabs::Tab tab_;
    int padding_; // both sides together
};

} // namespace

PillTabs::PillTabs(const QString& label, QWidget* parent) : QWidget(parent), slide_(new QVariantAnimation(this)) {
    setAccessibleName(label);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    row_ = new QHBoxLayout(this);
    row_->setContentsMargins(4, 4, 4, 4);
    row_->setSpacing(4);
    row_->setSizeConstraint(QLayout::SetFixedSize);
    // A spring-like settle: quick start, soft landing (response 0.25 s, well damped).
    slide_->setDuration(250);
    slide_->setEasingCurve(QEasingCurve::OutCubic);
    connect(slide_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        pill_ = v.toRectF();
        update();
    });
}

QString PillTabs::spokenName(const Tab& t) {
    return t.count ? t.title + QStringLiteral(", ") + *t.count : t.title;
}

void PillTabs::setTabs(std::vector<Tab> tabs) {
    // The same tabs with new counts or help: the buttons take them in place and keep their focus.
    const bool same = tabs.size() == buttons_.size() &&
                      std::equal(tabs.begin(), tabs.end(), tabs_.begin(), tabs_.end(),
                                 [](const Tab& a, const Tab& b) { return a.value == b.value; });
    if (same) {
        for (std::size_t i = 0; i < tabs.size(); ++i) static_cast<TabButton*>(buttons_[i])->setTab(tabs[i]);
        tabs_ = std::move(tabs);
        row_->activate();
        movePill(false);
        return;
    }
    for (auto* b : buttons_) {
        row_->removeWidget(b);
        b->hide();
        b->deleteLater();
    }
    buttons_.clear();
    tabs_ = std::move(tabs);
    for (const auto& t : tabs_) {
        auto* b = new TabButton(t, compact_ ? 14 : 28, this);
        b->setChecked(t.value == selection_);
        connect(b, &QAbstractButton::clicked, this, [this, value = t.value] {
            setSelection(value);
            if (onSelect) onSelect(value);
        });
        row_->addWidget(b);
        b->setVisible(true); // a tab added to a bar on screen shows at once
        buttons_.push_back(b);
    }
    row_->activate();
    movePill(false);
}

void PillTabs::setCompact(bool compact) {
    if (compact == compact_) return;
    compact_ = compact;
    row_->setSpacing(compact ? 2 : 4);
    auto tabs = tabs_;
    setTabs(std::move(tabs)); // rebuilt with the new padding
}

void PillTabs::setSelection(const QString& value) {
    const bool changed = value != selection_;
    selection_ = value;
    for (auto* b : buttons_) b->setChecked(static_cast<TabButton*>(b)->tab().value == value);
    if (changed) movePill(!Theme::shared().reduceMotion() && isVisible());
}

QAbstractButton* PillTabs::button(const QString& value) const {
    for (auto* b : buttons_)
        if (static_cast<TabButton*>(b)->tab().value == value) return b;
    return nullptr;
}

QRectF PillTabs::targetPill() const {
    auto* b = button(selection_);
    return b ? QRectF(b->geometry()) : QRectF();
}

void PillTabs::movePill(bool animate) {
    const QRectF target = targetPill();
    slide_->stop();
    // The pill slides only between two tabs; it appears and disappears at once.
    if (!animate || target.isEmpty() || pill_.isEmpty()) {
        pill_ = target;
        update();
        return;
    }
    slide_->setStartValue(pill_);
    slide_->setEndValue(target);
    slide_->start();
}

void PillTabs::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    if (slide_->state() != QAbstractAnimation::Running) pill_ = targetPill();
}

bool PillTabs::event(QEvent* e) {
    if (e->type() == QEvent::LayoutRequest) {
        const bool r = QWidget::event(e);
        if (slide_->state() != QAbstractAnimation::Running) pill_ = targetPill();
        update();
        return r;
    }
    return QWidget::event(e);
}

void PillTabs::paintEvent(QPaintEvent*) {
    const auto& theme = Theme::shared();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(theme.color(Palette::cardLine), 1));
    p.setBrush(theme.color(Palette::sidebarBG));
    p.drawRoundedRect(frame, 12, 12);
    if (pill_.isEmpty()) return;
    p.setPen(Qt::NoPen);
    // Shadow: radius 1, one point down.
    p.setBrush(theme.shadow());
    p.drawRoundedRect(pill_.translated(0, 1).adjusted(-0.5, -0.5, 0.5, 0.5), 9, 9);
    p.setBrush(theme.color(Palette::tabSelected));
    p.drawRoundedRect(pill_, 9, 9);
}

} // namespace sweeply
