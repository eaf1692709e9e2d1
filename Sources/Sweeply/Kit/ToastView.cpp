#include "Kit/ToastView.hpp"

#include <QFontMetrics>
#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include "Kit/Announce.hpp"
#include "Kit/Spinner.hpp"
#include "Kit/Symbols.hpp"
#include "Kit/Theme.hpp"

namespace sweeply {

namespace {
constexpr int padX = 16, padY = 10, spacing = 8, mark = 16, maxLines = 3, preferredText = 420;
} // namespace

QStringList wrapLines(const QString& text, const QFont& font, int width, int maxLines) {
    QStringList lines;
    if (width <= 0 || maxLines <= 0) return lines;
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        if (lines.size() == maxLines - 1) {
            // The last allowed line takes the rest of the text, cut off at its end.
            const QString rest = text.mid(line.textStart());
            lines << QFontMetrics(font).elidedText(rest.simplified(), Qt::ElideRight, width);
            break;
        }
        lines << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines;
}

ToastView::ToastView(QWidget* parent) : QWidget(parent), spinner_(new Spinner(16, this)) {
    spinner_->hide();
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(12);
    shadow->setOffset(0, 4);
    shadow->setColor(Theme::shared().shadow());
    setGraphicsEffect(shadow);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void ToastView::setToast(const Toast& t) {
    const bool fresh = !toast_ || toast_->id != t.id;
    toast_ = t;
    spinner_->setVisible(t.working);
    setAccessibleName(QString::fromStdString(t.text));
    if (auto* shadow = qobject_cast<QGraphicsDropShadowEffect*>(graphicsEffect()))
        shadow->setColor(Theme::shared().shadow());
    updateGeometry();
    place();
    update();
    if (fresh && isVisible() && announced_ != t.id) {
        announced_ = t.id;
        announce(this, QString::fromStdString(t.text));
    }
}

void ToastView::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    if (toast_ && announced_ != toast_->id) {
        announced_ = toast_->id;
        announce(this, QString::fromStdString(toast_->text));
    }
}

int ToastView::textWidth(int width) const { return width - 2 * padX - mark - spacing; }

QStringList ToastView::shownLines() const {
    if (!toast_) return {};
    return wrapLines(QString::fromStdString(toast_->text), font(), textWidth(width()), maxLines);
}

QSize ToastView::sizeHint() const {
    const QString text = toast_ ? QString::fromStdString(toast_->text) : QString();
    const int natural = QFontMetrics(font()).horizontalAdvance(text);
    const int w = std::min(natural, preferredText) + 2 * padX + mark + spacing + 2;
    return {w, heightForWidth(w)};
}

int ToastView::heightForWidth(int width) const {
    const QString text = toast_ ? QString::fromStdString(toast_->text) : QString();
    const auto lines = std::max<qsizetype>(1, wrapLines(text, font(), textWidth(width), maxLines).size());
    const int textHeight = int(lines) * QFontMetrics(font()).lineSpacing();
    return std::max(textHeight, mark) + 2 * padY;
}

void ToastView::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    place();
}

void ToastView::place() { spinner_->move(padX, (height() - spinner_->height()) / 2); }

void ToastView::paintEvent(QPaintEvent*) {
    const auto& theme = Theme::shared();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    card.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 18, 18);
    p.fillPath(card, theme.color(Palette::tabSelected));
    p.setPen(QPen(theme.color(Palette::cardLine), 1));
    p.drawPath(card);
    if (!toast_) return;
    if (!toast_->working) {
        const QRectF box(padX, (height() - mark) / 2.0, mark, mark);
        if (toast_->failed)
            paintSymbol(p, box, "exclamationmark.triangle.fill", theme.color(Palette::closeText));
        else
            paintSymbol(p, box, "checkmark.circle.fill", theme.color(Palette::keepText));
    }
    const auto lines = shownLines();
    const QFontMetrics fm(font());
    const int textHeight = int(lines.size()) * fm.lineSpacing();
    int y = (height() - textHeight) / 2;
    p.setPen(palette().color(QPalette::WindowText));
    p.setFont(font());
    const int x = padX + mark + spacing;
    for (const auto& line : lines) {
        p.drawText(QRect(x, y, textWidth(width()), fm.lineSpacing()), Qt::AlignLeft | Qt::AlignVCenter, line);
        y += fm.lineSpacing();
    }
}

} // namespace sweeply
