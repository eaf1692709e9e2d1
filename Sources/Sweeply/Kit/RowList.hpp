#pragma once
// A list of painted rows that the keyboard reaches like one built of widgets. The list is one Tab stop
// whose current row has the focus; Up and Down (and Home, End, Page Up, Page Down) move between rows,
// Tab and Shift+Tab go through the current row's own controls and then leave the list, Space and Enter
// act on the control that has the focus, or on the row itself. Rows are painted, so their controls
// are too: the list only learns where they lie and what they do from `parts`.
#include <QListView>
#include <QRect>
#include <QString>
#include <QVariant>
#include <functional>
#include <vector>

namespace sweeply {

class RowList : public QListView {
  public:
    struct Part {
        QRect rect;   // in the viewport's coordinates
        QString name; // spoken when the part takes the focus
        std::function<void()> act;
    };

    explicit RowList(QWidget* parent = nullptr);
    void setModel(QAbstractItemModel*) override;

    // The row's controls in reading order, for the row at `rect` in the viewport.
    std::function<std::vector<Part>(const QModelIndex&, const QRect& rect)> parts;
    // Space or Enter on the row itself; none leaves the row without an action of its own.
    std::function<void(const QModelIndex&)> activate;
    // A role whose value names a row across model resets, so the focus stays on the same row when the
    // rows are rebuilt or sorted anew; without one the row keeps its number.
    void setKeyRole(int role) { keyRole_ = role; }

    // The control of the current row that has the focus: -1 for the row itself.
    int part() const { return part_; }
    std::vector<Part> currentParts() const;
    // The focus on this row and part, as Tab and the arrows put it.
    void focusAt(int row, int part);

  protected:
    bool focusNextPrevChild(bool next) override;
    void keyPressEvent(QKeyEvent*) override;
    void focusInEvent(QFocusEvent*) override;
    void focusOutEvent(QFocusEvent*) override;
    void paintEvent(QPaintEvent*) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

  private:
    void setPart(int);
    void remember();
    void restore();
    void showCurrent();

    int part_ = -1;
    int keyRole_ = -1;
    QVariant key_;
    int keptRow_ = -1;
    int keptPart_ = -1;
    bool restoring_ = false;
};

} // namespace sweeply
