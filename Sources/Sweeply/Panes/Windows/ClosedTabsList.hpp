#pragma once
// The "Closed tabs" tab of the Windows pane: the tabs Sweeply closed in the last 30 days, newest
// first, tabs closed together folded into a window row, with Restore and Remove from list for the
// picked ones. It reads only the engine's closed-tab log, so it works where no browser can be read.
// Like the Browser tabs list it scrolls by itself and keeps its bulk bar below it.
#include <QWidget>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "Base/Observers.hpp"
#include "Kit/Selection.hpp"
#include "Panes/Windows/ClosedTabsModel.hpp"
#include "Panes/Windows/ReopenTabs.hpp"
#include "Panes/Windows/TabListFrame.hpp"

class QCheckBox;
class QLabel;
class QMessageBox;
class QVBoxLayout;

namespace sweeply {

class BulkBar;
class Engine;
class PickBox;
class PickHeader;
class Toaster;

class ClosedTabsList : public QWidget {
  public:
    ClosedTabsList(std::shared_ptr<Engine>, std::shared_ptr<Toaster>, ReopenWorkspace,
                   std::unordered_set<std::string> expanded = {}, QWidget* parent = nullptr);
    ~ClosedTabsList() override;

    const Picks<std::string>& picks() const { return picks_; }
    const std::unordered_set<std::string>& expanded() const { return expanded_; }
    const std::vector<ClosedRow>& rows() const { return rows_; }
    const std::vector<std::string>& order() const { return order_; }
    std::optional<BulkBarState> bar();
    void toggle(const std::string& group);
    void restore(const std::vector<ClosedTab>& picks);
    void restoreWindow(const std::vector<ClosedTab>& tabs);
    void restoreTab(const ClosedTab&);

    BulkBar* bulkBar() const { return frame_.bulk(); }
    PickHeader* pickHeader() const { return header_; }
    QMessageBox* confirmation() const { return confirm_; }
    PickBox* boxOf(const std::string& id) const { return boxes_.of(id); }
    QCheckBox* groupBoxOf(const std::string& group) const;
    QLabel* overflowLabel() const { return overflow_; }

  private:
    void refresh();
    void rebuildRows();
    void picksChanged();
    void report(const ClosedTabsSection::Report&);
    void restored(const std::vector<ClosedTab>&, const ClosedTabsSection::Report&);
    void askRestore();
    QWidget* windowRow(const ClosedRow&);
    QWidget* tabRow(const ClosedTab&, bool inWindow);

    std::shared_ptr<Engine> engine_;
    std::shared_ptr<Toaster> toaster_;
    ReopenWorkspace workspace_;
    TabListFrame frame_{this, [this] { return bar(); }};
    Observers::Token token_ = 0;

    Picks<std::string> picks_;
    std::unordered_set<std::string> expanded_;
    std::vector<ClosedTab> shown_;
    std::vector<std::string> shownIDs_;
    std::vector<ClosedRow> rows_;
    std::vector<std::string> order_;
    std::vector<std::string> allIDs_;

    QLabel* empty_;
    QWidget* card_;
    PickHeader* header_;
    QVBoxLayout* list_;
    QLabel* overflow_;
    QMessageBox* confirm_ = nullptr;
    RowBoxes<std::string> boxes_;
    std::vector<std::pair<std::string, QCheckBox*>> groupBoxes_;
};

} // namespace sweeply
