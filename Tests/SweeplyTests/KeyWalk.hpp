#pragma once
// Keys pressed as a keyboard user presses them, for the panes' keyboard-walk tests: Tab through a
// pane, into a list of painted rows, through a row's own controls and out again.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStringList>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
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

// Tab (or Shift+Tab, `back`) from `start` on through `pane`: every stop reached, a list once however
// many of its row's controls it passes through. Stops at the first stop outside the pane or the first
// repeated one.
inline std::vector<QWidget*> walkFrom(QWidget* pane, QWidget* start, bool back, int most) {
    std::vector<QWidget*> out;
    start->setFocus(back ? Qt::BacktabFocusReason : Qt::TabFocusReason);
    QApplication::processEvents();
    for (int i = 0; i < most; ++i) {
        QWidget* at = focused();
        if (!at || !pane->isAncestorOf(at)) break;
        if (out.empty() || out.back() != at) {
            if (std::find(out.begin(), out.end(), at) != out.end()) break;
            out.push_back(at);
        }
        if (back)
            press(Qt::Key_Backtab, Qt::ShiftModifier);
        else
            press(Qt::Key_Tab);
    }
    return out;
}

inline std::vector<QWidget*> stopsFrom(QWidget* pane, QWidget* first, int most = 400) {
    return walkFrom(pane, first, false, most);
}

inline std::vector<QWidget*> stopsBackFrom(QWidget* pane, QWidget* last, int most = 400) {
    return walkFrom(pane, last, true, most);
}

// What a stop is called in a test's table: a button's text, else its spoken name, else its kind.
inline QString nameOf(const QWidget* w) {
    if (auto* b = qobject_cast<const QAbstractButton*>(w); b && !b->text().isEmpty()) return b->text();
    if (!w->accessibleName().isEmpty()) return w->accessibleName();
    if (auto* e = qobject_cast<const QLineEdit*>(w); e && !e->placeholderText().isEmpty())
        return e->placeholderText();
    if (!w->objectName().isEmpty()) return w->objectName();
    return QString::fromLatin1(w->metaObject()->className());
}

inline std::vector<std::string> namesOf(const std::vector<QWidget*>& stops) {
    std::vector<std::string> out;
    for (auto* w : stops) out.push_back(nameOf(w).toStdString());
    return out;
}

// The controls of `pane` a pointer can use: shown, enabled buttons, fields, boxes and lists. A part of
// another control (a list's scroll bar, a box's field) is that control's, not a control of its own.
inline std::vector<QWidget*> controls(QWidget* pane) {
    const auto isControl = [](const QWidget* w) {
        return (qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QLineEdit*>(w) ||
                qobject_cast<const QComboBox*>(w) || qobject_cast<const QAbstractSpinBox*>(w) ||
                qobject_cast<const QAbstractItemView*>(w) ||
                (qobject_cast<const QAbstractSlider*>(w) && !qobject_cast<const QScrollBar*>(w)));
    };
    std::vector<QWidget*> out;
    for (auto* w : pane->findChildren<QWidget*>()) {
        if (!isControl(w) || !w->isVisible() || !w->isEnabled()) continue;
        bool part = false;
        for (QWidget* up = w->parentWidget(); up && up != pane && !part; up = up->parentWidget())
            part = isControl(up);
        if (!part) out.push_back(w);
    }
    return out;
}

// The faults of Tab and Shift+Tab through `pane`, each said in a line: a control that neither reaches
// (`exempt` names those left out on purpose), a stop Tab reaches out of reading order or twice, and
// Shift+Tab not going back the way Tab came. Returns Tab's stops in `stops`.
inline std::vector<std::string> walkFaults(QWidget* pane, std::vector<QWidget*>& stops,
                                           const std::function<bool(QWidget*)>& exempt = {}) {
    std::vector<std::string> faults;
    const auto say = [](QWidget* w) {
        return std::string(w->metaObject()->className()) + " \"" + nameOf(w).toStdString() + "\"";
    };
    const auto order = sweeply::readingOrder(pane);
    if (order.empty()) return {"the pane has no stop"};
    // Backwards first: the application keeps the modifiers of the last key it saw, and Tab without
    // Shift leaves none behind for a later click to read as a Shift-click.
    auto back = stopsBackFrom(pane, order.back());
    std::reverse(back.begin(), back.end());
    stops = stopsFrom(pane, order.front());
    if (QWidget* at = focused(); at && pane->isAncestorOf(at))
        faults.push_back("Tab came round again to " + say(at) + " instead of leaving the pane");
    if (stops != order) {
        for (std::size_t i = 0; i < std::max(stops.size(), order.size()); ++i)
            if (i >= stops.size() || i >= order.size() || stops[i] != order[i]) {
                faults.push_back("stop " + std::to_string(i) + ": Tab reached " +
                                 (i < stops.size() ? say(stops[i]) : std::string("nothing")) +
                                 ", reading order has " +
                                 (i < order.size() ? say(order[i]) : std::string("nothing")));
                break;
            }
    }
    // A scroll area holding controls is no control of its own: a stop there shows no ring and does nothing.
    for (auto* s : stops)
        if (qobject_cast<QScrollArea*>(s)) faults.push_back("Tab stopped on the scroll area " + say(s));
    for (auto* c : controls(pane)) {
        if (exempt && exempt(c)) continue;
        const bool reached = std::any_of(stops.begin(), stops.end(),
                                         [c](QWidget* s) { return s == c || c->focusProxy() == s; });
        if (!reached) faults.push_back("Tab never reached " + say(c));
    }
    if (back != stops) faults.push_back("Shift+Tab went another way back");
    return faults;
}

// A window holding `pane` between two buttons, so Tab has somewhere to go when it leaves the pane.
inline std::unique_ptr<QWidget> windowAround(QWidget* pane, QSize size) {
    auto w = std::make_unique<QWidget>();
    sweeply::Theme::sweeplyLook(w.get());
    auto* layout = new QVBoxLayout(w.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new QPushButton(QStringLiteral("Before")));
    layout->addWidget(pane, 1);
    layout->addWidget(new QPushButton(QStringLiteral("After")));
    w->resize(size);
    w->show();
    w->activateWindow();
    QApplication::setActiveWindow(w.get());
    QApplication::processEvents();
    return w;
}

} // namespace keywalk
