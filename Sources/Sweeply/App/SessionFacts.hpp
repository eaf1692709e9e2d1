#pragma once
#include "Model/SessionProcesses.hpp"
#include "WindowServer.hpp"

namespace sweeply {

// What the display (owners of the desktop's selections) and the session bus (owners of well-known names,
// the bus daemon) tell about the session's processes. Blocking calls on the session bus: main thread.
SessionProcesses::Facts readSessionFacts(WindowServer&);

} // namespace sweeply
