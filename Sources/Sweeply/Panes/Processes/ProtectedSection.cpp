#include "Panes/PaneContext.hpp"

namespace sweeply {

QWidget* makeProtectedSection(const PaneContext&) { return placeholderPane(Pane::rules); }

} // namespace sweeply
