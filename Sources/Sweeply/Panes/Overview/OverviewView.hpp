#pragma once
// The Overview pane: the schedule line and Run now, the next-run card, the health tiles, the
// sections other panes own, and the queue or the recent runs under a pair of tabs.
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "Kit/ActionRunner.hpp"
#include "Panes/Overview/OverviewLists.hpp"
#include "Panes/Overview/OverviewTexts.hpp"

namespace sweeply {

class ActionButton;
class Engine;
class HealthTilesView;
class NextRunCardView;
class PaneLayout;
class PillTabs;
class Toaster;

class OverviewView : public QWidget {
  public:
    struct Deps {
        std::shared_ptr<Engine> engine;
        std::shared_ptr<Toaster> toaster; // null: the window root's
        // Sections built elsewhere; each absent one is left out: the attention banners, the
        // top-usage card (handed openProcesses) and the processes that need the user.
        std::function<QWidget*()> banners;
        std::function<QWidget*(std::function<void()> openProcesses)> topUsage;
        std::function<QWidget*()> needsYou;
        std::function<void()> openProcesses;
        QueueTexts queueTexts;
        std::string home;
        int cores = 1;
        std::function<Date()> now = currentDate;
        // Waits the given seconds on the main thread; the highlight's hold.
        std::function<void(double, std::function<void()>)> sleep;
        std::function<bool(const Reopen::Launch&)> launch;
    };
    explicit OverviewView(Deps, QWidget* parent = nullptr);
    ~OverviewView() override;

    OverviewTab tab() const { return tab_; }
    void setTab(OverviewTab);
    bool runNowPending() const { return pending_; }
    const std::set<std::string>& opened() const { return opened_; }
    const std::optional<std::string>& flash() const { return flash_; }

    ActionButton* runNowButton() const { return runNow_; }
    // What the Run now button runs; the button itself refuses presses while any run is under way.
    const ActionRunner::Work& runNowWork() const { return runNowWork_; }
    PillTabs* tabs() const { return tabs_; }
    QueueView* queue() const { return queue_; }
    RecentRunsView* recent() const { return recent_; }
    NextRunCardView* nextRunCard() const { return nextRun_; }
    HealthTilesView* healthTiles() const { return health_; }
    QString subtitleText() const;

  private:
    QWidget* header();
    QWidget* content();
    void refreshHeader();
    void refreshTabs();
    void newestChanged();
    std::shared_ptr<Toaster> toaster() const;

    Deps deps_;
    OverviewTab tab_;
    bool pending_ = false;
    std::set<std::string> opened_;
    std::optional<std::string> flash_;
    std::optional<std::string> newest_;
    PaneLayout* layout_ = nullptr;
    class QLabel* subtitle_ = nullptr;
    ActionButton* runNow_ = nullptr;
    ActionRunner::Work runNowWork_;
    PillTabs* tabs_ = nullptr;
    QueueView* queue_ = nullptr;
    RecentRunsView* recent_ = nullptr;
    NextRunCardView* nextRun_ = nullptr;
    HealthTilesView* health_ = nullptr;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    Watching watching_;
};

} // namespace sweeply
