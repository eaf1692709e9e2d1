#include "Panes/Processes/ProtectedSection.hpp"
#include "Kit/Labels.hpp"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include "Engine/Engine.hpp"
#include "Kit/ItemSymbols.hpp"
#include "Kit/Theme.hpp"
#include "Panes/PaneContext.hpp"
#include "Kit/Tinted.hpp"

namespace sweeply {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

QLabel* label(const QString& text, const QFont& font, Swatch colour) { return plainLabel(text, font, colour); }

// The kind's symbol on a 26-point keep-tone tile.
class SymbolTile : public QWidget {
  public:
    explicit SymbolTile(std::string symbol) : symbol_(std::move(symbol)) { setFixedSize(26, 26); }

  protected:
    void paintEvent(QPaintEvent*) override {
        const auto& theme = Theme::shared();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath tile;
        tile.addRoundedRect(QRectF(rect()), 7, 7);
        p.fillPath(tile, theme.color(Palette::keepChip));
        paintItemSymbol(p, QRectF(6.5, 6.5, 13, 13), symbol_, theme.color(Palette::keepText), true);
    }

  private:
    std::string symbol_;
};

// The footer's small padlock, drawn in the secondary icon colour.
class LockGlyph : public QWidget {
  public:
    LockGlyph() { setFixedSize(12, 14); }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor c = Theme::shared().color(Palette::iconSecondary);
        p.setPen(QPen(c, 1.4));
        p.drawArc(QRectF(3, 1.5, 6, 7), 0, 180 * 16);
        p.drawLine(QPointF(3, 5), QPointF(3, 7));
        p.drawLine(QPointF(9, 5), QPointF(9, 7));
        QPainterPath body;
        body.addRoundedRect(QRectF(1.5, 6.5, 9, 6.5), 1.5, 1.5);
        p.fillPath(body, c);
    }
};

// A link-styled word inside a line of text: the tint colour, no frame or padding around it.
class TextLink : public QAbstractButton {
  public:
    explicit TextLink(const QString& text) {
        setText(text);
        setFont(Fonts::callout());
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override {
        const QFontMetrics fm(font());
        return {fm.horizontalAdvance(text()) + 1, fm.height()};
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setPen(Theme::shared().color(Palette::accent));
        p.drawText(rect(), Qt::AlignLeading | Qt::AlignVCenter | Qt::TextSingleLine, text());
        if (hasFocus()) p.drawLine(0, height() - 1, width(), height() - 1);
    }
};

QWidget* divider() {
    auto* line = new QWidget;
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    tint(line, QPalette::Window, Palette::rowLine);
    return line;
}

QWidget* rowWidget(ProtectedRow::Kind kind, const std::optional<ProtectedRow>& row) {
    const auto text = ProtectedTexts::of(kind);
    auto* w = new QWidget;
    auto* h = new QHBoxLayout(w);
    h->setContentsMargins(0, 10, 0, 10);
    h->setSpacing(12);
    h->addWidget(new SymbolTile(text.symbol), 0, Qt::AlignTop);
    auto* col = new QVBoxLayout;
    col->setSpacing(2);
    QFont titleFont = Fonts::body();
    titleFont.setWeight(QFont::DemiBold);
    col->addWidget(label(q(text.title), titleFont, Palette::text));
    auto* explanation = label(q(text.explanation), Fonts::callout(), Palette::textSecondary);
    explanation->setWordWrap(true);
    col->addWidget(explanation);
    QStringList spoken{q(text.title), q(text.explanation)};
    if (row) {
        if (const auto ex = ProtectedTexts::examples(*row)) {
            col->addWidget(label(q(*ex), Fonts::caption(), Palette::textSecondary));
            spoken << q(*ex);
        }
    }
    h->addLayout(col, 1);
    if (row) {
        QFont mono = Fonts::callout();
        mono.setFamily(QStringLiteral("monospace"));
        mono.setStyleHint(QFont::Monospace);
        h->addWidget(label(q(ProtectedTexts::count(*row)), mono, Palette::textSecondary), 0, Qt::AlignTop);
        spoken << q(ProtectedTexts::count(*row));
    }
    // Read as one element: symbol, title, explanation, examples and count together.
    w->setAccessibleName(spoken.join(QStringLiteral(", ")));
    return w;
}

} // namespace

ProtectedTexts::KindText ProtectedTexts::of(ProtectedRow::Kind kind) {
    using K = ProtectedRow::Kind;
    switch (kind) {
    case K::otherUsers:
        return {"Other users' processes", "person.2",
                "Anything run by another account, including root. Sweeply sees them only when they run on a "
                "terminal."};
    case K::system:
        return {"The system itself", "gearshape.2",
                "Services the system runs, and the services that carry your session, unless they run on a "
                "terminal or are a regular app. Programs you start are judged by the rules wherever they are "
                "installed."};
    case K::core:
        return {
            "Core parts of the desktop", "dock.rectangle",
            "The X server, the window manager and shell, the session and login managers, D-Bus, PipeWire and "
            "PulseAudio, the desktop portals, at-spi, gvfs, the polkit and keyring agents, the notification "
            "daemon, and Sweeply with its helper and engine are never quit or stopped; their windows follow "
            "the window rule. Whatever serves the display, runs a desktop service (on the display, on the "
            "session bus or as a user service), draws a panel, a bar or the desktop, starts with the desktop "
            "or launched the session is never touched, whatever its name, and neither is what those start "
            "unless it is an app you opened or runs in a terminal."};
    case K::helpers:
        return {"Helpers of running apps", "square.stack.3d.up", "Programs installed with an app, while that app runs."};
    case K::inUse:
        return {"The app you are using", "macwindow.badge.plus", "Never quit; its focused window is never closed."};
    case K::unknown:
        return {"Processes Sweeply cannot identify", "questionmark.square.dashed",
                "They have no known path on disk, so nothing is done to them."};
    }
    return {};
}

std::vector<std::pair<ProtectedRow::Kind, std::optional<ProtectedRow>>>
ProtectedTexts::rows(const std::optional<Snapshot>& snapshot) {
    std::vector<std::pair<ProtectedRow::Kind, std::optional<ProtectedRow>>> out;
    if (!snapshot) {
        for (const auto k : ProtectedRow::allCases) out.emplace_back(k, std::nullopt);
        return out;
    }
    for (auto& r : ProtectedSummary::rows(*snapshot)) out.emplace_back(r.kind, r);
    return out;
}

std::optional<std::string> ProtectedTexts::examples(const ProtectedRow& row) {
    if (row.examples.empty()) return std::nullopt;
    std::string out;
    for (const auto& e : row.examples) out += (out.empty() ? "" : ", ") + e;
    const auto shown = std::int64_t(row.examples.size());
    if (row.count > shown) out += ", +" + std::to_string(row.count - shown);
    return out;
}

std::string ProtectedTexts::count(const ProtectedRow& row) { return std::to_string(row.count) + " now"; }

ProtectedSection::ProtectedSection(std::shared_ptr<Engine> engine, std::function<void()> show, QWidget* parent)
    : QWidget(parent), showAllowlist(std::move(show)), engine_(std::move(engine)) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(12);
    auto* rows = new QWidget;
    rowsLayout_ = new QVBoxLayout(rows);
    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    rowsLayout_->setSpacing(0);
    outer->addWidget(rows);

    auto* footer = new QWidget;
    auto* f = new QHBoxLayout(footer);
    f->setContentsMargins(0, 0, 0, 0);
    f->setSpacing(0);
    f->addWidget(new LockGlyph);
    f->addSpacing(4);
    f->addWidget(label(QString::fromUtf8(ProtectedTexts::footer), Fonts::callout(), Palette::textSecondary));
    auto* link = new TextLink(QStringLiteral("Allowlist"));
    connect(link, &QAbstractButton::clicked, this, [this] {
        if (showAllowlist) showAllowlist();
    });
    link_ = link;
    f->addWidget(link);
    f->addWidget(label(QStringLiteral("."), Fonts::callout(), Palette::textSecondary));
    f->addStretch(1);
    outer->addWidget(footer);

    token_ = engine_->observers().observe("snapshot", [this] { rebuild(); });
    rebuild();
}

ProtectedSection::~ProtectedSection() { engine_->observers().remove(token_); }

void ProtectedSection::rebuild() {
    while (auto* item = rowsLayout_->takeAt(0)) {
        if (auto* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    const auto rows = ProtectedTexts::rows(engine_->snapshot());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        rowsLayout_->addWidget(rowWidget(rows[i].first, rows[i].second));
        if (i + 1 < rows.size()) rowsLayout_->addWidget(divider());
    }
}

QWidget* makeProtectedSection(const PaneContext& context) {
    return new ProtectedSection(context.engine, context.showAllowlist);
}

} // namespace sweeply
