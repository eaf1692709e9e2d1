#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include "TrayHost.hpp"

namespace sweeply {

namespace {

using Connection = std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)>;

// With no tray host the app asks again every few seconds for as long as it runs: one connection is kept
// for that, rather than a new connection, authentication and server set-up each time.
struct TrayProbe {
    std::string display;
    Connection conn{nullptr, xcb_disconnect};
    xcb_atom_t selection = XCB_ATOM_NONE;
    std::string selectionName;
};

} // namespace

bool xembedTrayPresent(const std::optional<std::string>& display) {
    const char* name = display ? display->c_str() : std::getenv("DISPLAY");
    if (!name || !*name) return false;
    static std::mutex lock;
    static TrayProbe probe;
    std::lock_guard guard(lock);
    // A server that went (or another display asked about) gets a new connection.
    if (probe.display != name || !probe.conn || xcb_connection_has_error(probe.conn.get())) {
        probe = TrayProbe{};
        int screen = 0;
        Connection conn(xcb_connect(name, &screen), xcb_disconnect);
        if (xcb_connection_has_error(conn.get())) return false;
        probe.display = name;
        probe.conn = std::move(conn);
        probe.selectionName = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
    }
    xcb_connection_t* c = probe.conn.get();
    if (probe.selection == XCB_ATOM_NONE) {
        // Looked up without creating it: an atom nobody interned means no tray ever ran here.
        auto* atom = xcb_intern_atom_reply(
            c, xcb_intern_atom(c, 1, probe.selectionName.size(), probe.selectionName.c_str()), nullptr);
        if (!atom) return false;
        probe.selection = atom->atom;
        std::free(atom);
        if (probe.selection == XCB_ATOM_NONE) return false;
    }
    auto* owner = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, probe.selection), nullptr);
    const bool owned = owner && owner->owner != XCB_NONE;
    std::free(owner);
    return owned;
}

} // namespace sweeply
