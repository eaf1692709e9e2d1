#include "Panes/PaneContext.hpp"

namespace sweeply {

QWidget* makeSettingsPane(const PaneContext&) { return placeholderPane(Pane::rules); }

} // namespace sweeply
