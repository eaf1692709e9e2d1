#include "Panes/PaneContext.hpp"

namespace sweeply {

QWidget* makeClosedTabsList(const PaneContext&) { return placeholderPane(Pane::windows); }

} // namespace sweeply
