#include "Kit/PaneLayout.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "Kit/ReadingOrder.hpp"
#include "Kit/Theme.hpp"
#include "Kit/ThinScrollBar.hpp"

namespace sweeply {

namespace {

// Puts a widget into the column: at most 1160 wide including its padding, hugging the leading edge.
QWidget* column(QWidget* inner, QMargins padding, QWidget* parent) {
    auto* outer = new QWidget(parent);
    auto* row = new QHBoxLayout(outer);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto* col = new QWidget(outer);
    col->setMaximumWidth(PaneLayout::columnWidth);
    auto* v = new QVBoxLayout(col);
    v->setContentsMargins(padding);
    v->setSpacing(0);
    v->addWidget(inner);
    row->addWidget(col, 1);
    // The spare width stays on the trailing side.
    row->addStretch(0);
    row->setStretch(0, 1);
    col->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    return outer;
}

} // namespace

// The header's block: page colour, with the hairline over its lower edge while scrolled.
class PaneLayout::HeaderBlock : public QWidget {
  public:
    HeaderBlock(PaneLayout* owner) : QWidget(owner), owner_(owner) {}
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), Theme::shared().color(Palette::page));
        if (owner_->edge_ <= 0) return;
        p.setOpacity(owner_->edge_);
        p.fillRect(QRectF(0, height() - 1, width(), 1), Theme::shared().color(Palette::cardLine));
    }

  private:
    PaneLayout* owner_;
};

// The header's shadow falling onto the top of the body: black at 0.08, 4 points soft, 2 down.
class PaneLayout::Shade : public QWidget {
  public:
    Shade(PaneLayout* owner) : QWidget(owner), owner_(owner) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFixedHeight(6);
    }
    void paintEvent(QPaintEvent*) override {
        if (owner_->edge_ <= 0) return;
        QPainter p(this);
        QLinearGradient g(0, 0, 0, height());
        g.setColorAt(0, QColor(0, 0, 0, int(255 * 0.08 * owner_->edge_)));
        g.setColorAt(1, QColor(0, 0, 0, 0));
        p.fillRect(rect(), g);
    }

  private:
    PaneLayout* owner_;
};

PaneLayout::PaneLayout(QWidget* header, std::function<QWidget*()> content, QVariant resetKey, bool scrolls,
                       QWidget* parent)
    : QWidget(parent), header_(header), content_(std::move(content)), key_(std::move(resetKey)),
      scrolls_(scrolls), fade_(new QVariantAnimation(this)) {
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);

    block_ = new HeaderBlock(this);
    auto* blockLayout = new QVBoxLayout(block_);
    blockLayout->setContentsMargins(0, 0, 0, 0);
    blockLayout->addWidget(column(header, QMargins(28, 28, 28, 16), block_));
    page->addWidget(block_);

    holder_ = new QWidget(this);
    auto* holderLayout = new QVBoxLayout(holder_);
    holderLayout->setContentsMargins(0, 0, 0, 0);
    page->addWidget(holder_, 1);

    shade_ = new Shade(this);
    block_->installEventFilter(this);
    // The fades run whatever the reduce-motion setting says.
    fade_->setDuration(150);
    fade_->setEasingCurve(QEasingCurve::OutCubic);
    connect(fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        edge_ = v.toDouble();
        block_->update();
        shade_->update();
    });
    makeBody();
}

void PaneLayout::makeBody() {
    auto* holderLayout = holder_->layout();
    // The old body goes at once: until it is deleted it would still be drawn under the new one and
    // its controls would still take Tab.
    QWidget* old = scroll_ ? scroll_ : body_ ? body_->parentWidget() : nullptr;
    if (old) {
        holderLayout->removeWidget(old);
        old->hide();
        old->deleteLater();
    }
    scroll_ = nullptr;
    body_ = content_ ? content_() : new QWidget;
    if (scrolls_) {
        scroll_ = new QScrollArea(holder_);
        scroll_->setFrameShape(QFrame::NoFrame);
        scroll_->setFocusPolicy(Qt::NoFocus); // a Tab stop that shows nothing; Tab moves through its content
        scroll_->setWidgetResizable(true);
        scroll_->viewport()->setAutoFillBackground(false);
        auto* inner = column(body_, QMargins(28, 4, 28, 28), nullptr);
        inner->setAutoFillBackground(false);
        scroll_->setWidget(inner);
        ThinScrollBar::apply(scroll_);
        connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int v) {
            setScrolled(v - scroll_->verticalScrollBar()->minimum() > 0);
        });
        holderLayout->addWidget(scroll_);
    } else {
        auto* frame = new QWidget(holder_);
        auto* v = new QVBoxLayout(frame);
        v->setContentsMargins(28, 4, 28, 20);
        v->addWidget(body_);
        holderLayout->addWidget(frame);
    }
    shade_->raise();
}

bool PaneLayout::eventFilter(QObject* o, QEvent* e) {
    if (o == block_ && (e->type() == QEvent::Resize || e->type() == QEvent::Move)) {
        shade_->setGeometry(0, block_->geometry().bottom() + 1, block_->width(), shade_->height());
        shade_->raise();
    }
    return QWidget::eventFilter(o, e);
}

void PaneLayout::setResetKey(const QVariant& key) {
    if (key == key_) return;
    key_ = key;
    // A new body in place of the old one at once; its scroll view starts at the top.
    makeBody();
    if (scroll_) setScrolled(false);
}

void PaneLayout::setScrolled(bool s) {
    if (!scrolls_ || s == scrolled_) return;
    scrolled_ = s;
    fade_->stop();
    fade_->setStartValue(edge_);
    fade_->setEndValue(edgeOpacity());
    fade_->start();
}

bool PaneLayout::focusNextPrevChild(bool next) {
    return focusInReadingOrder(this, next) || QWidget::focusNextPrevChild(next);
}

} // namespace sweeply
