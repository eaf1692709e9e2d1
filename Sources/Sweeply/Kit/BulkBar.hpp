#pragma once
// The floating bar over a list with picked rows: how many, the pane's actions, and a clear button
// that Escape also presses.
#include <QWidget>
#include <vector>

#include "Kit/Selection.hpp"

class QLabel;
class QPushButton;
class QHBoxLayout;

namespace sweeply {

class BulkBar : public QWidget {
  public:
    explicit BulkBar(QWidget* parent = nullptr);
    void setState(BulkBarState);
    const BulkBarState& state() const { return state_; }
    const std::vector<QPushButton*>& actionButtons() const { return buttons_; }
    QPushButton* clearButton() const { return clear_; }
    QString countText() const;

  protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;

  private:
    BulkBarState state_;
    QLabel* count_;
    QHBoxLayout* row_;
    std::vector<QPushButton*> buttons_;
    QPushButton* clear_;
};

} // namespace sweeply
