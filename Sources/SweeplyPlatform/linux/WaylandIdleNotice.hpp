#pragma once
// The compositor's notices that the user gave no input for a while and that input came again
// (ext_idle_notifier_v1, else org_kde_kwin_idle), on a Wayland connection of its own that the owner reads in
// its own poll() loop. Not shared between threads.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace sweeply {

class WaylandIdleNotice {
  public:
    virtual ~WaylandIdleNotice() = default;
    // The connection's descriptor, to sleep on for POLLIN.
    virtual int fd() const = 0;
    // Before sleeping: handles the events already read and sends the requests queued. False once the
    // connection broke. Each call is followed by one of `dispatch`.
    virtual bool prepare() = 0;
    // After waking: reads and handles the events when the descriptor was `readable`. False once broken.
    virtual bool dispatch(bool readable) = 0;
};

// Calls `changed(true)` once `timeout` passed without input (counted from now at first) and
// `changed(false)` at the next input, from within `prepare`/`dispatch`. `display` as WAYLAND_DISPLAY, empty
// for $WAYLAND_DISPLAY. Null when there is no compositor or it offers neither protocol.
std::unique_ptr<WaylandIdleNotice> openWaylandIdleNotice(const std::string& display,
                                                         std::chrono::milliseconds timeout,
                                                         std::function<void(bool idle)> changed);

} // namespace sweeply
