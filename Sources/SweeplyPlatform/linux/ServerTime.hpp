#pragma once
#include <xcb/xcb.h>

namespace sweeply {

// The X server's own time, which requests acting for the user must carry: managers refuse or log
// requests stamped CurrentTime. Read from the PropertyNotify that a zero-length append to a property of
// an unmapped window of our own raises; that window lives as long as this object or the connection.
class ServerTime {
  public:
    explicit ServerTime(xcb_connection_t* conn) : conn_(conn) {}
    ~ServerTime();
    ServerTime(const ServerTime&) = delete;
    ServerTime& operator=(const ServerTime&) = delete;

    // XCB_CURRENT_TIME when the server does not answer. Events the connection reads meanwhile are dropped:
    // only for connections that select none of their own.
    xcb_timestamp_t now();

  private:
    xcb_connection_t* conn_;
    xcb_window_t window_ = XCB_NONE;
};

} // namespace sweeply
