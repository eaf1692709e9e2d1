#pragma once
#include <string>

namespace sweeply {

// Whether the screen is locked or blanked: asked of the desktop's screensaver on the session bus and of
// the login manager's lock hint for this session on the system bus. Where neither answers the screen
// counts as on. Blocking, a second at most per bus; empty addresses mean the user's own buses.
bool screenOff(const std::string& sessionBus = {}, const std::string& systemBus = {});

} // namespace sweeply
