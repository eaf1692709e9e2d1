#include "Shell/Sidebar.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QFont>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLocale>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPauseAnimation>
#include <QPointer>
#include <QSequentialAnimationGroup>
#include <QTimer>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>

#include "Kit/FocusRing.hpp"
#include "Kit/Spinner.hpp"
#include "Kit/Theme.hpp"
#include "Shell/Brand.hpp"
#include "Shell/Panes.hpp"

namespace sweeply {

namespace {

QColor col(Swatch s) { return Theme::shared().color(s); }

QFont sized(int px, QFont::Weight w = QFont::Normal) {
    QFont f = QApplication::font();
    f.setPixelSize(px);
    f.setWeight(w);
    return f;
}

QString qs(const std::string& s) { return QString::fromStdString(s); }

// The symbol of the hide and show buttons: a window with its left column marked.
void paintSidebarSymbol(QPainter& p, const QRectF& box, const QColor& c) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(box.center().x() - 8, box.center().y() - 6.5, 16, 13);
    p.setPen(QPen(c, 1.4));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(r, 2.5, 2.5);
    p.drawLine(QPointF(r.left() + 5.5, r.top()), QPointF(r.left() + 5.5, r.bottom()));
    p.restore();
}

// Hides the sidebar; in the rail it stays in sight and brings the sidebar back, since the brand mark
// only shows that it is a button under the pointer.
class HideButton : public QAbstractButton {
  public:
    explicit HideButton(QWidget* parent) : QAbstractButton(parent) {
        setFocusPolicy(Qt::TabFocus);
        setCursor(Qt::ArrowCursor);
        setShows(false);
    }
    void setShows(bool shows) {
        const QString text = shows ? QStringLiteral("Show sidebar") : QStringLiteral("Hide sidebar");
        setToolTip(text);
        setAccessibleName(text);
        shows_ = shows;
        update();
    }
    double opacity = 1;

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setOpacity(shows_ ? 1 : opacity);
        paintSidebarSymbol(p, rect(), col(Palette::iconSecondary));
        if (showsFocusRing(this)) paintFocusRing(p, rect(), 6);
    }

  private:
    bool shows_ = false;
};

// The brand mark; in the rail it is the button that brings the sidebar back.
class MarkButton : public QAbstractButton {
  public:
    explicit MarkButton(QWidget* parent) : QAbstractButton(parent) {
        setFocusPolicy(Qt::NoFocus);
        setAttribute(Qt::WA_Hover);
        hoverFade_ = new QVariantAnimation(this);
        hoverFade_->setDuration(120);
        hoverFade_->setEasingCurve(QEasingCurve::OutCubic);
        connect(hoverFade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            hover_ = v.toDouble();
            update();
        });
    }
    void setActive(bool active) {
        setEnabled(active);
        setToolTip(active ? QStringLiteral("Show sidebar") : QString());
        setAccessibleName(active ? QStringLiteral("Show sidebar") : QString());
        hoverFade_->stop();
        hover_ = 0; // a sidebar that expanded under the pointer shows the mark again
        update();
    }
    double hover() const { return hover_; }

  protected:
    bool event(QEvent* e) override {
        if (e->type() == QEvent::HoverEnter && isEnabled()) animate(1);
        if (e->type() == QEvent::HoverLeave) animate(0);
        return QAbstractButton::event(e);
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF box(0, 0, 26, 26);
        p.setOpacity(1 - hover_);
        paintSweeplyMark(p, box, Theme::shared().scheme());
        if (hover_ > 0) {
            p.setOpacity(hover_);
            p.setPen(Qt::NoPen);
            p.setBrush(col(Palette::track));
            p.drawRoundedRect(box, 6, 6);
            paintSidebarSymbol(p, box, col(Palette::iconSecondary));
        }
    }

  private:
    void animate(double to) {
        if (Theme::shared().reduceMotion()) {
            hover_ = to;
            update();
            return;
        }
        hoverFade_->stop();
        hoverFade_->setStartValue(hover_);
        hoverFade_->setEndValue(to);
        hoverFade_->start();
    }
    QVariantAnimation* hoverFade_;
    double hover_ = 0;
};

class PaneItem : public QAbstractButton {
  public:
    PaneItem(Sidebar* bar, Pane pane) : QAbstractButton(bar), bar_(bar), pane_(pane) {
        setCheckable(true);
        setFocusPolicy(Qt::TabFocus);
        setToolTip(title());
    }
    QString title() const { return QString::fromUtf8(toRaw(pane_).data(), qsizetype(toRaw(pane_).size())); }
    void setCount(std::optional<std::string> count, std::optional<std::string> badge) {
        count_ = std::move(count);
        badge_ = std::move(badge);
        setAccessibleName(count_ ? title() + ", " + qs(*count_) : title());
        update();
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const bool selected = isChecked();
        const QRectF area(0, 0, width(), 40);
        p.setClipRect(area);
        if (selected) {
            p.setPen(Qt::NoPen);
            p.setBrush(col(Palette::primaryFill));
            p.drawRoundedRect(area, 8, 8);
        }
        const QColor glyph = pane_ == Pane::overview ? col(selected ? Palette::selectedAccent : Palette::accent)
                                                      : col(selected ? Palette::onPrimary : Palette::iconSecondary);
        paintPaneSymbol(p, QRectF(15, 11, 18, 18), pane_, glyph);
        p.setOpacity(bar_->fade());
        p.setFont(sized(14, selected ? QFont::DemiBold : QFont::Normal));
        p.setPen(col(selected ? Palette::onPrimary : Palette::text));
        const int textX = 15 + 18 + 10;
        p.drawText(QRectF(textX, 0, 400, 40), Qt::AlignLeft | Qt::AlignVCenter, title());
        if (count_) {
            // The count keeps its place next to the right edge of the expanded item, so it is clipped
            // with the title in the rail instead of moving.
            const double right = std::max<double>(width(), expandedSidebar - 24) - 12;
            p.setFont(Fonts::count());
            p.setPen(col(selected ? Palette::onPrimarySecondary : Palette::textSecondary));
            p.drawText(QRectF(0, 0, right, 40), Qt::AlignRight | Qt::AlignVCenter, qs(*count_));
        }
        p.setOpacity(1);
        if (bar_->collapsed() && badge_) paintBadge(p);
        if (showsFocusRing(this)) paintFocusRing(p, area, 8);
    }
    // Up and Down go through the panes as in a list, opening each.
    void keyPressEvent(QKeyEvent* e) override {
        const int step = e->key() == Qt::Key_Down ? 1 : e->key() == Qt::Key_Up ? -1 : 0;
        if (step == 0) return QAbstractButton::keyPressEvent(e);
        const auto panes = allCases<Pane>();
        const int at = int(pane_) + step;
        if (at < 0 || at >= int(panes.size())) return;
        if (auto* next = bar_->item(panes[std::size_t(at)])) {
            next->setFocus(Qt::TabFocusReason);
            next->click();
        }
    }

  private:
    void paintBadge(QPainter& p) {
        QFont f = sized(10, QFont::Bold);
        const QString text = qs(*badge_);
        const double w = std::max(16.0, QFontMetricsF(f).horizontalAdvance(text) + 8);
        const QRectF inner(width() - 2 - w, 2, w, 16);
        const QRectF ring = inner.adjusted(-2, -2, 2, 2);
        p.setPen(Qt::NoPen);
        p.setBrush(col(Palette::sidebarBG));
        p.drawRoundedRect(ring, ring.height() / 2, ring.height() / 2);
        p.setBrush(col(Palette::amber));
        p.drawRoundedRect(inner, 8, 8);
        p.setFont(f);
        p.setPen(col(Palette::onAmber));
        p.drawText(inner, Qt::AlignCenter, text);
    }

    Sidebar* bar_;
    Pane pane_;
    std::optional<std::string> count_, badge_;
};

class PermissionButton : public QAbstractButton {
  public:
    explicit PermissionButton(Sidebar* bar) : QAbstractButton(bar), bar_(bar) {
        setFocusPolicy(Qt::TabFocus);
        spinner_ = new Spinner(8, this);
    }
    // One line, or two where the text is longer than the expanded sidebar leaves it: never cut.
    int lineHeight() const {
        const QFontMetricsF fm(Fonts::callout());
        const bool wraps = fm.horizontalAdvance(qs(permissionLineText(missing_))) > textWidth();
        return wraps ? int(std::ceil(2 * fm.lineSpacing())) + 6 : 24;
    }
    void setMissing(const std::optional<std::vector<PermissionCard>>& missing) {
        missing_ = missing;
        const QString text = qs(permissionLineText(missing));
        setToolTip(text);
        setAccessibleName(text);
        // Only a line with something to do is a button.
        setEnabled(missing && !missing->empty());
        setCursor(isEnabled() ? Qt::PointingHandCursor : Qt::ArrowCursor);
        spinner_->setVisible(!missing);
        spinner_->setGeometry(20, (height() - 8) / 2, 8, 8);
        update();
    }

  protected:
    void resizeEvent(QResizeEvent*) override { spinner_->setGeometry(20, (height() - 8) / 2, 8, 8); }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (missing_) {
            p.setPen(Qt::NoPen);
            p.setBrush(col(missing_->empty() ? Palette::accent : Palette::amber));
            p.drawEllipse(QRectF(20, (height() - 8) / 2.0, 8, 8));
        }
        p.setOpacity(bar_->fade());
        p.setFont(Fonts::callout());
        p.setPen(col(Palette::textSecondary));
        p.drawText(QRectF(36, 0, textWidth(), height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap,
                   qs(permissionLineText(missing_)));
        p.setOpacity(1);
        if (showsFocusRing(this)) paintFocusRing(p, rect(), 8);
    }

  private:
    // The text keeps the expanded sidebar's lines while the rail narrows it: it fades, it does not reflow.
    double textWidth() const { return std::max<double>(width(), expandedSidebar - 24) - 36 - 8; }

    Sidebar* bar_;
    Spinner* spinner_;
    std::optional<std::vector<PermissionCard>> missing_;
};

// One reading: label above value.
class StatCell : public QWidget {
  public:
    StatCell(Sidebar* bar, QString label, QString spokenName, QString tip, QWidget* parent)
        : QWidget(parent), bar_(bar), label_(std::move(label)), spokenName_(std::move(spokenName)) {
        setToolTip(tip);
    }
    void setValue(QString value, std::optional<QString> spoken) {
        // Most readings show what the last one did: those draw nothing.
        if (const QString name = spokenName_ + " " + spoken.value_or(QStringLiteral("unknown"));
            name != accessibleName())
            setAccessibleName(name);
        if (value == value_) return;
        value_ = std::move(value);
        update(valueBox().toAlignedRect()); // the caption above it stays as drawn
    }
    QString value() const { return value_; }

  protected:
    void paintEvent(QPaintEvent* e) override {
        QPainter p(this);
        p.setOpacity(bar_->fade());
        // Each text is clipped to its box: one outside the repainted part is not laid out at all.
        if (const QRectF caption(0, 0, width(), captionHeight());
            e->region().intersects(caption.toAlignedRect())) {
            p.setFont(captionFont());
            p.setPen(col(Palette::textSecondary));
            p.drawText(caption, Qt::AlignLeft | Qt::AlignVCenter, label_);
        }
        QFont mono = sized(13);
        mono.setStyleHint(QFont::Monospace);
        mono.setFamily(QStringLiteral("monospace"));
        p.setFont(mono);
        p.setPen(col(Palette::text));
        p.drawText(valueBox(), Qt::AlignLeft | Qt::AlignTop, value_);
    }

  private:
    static QFont captionFont() {
        QFont caps = Fonts::capsLabel();
        caps.setLetterSpacing(QFont::AbsoluteSpacing, 0.66);
        return caps;
    }
    static double captionHeight() { return QFontMetricsF(captionFont()).height(); }
    QRectF valueBox() const {
        const double top = captionHeight() + 2;
        return {0, top, double(width()), height() - top};
    }

    Sidebar* bar_;
    QString label_, spokenName_, value_;
};

class TextLine : public QWidget {
  public:
    TextLine(Sidebar* bar, QWidget* parent) : QWidget(parent), bar_(bar) {}
    QString left, right;
    QFont leftFont, rightFont;
    QColor leftColor, rightColor;

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setOpacity(bar_->fade());
        // Figures too long to share the line with the label go under it, so neither is cut.
        const bool twoLines = Sidebar::stacks(left, leftFont, right, rightFont, width());
        p.setFont(leftFont);
        p.setPen(leftColor);
        p.drawText(rect(), Qt::AlignLeft | (twoLines ? Qt::AlignTop : Qt::AlignVCenter), left);
        if (!right.isEmpty()) {
            p.setFont(rightFont);
            p.setPen(rightColor);
            p.drawText(rect(), Qt::AlignRight | (twoLines ? Qt::AlignBottom : Qt::AlignVCenter), right);
        }
    }

  private:
    Sidebar* bar_;
};

QString spokenPercent(std::optional<double> v) {
    if (!v || !std::isfinite(*v * 100) || std::fabs(*v * 100) > 1e12) return {};
    return QString::number(std::llround(*v * 100)) + " percent";
}

class StatsBlock : public QWidget {
  public:
    explicit StatsBlock(Sidebar* bar) : QWidget(bar) {
        cpu_ = new StatCell(bar, "CPU", "CPU", "All cores, last 5 s, like a system monitor's CPU load", this);
        mem_ = new StatCell(bar, "MEM", "Memory", "Memory used: applications, kernel and unreclaimable memory", this);
        gpu_ = new StatCell(bar, "GPU", "GPU", "Whole machine, updated every 5 s", this);
        temp_ = new StatCell(bar, "TEMP", "Temperature", "Average CPU die temperature", this);
        own_ = new TextLine(bar, this);
        own_->left = QStringLiteral("Sweeply uses");
        own_->setToolTip(
            QStringLiteral("Sweeply's own use: % of one core, and memory (PSS) with the programs it "
                           "started, such as its capture engine, as its Top usage row counts it"));
        version_ = new TextLine(bar, this);
        const QString v = QCoreApplication::applicationVersion();
        version_->left = qs(MacStats::versionText(v.isEmpty() ? std::nullopt : std::optional(v.toStdString()), std::nullopt));
        setFixedWidth(Sidebar::statsWidth);
        setFixedHeight(6 + cellHeight + 2 + ownHeight + 4 + 16);
        const int cw = Sidebar::statsWidth / 4;
        int x = 0;
        for (auto* c : {cpu_, mem_, gpu_, temp_}) {
            c->setGeometry(x, 6, cw, cellHeight);
            x += cw;
        }
        own_->setGeometry(0, 6 + cellHeight + 2, Sidebar::statsWidth, ownHeight);
        version_->setGeometry(0, 6 + cellHeight + 2 + ownHeight + 4, Sidebar::statsWidth, 16);
        showStats(MacStats{});
    }
    void showStats(const MacStats& s) {
        const QLocale locale;
        cpu_->setValue(qs(MacStats::percent(s.cpu)), optional(spokenPercent(s.cpu)));
        mem_->setValue(qs(MacStats::percent(s.memory)), optional(spokenPercent(s.memory)));
        gpu_->setValue(qs(MacStats::percent(s.gpu)), optional(spokenPercent(s.gpu)));
        const auto spokenT = MacStats::spokenTemp(s.tempC, locale);
        temp_->setValue(qs(MacStats::tempText(s.tempC, locale)), spokenT ? std::optional(qs(*spokenT)) : std::nullopt);
        const QString own = qs(MacStats::selfText(s.selfCPU, s.selfMemory));
        const bool ownChanged = own != own_->right;
        if (ownChanged) {
            own_->right = own;
            own_->setAccessibleName(own_->left + " " + own_->right);
        }
        if (restyle() || ownChanged) update();
    }
    // True when a font or colour changed (the theme did).
    bool restyle() {
        QColor faint = col(Palette::textSecondary);
        faint.setAlphaF(0.8f);
        const auto set = [](auto& slot, const auto& value) {
            if (slot == value) return false;
            slot = value;
            return true;
        };
        bool changed = set(own_->leftFont, Fonts::callout());
        changed |= set(own_->leftColor, col(Palette::textSecondary));
        changed |= set(own_->rightFont, Fonts::count());
        changed |= set(own_->rightColor, col(Palette::textSecondary));
        changed |= set(version_->leftFont, sized(11));
        changed |= set(version_->leftColor, faint);
        return changed;
    }
    StatCell* cell(int i) const { return std::array{cpu_, mem_, gpu_, temp_}[std::size_t(i)]; }

  private:
    static std::optional<QString> optional(QString s) {
        if (s.isEmpty()) return std::nullopt;
        return s;
    }
    static constexpr int cellHeight = 34;
    static constexpr int ownHeight = 30; // room for the label and its figures on two lines
    StatCell *cpu_, *mem_, *gpu_, *temp_;
    TextLine *own_, *version_;
};

constexpr int topStrip = 52;
constexpr int headerHeight = 26 + 12;
constexpr int itemHeight = 40;
constexpr int gap = 2;

} // namespace

bool Sidebar::stacks(const QString& left, const QFont& leftFont, const QString& right, const QFont& rightFont,
                     int width) {
    if (right.isEmpty()) return false;
    const QFontMetricsF lm(leftFont);
    return lm.horizontalAdvance(left + QLatin1Char(' ')) + QFontMetricsF(rightFont).horizontalAdvance(right) > width;
}

Sidebar::Sidebar(StatsRead read, QWidget* parent)
    : QWidget(parent), read_(std::move(read)), pollTimer_(new QTimer(this)) {
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    pollTimer_->setSingleShot(true);
    connect(pollTimer_, &QTimer::timeout, this, [this] { poll(); });
    auto* hide = new HideButton(this);
    hide_ = hide;
    connect(hide_, &QAbstractButton::clicked, this, [this] {
        if (onToggle) onToggle();
    });
    auto* mark = new MarkButton(this);
    mark_ = mark;
    connect(mark_, &QAbstractButton::clicked, this, [this] {
        if (onToggle) onToggle();
    });
    for (const Pane p : allCases<Pane>()) {
        auto* item = new PaneItem(this, p);
        items_[std::size_t(p)] = item;
        connect(item, &QAbstractButton::clicked, this, [this, p] {
            setPane(p);
            if (onPane) onPane(p);
        });
    }
    permission_ = new PermissionButton(this);
    connect(permission_, &QAbstractButton::clicked, this, [this] {
        if (onShowPermissions) onShowPermissions();
    });
    statsBlock_ = new StatsBlock(this);
    setPane(Pane::overview);
    setFacts({});
    setCollapsed(false);
    fade_ = 1;
}

Sidebar::~Sidebar() { ++pollGeneration_; }

QAbstractButton* Sidebar::item(Pane p) const { return items_[std::size_t(p)]; }

void Sidebar::setFacts(SidebarFacts f) {
    facts_ = std::move(f);
    for (const Pane p : allCases<Pane>())
        static_cast<PaneItem*>(items_[std::size_t(p)])
            ->setCount(facts_.counts[std::size_t(p)], p == Pane::overview ? facts_.badge : std::nullopt);
    static_cast<PermissionButton*>(permission_)->setMissing(facts_.missing);
    place(); // a longer line takes two
}

void Sidebar::setPane(Pane p) {
    pane_ = p;
    for (const Pane q : allCases<Pane>()) items_[std::size_t(q)]->setChecked(q == p);
}

void Sidebar::setCollapsed(bool c) {
    const bool changed = c != collapsed_;
    collapsed_ = c;
    static_cast<HideButton*>(hide_)->setShows(c);
    static_cast<MarkButton*>(mark_)->setActive(c);
    if (changed) {
        const FadeTiming t = sidebarFade(c, Theme::shared().reduceMotion());
        if (fadeAnimation_) fadeAnimation_->stop();
        delete fadeAnimation_;
        fadeAnimation_ = nullptr;
        if (t.durationMs == 0) {
            setFade(c ? 0 : 1);
        } else {
            auto* group = new QSequentialAnimationGroup(this);
            if (t.delayMs > 0) group->addPause(t.delayMs);
            auto* a = new QVariantAnimation(group);
            a->setStartValue(fade_);
            a->setEndValue(c ? 0.0 : 1.0);
            a->setDuration(t.durationMs);
            connect(a, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) { setFade(v.toDouble()); });
            group->addAnimation(a);
            fadeAnimation_ = group;
            group->start();
        }
        if (c)
            stopPolling();
        else if (isVisible())
            poll(); // coming back shows fresh readings at once
    }
    update();
}

void Sidebar::setFade(double f) {
    fade_ = f;
    update();
    for (auto* w : findChildren<QWidget*>()) w->update();
    if (auto* h = static_cast<HideButton*>(hide_)) h->opacity = f;
}

void Sidebar::poll() {
    if (collapsed_ || !read_) return;
    const unsigned generation = ++pollGeneration_;
    QPointer<Sidebar> self(this);
    read_([self, generation](MacStats s) {
        QMetaObject::invokeMethod(
            qApp,
            [self, generation, s] {
                // A reading asked for before a collapse or a close is dropped.
                if (!self || self->pollGeneration_ != generation || self->collapsed_) return;
                self->stats_ = s;
                static_cast<StatsBlock*>(self->statsBlock_)->showStats(s);
                self->pollTimer_->start(5000);
            },
            Qt::QueuedConnection);
    });
}

void Sidebar::stopPolling() {
    ++pollGeneration_;
    pollTimer_->stop();
}

void Sidebar::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    if (!collapsed_) poll();
}

void Sidebar::hideEvent(QHideEvent* e) {
    stopPolling();
    QWidget::hideEvent(e);
}

void Sidebar::resizeEvent(QResizeEvent*) { place(); }

void Sidebar::place() {
    const int w = width();
    hide_->setGeometry(w - 12 - 32, 12, 32, 28); // inside the rail's content area too
    mark_->setGeometry(12 + 11, topStrip, 26, 26);
    int y = topStrip + headerHeight + gap;
    for (auto* item : items_) {
        item->setGeometry(12, y, std::max(0, w - 24), itemHeight);
        y += itemHeight + gap;
    }
    const int bottom = height() - 14;
    const int statsTop = bottom - statsBlock_->height();
    // The readings keep their own width and are cut by a narrower sidebar.
    statsBlock_->move(12 + 20, statsTop);
    const int line = static_cast<PermissionButton*>(permission_)->lineHeight();
    permission_->setGeometry(12, statsTop - gap - line, std::max(0, w - 24), line);
}

void Sidebar::paintEvent(QPaintEvent* e) {
    QPainter p(this);
    p.fillRect(rect(), col(Palette::sidebarBG));
    p.fillRect(QRect(width() - 1, 0, 1, height()), col(Palette::sidebarLine));
    // The readings below repaint every few seconds: the title, clipped to its box, is laid out and drawn
    // only when its box is repainted.
    const QRectF title(12 + 11 + 26 + 8, topStrip, 400, 26);
    if (!e->region().intersects(title.toAlignedRect())) return;
    p.setOpacity(fade_);
    p.setFont(sized(17, QFont::Bold));
    p.setPen(col(Palette::text));
    p.drawText(title, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Sweeply"));
}

} // namespace sweeply
