#include <cstdlib>
#include <memory>
#include <vector>
#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

#include "AppActivation.hpp"
#include "linux/ServerTime.hpp"
#include "linux/XcbPids.hpp"

namespace sweeply {

bool activateApp(std::int32_t pid, const std::optional<std::string>& display) {
    const char* name = display ? display->c_str() : std::getenv("DISPLAY");
    if (!name || !*name || pid <= 0) return false;
    int screen = 0;
    std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> conn(xcb_connect(name, &screen), xcb_disconnect);
    if (xcb_connection_has_error(conn.get())) return false;
    xcb_ewmh_connection_t ewmh{};
    if (!xcb_ewmh_init_atoms_replies(&ewmh, xcb_ewmh_init_atoms(conn.get(), &ewmh), nullptr)) return false;
    std::unique_ptr<xcb_ewmh_connection_t, void (*)(xcb_ewmh_connection_t*)> wipe(&ewmh, xcb_ewmh_connection_wipe);

    xcb_ewmh_get_windows_reply_t list{};
    if (!xcb_ewmh_get_client_list_stacking_reply(&ewmh, xcb_ewmh_get_client_list_stacking(&ewmh, screen), &list,
                                                 nullptr))
        return false;
    const std::vector<xcb_window_t> windows(list.windows, list.windows + list.windows_len);
    const auto owners = xpids::of(conn.get(), ewmh, xpids::resourceAvailable(conn.get()), windows);
    xcb_window_t target = XCB_NONE;
    // Topmost last in the stacking order.
    for (auto i = windows.size(); i-- > 0 && target == XCB_NONE;)
        if (owners[i] == pid) target = windows[i];
    xcb_ewmh_get_windows_reply_wipe(&list);
    if (target == XCB_NONE) return false;
    xcb_ewmh_request_change_active_window(&ewmh, screen, target, XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER,
                                          ServerTime(conn.get()).now(), XCB_NONE);
    return xcb_flush(conn.get()) > 0;
}

} // namespace sweeply
