#include "Panes/Network/Requests/FlowDetail.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QSplitter>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "Base/Hash.hpp"
#include "Kit/Chip.hpp"
#include "Kit/Labels.hpp"
#include "Kit/PillTabs.hpp"
#include "Kit/Symbols.hpp"
#include "Kit/ThemeIcons.hpp"
#include "Kit/Tinted.hpp"
#include "Panes/Network/Requests/FlowSide.hpp"
#include "Panes/Network/Requests/RequestsSymbols.hpp"

namespace sweeply {

namespace {

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

QFont mono(QFont f) {
    f.setStyleHint(QFont::Monospace);
    f.setFamilies({QStringLiteral("DejaVu Sans Mono"), QStringLiteral("monospace")});
    return f;
}

Tone toneOf(FlowDetailText::ChipTone t) {
    switch (t) {
    case FlowDetailText::ChipTone::close: return Tone::close;
    case FlowDetailText::ChipTone::keep: return Tone::keep;
    case FlowDetailText::ChipTone::neutral: return Tone::neutral;
    }
    return Tone::neutral;
}

// The URL on one line, the host in the text colour and the rest secondary, cut at the tail.
class UrlLine : public QWidget {
  public:
    UrlLine() {
        setFont(Fonts::body());
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setMinimumWidth(40);
    }
    void set(FlowDetailText::UrlSplit split) {
        if (split == split_) return;
        split_ = std::move(split);
        setToolTip(full());
        updateGeometry();
        update();
    }
    QSize sizeHint() const override { return {fontMetrics().horizontalAdvance(full()), fontMetrics().height()}; }
    QSize minimumSizeHint() const override { return {40, fontMetrics().height()}; }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const auto fm = fontMetrics();
        const QString whole = full();
        const QString shown = fm.elidedText(whole, Qt::ElideRight, width());
        // The elided text is a prefix of the whole (plus an ellipsis); colour each run by where it began.
        const bool cut = shown != whole;
        const int keep = cut ? shown.size() - 1 : shown.size();
        const int hostFrom = q(split_.before).size();
        const int hostTo = hostFrom + q(split_.host).size();
        const auto secondary = Theme::shared().color(Palette::textSecondary);
        const auto primary = Theme::shared().color(Palette::text);
        int x = 0;
        const int y = (height() - fm.height()) / 2 + fm.ascent();
        const auto run = [&](int from, int to, const QColor& c) {
            from = std::min(from, keep);
            to = std::min(to, keep);
            if (to <= from) return;
            const QString piece = whole.mid(from, to - from);
            p.setPen(c);
            p.drawText(x, y, piece);
            x += fm.horizontalAdvance(piece);
        };
        run(0, hostFrom, secondary);
        run(hostFrom, hostTo, primary);
        run(hostTo, whole.size(), secondary);
        if (cut) {
            p.setPen(keep < hostFrom || keep >= hostTo ? secondary : primary);
            p.drawText(x, y, QStringLiteral("…"));
        }
    }

  private:
    QString full() const { return q(split_.before + split_.host + split_.after); }
    FlowDetailText::UrlSplit split_;
};

// The borderless close button: an "xmark" in a 22 × 22 area that is clickable all over.
class CloseButton : public QToolButton {
  public:
    CloseButton() {
        setFixedSize(22, 22);
        setAutoRaise(true);
        setCursor(Qt::PointingHandCursor);
        setToolTip(QStringLiteral("Close"));
        setAccessibleName(QStringLiteral("Close"));
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const auto colour = Theme::shared().color(underMouse() ? Palette::text : Palette::textSecondary);
        paintSymbol(p, QRectF(6, 6, 10, 10), "xmark", colour);
    }
};

// The status chip: a tunnel's is the table's drawn padlock.
QWidget* chipFor(const FlowDetailText::StatusChip& chip) {
    if (chip.locked) return new SymbolChip(std::string(lockSymbol), q(chip.text), toneOf(chip.tone));
    return new Chip(q(chip.text), toneOf(chip.tone));
}

// Empties a container; its widgets go later, since one of them may be the sender of the click that
// led here (the owner redraws from inside a callback).
void clear(QWidget* container) {
    delete container->layout();
    for (auto* child : container->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        child->hide();
        child->setParent(nullptr);
        child->deleteLater();
    }
}

} // namespace

FlowDetail::FlowDetail(Flow flow, ProxyRules rules, Callbacks callbacks, QWidget* parent)
    : QWidget(parent), flow_(std::make_shared<const Flow>(std::move(flow))), rules_(std::move(rules)),
      callbacks_(std::move(callbacks)) {
    // A click gives it the keys (Escape closes it); Tab goes to its controls, not to the whole.
    setFocusPolicy(Qt::ClickFocus);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Before the sides: Tab goes from the header's buttons to the side's controls.
    auto* header = new QWidget;
    column->addWidget(header);
    headerRow_ = new QHBoxLayout(header);
    buildHeader();
    auto* divider = new QWidget;
    divider->setFixedHeight(1);
    divider->setAutoFillBackground(true);
    tint(divider, QPalette::Window, Palette::cardLine);
    column->addWidget(divider);

    stack_ = new QStackedWidget;
    auto* sides = new QWidget;
    auto* sidesColumn = new QVBoxLayout(sides);
    sidesColumn->setContentsMargins(0, 0, 0, 0);
    sidesColumn->setSpacing(0);
    // Before the sides: Tab goes from the switch to the shown side's controls.
    switchRow_ = new QWidget;
    auto* switchRow = new QHBoxLayout(switchRow_);
    switchRow->setContentsMargins(10, 8, 10, 0);
    switch_ = new PillTabs(QStringLiteral("Side"));
    switch_->setCompact(true);
    std::vector<PillTabs::Tab> tabs;
    for (const Side side : {Side::request, Side::response}) {
        const auto name = q(std::string(toRaw(side)));
        tabs.push_back({name, name, std::nullopt, std::nullopt});
    }
    switch_->setTabs(std::move(tabs));
    switch_->setSelection(q(std::string(toRaw(turn_))));
    switch_->onSelect = [this](const QString& value) {
        if (const auto side = parseRaw<Side>(value.toStdString())) showSide(*side);
    };
    switchRow->addWidget(switch_);
    switchRow->addStretch(1);
    switchRow_->hide();
    sidesColumn->addWidget(switchRow_);
    split_ = new QSplitter(Qt::Horizontal);
    split_->setChildrenCollapsible(false);
    request_ = new FlowSide(flow_, Side::request);
    response_ = new FlowSide(flow_, Side::response);
    // Never narrower than a side's part picker, so a dragged divider cannot cut off its last part.
    for (auto* side : {request_, response_}) side->setMinimumWidth(std::max(220, side->minimumSizeHint().width()));
    split_->addWidget(request_);
    split_->addWidget(response_);
    split_->setStretchFactor(0, 1);
    split_->setStretchFactor(1, 1);
    sidesColumn->addWidget(split_, 1);
    stack_->addWidget(sides);
    tunnel_ = new QWidget;
    stack_->addWidget(tunnel_);
    column->addWidget(stack_, 1);

    updateHeader();
    rebuildTunnel();
}

FlowDetail::~FlowDetail() = default;

void FlowDetail::setFlow(Flow flow, ProxyRules rules) {
    flow_ = std::make_shared<const Flow>(std::move(flow));
    rules_ = std::move(rules);
    request_->setFlow(flow_);
    response_->setFlow(flow_);
    updateHeader();
    rebuildTunnel();
}

void FlowDetail::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeSides();
}

// Side by side while both fit; in a drawer narrower than both pickers (a small window, a wide sidebar)
// they take turns at the drawer's whole width and height, the switch naming them in place of their titles:
// beside the shown side's part picker where the width allows, else on a row of its own above it.
void FlowDetail::placeSides() {
    const int both = request_->minimumWidth() + response_->minimumWidth() + split_->handleWidth();
    const bool turns = width() < both;
    const bool changed = turns != turns_;
    turns_ = turns;
    FlowSide* shown = turn_ == Side::request ? request_ : response_;
    FlowSide* other = shown == request_ ? response_ : request_;
    other->setLead(nullptr);
    const bool beside = turns && width() >= shown->widthWithLead(switch_);
    shown->setLead(beside ? switch_ : nullptr);
    if (!beside && switch_->parentWidget() != switchRow_)
        static_cast<QHBoxLayout*>(switchRow_->layout())->insertWidget(0, switch_);
    switch_->setVisible(turns);
    switchRow_->setVisible(turns && !beside);
    for (auto* side : {request_, response_}) {
        side->setTitleShown(!turns);
        side->setVisible(!turns || side == shown);
    }
    if (changed && !turns) split_->setSizes({1, 1}); // halves of whatever the splitter gets
}

void FlowDetail::showSide(Side side) {
    if (side == turn_) return;
    // The focus in the side going away, or on the switch that moves with the sides, goes to the switch's
    // button for the side shown, not out of the drawer.
    QWidget* focused = QApplication::focusWidget();
    FlowSide* leaving = turn_ == Side::request ? request_ : response_;
    const bool refocus = turns_ && focused && (leaving->isAncestorOf(focused) || switch_->isAncestorOf(focused));
    turn_ = side;
    const QString name = q(std::string(toRaw(side)));
    switch_->setSelection(name);
    placeSides();
    if (refocus)
        if (auto* button = switch_->button(name)) button->setFocus(Qt::OtherFocusReason);
}

void FlowDetail::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        if (callbacks_.onClose) callbacks_.onClose();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void FlowDetail::buildHeader() {
    auto* row = headerRow_;
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(10);

    QFont methodFont = mono(Fonts::body());
    methodFont.setWeight(QFont::Bold);
    method_ = plainLabel(QString(), methodFont, Palette::text);
    row->addWidget(method_);
    chip_ = new QWidget; // replaced by the flow's chip
    row->addWidget(chip_);
    url_ = new UrlLine;
    row->addWidget(url_, 1);
    const QFont digits = mono(Fonts::body());
    duration_ = plainLabel(QString(), digits, Palette::textSecondary);
    row->addWidget(duration_);
    size_ = plainLabel(QString(), digits, Palette::textSecondary);
    row->addWidget(size_);

    copy_ = new QToolButton;
    copy_->setText(QStringLiteral("Copy"));
    copy_->setIcon(ThemeIcons::shared().icon(QStringLiteral("edit-copy")));
    copy_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    copy_->setAutoRaise(true);
    copy_->setPopupMode(QToolButton::InstantPopup);
    copy_->setFont(Fonts::body());
    auto* menu = new QMenu(copy_);
    for (const auto item : FlowDetailText::copyItems) {
        auto* action = menu->addAction(q(FlowDetailText::title(item)));
        // The command texts are made only when chosen, from the flow of that moment: a body can be megabytes.
        connect(action, &QAction::triggered, this, [this, item] {
            if (callbacks_.onCopy) callbacks_.onCopy(FlowDetailText::copyText(item, *flow_));
        });
        copyActions_.push_back(action);
    }
    copy_->setMenu(menu);
    row->addWidget(copy_);

    close_ = new CloseButton;
    connect(close_, &QToolButton::clicked, this, [this] {
        if (callbacks_.onClose) callbacks_.onClose();
    });
    row->addWidget(close_);
}

// The figures change in place and the buttons stay, so the focus and an open copy menu survive a live
// flow's every update.
void FlowDetail::updateHeader() {
    const Flow& f = *flow_;
    method_->setText(q(f.method));
    const auto chip = FlowDetailText::statusChip(f);
    const std::size_t stamp = hashFields(chip.text, chip.tone, chip.locked);
    if (chipStamp_ != stamp) {
        chipStamp_ = stamp;
        auto* next = chipFor(chip);
        delete headerRow_->replaceWidget(chip_, next);
        delete chip_; // a chip takes no clicks, so it cannot be the sender of the call that led here
        chip_ = next;
    }
    static_cast<UrlLine*>(url_)->set(FlowDetailText::urlSplit(f.url, f.host));
    const auto figure = [](QLabel* label, const std::optional<std::string>& text) {
        if (text) label->setText(q(*text));
        label->setVisible(text.has_value());
    };
    figure(duration_, FlowDetailText::duration(f));
    figure(size_, FlowDetailText::size(f));
    for (std::size_t i = 0; i < copyActions_.size(); ++i)
        copyActions_[i]->setEnabled(FlowDetailText::enabled(FlowDetailText::copyItems[i], f));
}

void FlowDetail::rebuildTunnel() {
    const bool tunnel = flow_->kind == Flow::Kind::tunnel;
    stack_->setCurrentIndex(tunnel ? 1 : 0);
    const auto e = tunnel ? FlowDetailText::tunnelExplanation(flow_->host, rules_) : FlowDetailText::TunnelExplanation{};
    const std::size_t stamp = hashFields(tunnel, flow_->host, e.headline, e.paragraph, e.button);
    if (tunnelStamp_ == stamp) return;
    tunnelStamp_ = stamp;
    clear(tunnel_);
    if (!tunnel) return;
    auto* box = new QVBoxLayout(tunnel_);
    box->setContentsMargins(12, 12, 12, 12);
    box->setSpacing(8);
    QFont headline = Fonts::body();
    headline.setWeight(QFont::DemiBold);
    box->addWidget(plainLabel(q(e.headline), headline, Palette::text));
    box->addWidget(plainLabel(q(e.paragraph), Fonts::body(), Palette::textSecondary, true));
    auto* button = new QPushButton(q(e.button));
    button->setEnabled(e.action != FlowDetailText::TunnelExplanation::Action::none);
    const std::string host = flow_->host;
    const auto action = e.action;
    connect(button, &QPushButton::clicked, this, [this, host, action] {
        using A = FlowDetailText::TunnelExplanation::Action;
        if (action == A::showHost && callbacks_.onShowHost) callbacks_.onShowHost(host);
        if (action == A::enableSSL && callbacks_.onEnableSSL) callbacks_.onEnableSSL(host);
    });
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addWidget(button);
    buttonRow->addStretch(1);
    box->addLayout(buttonRow);
    box->addStretch(1);
}

} // namespace sweeply
