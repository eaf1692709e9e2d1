#pragma once
// The Requests tab of the Network pane: the toolbar, the capture banners and device requests, then
// either the card that prepares capture or the split view of sidebar, requests table and the drawer
// with the selected flow. It owns the tab's view state and derives rows and counts through its memo
// on every redraw; while on screen it keeps the capture controller's status fresh.
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "Base/Observers.hpp"
#include "Capture/ProxyHelping.hpp"
#include "Capture/RequestRows.hpp"
#include "Panes/Network/Requests/RequestsToolbar.hpp"
#include "Records/ProxyRules.hpp"

class QLabel;
class QSplitter;
class QVBoxLayout;

namespace sweeply {

class ActionRunner;
class Engine;
class FlowDetail;
class ProxyController;
class RequestsSidebar;
class RequestsTable;
class TimerSource;
class Toaster;
struct PaneContext;

struct RequestsTabSetup {
    std::shared_ptr<Engine> engine;
    std::shared_ptr<ProxyController> proxy;
    std::shared_ptr<Toaster> toaster;
    TimerSource* timers = nullptr;                     // the filter pause and the status loop; Qt's when absent
    HarExportHooks exportHooks = HarExportHooks::live();
    std::function<void(QWidget* parent)> openSetup;    // the capture set-up sheet over the tab; absent disables "Setup…"
    std::function<void(const std::string&)> clipboard; // the system clipboard when absent
};

class RequestsTab : public QWidget {
  public:
    explicit RequestsTab(RequestsTabSetup, QWidget* parent = nullptr);
    ~RequestsTab() override;

    static constexpr const char* sidebarKey = "requestsSidebar";
    static constexpr const char* drawerKey = "requestsDrawerHeight";

    // The tab's operations, also called by the table's menu and the drawer.
    void copy(const std::string& text);
    void neverDecrypt(const std::string& host);
    void enableSSL(const std::string& host);
    void clear();
    void exportHAR();
    void setPick(const SidebarPick&);
    void select(std::optional<std::uint64_t> id);
    // The drawer's close button and Escape in the tab: the detail closes, its row stays selected; the
    // row takes the keys when they were in the detail.
    void closeDrawer();
    // Closes the detail when it is open; false when there was none.
    bool closeOpenDrawer();
    void setSort(std::vector<RowOrder>);
    void toggleSidebar();

    // State, as the parts of the tab read it.
    const QString& filter() const { return filter_; }
    const QString& query() const { return query_; }
    const SidebarPick& pick() const { return pick_; }
    std::optional<std::uint64_t> selection() const { return selection_; }
    const std::vector<RowOrder>& sortOrder() const { return sort_; }
    bool sidebarShown() const { return showSidebar_; }
    double storedDrawerHeight() const { return drawerHeight_; }
    std::optional<double> dragStart() const { return dragStart_; }
    const RequestsMemo& memo() const { return memo_; }
    int statusRefreshes() const { return refreshes_; }

    RequestsToolbar* toolbar() const { return toolbar_; }
    RequestsTable* table() const { return table_; }
    RequestsSidebar* sidebar() const { return sidebar_; }
    FlowDetail* drawer() const { return drawer_; }
    QWidget* drawerPanel() const { return drawerPanel_; }
    QWidget* drawerHandle() const;
    QWidget* notCapturingCard() const { return notCapturing_; }
    QWidget* splitView() const { return split_; }
    QLabel* errorLine() const { return errorLine_; }
    QWidget* certBanner() const { return certBanner_; }
    QWidget* leftSwitchedBanner() const { return leftSwitchedBanner_; }
    // One card per pending device, in the controller's order.
    std::vector<QWidget*> deviceCards() const;

    // The drag of the drawer's handle, in the handle's own terms (tests drive it without a pointer).
    void dragDrawer(double translation);
    void endDrag();

  protected:
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;
    void keyPressEvent(QKeyEvent*) override;

  private:
    class MainArea;
    class Handle;

    void redraw();
    void redrawBody();
    void redrawDevices();
    void redrawChecklist();
    void redrawDrawer();
    void checkSelection();
    void filterTyped(const QString&);
    void armDebounce();
    void statusLoop(std::int64_t generation);
    void storeDrawerHeight(double);
    QWidget* checklistRow(const QString& label, bool ok, QWidget* fix);

    RequestsTabSetup setup_;
    std::unique_ptr<TimerSource> ownTimers_;
    TimerSource* timers_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    QString filter_, query_;
    SidebarPick pick_ = SidebarPick::all();
    std::optional<std::uint64_t> selection_;
    bool drawerShut_ = false; // closed over the selected row, until a row is selected or opened again
    std::vector<RowOrder> sort_{{RowOrder::Key::id, true}};
    RequestsMemo memo_;
    bool showSidebar_ = true;
    double drawerHeight_ = 300;
    std::optional<double> dragStart_;
    std::int64_t debounceGeneration_ = 0;
    std::int64_t loopGeneration_ = 0;
    int refreshes_ = 0;
    std::set<SidebarPick> lastPins_;

    std::shared_ptr<ActionRunner> trustRunner_, installRunner_, putBackRunner_;
    RequestsToolbar* toolbar_;
    QLabel* errorLine_;
    QWidget* certBanner_;
    QWidget* leftSwitchedBanner_;
    QVBoxLayout* devices_;
    std::vector<std::string> shownDevices_;
    QWidget* notCapturing_;
    QVBoxLayout* checklist_;
    std::optional<std::tuple<HelperApproval, std::optional<std::string>, bool, std::optional<std::string>>> shownChecklist_;
    QWidget* split_;
    QSplitter* splitter_;
    RequestsSidebar* sidebar_;
    MainArea* main_;
    RequestsTable* table_;
    QWidget* drawerPanel_;
    Handle* handle_;
    FlowDetail* drawer_ = nullptr;
    std::optional<std::tuple<std::uint64_t, std::int64_t, ProxyRules>> drawerKey_;
    std::vector<std::pair<Observers*, Observers::Token>> tokens_;
};

// The tab over the context's engine, capture controller and toaster.
QWidget* makeRequestsTab(const PaneContext&);

} // namespace sweeply
