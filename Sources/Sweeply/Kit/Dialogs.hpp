#pragma once
// Question boxes whose title is never cut: the window manager shortens a title that does not fit the
// box's title bar, and a box only sizes itself to its text ("Clean … now?").
class QMessageBox;

namespace sweeply {

// The least width at which the title bar shows `box`'s window title whole.
int wholeTitleWidth(const QMessageBox& box);
// Widens `box` to that width when it would be narrower.
void showWholeTitle(QMessageBox& box);

} // namespace sweeply
