#pragma once
#include <QRect>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Shell/Panes.hpp"
#include "Shell/Sidebar.hpp"

class QTimer;
class QVariantAnimation;

namespace sweeply {

class Engine;
class Toaster;
struct Toast;
class ToastView;

// What the dashboard shows of the engine, gathered anew on every change.
struct DashboardFacts {
    SidebarFacts sidebar;
    bool planEmpty = true;
    bool diskScanned = false;
    bool operator==(const DashboardFacts&) const = default;
};
DashboardFacts dashboardFacts(const Engine&, std::optional<std::vector<PermissionCard>> missingPermissions);

// The dashboard: sidebar on the left, the chosen pane on the right, the toast floating over the pane.
// Never smaller than 900 × 600, first shown at 1180 × 820. The sidebar mode and the Processes tab
// are remembered in the settings; the pane is not, so the window opens on Overview.
class DashboardWindow : public QWidget {
  public:
    explicit DashboardWindow(std::function<DashboardFacts()> facts, StatsRead read = {}, QWidget* parent = nullptr);
    ~DashboardWindow() override;

    void refresh();
    // Builds each pane from now on; without one a pane shows only its title and empty text.
    using PaneMaker = std::function<QWidget*(Pane)>;
    void setPaneMaker(PaneMaker);
    // Shows the window (first time at its default size) and brings it forward.
    void present();
    // Where the window first opens on a screen with this free area: its default size where that fits
    // below the window manager's title bar, centred, never smaller than its minimum.
    static QRect firstGeometry(const QRect& available);

    Pane pane() const { return pane_; }
    void setPane(Pane);
    SidebarMode mode() const { return mode_; }
    bool holding() const { return holding_; }
    DashboardLayout currentLayout() const;
    void toggle();
    // The Overview's way to the processes: the Processes pane with every process shown.
    void openProcesses();
    // A new alert arrived: it becomes the toast.
    void alertArrived(const Toast&);

    const std::shared_ptr<Toaster>& toaster() const { return toaster_; }
    Sidebar* sidebar() const { return sidebar_; }
    QWidget* paneView() const { return paneView_; }
    ToastView* toastView() const { return toastView_; }

  protected:
    void resizeEvent(QResizeEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;
    void closeEvent(QCloseEvent*) override;
    // Tab into the pane from the sidebar reaches the pane's first control in reading order (Shift+Tab
    // its last), not the one the pane happened to build first.
    bool focusNextPrevChild(bool next) override;

  private:
    void place();
    void buildPane();
    void toastChanged();
    void setMode(SidebarMode);

    std::function<DashboardFacts()> facts_;
    PaneMaker paneMaker_;
    DashboardFacts last_;
    Sidebar* sidebar_;
    QWidget* paneLayer_;
    QWidget* paneView_ = nullptr;
    ToastView* toastView_;
    std::shared_ptr<Toaster> toaster_;
    std::string toastKey_;
    QTimer* toastTimer_;
    QTimer* settle_;
    QVariantAnimation* spring_;
    double shownSidebar_ = expandedSidebar; // the sidebar width on screen, which the spring moves
    Pane pane_ = Pane::overview;
    SidebarMode mode_ = SidebarMode::automatic;
    bool holding_ = false;
    bool placed_ = false;
};

} // namespace sweeply
