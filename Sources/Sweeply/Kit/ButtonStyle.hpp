#pragma once
// The two button looks: the filled primary and the outlined secondary, which every push button
// takes unless it is made primary. Flat buttons (links, icon buttons) keep the base style.
#include <QProxyStyle>

class QAbstractButton;

namespace sweeply {

enum class ButtonKind { primary, secondary };

// Disabled wins over pressed.
double buttonOpacity(ButtonKind, bool enabled, bool pressed);

// Marks a push button as primary (semibold label on the filled shape).
void makePrimary(QAbstractButton*, bool primary = true);
ButtonKind buttonKind(const QWidget*);
// A flat button drawn as a link: its title in the tint colour, no frame.
void makeLink(QAbstractButton*);

class SweeplyStyle : public QProxyStyle {
  public:
    SweeplyStyle();
    void drawControl(ControlElement, const QStyleOption*, QPainter*, const QWidget*) const override;
    // Check boxes in the tint colour, with a border that shows on both schemes.
    void drawPrimitive(PrimitiveElement, const QStyleOption*, QPainter*, const QWidget*) const override;
    QSize sizeFromContents(ContentsType, const QStyleOption*, const QSize&, const QWidget*) const override;
    int pixelMetric(PixelMetric, const QStyleOption* = nullptr, const QWidget* = nullptr) const override;
};

} // namespace sweeply
