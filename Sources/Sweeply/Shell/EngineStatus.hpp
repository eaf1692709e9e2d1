#pragma once
#include <QString>

namespace sweeply {

class Engine;

// The engine's state as the dashboard shows it until the panes exist: one fact per line.
QString engineStatusText(const Engine&);

} // namespace sweeply
