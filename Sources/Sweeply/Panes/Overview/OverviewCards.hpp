#pragma once
// The Overview's two cards above the lists: the next run with its schedule controls, and the eight
// health tiles. Both redraw from the engine's observed fields.
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "Base/Dates.hpp"
#include "Base/Observers.hpp"
#include "Panes/Overview/HealthTiles.hpp"
#include "Panes/Overview/OverviewTexts.hpp"

class QLabel;
class QPushButton;
class QTimer;
class QVBoxLayout;

namespace sweeply {

class Engine;

// Unsubscribes its observations when the owner goes.
class Watching {
  public:
    ~Watching();
    void add(Observers&, const char* field, std::function<void()>);

  private:
    std::vector<std::pair<Observers*, Observers::Token>> tokens_;
};

class NextRunCardView : public QWidget {
  public:
    NextRunCardView(std::shared_ptr<Engine>, bool showsControls, std::function<Date()> now = currentDate,
                    QWidget* parent = nullptr);
    ~NextRunCardView() override;

    const NextRunCardState& state() const { return state_; }
    QString countdownText() const;
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* pauseButton() const { return pause_; }
    // The countdown's own timeline step.
    void tickCountdown();

  protected:
    // The countdown runs while the card is shown (the popover's card outlives its showing).
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

  private:
    void refresh();

    std::shared_ptr<Engine> engine_;
    std::function<Date()> now_;
    NextRunCardState state_;
    NextRunCard::Inputs inputs_;
    QLabel* heading_;
    QWidget* timeBlock_;
    QWidget* pausedBlock_;
    QLabel* time_;
    QLabel* countdown_;
    QLabel* items_;
    QLabel* pausedLine_;
    QLabel* footer_;
    QPushButton* cancel_ = nullptr;
    QPushButton* pause_ = nullptr;
    QTimer* timeline_;
    Watching watching_;
};

// A label that shrinks its font down to a share of its size before it elides; the full text is its tooltip.
class FitLabel;

class StatTileView : public QWidget {
  public:
    explicit StatTileView(QWidget* parent = nullptr);
    void setTile(const StatTile&);
    const StatTile& tile() const { return tile_; }

  private:
    StatTile tile_;
    QLabel* label_;
    FitLabel* value_;
    FitLabel* sub_;
};

class HealthTilesView : public QWidget {
  public:
    HealthTilesView(std::shared_ptr<Engine>, int cores, std::function<Date()> now = currentDate,
                    QWidget* parent = nullptr);
    ~HealthTilesView() override;
    std::vector<StatTile> tiles() const;

  private:
    void refresh();

    std::shared_ptr<Engine> engine_;
    int cores_;
    std::function<Date()> now_;
    std::vector<StatTileView*> views_;
    Watching watching_;
};

// Active processor cores of this machine.
int activeCores();

} // namespace sweeply
