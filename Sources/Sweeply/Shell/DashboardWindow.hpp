#pragma once
#include <QWidget>
#include <functional>

class QLabel;

namespace sweeply {

// The dashboard: title "Sweeply", never smaller than 900 × 600, first shown at 1180 × 820. Until the
// panes exist it shows the engine's state as plain text from `status`.
class DashboardWindow : public QWidget {
  public:
    explicit DashboardWindow(std::function<QString()> status, QWidget* parent = nullptr);
    void refresh();
    // Shows the window (first time at its default size) and brings it forward.
    void present();

  protected:
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

  private:
    std::function<QString()> status_;
    QLabel* text_;
    bool placed_ = false;
};

} // namespace sweeply
