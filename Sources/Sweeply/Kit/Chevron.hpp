#pragma once
// The 12 pt open/close chevron of an expandable row: pointing down when open, right when closed.
#include <QAbstractButton>

class QColor;
class QPainter;

namespace sweeply {

void paintChevron(QPainter&, bool open, const QColor&);

// The chevron as a button: the whole 12 pt square takes the click.
class ChevronButton : public QAbstractButton {
  public:
    explicit ChevronButton(bool open, QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    bool open_;
};

} // namespace sweeply
