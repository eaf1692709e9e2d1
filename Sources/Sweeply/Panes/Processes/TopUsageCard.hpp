#pragma once
// The "Top usage" card of the Overview: the five heaviest apps or process groups by CPU and by memory,
// ranked by each sample and by a reading on showing, the shown rows measured again every 5 s while the
// card is on screen (shown in a window the display exposes), with a Quit for apps under the pointer.
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Kit/ActionRunner.hpp"
#include "Panes/Processes/TopUsage.hpp"

class QGridLayout;
class QLabel;
class QTimer;
class QWindow;

namespace sweeply {

class Engine;

namespace TopUsageQuit {
// Quits the row's app now through the engine and finishes with the summary the toaster shows.
void act(const TopUsageRow&, Engine&, ActionRunner::Finish finish);
} // namespace TopUsageQuit

class TopUsageCard : public QWidget {
  public:
    // `reader` null: the app's shared reader.
    TopUsageCard(std::shared_ptr<Engine>, std::function<void()> openProcesses,
                 std::shared_ptr<TopUsageReader> reader = nullptr, QWidget* parent = nullptr);
    ~TopUsageCard() override;

    // Shows these rows and measures no more (screens and tests).
    void setRows(std::vector<TopUsageRow>);
    const TopUsageRefresh& state() const { return refresh_; }

  protected:
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;
    bool eventFilter(QObject*, QEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void resizeEvent(QResizeEvent*) override;

  private:
    class UsageColumn;
    // Shown, and in a window the display shows: minimised or on another desktop it is not.
    bool onScreen() const;
    void watchWindow();
    void measure();
    void redraw();
    void arrange();

    std::shared_ptr<Engine> engine_;
    std::function<void()> openProcesses_;
    std::shared_ptr<TopUsageReader> reader_;
    TopUsageRefresh refresh_;
    // The latest sample's groups, made when first needed after it came.
    std::optional<std::vector<TopUsage::Group>> groups_;
    const std::vector<TopUsage::Group>* groups();
    std::uint64_t token_ = 0;
    bool running_ = false;
    bool fullNext_ = true; // the next reading covers all of the user's processes
    bool live_ = true;
    int epoch_ = 0; // a measurement started before the card left the screen is dropped
    QTimer* timer_;
    QLabel* pressure_;
    QGridLayout* grid_;
    UsageColumn* cpu_;
    UsageColumn* memory_;
    QPointer<QWindow> window_; // whose exposure starts and stops the measuring
    bool sideBySide_ = true;
};

} // namespace sweeply
