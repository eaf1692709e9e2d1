#include "Kit/RowList.hpp"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <algorithm>

#include "Kit/FocusRing.hpp"

namespace sweeply {

RowList::RowList(QWidget* parent) : QListView(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setTabKeyNavigation(false); // Tab goes through the row's controls, then out of the list
}

void RowList::setModel(QAbstractItemModel* m) {
    if (auto* old = model()) old->disconnect(this);
    QListView::setModel(m);
    if (!m) return;
    // A reset drops the current row; the rows that come back keep the focus where it was.
    connect(m, &QAbstractItemModel::modelAboutToBeReset, this, [this] { remember(); });
    connect(m, &QAbstractItemModel::modelReset, this, [this] { restore(); });
}

std::vector<RowList::Part> RowList::currentParts() const {
    const QModelIndex at = currentIndex();
    if (!at.isValid() || !parts) return {};
    return parts(at, visualRect(at));
}

void RowList::focusAt(int row, int part) {
    if (!model() || row < 0 || row >= model()->rowCount(rootIndex())) return;
    if (!hasFocus()) setFocus(Qt::TabFocusReason);
    setCurrentIndex(model()->index(row, 0, rootIndex()));
    setPart(part);
}

void RowList::setPart(int part) {
    const int count = int(currentParts().size());
    part_ = std::clamp(part, -1, count - 1);
    showCurrent();
    viewport()->update();
}

void RowList::showCurrent() {
    const QModelIndex at = currentIndex();
    if (!at.isValid() || !isVisible()) return;
    scrollTo(at);
    // A list that grows to its rows scrolls with the pane around it instead.
    for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
        auto* area = qobject_cast<QScrollArea*>(w);
        if (!area || !area->widget() || !area->widget()->isAncestorOf(this)) continue;
        const QRect r = visualRect(at);
        const QPoint centre = viewport()->mapTo(area->widget(), r.center());
        area->ensureVisible(centre.x(), centre.y(), 0, r.height() / 2 + 8);
        break;
    }
}

bool RowList::focusNextPrevChild(bool next) {
    if (hasFocus() && currentIndex().isValid()) {
        const int count = int(currentParts().size());
        if (next && part_ + 1 < count) {
            setPart(part_ + 1);
            return true;
        }
        if (!next && part_ > -1) {
            setPart(part_ - 1);
            return true;
        }
    }
    return QListView::focusNextPrevChild(next);
}

void RowList::keyPressEvent(QKeyEvent* e) {
    const bool press = e->key() == Qt::Key_Space || e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
    const auto mods = e->modifiers() & ~Qt::KeypadModifier;
    if (press && mods == Qt::NoModifier && currentIndex().isValid()) {
        const QModelIndex at = currentIndex();
        if (part_ >= 0) {
            const auto all = currentParts();
            if (part_ < int(all.size()) && all[std::size_t(part_)].act) all[std::size_t(part_)].act();
        } else if (activate) {
            activate(at);
        }
        e->accept();
        return;
    }
    QListView::keyPressEvent(e);
}

void RowList::focusInEvent(QFocusEvent* e) {
    const bool keyboard = e->reason() == Qt::TabFocusReason || e->reason() == Qt::BacktabFocusReason;
    if (keyboard && !currentIndex().isValid() && model() && model()->rowCount(rootIndex()) > 0)
        setCurrentIndex(model()->index(0, 0, rootIndex()));
    QListView::focusInEvent(e);
    // Backwards into the list: its current row's last control first, as reading order has it.
    if (e->reason() == Qt::TabFocusReason) setPart(-1);
    if (e->reason() == Qt::BacktabFocusReason) setPart(int(currentParts().size()) - 1);
}

void RowList::focusOutEvent(QFocusEvent* e) {
    QListView::focusOutEvent(e);
    viewport()->update();
}

void RowList::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QListView::currentChanged(current, previous);
    if (restoring_) return;
    part_ = -1;
    if (hasFocus()) showCurrent();
    viewport()->update();
}

void RowList::remember() {
    const QModelIndex at = currentIndex();
    keptRow_ = at.isValid() ? at.row() : -1;
    key_ = at.isValid() && keyRole_ >= 0 ? at.data(keyRole_) : QVariant();
    keptPart_ = part_;
}

void RowList::restore() {
    if (keptRow_ < 0 || !model()) return;
    const int rows = model()->rowCount(rootIndex());
    if (rows == 0) return;
    int row = -1;
    if (key_.isValid()) {
        for (int i = 0; i < rows && row < 0; ++i)
            if (model()->index(i, 0, rootIndex()).data(keyRole_) == key_) row = i;
    } else {
        row = keptRow_;
    }
    const bool same = row >= 0;
    if (!same) row = std::min(keptRow_, rows - 1);
    // Put back without scrolling: the list keeps where the reader had scrolled it.
    const int v = verticalScrollBar()->value(), h = horizontalScrollBar()->value();
    restoring_ = true;
    selectionModel()->setCurrentIndex(model()->index(row, 0, rootIndex()), QItemSelectionModel::NoUpdate);
    restoring_ = false;
    verticalScrollBar()->setValue(v);
    horizontalScrollBar()->setValue(h);
    part_ = same ? std::min(keptPart_, int(currentParts().size()) - 1) : -1;
    viewport()->update();
}

void RowList::paintEvent(QPaintEvent* e) {
    QListView::paintEvent(e);
    const QModelIndex at = currentIndex();
    if (!at.isValid() || !showsFocusRing(this)) return;
    QRect ring = visualRect(at).adjusted(1, 0, -1, -1);
    double radius = 6;
    if (part_ >= 0) {
        const auto all = currentParts();
        if (part_ < int(all.size())) {
            ring = all[std::size_t(part_)].rect.adjusted(-4, -3, 4, 3);
            radius = 5;
        }
    }
    QPainter p(viewport());
    paintFocusRing(p, QRectF(ring), radius);
}

} // namespace sweeply
