#pragma once
// The line symbols of the Requests tab's controls, and the flat icon button that shows one. Names the
// kit already draws ("trash", "iphone", "checkmark.circle.fill") are passed on to it.
#include <QToolButton>
#include <string>
#include <string_view>

#include "Kit/Chip.hpp"
#include "Kit/Theme.hpp"

class QPainter;
class QRectF;

namespace sweeply {

void paintRequestsSymbol(QPainter&, const QRectF& box, std::string_view name, const QColor&);

// The filled padlock of a tunnel passed through undecrypted, in the table's code column and the
// detail's status chip: drawn, since not every desktop has a font with the lock emoji.
inline constexpr std::string_view lockSymbol = "lock.fill";

// A borderless button showing one symbol; its tooltip doubles as its accessible name.
class SymbolButton : public QToolButton {
  public:
    SymbolButton(std::string symbol, const QString& tip, QWidget* parent = nullptr, int side = 26);
    void setSymbol(std::string symbol);
    void setTip(const QString& tip);
    void setColor(Swatch c);
    const std::string& symbol() const { return symbol_; }

  protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

  private:
    std::string symbol_;
    Swatch color_ = Palette::iconSecondary;
    bool hover_ = false;
};

// A label-sized widget that only draws a symbol.
class SymbolMark : public QWidget {
  public:
    SymbolMark(std::string symbol, Swatch color, int side = 16, QWidget* parent = nullptr);
    void set(std::string symbol, Swatch color);
    QSize sizeHint() const override { return {side_, side_}; }

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    std::string symbol_;
    Swatch color_;
    int side_;
};

// A chip that draws a symbol where a text would be; `spoken` is its accessible name.
class SymbolChip : public Chip {
  public:
    SymbolChip(std::string symbol, const QString& spoken, Tone tone, QWidget* parent = nullptr);
    const std::string& symbol() const { return symbol_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    std::string symbol_;
};

} // namespace sweeply
