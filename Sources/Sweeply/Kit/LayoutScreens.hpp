#pragma once
#include <QString>
#include <QStringList>

namespace sweeply {

// Renders the layout controls (pane layout, pill tabs, table header, search field, picker sheet,
// thin scroll bar, program icons) with fixture data into `folder` as <name>-<light|dark>.png, in the
// theme's current scheme. Returns the files written.
QStringList renderLayoutControls(const QString& folder);

} // namespace sweeply
