#pragma once
// What the two tab lists share around their rows: a scrolling body with the bulk bar kept below it, rows
// replaced on each redraw, and the rows' pick boxes and the bar kept in step with the picks.
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Kit/Coalesce.hpp"
#include "Kit/Selection.hpp"

class QMessageBox;
class QScrollArea;
class QString;
class QVBoxLayout;
class QWidget;

namespace sweeply {

class BulkBar;
class PickBox;

class TabListFrame {
  public:
    // Lays `owner` out as a scroll area taking the height over the bulk bar, hidden until drawn. `bar`
    // is the list's bar over its picks; absent hides it.
    TabListFrame(QWidget* owner, std::function<std::optional<BulkBarState>()> bar);
    TabListFrame(const TabListFrame&) = delete;
    TabListFrame& operator=(const TabListFrame&) = delete;

    // The scrolled content, set once.
    void setBody(QWidget*);
    BulkBar* bulk() const { return bulk_; }

    // The bar is redrawn after the click that changed the picks has returned: a bar action that empties
    // the picks must not replace the very state it runs from.
    void barLater() { barLater_.schedule(); }

    // Old rows go once the event in hand is done: a click on a row may be what rebuilds the list.
    void clearRows(QVBoxLayout*);
    // Rows new to a list already on screen slide in; the first fill and redraws do not move.
    void addRow(QVBoxLayout*, QWidget* row, const std::string& id);
    // Ends a fill: its rows are the ones on screen.
    void rowsAdded();
    bool shownOnce() const { return shownOnce_; }

  private:
    void drawBar();

    QScrollArea* scroll_;
    BulkBar* bulk_;
    std::function<std::optional<BulkBarState>()> bar_;
    Coalesce barLater_;
    std::unordered_set<std::string> shownIDs_;
    std::unordered_set<std::string> addedIDs_;
    bool shownOnce_ = false;
};

// Opens the list's one confirmation over `owner` (none while `slot` holds one): `title` as its main text,
// `detail` below, Cancel and `button`; `go` runs when `button` was pressed. `destructive` makes the
// button destructive and Cancel the default. `slot` is emptied when the dialog ends.
void askOnce(QWidget* owner, QMessageBox*& slot, const QString& title, const QString& detail, const QString& button,
             bool destructive, std::function<void()> go);

// A box shows whether its row is picked without answering as a click.
void showPicked(PickBox*, bool picked);

// The pick boxes on a list's rows, by the key each picks.
template <class Key> class RowBoxes {
  public:
    void clear() { boxes_.clear(); }
    PickBox* add(const Key& key, PickBox* box) {
        boxes_.emplace_back(key, box);
        return box;
    }
    PickBox* of(const Key& key) const {
        for (const auto& [k, box] : boxes_)
            if (k == key) return box;
        return nullptr;
    }
    void show(const Picks<Key>& picks) const {
        for (const auto& [k, box] : boxes_) showPicked(box, picks.contains(k));
    }

  private:
    std::vector<std::pair<Key, PickBox*>> boxes_;
};

} // namespace sweeply
