#include "Panes/PaneContext.hpp"

namespace sweeply {

QWidget* makeBrowserTabsList(const PaneContext&) { return placeholderPane(Pane::windows); }

} // namespace sweeply
