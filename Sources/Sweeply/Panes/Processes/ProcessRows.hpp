#pragma once
// The Processes list as model/view: one list row per group or expanded helper, painted by a delegate
// from the cells the pure model made, so thousands of processes cost only the rows on screen.
#include <QAbstractListModel>
#include <QStyledItemDelegate>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "Kit/RowList.hpp"
#include "Panes/Processes/ProcessesModel.hpp"

namespace sweeply {

class ProcessesActions;

// The ten columns of the header and the rows, and the gap between them.
struct ProcessColumns {
    static constexpr double spacing = 10;
    // Left edge and width of each column across a row of this width.
    static std::vector<std::pair<double, double>> layout(double width);
    // The last column: room for the widest link, "Open :65535", in the row font.
    static double linkWidth();
    // The "NEXT RUN" column: room for the widest reason a chip gives.
    static double chipWidth();
    // The width of a row's name and path lines: their own column, and the terminal column beside it too
    // when the row has no terminal to show there and the lines need more (`needed`) than their own.
    static double identityWidth(double own, double terminal, bool hasTerminal, double needed);
};

// The row's pid, which names it across rebuilds.
inline constexpr int processKeyRole = Qt::UserRole + 1;

// Holds the model its rows were made from: the pane builds the next one while the view may still lay
// out, paint or read out these rows, so they never point into cells that were replaced.
class ProcessRowsModel : public QAbstractListModel {
  public:
    using QAbstractListModel::QAbstractListModel;
    // The rows of `model` with these groups' helpers listed.
    void reset(std::shared_ptr<const ProcessesModel> model, const std::unordered_set<std::int32_t>& expanded);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex&, int role) const override;

    const std::shared_ptr<const ProcessesModel>& model() const { return model_; }
    // A row of this model as it stands; false for an index of another model or one left from before a reset.
    bool holds(const QModelIndex&) const;
    const RowRef& ref(int row) const { return rows_[std::size_t(row)]; }
    const ProcCells& cells(int row) const;
    const GroupCells& group(int row) const { return model_->cells[ref(row).group]; }

  private:
    std::shared_ptr<const ProcessesModel> model_;
    std::vector<RowRef> rows_;
};

// What a click on a row asks for; the pane carries it out.
struct ProcessRowHooks {
    std::function<bool(std::int32_t)> picked;
    std::function<bool(std::int32_t)> expanded;
    std::function<void(std::int32_t pid, bool on, bool shift)> pick;
    std::function<void(std::int32_t)> toggleExpanded;
    std::function<void(const std::string& path)> reveal;
    std::function<void(const std::string& folder)> openFolder;
    std::function<void(const GroupCells&)> openLink;
};

class ProcessRowDelegate : public QStyledItemDelegate {
  public:
    explicit ProcessRowDelegate(ProcessRowHooks hooks, QObject* parent = nullptr);
    void paint(QPainter*, const QStyleOptionViewItem&, const QModelIndex&) const override;
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override;
    bool editorEvent(QEvent*, QAbstractItemModel*, const QStyleOptionViewItem&, const QModelIndex&) override;
    bool helpEvent(QHelpEvent*, QAbstractItemView*, const QStyleOptionViewItem&, const QModelIndex&) override;
    // The row's controls for the keyboard, in the order they stand: pick, chevron, Reveal, the folder
    // it was started from, the link.
    std::vector<RowList::Part> parts(const QModelIndex&, const QRect& rect) const;
    // Space or Enter on the row itself: picks it, or opens and closes its helpers where it cannot be picked.
    void activate(const QModelIndex&) const;

  private:
    ProcessRowHooks hooks_;
};

} // namespace sweeply
