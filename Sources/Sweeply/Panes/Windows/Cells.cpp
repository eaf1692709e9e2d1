#include "Panes/Windows/Cells.hpp"

#include <QCheckBox>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

#include "Kit/ButtonStyle.hpp"
#include "Kit/PickBox.hpp"
#include "Kit/Tinted.hpp"

namespace sweeply {

Line::Line(QString text, QFont font, Swatch colour, Qt::Alignment align, QWidget* parent)
    : QWidget(parent), text_(std::move(text)), font_(std::move(font)), colour_(colour), align_(align) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setAccessibleName(text_);
}

void Line::setText(QString t) {
    text_ = std::move(t);
    setAccessibleName(text_);
    updateGeometry();
    update();
}

QSize Line::sizeHint() const {
    const QFontMetrics fm(font_);
    return {fm.horizontalAdvance(text_) + 1, fm.height()};
}

QSize Line::minimumSizeHint() const { return {0, QFontMetrics(font_).height()}; }

void Line::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QFont f = font_;
    QFontMetrics fm(f);
    if (minScale_ < 1 && fm.horizontalAdvance(text_) > width()) {
        const double scale = std::max(minScale_, double(width()) / std::max(1, fm.horizontalAdvance(text_)));
        f.setPointSizeF(f.pointSizeF() > 0 ? f.pointSizeF() * scale : f.pointSizeF());
        if (f.pixelSize() > 0) f.setPixelSize(std::max(1, int(f.pixelSize() * scale)));
        fm = QFontMetrics(f);
    }
    p.setFont(f);
    p.setPen(Theme::shared().color(colour_));
    p.drawText(rect(), int(align_) | Qt::TextSingleLine, fm.elidedText(text_, Qt::ElideRight, width()));
}

TitleLine::TitleLine(QString app, std::optional<QString> title, QWidget* parent)
    : QWidget(parent), app_(std::move(app)), title_(std::move(title)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(title_ ? app_ + QStringLiteral(" · ") + *title_ : app_);
}

namespace {
QFont semibold() {
    QFont f = Fonts::body();
    f.setWeight(QFont::DemiBold);
    return f;
}
} // namespace

QSize TitleLine::sizeHint() const {
    const QFontMetrics bold(semibold()), body(Fonts::body());
    int w = bold.horizontalAdvance(app_);
    if (title_) w += body.horizontalAdvance(QStringLiteral(" · ") + *title_);
    return {w + 1, std::max(bold.height(), body.height())};
}

QSize TitleLine::minimumSizeHint() const { return {0, sizeHint().height()}; }

void TitleLine::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(Theme::shared().color(Palette::text));
    const QFontMetrics bold(semibold()), body(Fonts::body());
    p.setFont(semibold());
    const QString app = bold.elidedText(app_, Qt::ElideRight, width());
    p.drawText(QRect(0, 0, width(), height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, app);
    if (!title_) return;
    const int x = bold.horizontalAdvance(app);
    if (x >= width()) return;
    p.setFont(Fonts::body());
    const QString rest = body.elidedText(QStringLiteral(" · ") + *title_, Qt::ElideRight, width() - x);
    p.drawText(QRect(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, rest);
}

QPushButton* linkButton(const QString& title, std::function<void()> clicked, QWidget* parent) {
    auto* b = new QPushButton(title, parent);
    makeLink(b);
    b->setCursor(Qt::PointingHandCursor);
    QObject::connect(b, &QPushButton::clicked, b, [clicked = std::move(clicked)] {
        if (clicked) clicked();
    });
    return b;
}

namespace {
class Divider : public QWidget {
  public:
    Divider() { setFixedHeight(1); }

  protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Theme::shared().color(Palette::rowLine)); }
};
} // namespace

QWidget* rowDivider() { return new Divider; }

QCheckBox* groupBox(std::function<void()> clicked, Qt::CheckState state) {
    auto* box = new AskBox(std::move(clicked));
    box->setCheckState(state);
    box->setFixedWidth(18);
    return box;
}

QWidget* note(const QString& text, Swatch colour) {
    auto* l = new QLabel(text);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    l->setFont(Fonts::body());
    tint(l, QPalette::WindowText, colour);
    return l;
}

} // namespace sweeply
