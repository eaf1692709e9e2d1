#pragma once
// The process behind an X window, shared by the window list and the closer.
#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace sweeply::xpids {

// Whether the server's resource extension names a local client's process (version 1.2 and later).
bool resourceAvailable(xcb_connection_t* conn);
// Each window's process: its _NET_WM_PID, else, for a window that still exists and `resource` is true, the
// process the server knows for the client that owns it; absent when neither tells.
std::vector<std::optional<std::int32_t>> of(xcb_connection_t* conn, xcb_ewmh_connection_t& ewmh, bool resource,
                                            const std::vector<xcb_window_t>& windows);

} // namespace sweeply::xpids
