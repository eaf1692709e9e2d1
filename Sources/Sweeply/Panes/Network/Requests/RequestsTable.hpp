#pragma once
// The Requests tab's list of captured flows: seven sortable columns over the memo's rows, one selected
// row, a context menu per flow and a message over the empty table. Holds no state the tab owns: it
// reports selection and sort changes and is told the results back.
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Capture/CaptureState.hpp"
#include "Capture/RequestRows.hpp"
#include "Records/ProxyRules.hpp"

class QLabel;
class QMenu;
class QTableView;

namespace sweeply {

class FlowStore;
class RequestsModel;

class RequestsTable : public QWidget {
  public:
    // What the table hands back to its tab; every callback may be empty.
    struct Actions {
        std::function<void(const std::string& text)> copy;        // puts the text on the clipboard, toasts
        std::function<void(const std::string& host)> enableSSL;   // turns decryption on for the host
        std::function<void(const std::string& host)> neverDecrypt;
        std::function<void(const SidebarPick& pin)> toggle;       // pins or unpins
        std::function<ProxyRules()> rules;                        // the SSL rules now, read as the menu opens
        // A click, Escape or a lost row; a click or Enter on the selected row reports it again.
        std::function<void(std::optional<std::uint64_t> id)> selected;
        // Escape on the table: closes the selected row's detail and says whether one was open.
        std::function<bool()> closeDetail;
        std::function<void(const std::vector<RowOrder>& order)> sorted; // a header click
    };

    // The store is read only when the context menu opens, to find the flow behind a row.
    RequestsTable(FlowStore& store, Actions, QWidget* parent = nullptr);
    ~RequestsTable() override;

    // New rows as the memo built them (the same pointer again changes nothing), the app names for the
    // menu, and whether the store holds no flow at all (for the empty message). Rows are inserted,
    // removed, moved and changed in place: the selection, current cell and focus stay on their rows.
    // At the end, a current cell on the last row goes on with the newest row.
    void setRows(std::shared_ptr<const std::vector<RequestRow>> rows, const AppNames& names, bool storeEmpty);
    // The capture state the empty message names its port from.
    void setCaptureState(const CaptureState&);
    // Selects the row with that id (none clears); reports nothing back. A row already selected is left
    // as it is, and so is the current cell.
    void setSelection(std::optional<std::uint64_t> id);
    std::optional<std::uint64_t> selection() const { return selection_; }
    // Shows the order on the header; reports nothing back.
    void setSortOrder(std::vector<RowOrder>);
    const std::vector<RowOrder>& sortOrder() const { return sortOrder_; }

    // The menu a right click on the flow would open; null when the flow is gone from the store.
    std::unique_ptr<QMenu> menuFor(std::uint64_t id);

    QTableView* view() const { return view_; }
    QWidget* emptyMessage() const { return empty_; }

  protected:
    bool eventFilter(QObject*, QEvent*) override;

  private:
    void recolour();
    void fitIdColumn();
    void refreshEmpty();
    void placeEmpty();
    void selectionMoved();
    void headerClicked(int column);
    void showHeaderOrder();
    void openMenu(const QPoint&);

    FlowStore& store_;
    Actions actions_;
    RequestsModel* model_;
    QTableView* view_;
    QWidget* empty_;
    QLabel* emptyTitle_;
    QLabel* emptyHint_;
    AppNames names_;
    bool storeEmpty_ = true;
    CaptureState state_ = CaptureState::idle();
    std::optional<std::uint64_t> selection_;
    std::vector<RowOrder> sortOrder_{{RowOrder::Key::id, true}};
    std::vector<RowOrder> shownOrder_ = sortOrder_; // the order the rows shown were sorted in
    int idDigits_ = 0; // the # column is as wide as this many digits
    bool quiet_ = false; // while the table itself moves the selection
    bool pressedOnSelection_ = false; // the last press was on the row already selected
    std::uint64_t themeToken_ = 0;
};

} // namespace sweeply
