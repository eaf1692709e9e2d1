#pragma once
// Keyboard focus in reading order. Qt's tab order is the order widgets were created in, and panes
// rebuild parts of themselves (rows, tabs) long after the rest, so Tab would jump down a pane and
// back up. A pane moves the focus by where its controls stand instead: line by line, top to bottom,
// leading edge first within a line.
#include <functional>
#include <vector>

class QDialog;
class QWidget;

namespace sweeply {

// The controls of `root` that Tab reaches, in reading order: shown, enabled and taking Tab focus.
std::vector<QWidget*> readingOrder(QWidget* root);

// Moves the focus to the next (or previous) control of `root` in reading order. From the last (or
// first) one it leaves `root` for the window's next control outside it; false when there is none.
bool focusInReadingOrder(QWidget* root, bool next);

// The control Tab (or Shift+Tab) reaches after `from` in Qt's own chain: shown, enabled, taking Tab
// focus, in the same window, and `wanted` when given.
QWidget* nextTabStop(QWidget* from, bool next, const std::function<bool(QWidget*)>& wanted = {});

// When `sheet` closes the focus goes back to what opened it: `opener` while it still exists, else the
// control `standIn` gives (the one built again in its place).
void returnFocus(QDialog* sheet, QWidget* opener, std::function<QWidget*()> standIn = {});

} // namespace sweeply
