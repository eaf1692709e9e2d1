#include "Panes/Network/Requests/RequestsSidebar.hpp"

#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QToolTip>
#include <QVBoxLayout>
#include <unordered_map>

#include "Capture/FlowStore.hpp"
#include "Kit/ProgramIcon.hpp"
#include "Kit/Theme.hpp"
#include "Kit/ThinScrollBar.hpp"
#include "Kit/Tinted.hpp"

namespace sweeply {

namespace {

QString qs(const std::string& s) {
    return QString::fromStdString(s);
}

constexpr int pinSize = 16;

// An open tray with a line inside: every request.
void paintTray(QPainter& p, const QRectF& box, const QColor& colour) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(colour, 1.3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    const QRectF r = box.adjusted(2, 3, -2, -3);
    QPainterPath path;
    path.moveTo(r.left(), r.center().y());
    path.lineTo(r.left() + r.width() * 0.3, r.center().y());
    path.lineTo(r.left() + r.width() * 0.38, r.center().y() + r.height() * 0.2);
    path.lineTo(r.right() - r.width() * 0.38, r.center().y() + r.height() * 0.2);
    path.lineTo(r.right() - r.width() * 0.3, r.center().y());
    path.lineTo(r.right(), r.center().y());
    p.drawPath(path);
    p.drawRoundedRect(QRectF(r.left(), r.top(), r.width(), r.height()), 2, 2);
    p.drawLine(QPointF(r.left() + 3, r.top() + 2.5), QPointF(r.right() - 3, r.top() + 2.5));
    p.restore();
}

// An upright pushpin: a cap, a body widening to its base, a base bar and the needle; filled when pinned.
void paintPin(QPainter& p, const QRectF& box, const QColor& colour, bool filled) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(colour, 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const double s = std::min(box.width(), box.height());
    const double cx = box.center().x(), top = box.center().y() - s * 0.45;
    QPainterPath body;
    body.moveTo(cx - s * 0.16, top);
    body.lineTo(cx + s * 0.16, top);
    body.lineTo(cx + s * 0.16, top + s * 0.3);
    body.lineTo(cx + s * 0.3, top + s * 0.52);
    body.lineTo(cx - s * 0.3, top + s * 0.52);
    body.lineTo(cx - s * 0.16, top + s * 0.3);
    body.closeSubpath();
    p.setBrush(filled ? QBrush(colour) : Qt::NoBrush);
    p.drawPath(body);
    p.drawLine(QPointF(cx, top + s * 0.52), QPointF(cx, top + s * 0.9));
    p.restore();
}

QFont rowFont(bool selected) {
    QFont f = Fonts::body();
    f.setWeight(selected ? QFont::DemiBold : QFont::Normal);
    return f;
}

QFont countFont() {
    QFont f = Fonts::count();
    f.setPixelSize(Fonts::body().pixelSize() > 0 ? Fonts::body().pixelSize() - 1 : 12);
    return f;
}

QLabel* heading(const std::string& title) {
    auto* label = new QLabel(qs(title));
    label->setTextFormat(Qt::PlainText);
    QFont f = Fonts::caption();
    f.setPixelSize(std::max(f.pixelSize(), 11));
    f.setWeight(QFont::DemiBold);
    label->setFont(f);
    label->setContentsMargins(6, 8, 6, 2);
    tint(label, QPalette::WindowText, Palette::textSecondary);
    return label;
}

bool sameRow(const SidebarLine& a, const SidebarLine& b) {
    return a.look == b.look && a.title == b.title && a.pick == b.pick && a.pinnedSection == b.pinnedSection;
}

} // namespace

std::vector<SidebarLine> sidebarLines(const SidebarCounts& counts, const std::set<SidebarPick>& pins) {
    using L = SidebarLine::Look;
    std::vector<SidebarLine> out;
    out.push_back({L::all, "All requests", SidebarPick::all(), false, std::nullopt, std::nullopt, false});
    if (!pins.empty()) {
        out.push_back({L::heading, "Pinned", {}, false, std::nullopt, std::nullopt, false});
        out.push_back({L::pinned, "All pinned", SidebarPick::pinned(), false, counts.pinned, std::nullopt, false});
        // First entry of a name wins.
        std::unordered_map<std::string, const SidebarCounts::Entry*> apps, hosts;
        for (const auto& e : counts.apps) apps.emplace(e.name, &e);
        for (const auto& e : counts.hosts) hosts.emplace(e.name, &e);
        for (const auto& pin : pinOrder(pins)) {
            if (pin.kind == SidebarPick::Kind::app) {
                const auto it = apps.find(pin.name);
                const bool seen = it != apps.end();
                out.push_back({L::app, pin.name, pin, true, seen ? it->second->count : 0,
                               seen ? it->second->icon : std::nullopt, true});
            } else if (pin.kind == SidebarPick::Kind::host) {
                const auto it = hosts.find(pin.name);
                out.push_back({L::host, pin.name, pin, true, it != hosts.end() ? it->second->count : 0, std::nullopt,
                               true});
            }
        }
    }
    out.push_back({L::heading, "Apps", {}, false, std::nullopt, std::nullopt, false});
    for (const auto& e : counts.apps)
        out.push_back({L::app, e.name, SidebarPick::app(e.name), true, e.count, e.icon, false});
    out.push_back({L::heading, "Domains", {}, false, std::nullopt, std::nullopt, false});
    for (const auto& e : counts.hosts)
        out.push_back({L::host, e.name, SidebarPick::host(e.name), true, e.count, std::nullopt, false});
    return out;
}

// ---- PickRow

PickRow::PickRow(const SidebarLine& line, QWidget* parent) : QWidget(parent), line_(line) {
    setAttribute(Qt::WA_Hover);
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setAccessibleName(qs(line.title));
}

void PickRow::setLine(const SidebarLine& line) {
    if (line == line_) return;
    line_ = line;
    setAccessibleName(qs(line.title));
    update();
}

void PickRow::setState(bool selected, std::optional<bool> pinned) {
    if (selected == selected_ && pinned == pinned_) return;
    selected_ = selected;
    pinned_ = pinned;
    setAccessibleDescription(selected ? QStringLiteral("Selected") : QString());
    update();
}

std::optional<QString> PickRow::pinText() const {
    if (!pinned_) return std::nullopt;
    return (*pinned_ ? QStringLiteral("Unpin ") : QStringLiteral("Pin ")) + qs(line_.pick.name);
}

QSize PickRow::sizeHint() const {
    const int text = std::max(QFontMetrics(rowFont(true)).height(), pinSize);
    return {160, text + 10};
}

QRect PickRow::pinRect() const {
    return QRect(width() - 6 - pinSize, (height() - pinSize) / 2, pinSize, pinSize);
}

void PickRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const auto& theme = Theme::shared();
    p.setRenderHint(QPainter::Antialiasing);
    if (selected_) {
        p.setPen(Qt::NoPen);
        p.setBrush(theme.color(Palette::tabSelected));
        p.drawRoundedRect(QRectF(rect()), 8, 8);
    }
    // Content from the leading edge; the pin's square (or 22 points without one) stays free on the right.
    const int right = pinned_ ? pinRect().left() - 4 : width() - 6 - 22;
    int x = 6;
    const QColor text = theme.color(Palette::text), secondary = theme.color(Palette::textSecondary);
    const int mid = height() / 2;
    switch (line_.look) {
    case SidebarLine::Look::all:
        paintTray(p, QRectF(x, mid - 8, 16, 16), text);
        x += 22;
        break;
    case SidebarLine::Look::pinned:
        paintPin(p, QRectF(x, mid - 8, 16, 16), text, false);
        x += 22;
        break;
    case SidebarLine::Look::app:
        ProgramIcon::paint(p, QPointF(x, mid - 8),
                           ProgramIcon::Look{.path = line_.icon, .kind = ItemKind::background, .size = 16});
        x += 22;
        break;
    default:
        break;
    }
    QString countText;
    int countWidth = 0;
    if (line_.count) {
        countText = QString::number(*line_.count);
        countWidth = QFontMetrics(countFont()).horizontalAdvance(countText);
        p.setFont(countFont());
        p.setPen(secondary);
        p.drawText(QRect(right - countWidth, 0, countWidth, height()), Qt::AlignRight | Qt::AlignVCenter, countText);
    }
    const QFont font = rowFont(selected_);
    p.setFont(font);
    p.setPen(text);
    const int nameRight = right - (countWidth ? countWidth + 8 : 0);
    const auto elide = line_.look == SidebarLine::Look::host ? Qt::ElideMiddle : Qt::ElideRight;
    const QString name = QFontMetrics(font).elidedText(qs(line_.title), elide, std::max(nameRight - x, 0));
    p.drawText(QRect(x, 0, std::max(nameRight - x, 0), height()), Qt::AlignLeft | Qt::AlignVCenter, name);
    if (pinned_ && hover_) {
        paintPin(p, pinRect(), theme.color(*pinned_ ? Palette::accent : Palette::textSecondary), *pinned_);
    }
}

void PickRow::enterEvent(QEnterEvent*) {
    hover_ = true;
    update();
}

bool PickRow::event(QEvent* e) {
    // The pin's help shows over the pin only.
    if (e->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(e);
        const auto text = pinText();
        if (text && hover_ && pinRect().contains(help->pos()))
            QToolTip::showText(help->globalPos(), *text, this);
        else
            QToolTip::hideText();
        return true;
    }
    return QWidget::event(e);
}

void PickRow::leaveEvent(QEvent*) {
    hover_ = false;
    update();
}

void PickRow::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    // The pin button exists for the pointer only while the pointer is over the row.
    if (pinned_ && hover_ && pinRect().contains(event->position().toPoint())) {
        if (togglePin) togglePin();
        return;
    }
    if (select) select();
}

void PickRow::contextMenuEvent(QContextMenuEvent* event) {
    const auto text = pinText();
    if (!text) return;
    QMenu menu;
    QPointer<PickRow> self(this);
    menu.addAction(QString(*text).replace(QLatin1Char('&'), QStringLiteral("&&")), [self] {
        if (self && self->togglePin) self->togglePin();
    });
    menu.exec(event->globalPos());
}

// ---- RequestsSidebar

RequestsSidebar::RequestsSidebar(FlowStore& store, QWidget* parent)
    : QWidget(parent), store_(store), scroll_(new QScrollArea(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll_);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_ = new QWidget;
    list_->setAutoFillBackground(false);
    setAutoFillBackground(true);
    lines_ = new QVBoxLayout(list_);
    lines_->setContentsMargins(8, 8, 8, 8);
    lines_->setSpacing(2);
    lines_->addStretch(1);
    scroll_->setWidget(list_);
    scroll_->viewport()->setAutoFillBackground(false);
    ThinScrollBar::apply(scroll_);
    setMinimumWidth(170);
    token_ = store_.observers().observe("pins", [this] { rebuild(); });
    // Headings carry their colour: a new scheme builds the list anew.
    themeToken_ = Theme::shared().observers().observe("scheme", [this] {
        shown_.clear();
        recolour();
        rebuild();
    });
    recolour();
    rebuild();
}

RequestsSidebar::~RequestsSidebar() {
    store_.observers().remove(token_);
    Theme::shared().observers().remove(themeToken_);
}

void RequestsSidebar::setCounts(const SidebarCounts& counts) {
    if (counts == counts_) return;
    counts_ = counts;
    rebuild();
}

void RequestsSidebar::setPick(const SidebarPick& pick) {
    if (pick == pick_) return;
    pick_ = pick;
    rebuild();
}

void RequestsSidebar::toggle(FlowStore& store, const SidebarPick& pin) {
    auto pins = store.pins();
    if (!pins.erase(pin)) pins.insert(pin);
    store.setPins(std::move(pins));
}

void RequestsSidebar::recolour() {
    // Its own shade, so the picked row's tile stands out from the table's card.
    QPalette p = palette();
    p.setColor(QPalette::Window, Theme::shared().color(Palette::sidebarBG));
    setPalette(p);
}

std::vector<PickRow*> RequestsSidebar::rows() const {
    std::vector<PickRow*> out;
    for (auto* w : widgets_)
        if (auto* row = dynamic_cast<PickRow*>(w)) out.push_back(row);
    return out;
}

void RequestsSidebar::rebuild() {
    const auto& pins = store_.pins();
    auto lines = sidebarLines(counts_, pins);
    // Rows of the same pick in the same place are kept and updated; the list is rebuilt only when its
    // shape changed, which keeps redraws during capture cheap.
    bool sameShape = lines.size() == shown_.size();
    for (std::size_t i = 0; sameShape && i < lines.size(); ++i) sameShape = sameRow(lines[i], shown_[i]);
    if (!sameShape) {
        for (auto* w : widgets_) {
            lines_->removeWidget(w);
            w->hide();
            w->deleteLater();
        }
        widgets_.clear();
        int at = 0;
        for (const auto& line : lines) {
            QWidget* w = nullptr;
            if (line.look == SidebarLine::Look::heading) {
                w = heading(line.title);
            } else {
                auto* row = new PickRow(line);
                const SidebarPick pick = line.pick;
                QPointer<RequestsSidebar> self(this);
                row->select = [self, pick] {
                    if (!self) return;
                    self->setPick(pick);
                    if (self->onPick) self->onPick(pick);
                };
                row->togglePin = [self, pick] {
                    if (self) toggle(self->store_, pick);
                };
                w = row;
            }
            lines_->insertWidget(at++, w);
            widgets_.push_back(w);
        }
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
        auto* row = dynamic_cast<PickRow*>(widgets_[i]);
        if (!row) continue;
        row->setLine(lines[i]);
        const auto& line = lines[i];
        row->setState(line.pick == pick_, line.pinnable ? std::optional<bool>(pins.contains(line.pick)) : std::nullopt);
    }
    shown_ = std::move(lines);
}

} // namespace sweeply
