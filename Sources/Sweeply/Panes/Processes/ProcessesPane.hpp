#pragma once
// The Processes pane: the latest sample's processes under their apps, five filters, picks and the bulk
// bar. It rebuilds its model once per engine change and lays the rows out through model/view.
#include <QWidget>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "Kit/Coalesce.hpp"
#include "Kit/RowList.hpp"
#include "Panes/Processes/ProcessesActions.hpp"
#include "Panes/Processes/ProcessesModel.hpp"
#include "Panes/Processes/TopUsage.hpp"

class QLabel;

namespace sweeply {

class BulkBar;
class Card;
class Engine;
class PaneLayout;
class PickHeader;
class PillTabs;
class ProcessRowsModel;
class Toaster;

class ProcessesPane : public QWidget {
  public:
    struct Hooks {
        // Brings the app with this pid to the front; false when it is gone or cannot be raised.
        std::function<bool(std::int32_t pid)> activate;
        // Brings forward the terminal window the process runs in, else its host app; false when neither.
        std::function<bool(const Proc&, const RunningApp& host, const Snapshot&)> showTerminal;
        std::function<void(const std::string& path)> reveal;
        std::function<void(const std::string& folder)> openFolder;
        std::function<void(const std::string& url)> openUrl;
        std::string home;
        // Where the first CPU figures are read when the pane is shown; none reads nothing.
        std::function<std::shared_ptr<TopUsageReader>()> usageReader;
        // After a tab is chosen and stored as the one the pane opens on.
        std::function<void()> tabRemembered;
    };
    static Hooks desktopHooks();

    ProcessesPane(std::shared_ptr<Engine>, std::shared_ptr<Toaster>, Hooks = desktopHooks(), QWidget* parent = nullptr);
    ~ProcessesPane() override;

    const ProcessesModel& model() const { return *model_; }
    ProcessesActions& actions() { return actions_; }
    ProcFilter filter() const { return filter_; }
    void setFilter(ProcFilter);
    BulkBar* bulkBar() const { return bar_; }
    RowList* list() const { return list_; }
    QLabel* emptyLabel() const { return empty_; }
    PillTabs* tabs() const { return tabs_; }
    // Rebuilds from the engine now (the pane otherwise does so once per burst of engine changes).
    void refresh();
    // Carries out a row's link, as its click does.
    void openLink(const GroupCells&);

    // Shares of one core read when the pane was last shown, for processes without a minute of readings.
    const std::unordered_map<std::int32_t, double>& quickCpu() const { return quickCpu_; }

  protected:
    void showEvent(QShowEvent*) override;

  private:
    QWidget* makeBody();
    // Two readings a moment apart give every listed process a CPU figure at once.
    void readQuickCpu();
    void redraw(bool rowsChanged);
    void askIfNeeded();

    std::shared_ptr<Engine> engine_;
    std::shared_ptr<Toaster> toaster_;
    Hooks hooks_;
    ProcFilter filter_ = ProcFilter::planned;
    // Shared with the list's rows, which keep the one they show until they are reset to the next.
    std::shared_ptr<const ProcessesModel> model_ = std::make_shared<const ProcessesModel>();
    ProcessesActions actions_;
    std::unique_ptr<ProcessRowsModel> rows_;
    std::vector<std::uint64_t> tokens_;
    Coalesce later_{this, [this] { refresh(); }};
    bool asking_ = false;
    std::shared_ptr<TopUsageReader> reader_;
    bool reading_ = false;
    std::unordered_map<std::int32_t, double> quickCpu_;

    PillTabs* tabs_ = nullptr;
    PaneLayout* layout_ = nullptr;
    QLabel* empty_ = nullptr;
    Card* card_ = nullptr;
    PickHeader* pickHeader_ = nullptr;
    RowList* list_ = nullptr;
    BulkBar* bar_ = nullptr;
};

} // namespace sweeply
