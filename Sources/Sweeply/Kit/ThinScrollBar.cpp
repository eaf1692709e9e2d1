#include "Kit/ThinScrollBar.hpp"

#include <QAbstractScrollArea>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <QVariantAnimation>
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "Kit/Theme.hpp"

namespace sweeply {

namespace {
constexpr double minLength = 28;
constexpr int boxWidth = 14;
constexpr int trailingGap = 3;
constexpr int alwaysMargin = 10;

// Viewport margins are a protected setting of every scroll area; this opens it for ours.
struct MarginOpener : QAbstractScrollArea {
    static void setTrailing(QAbstractScrollArea* a, int m) {
        void (QAbstractScrollArea::*set)(int, int, int, int) = &MarginOpener::setViewportMargins;
        (a->*set)(0, 0, m, 0);
    }
};

double lengthFor(double visible, double track, double content) {
    return std::min(std::max(visible * track / content, minLength), track);
}
} // namespace

std::optional<ThinScrollBar::Thumb> ThinScrollBar::thumb(double offset, double visible, double content) {
    if (!(visible + 0.5 < content)) return std::nullopt;
    const double track = visible - 8;
    if (track <= 0) return std::nullopt;
    const double length = lengthFor(visible, track, content);
    const double progress = std::clamp(offset / (content - visible), 0.0, 1.0);
    return Thumb{progress * (track - length) + 4, length};
}

double ThinScrollBar::dragTarget(double start, double dy, double visible, double content) {
    const double track = visible - 8;
    if (!(visible + 0.5 < content) || track <= 0) return 0;
    const double free = track - lengthFor(visible, track, content);
    if (free <= 0) return start;
    return std::clamp(start + (content - visible) * dy / free, 0.0, content - visible);
}

bool ThinScrollBar::alwaysShown() {
    // GTK's own switch for one session first, then the desktop's setting.
    if (const char* v = std::getenv("GTK_OVERLAY_SCROLLING"); v && *v) return std::strcmp(v, "0") == 0;
    return Theme::shared().overlayScrolling() == false;
}

ThinScrollBar* ThinScrollBar::apply(QAbstractScrollArea* area) {
    return apply(area, alwaysShown());
}

ThinScrollBar* ThinScrollBar::apply(QAbstractScrollArea* area, bool always) {
    return new ThinScrollBar(area, always);
}

ThinScrollBar::ThinScrollBar(QAbstractScrollArea* area, bool always)
    : QWidget(area), area_(area), always_(always), hide_(new QTimer(this)), fade_(new QVariantAnimation(this)),
      widen_(new QVariantAnimation(this)) {
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    if (always_) MarginOpener::setTrailing(area, alwaysMargin);
    setAttribute(Qt::WA_Hover);
    setMouseTracking(true);
    // Decorative: the scroll area itself stays the accessible control.
    setAccessibleName(QString());
    setFocusPolicy(Qt::NoFocus);

    hide_->setSingleShot(true);
    hide_->setInterval(1000);
    connect(hide_, &QTimer::timeout, this, [this] {
        scrolling_ = false;
        retarget();
    });
    // The fades and the width change run whatever the reduce-motion setting says.
    fade_->setEasingCurve(QEasingCurve::OutCubic);
    connect(fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        opacity_ = v.toDouble();
        update();
    });
    widen_->setEasingCurve(QEasingCurve::OutCubic);
    widen_->setDuration(120);
    connect(widen_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        width_ = v.toDouble();
        update();
    });

    QScrollBar* b = bar();
    connect(b, &QScrollBar::valueChanged, this, [this] { scrolled(); });
    connect(b, &QScrollBar::rangeChanged, this, [this] { place(); });
    area->installEventFilter(this);
    area->viewport()->installEventFilter(this);
    // The first moment on screen counts as scrolling, so an overflowing list shows its thumb.
    scrolled();
}

QScrollBar* ThinScrollBar::bar() const {
    return area_->verticalScrollBar();
}

double ThinScrollBar::offset() const {
    return bar()->value() - bar()->minimum();
}

double ThinScrollBar::visible() const {
    return area_->viewport()->height();
}

double ThinScrollBar::content() const {
    return bar()->maximum() - bar()->minimum() + visible();
}

double ThinScrollBar::targetOpacity() const {
    if (active()) return 0.6;
    if (always_ || scrolling_) return 0.35;
    return 0;
}

void ThinScrollBar::scrolled() {
    scrolling_ = true;
    hide_->start();
    place();
    retarget();
}

void ThinScrollBar::retarget() {
    const double o = targetOpacity();
    if (fade_->endValue().toDouble() != o || fade_->state() != QAbstractAnimation::Running) {
        fade_->stop();
        // Visibility changes take 0.3 s, hover changes 0.12 s.
        fade_->setDuration(active() || opacity_ >= 0.6 ? 120 : 300);
        fade_->setStartValue(opacity_);
        fade_->setEndValue(o);
        fade_->start();
    }
    const double w = targetWidth();
    if (widen_->endValue().toDouble() != w || widen_->state() != QAbstractAnimation::Running) {
        widen_->stop();
        widen_->setStartValue(width_);
        widen_->setEndValue(w);
        widen_->start();
    }
}

void ThinScrollBar::place() {
    const auto t = thumb(offset(), visible(), content());
    if (!t) {
        // The thumb's states start afresh when it comes back.
        hovering_ = false;
        dragFrom_.reset();
        hide();
        return;
    }
    const QRect vp = area_->viewport()->geometry();
    const int right = always_ ? vp.right() + alwaysMargin : vp.right();
    setGeometry(right + 1 - boxWidth, vp.top() + int(std::lround(t->y)), boxWidth,
                std::max(1, int(std::lround(t->length))));
    show();
    raise();
}

bool ThinScrollBar::eventFilter(QObject*, QEvent* e) {
    if (e->type() == QEvent::Resize || e->type() == QEvent::Show || e->type() == QEvent::LayoutRequest) place();
    return false;
}

void ThinScrollBar::paintEvent(QPaintEvent*) {
    if (opacity_ <= 0) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(opacity_);
    p.setPen(Qt::NoPen);
    p.setBrush(Theme::shared().color(Palette::textSecondary));
    const QRectF r(width() - trailingGap - width_, 0, width_, height());
    p.drawRoundedRect(r, width_ / 2, width_ / 2);
}

void ThinScrollBar::enterEvent(QEnterEvent*) {
    hovering_ = true;
    retarget();
}

void ThinScrollBar::leaveEvent(QEvent*) {
    hovering_ = false;
    retarget();
}

void ThinScrollBar::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    dragFrom_ = offset();
    pressY_ = e->globalPosition().y();
    retarget();
}

void ThinScrollBar::mouseMoveEvent(QMouseEvent* e) {
    if (!dragFrom_) return;
    const double target = dragTarget(*dragFrom_, e->globalPosition().y() - pressY_, visible(), content());
    bar()->setValue(int(std::lround(target)) + bar()->minimum());
}

void ThinScrollBar::mouseReleaseEvent(QMouseEvent*) {
    dragFrom_.reset();
    retarget();
}

} // namespace sweeply
