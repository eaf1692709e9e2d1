#pragma once
#include <memory>

#include "Model/Config.hpp"

namespace sweeply {

class Engine;
class Toaster;

// Hands a whole changed copy of the settings to the engine. When it could not be saved the user is
// told on the window's toaster that the change lasts only until quitting. Returns whether it was saved.
bool applySettings(Engine&, Config, const std::shared_ptr<Toaster>&);

} // namespace sweeply
