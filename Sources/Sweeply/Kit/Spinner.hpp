#pragma once
// The turning arc that stands for work under way: three quarters of a circle, once a second.
#include <QColor>
#include <QWidget>
#include <optional>

#include "Kit/Theme.hpp"

class QTimer;

namespace sweeply {

// Draws the arc at the given fraction of a turn.
void paintSpinner(QPainter&, const QRectF& box, const QColor&, double turn, double lineWidth = 1.8);
// The fraction of a turn for this moment (the wall clock's fraction of a second).
double spinnerTurn();

class Spinner : public QWidget {
  public:
    explicit Spinner(int side = 16, QWidget* parent = nullptr);
    // Drawn in the given scheme's text colour; the current one when absent.
    void setScheme(std::optional<Scheme>);
    QSize sizeHint() const override { return {side_, side_}; }

  protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

  private:
    int side_;
    std::optional<Scheme> scheme_;
    QTimer* frame_;
};

} // namespace sweeply
