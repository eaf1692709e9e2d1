#include "Panes/PaneContext.hpp"

namespace sweeply {

QWidget* makeWindowsPane(const PaneContext&) { return placeholderPane(Pane::windows); }

} // namespace sweeply
