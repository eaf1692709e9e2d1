#include "Shell/DockPresence.hpp"

namespace sweeply {
int DockPresence::open = 0;
} // namespace sweeply
