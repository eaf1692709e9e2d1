#pragma once
// The user's idle time as a Wayland compositor reports it (XWayland's screen saver only sees X programs).
#include <memory>
#include <optional>
#include <string>

namespace sweeply {

class WaylandIdle {
  public:
    virtual ~WaylandIdle() = default;
    // Seconds without keyboard or pointer input; absent once the compositor stopped answering.
    virtual std::optional<double> seconds() = 0;
};

// The compositor named by `display` (else $WAYLAND_DISPLAY) through ext_idle_notifier_v1, else
// org_kde_kwin_idle; null when there is no compositor or it offers neither.
std::unique_ptr<WaylandIdle> connectWaylandIdle(const std::string& display = {});
// GNOME's idle monitor (org.gnome.Mutter.IdleMonitor) on the session bus, or on the bus at `address`; null
// when it does not answer.
std::unique_ptr<WaylandIdle> connectMutterIdle(const std::string& address = {});

} // namespace sweeply
