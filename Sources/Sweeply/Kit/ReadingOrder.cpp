#include "Kit/ReadingOrder.hpp"

#include <QCoreApplication>
#include <QDialog>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cstddef>
#include <functional>

namespace sweeply {

namespace {

bool takesTab(const QWidget* w) {
    return w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) && !w->focusProxy();
}

// The stops of `root` in reading order, and `also` among them where it stands.
std::vector<QWidget*> placed(QWidget* root, QWidget* also) {
    struct Placed {
        QWidget* widget;
        QRect rect;
    };
    std::vector<Placed> placed;
    for (auto* w : root->findChildren<QWidget*>()) {
        if (!takesTab(w) && w != also) continue;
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

} // namespace

std::vector<QWidget*> readingOrder(QWidget* root) {
    return placed(root, nullptr);
}

QWidget* nextTabStop(QWidget* from, bool next, const std::function<bool(QWidget*)>& wanted) {
    QWidget* w = from;
    for (int guard = 0; guard < 10000; ++guard) {
        w = next ? w->nextInFocusChain() : w->previousInFocusChain();
        if (!w || w == from) return nullptr;
        if (takesTab(w) && w->window() == from->window() && (!wanted || wanted(w))) return w;
    }
    return nullptr;
}

bool focusInReadingOrder(QWidget* root, bool next) {
    auto order = readingOrder(root);
    QWidget* current = root->focusWidget();
    // The control that holds the focus, or the tab-taking control it is part of.
    auto at = order.end();
    for (QWidget* w = current; w && w != root && at == order.end(); w = w->parentWidget())
        at = std::find(order.begin(), order.end(), w);
    // A widget that holds the focus without being a stop (a status that stands in for the button it
    // replaced): Tab goes on from where it stands.
    if (at == order.end() && current && root->isAncestorOf(current) && current->isVisible()) {
        order = placed(root, current);
        at = std::find(order.begin(), order.end(), current);
    }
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
        target = nextTabStop(root, next, [root](QWidget* w) { return !root->isAncestorOf(w); });
        if (!target) return false;
    }
    target->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

void returnFocus(QDialog* sheet, QWidget* opener, std::function<QWidget*()> standIn) {
    QObject::connect(sheet, &QDialog::finished, sheet, [opener = QPointer<QWidget>(opener), standIn] {
        // After the sheet's own answer has been carried out, which may build the opener anew.
        QTimer::singleShot(0, QCoreApplication::instance(), [opener, standIn] {
            QWidget* to = opener && opener->isVisible() ? opener.data() : standIn ? standIn() : nullptr;
            if (to) to->setFocus(Qt::OtherFocusReason);
        });
    });
}

} // namespace sweeply
