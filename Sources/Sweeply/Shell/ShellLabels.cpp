#include "Shell/ShellLabels.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include "Kit/Symbols.hpp"
#include "Kit/Tinted.hpp"

namespace sweeply {

namespace {

// The warning triangle in the title's colour, at the text's height.
class WarningIcon : public QWidget {
  public:
    WarningIcon() {
        setFixedSize(16, 16);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        paintSymbol(p, QRectF(rect()), "exclamationmark.triangle.fill", Theme::shared().color(Palette::closeText));
    }
};

} // namespace

QFont headlineFont() {
    QFont f = Fonts::body();
    f.setWeight(QFont::DemiBold);
    return f;
}

QLabel* plainLabel(const QString& text, Swatch color, const QFont& font, bool wrap) {
    auto* l = new QLabel(text);
    l->setTextFormat(Qt::PlainText);
    l->setFont(font);
    l->setWordWrap(wrap);
    tint(l, QPalette::WindowText, color);
    return l;
}

QWidget* warningTitle(const QString& text) {
    auto* row = new QWidget;
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(6);
    auto* icon = new WarningIcon;
    icon->setAccessibleName({}); // decorative: the text says it
    h->addWidget(icon, 0, Qt::AlignVCenter);
    h->addWidget(plainLabel(text, Palette::closeText, headlineFont(), true), 1);
    return row;
}

} // namespace sweeply
