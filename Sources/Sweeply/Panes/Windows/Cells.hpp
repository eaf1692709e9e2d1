#pragma once
// Small pieces the window lists draw their cells with.
#include <QString>
#include <QWidget>
#include <functional>
#include <string>

#include "Kit/Theme.hpp"

class QCheckBox;
class QPushButton;

namespace sweeply {

inline QString qs(const std::string& s) { return QString::fromStdString(s); }

// One line of plain text, cut at its tail with an ellipsis when it does not fit.
class Line : public QWidget {
  public:
    Line(QString text, QFont font, Swatch colour, Qt::Alignment align = Qt::AlignLeading | Qt::AlignVCenter,
         QWidget* parent = nullptr);
    void setText(QString);
    QString text() const { return text_; }
    // Shrinks the font down to this share of its size before cutting the text.
    void setMinimumScale(double scale) { minScale_ = scale; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    QString text_;
    QFont font_;
    Swatch colour_;
    Qt::Alignment align_;
    double minScale_ = 1;
};

// The app name in semibold, then " · " and the title, cut at the tail as one line.
class TitleLine : public QWidget {
  public:
    TitleLine(QString app, std::optional<QString> title, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    QString app_;
    std::optional<QString> title_;
};

// A flat button drawn as a link in the tint colour.
QPushButton* linkButton(const QString& title, std::function<void()> clicked, QWidget* parent = nullptr);
// The rule between list rows.
QWidget* rowDivider();
// The three-state box of a row standing for several picks: a click only asks the list, which sets the state.
QCheckBox* groupBox(std::function<void()> clicked, Qt::CheckState state = Qt::Unchecked);
// A plain-text label in the body or given font and colour, wrapping.
QWidget* note(const QString& text, Swatch colour = Palette::textSecondary);

} // namespace sweeply
