#include "linux/ServerTime.hpp"

#include <cstdint>
#include <cstdlib>

namespace sweeply {

ServerTime::~ServerTime() {
    if (window_ != XCB_NONE && !xcb_connection_has_error(conn_)) {
        xcb_destroy_window(conn_, window_);
        xcb_flush(conn_);
    }
}

xcb_timestamp_t ServerTime::now() {
    if (!conn_ || xcb_connection_has_error(conn_)) return XCB_CURRENT_TIME;
    if (window_ == XCB_NONE) {
        const auto* screen = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
        if (!screen) return XCB_CURRENT_TIME;
        window_ = xcb_generate_id(conn_);
        const std::uint32_t values[] = {1, XCB_EVENT_MASK_PROPERTY_CHANGE}; // override-redirect, events
        xcb_create_window(conn_, XCB_COPY_FROM_PARENT, window_, screen->root, -1, -1, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT,
                          XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    }
    // Appending nothing changes nothing, yet the server still reports the change with its time.
    xcb_change_property(conn_, XCB_PROP_MODE_APPEND, window_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0, nullptr);
    // A round trip: the server has sent the event before this reply, so it is read by then.
    std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
    xcb_timestamp_t time = XCB_CURRENT_TIME;
    while (auto* e = xcb_poll_for_queued_event(conn_)) {
        if ((e->response_type & 0x7F) == XCB_PROPERTY_NOTIFY) {
            const auto* p = reinterpret_cast<const xcb_property_notify_event_t*>(e);
            if (p->window == window_) time = p->time;
        }
        std::free(e);
    }
    return time;
}

} // namespace sweeply
