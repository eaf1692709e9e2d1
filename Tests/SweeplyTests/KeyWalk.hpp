#pragma once
// Keys pressed as a keyboard user presses them, for the panes' keyboard-walk tests: Tab through a
// pane, into a list of painted rows, through a row's own controls and out again.
#include <QApplication>
#include <QKeyEvent>
#include <QStringList>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <memory>
#include <vector>

#include "Kit/ReadingOrder.hpp"
#include "Kit/RowList.hpp"
#include "Kit/Theme.hpp"
#include "Shared/TabOrder.hpp"

namespace keywalk {

// Sent to the widget that has the focus, as the window system does.
inline void press(int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QWidget* to = QApplication::focusWidget();
    if (!to) return;
    QKeyEvent down(QEvent::KeyPress, key, mods);
    QApplication::sendEvent(to, &down);
    QKeyEvent up(QEvent::KeyRelease, key, mods);
    QApplication::sendEvent(to, &up);
    QApplication::processEvents();
}

inline QWidget* focused() {
    return QApplication::focusWidget();
}

// A window holding `pane`, shown and active so that the focus moves in it.
inline std::unique_ptr<QWidget> window(QWidget* pane, QSize size) {
    auto w = std::make_unique<QWidget>();
    sweeply::Theme::sweeplyLook(w.get());
    auto* layout = new QVBoxLayout(w.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(pane);
    w->resize(size);
    w->show();
    w->activateWindow();
    QApplication::setActiveWindow(w.get());
    QApplication::processEvents();
    return w;
}

// From the row itself, the names of the controls Tab reaches in the current row, until the focus
// leaves the list.
inline QStringList tabThroughRow(sweeply::RowList* list) {
    QStringList names;
    for (int i = 0; i < 20 && focused() == list; ++i) {
        press(Qt::Key_Tab);
        if (focused() != list) break;
        const auto parts = list->currentParts();
        names << (list->part() >= 0 && list->part() < int(parts.size())
                      ? parts[std::size_t(list->part())].name
                      : QStringLiteral("row"));
    }
    return names;
}

// The names of the current row's controls as the list itself gives them.
inline QStringList partNames(const sweeply::RowList* list) {
    QStringList names;
    for (const auto& p : list->currentParts()) names << p.name;
    return names;
}

// Tab from `first` on through `pane`: every stop reached, a list once however many of its row's
// controls it passes through. Stops at the first stop outside the pane or the first repeated one.
inline std::vector<QWidget*> stopsFrom(QWidget* pane, QWidget* first, int most = 400) {
    std::vector<QWidget*> out;
    first->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    for (int i = 0; i < most; ++i) {
        QWidget* at = focused();
        if (!at || !pane->isAncestorOf(at)) break;
        if (out.empty() || out.back() != at) {
            if (std::find(out.begin(), out.end(), at) != out.end()) break;
            out.push_back(at);
        }
        press(Qt::Key_Tab);
    }
    return out;
}

} // namespace keywalk
