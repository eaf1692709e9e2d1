#include "Panes/PaneContext.hpp"

namespace sweeply {

QWidget* makeOverviewPane(const PaneContext&) { return placeholderPane(Pane::overview); }

} // namespace sweeply
