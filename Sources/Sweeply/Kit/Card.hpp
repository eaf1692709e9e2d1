#pragma once
// The one container style of the dashboard's sections: content padded 16 pt over a rounded card
// (radius 14) filled with cardBG, with a 1 pt cardLine border drawn inside the same shape.
#include <QWidget>

class QVBoxLayout;

namespace sweeply {

class Card : public QWidget {
  public:
    explicit Card(QWidget* parent = nullptr);
    // The layout the card's content goes into.
    QVBoxLayout* content() const { return content_; }

    static constexpr int padding = 16;
    static constexpr double radius = 14;

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    QVBoxLayout* content_;
};

// Wraps `content` in a card; the card takes ownership.
Card* card(QWidget* content);

} // namespace sweeply
