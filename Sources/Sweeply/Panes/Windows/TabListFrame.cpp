#include "Panes/Windows/TabListFrame.hpp"

#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

#include "Kit/BulkBar.hpp"
#include "Kit/Dialogs.hpp"
#include "Kit/Motion.hpp"
#include "Kit/PickBox.hpp"
#include "Kit/ThinScrollBar.hpp"

namespace sweeply {

TabListFrame::TabListFrame(QWidget* owner, std::function<std::optional<BulkBarState>()> bar)
    : bar_(std::move(bar)), barLater_(owner, [this] { drawBar(); }) {
    auto* outer = new QVBoxLayout(owner);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    scroll_ = new QScrollArea;
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setFocusPolicy(Qt::NoFocus); // a Tab stop that shows nothing; Tab moves through its content
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->viewport()->setAutoFillBackground(false);
    ThinScrollBar::apply(scroll_);
    outer->addWidget(scroll_, 1);

    bulk_ = new BulkBar;
    bulk_->hide();
    outer->addWidget(bulk_, 0, Qt::AlignHCenter);
}

void TabListFrame::setBody(QWidget* body) { scroll_->setWidget(body); }

void TabListFrame::drawBar() {
    auto state = bar_();
    bulk_->setVisible(state.has_value());
    if (state) bulk_->setState(std::move(*state));
}

void TabListFrame::clearRows(QVBoxLayout* rows) {
    while (auto* item = rows->takeAt(0)) {
        if (auto* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    addedIDs_.clear();
}

void TabListFrame::addRow(QVBoxLayout* rows, QWidget* row, const std::string& id) {
    rows->addWidget(row);
    // The layout shows a new row only on the next pass, and motion skips rows not yet visible.
    if (shownOnce_ && !shownIDs_.contains(id)) QTimer::singleShot(0, row, [row] { Motion::rowIn(row); });
    addedIDs_.insert(id);
}

void TabListFrame::rowsAdded() {
    shownIDs_ = std::exchange(addedIDs_, {});
    shownOnce_ = true;
}

void showPicked(PickBox* box, bool picked) {
    const QSignalBlocker block(box);
    box->setChecked(picked);
}

void askOnce(QWidget* owner, QMessageBox*& slot, const QString& title, const QString& detail, const QString& button,
             bool destructive, std::function<void()> go) {
    if (slot) return;
    auto* box = new QMessageBox(QMessageBox::NoIcon, title, title, QMessageBox::Cancel, owner);
    slot = box;
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(detail);
    auto* yes = box->addButton(button, destructive ? QMessageBox::DestructiveRole : QMessageBox::AcceptRole);
    if (destructive) box->setDefaultButton(QMessageBox::Cancel);
    showWholeTitle(*box);
    QObject::connect(box, &QMessageBox::finished, owner, [box, &slot, yes, go = std::move(go)] {
        const bool pressed = box->clickedButton() == yes;
        box->deleteLater();
        slot = nullptr;
        if (pressed) go();
    });
    box->open();
}

} // namespace sweeply
