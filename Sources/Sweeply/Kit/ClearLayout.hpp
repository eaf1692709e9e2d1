#pragma once

class QLayout;

namespace sweeply {

// Empties `layout` and every layout inside it. The widgets leave the window at once but are deleted
// on the next pass: one of them may be the button whose click is still on the stack.
void clearLayout(QLayout* layout);

} // namespace sweeply
