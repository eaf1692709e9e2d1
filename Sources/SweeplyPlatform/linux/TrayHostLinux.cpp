#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "TrayHost.hpp"

namespace sweeply {

bool xembedTrayPresent(const std::optional<std::string>& display) {
    const char* name = display ? display->c_str() : std::getenv("DISPLAY");
    if (!name || !*name) return false;
    int screen = 0;
    std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> conn(xcb_connect(name, &screen), xcb_disconnect);
    if (xcb_connection_has_error(conn.get())) return false;
    const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
    auto* atom = xcb_intern_atom_reply(
        conn.get(), xcb_intern_atom(conn.get(), 1, selection.size(), selection.c_str()), nullptr);
    if (!atom) return false;
    const xcb_atom_t a = atom->atom;
    std::free(atom);
    if (a == XCB_ATOM_NONE) return false; // never interned: no tray ever ran here
    auto* owner = xcb_get_selection_owner_reply(conn.get(), xcb_get_selection_owner(conn.get(), a), nullptr);
    const bool owned = owner && owner->owner != XCB_NONE;
    std::free(owner);
    return owned;
}

} // namespace sweeply
