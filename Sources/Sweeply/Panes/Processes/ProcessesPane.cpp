#include "Panes/PaneContext.hpp"

namespace sweeply {

QWidget* makeProcessesPane(const PaneContext&) { return placeholderPane(Pane::processes); }

} // namespace sweeply
