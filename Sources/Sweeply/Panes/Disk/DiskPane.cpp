#include "Panes/PaneContext.hpp"

namespace sweeply {

QWidget* makeDiskPane(const PaneContext&) { return placeholderPane(Pane::disk); }

} // namespace sweeply
