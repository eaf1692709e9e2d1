#include "Panes/PaneContext.hpp"

namespace sweeply {

QWidget* makeNetworkPane(const PaneContext&) { return placeholderPane(Pane::network); }

} // namespace sweeply
