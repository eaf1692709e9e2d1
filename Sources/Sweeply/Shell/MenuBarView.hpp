#pragma once
// The tray popover: schedule chip, what needs the user, next run, Run now, cancel and pause, the
// machine's health, the last run, the session's latest alerts, and the way to the dashboard or out. It owns
// no state: it redraws from the engine's and the speed tester's changes, and every button calls straight into
// the engine.
#include <QLocale>
#include <QRect>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Alerts/AlertInbox.hpp"
#include "Base/Calendar.hpp"
#include "Base/Observers.hpp"
#include "Engine/Engine.hpp"
#include "Kit/ActionRunner.hpp"
#include "Kit/Coalesce.hpp"
#include "Kit/TimeOfDay.hpp"
#include "Shell/MenuBarModel.hpp"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace sweeply {

class ActionButton;
class SpeedSource;

struct MenuBarHooks {
    std::function<void()> openDashboard;
    std::function<void()> quit;
    Engine::Clock now = currentDate;
    Calendar calendar = Calendar::system();
    QLocale locale = appLocale();
    // The last-run summary and Run now's report; the Overview pane's wording when left empty.
    std::function<std::string(const RunRecord&)> summary;
    std::function<ActionOutcome(const std::vector<RunRecord>&, double learningLeft)> outcome;
    // The Overview's next-run card without its controls; absent leaves the row out.
    std::function<QWidget*()> nextRunCard;
    // Where the session's alerts are listed; absent leaves them out.
    std::shared_ptr<AlertInbox> alerts;
};

// Where the popover goes: under an icon in the upper half of its screen, above one in the lower half,
// centred on the icon and kept on the screen; centred on the screen's top edge when the tray gives no
// geometry.
QPoint popoverPosition(std::optional<QRect> icon, const QRect& screen, const QSize& size);

class MenuBarView : public QWidget {
  public:
    static constexpr int width = 340;

    // Without a parent it is a popup window of its own.
    MenuBarView(std::shared_ptr<Engine>, std::shared_ptr<SpeedSource>, MenuBarHooks, QWidget* parent = nullptr);
    ~MenuBarView() override;

    // Shows the popover at the tray icon, brought up to date.
    void popUp(std::optional<QRect> icon);
    void refresh();
    const MenuBarFace& face() const { return face_; }

    ActionButton* runNow() const { return runNow_; }
    QPushButton* cancel() const { return cancel_; }
    QPushButton* resume() const { return resume_; }
    QPushButton* hour() const { return hour_; }
    QPushButton* tomorrow() const { return tomorrow_; }
    QPushButton* openDashboard() const { return open_; }
    QPushButton* quit() const { return quit_; }
    QLabel* lastRun() const { return lastRun_; }
    QWidget* healthRows() const { return health_; }
    QWidget* needsYouRows() const { return needs_; }
    QWidget* alertRows() const { return alerts_; }

  private:
    void setChip();
    void setHealth();
    void setNeeds();
    void setAlerts();

    std::shared_ptr<Engine> engine_;
    std::shared_ptr<SpeedSource> speed_;
    MenuBarHooks hooks_;
    MenuBarFace face_;
    bool drawn_ = false;
    Coalesce later_{this, [this] { refresh(); }};
    std::vector<std::pair<Observers*, Observers::Token>> watching_;

    QVBoxLayout* column_;
    QWidget* chipSlot_;
    ActionButton* runNow_;
    QPushButton* cancel_;
    QPushButton* resume_;
    QWidget* pauseRow_;
    QPushButton* hour_;
    QPushButton* tomorrow_;
    QWidget* health_;
    QWidget* needs_;
    QWidget* alerts_;
    QWidget* alertsDivider_;
    QWidget* lastRunDivider_;
    QLabel* lastRun_;
    QPushButton* open_;
    QPushButton* quit_;
};

} // namespace sweeply
