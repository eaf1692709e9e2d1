#pragma once
// Presses Tab through a pane as a keyboard user does and collects where the focus lands, so a test can
// check that it follows reading order.
#include <QApplication>
#include <QKeyEvent>
#include <QRect>
#include <QWidget>

#include <vector>

namespace taborder {

struct Stop {
    QWidget* widget;
    QRect rect; // in the pane's coordinates
};

// From `first`, the stops Tab reaches inside `pane`, until the focus leaves it or comes round again.
inline std::vector<Stop> tabThrough(QWidget* pane, QWidget* first, int most = 400) {
    std::vector<Stop> out;
    first->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    for (int i = 0; i < most; ++i) {
        QWidget* at = QApplication::focusWidget();
        if (!at || !pane->isAncestorOf(at)) break;
        if (!out.empty() && out.front().widget == at) break;
        out.push_back({at, QRect(at->mapTo(pane, QPoint(0, 0)), at->size())});
        QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
        QApplication::sendEvent(at, &tab);
        QApplication::processEvents();
    }
    return out;
}

// Where reading order is broken: a stop that stands above the line of the one before it, or to its
// leading side on the same line. Empty when Tab reads the pane as a page is read.
inline std::vector<std::pair<const Stop*, const Stop*>> outOfOrder(const std::vector<Stop>& stops) {
    std::vector<std::pair<const Stop*, const Stop*>> bad;
    for (std::size_t i = 1; i < stops.size(); ++i) {
        const QRect& a = stops[i - 1].rect;
        const QRect& b = stops[i].rect;
        const bool sameLine = b.top() <= a.center().y() && a.top() <= b.center().y();
        if (sameLine ? b.left() < a.left() : b.top() < a.top()) bad.emplace_back(&stops[i - 1], &stops[i]);
    }
    return bad;
}

} // namespace taborder
