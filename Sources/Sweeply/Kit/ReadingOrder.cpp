#include "Kit/ReadingOrder.hpp"

#include <QPoint>
#include <QRect>
#include <QWidget>

#include <algorithm>
#include <cstddef>

namespace sweeply {

namespace {

bool takesTab(const QWidget* w) {
    return w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) && !w->focusProxy();
}

} // namespace

std::vector<QWidget*> readingOrder(QWidget* root) {
    struct Placed {
        QWidget* widget;
        QRect rect;
    };
    std::vector<Placed> placed;
    for (auto* w : root->findChildren<QWidget*>()) {
        if (!takesTab(w)) continue;
        placed.push_back({w, QRect(w->mapTo(root, QPoint(0, 0)), w->size())});
    }
    std::stable_sort(placed.begin(), placed.end(),
                     [](const Placed& a, const Placed& b) { return a.rect.top() < b.rect.top(); });
    // Lines: a control whose top lies above the middle of the line's first control shares its line.
    std::vector<QWidget*> out;
    out.reserve(placed.size());
    for (std::size_t start = 0; start < placed.size();) {
        const int middle = placed[start].rect.center().y();
        std::size_t end = start + 1;
        while (end < placed.size() && placed[end].rect.top() <= middle) ++end;
        std::stable_sort(placed.begin() + std::ptrdiff_t(start), placed.begin() + std::ptrdiff_t(end),
                         [](const Placed& a, const Placed& b) { return a.rect.left() < b.rect.left(); });
        for (std::size_t i = start; i < end; ++i) out.push_back(placed[i].widget);
        start = end;
    }
    return out;
}

bool focusInReadingOrder(QWidget* root, bool next) {
    const auto order = readingOrder(root);
    QWidget* current = root->focusWidget();
    // The control that holds the focus, or the tab-taking control it is part of.
    auto at = order.end();
    for (QWidget* w = current; w && w != root && at == order.end(); w = w->parentWidget())
        at = std::find(order.begin(), order.end(), w);
    QWidget* target = nullptr;
    if (at == order.end()) {
        if (!order.empty()) target = next ? order.front() : order.back();
    } else if (next && at + 1 != order.end()) {
        target = *(at + 1);
    } else if (!next && at != order.begin()) {
        target = *(at - 1);
    }
    if (!target) {
        // Out of the pane: the window's next control in Qt's own chain that is not inside `root`.
        QWidget* w = root;
        for (int guard = 0; guard < 10000; ++guard) {
            w = next ? w->nextInFocusChain() : w->previousInFocusChain();
            if (!w || w == root) return false;
            if (!root->isAncestorOf(w) && takesTab(w) && w->window() == root->window()) {
                target = w;
                break;
            }
        }
        if (!target) return false;
    }
    target->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

} // namespace sweeply
