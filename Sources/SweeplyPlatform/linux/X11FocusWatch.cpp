#include "linux/X11FocusWatch.hpp"

#include <poll.h>
#include <xcb/sync.h>
#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include "linux/FocusBeat.hpp"
#include "linux/XcbPids.hpp"

namespace sweeply {
namespace {

template <class T> struct Freed {
    T* p = nullptr;
    ~Freed() { std::free(p); }
    T* operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};

std::int64_t valueOf(xcb_sync_int64_t v) {
    return std::int64_t((std::uint64_t(std::uint32_t(v.hi)) << 32) | v.lo);
}

xcb_sync_int64_t syncValue(std::int64_t v) {
    return xcb_sync_int64_t{std::int32_t(std::uint64_t(v) >> 32), std::uint32_t(std::uint64_t(v))};
}

// The thread sleeps in poll() on the display's socket and a wake-up descriptor: nothing runs between events
// but the beats.
class X11FocusWatch final : public FocusWatch {
  public:
    X11FocusWatch(std::chrono::milliseconds beat, std::chrono::milliseconds awayBeat,
                  std::chrono::milliseconds idleLimit, std::function<void(const FocusChange&)> report)
        : idleLimit_(idleLimit), thread_(beat, awayBeat, std::move(report)) {}

    ~X11FocusWatch() override {
        thread_.stop();
        if (ewmhReady_) xcb_ewmh_connection_wipe(&ewmh_);
        if (conn_) xcb_disconnect(conn_);
    }

    // Connects, subscribes and reads the starting state; false when the display cannot give both.
    bool open(const std::string& display) {
        int number = 0;
        conn_ = xcb_connect(display.c_str(), &number);
        if (xcb_connection_has_error(conn_)) return false;
        auto it = xcb_setup_roots_iterator(xcb_get_setup(conn_));
        for (int i = 0; i < number && it.rem; ++i) xcb_screen_next(&it);
        if (!it.rem) return false;
        root_ = it.data->root;
        screenNumber_ = number;
        if (!xcb_ewmh_init_atoms_replies(&ewmh_, xcb_ewmh_init_atoms(conn_, &ewmh_), nullptr)) return false;
        ewmhReady_ = true;
        resource_ = xpids::resourceAvailable(conn_);
        if (!idleAlarms()) return false;
        const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(conn_, root_, XCB_CW_EVENT_MASK, &mask);
        if (!thread_.open()) return false;
        // Subscribed before the first reads, so that no change falls between the two.
        Freed<xcb_sync_query_counter_reply_t> idle{
            xcb_sync_query_counter_reply(conn_, xcb_sync_query_counter(conn_, idleCounter_), nullptr)};
        if (!idle) return false;
        FocusChange state;
        state.active = valueOf(idle->counter_value) < idleLimit_.count();
        state.focus = readFocus();
        if (xcb_connection_has_error(conn_)) return false;
        thread_.start(std::move(state), [this] { run(); });
        return true;
    }

  private:
    // Two alarms on the server's idle counter: one as it reaches the limit, one as input brings it back under.
    bool idleAlarms() {
        const auto* ext = xcb_get_extension_data(conn_, &xcb_sync_id);
        if (!ext || !ext->present) return false;
        syncEvent_ = ext->first_event + XCB_SYNC_ALARM_NOTIFY;
        Freed<xcb_sync_initialize_reply_t> init{
            xcb_sync_initialize_reply(conn_, xcb_sync_initialize(conn_, 3, 1), nullptr)};
        if (!init) return false;
        Freed<xcb_sync_list_system_counters_reply_t> list{
            xcb_sync_list_system_counters_reply(conn_, xcb_sync_list_system_counters(conn_), nullptr)};
        if (!list) return false;
        // Walked by hand: each entry is padded to four bytes as a whole, which libxcb's iterator gets wrong.
        const auto* at = reinterpret_cast<const char*>(xcb_sync_list_system_counters_counters_iterator(list.p).data);
        const auto* end = reinterpret_cast<const char*>(list.p) + 32 + std::size_t(list->length) * 4;
        constexpr std::size_t head = 14; // counter, resolution, name length
        for (std::uint32_t i = 0; i < list->counters_len && at + head <= end; ++i) {
            xcb_sync_systemcounter_t entry;
            std::memcpy(&entry, at, head);
            if (at + head + entry.name_len > end) break;
            if (std::string_view(at + head, entry.name_len) == "IDLETIME") idleCounter_ = entry.counter;
            at += (head + entry.name_len + 3) & ~std::size_t(3);
        }
        if (idleCounter_ == XCB_NONE) return false;
        const auto alarm = [&](std::uint32_t test) {
            const xcb_sync_alarm_t id = xcb_generate_id(conn_);
            const xcb_sync_create_alarm_value_list_t values{.counter = idleCounter_,
                                                            .valueType = XCB_SYNC_VALUETYPE_ABSOLUTE,
                                                            .value = syncValue(idleLimit_.count()),
                                                            .testType = test,
                                                            .delta = syncValue(0),
                                                            .events = 1};
            xcb_sync_create_alarm_aux(conn_, id,
                                      XCB_SYNC_CA_COUNTER | XCB_SYNC_CA_VALUE_TYPE | XCB_SYNC_CA_VALUE |
                                          XCB_SYNC_CA_TEST_TYPE | XCB_SYNC_CA_DELTA | XCB_SYNC_CA_EVENTS,
                                      &values);
        };
        alarm(XCB_SYNC_TESTTYPE_POSITIVE_TRANSITION);
        alarm(XCB_SYNC_TESTTYPE_NEGATIVE_TRANSITION);
        return true;
    }

    // The active window and its process. The window itself is watched while it has the focus: a manager may
    // leave the active window naming it after it closed, and a window may name its process only after mapping.
    std::optional<FocusedWindow> readFocus() {
        xcb_window_t active = XCB_NONE;
        if (!xcb_ewmh_get_active_window_reply(&ewmh_, xcb_ewmh_get_active_window(&ewmh_, screenNumber_), &active,
                                              nullptr))
            active = XCB_NONE;
        if (active != watched_) {
            if (watched_ != XCB_NONE) watch(watched_, 0);
            // Its properties too until it names its process; subscribed before reading it, so none is missed.
            if (active != XCB_NONE) watch(active, XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE);
            watched_ = active;
        }
        if (active == XCB_NONE) return std::nullopt;
        const auto pid = xpids::of(conn_, ewmh_, resource_, {active}).front();
        if (!pid) return std::nullopt;
        // A title that changes often would otherwise wake the watch each time.
        if (watchedMask_ & XCB_EVENT_MASK_PROPERTY_CHANGE) watch(active, XCB_EVENT_MASK_STRUCTURE_NOTIFY);
        return FocusedWindow{*pid, active};
    }

    void watch(xcb_window_t window, std::uint32_t mask) {
        xcb_change_window_attributes(conn_, window, XCB_CW_EVENT_MASK, &mask);
        watchedMask_ = mask;
    }

    void run() {
        while (true) {
            bool refocus = false;
            std::optional<std::int64_t> idle;
            while (Freed<xcb_generic_event_t> e{xcb_poll_for_event(conn_)}) {
                const auto type = e->response_type & 0x7f;
                if (type == XCB_PROPERTY_NOTIFY) {
                    const auto* p = reinterpret_cast<const xcb_property_notify_event_t*>(e.p);
                    if ((p->window == root_ && p->atom == ewmh_._NET_ACTIVE_WINDOW) ||
                        (p->window == watched_ && p->atom == ewmh_._NET_WM_PID))
                        refocus = true;
                } else if (type == XCB_DESTROY_NOTIFY) {
                    if (reinterpret_cast<const xcb_destroy_notify_event_t*>(e.p)->window == watched_) {
                        watched_ = XCB_NONE; // nothing to unsubscribe from
                        refocus = true;
                    }
                } else if (type == XCB_UNMAP_NOTIFY) {
                    if (reinterpret_cast<const xcb_unmap_notify_event_t*>(e.p)->window == watched_) refocus = true;
                } else if (type == syncEvent_) {
                    idle = valueOf(reinterpret_cast<const xcb_sync_alarm_notify_event_t*>(e.p)->counter_value);
                }
            }
            if (xcb_connection_has_error(conn_)) return; // the display is gone: nothing more to follow
            FocusChange next = thread_.beat().reported();
            if (idle) next.active = *idle < idleLimit_.count();
            if (refocus) next.focus = readFocus();
            thread_.beat().offer(next);
            // Events that came in with the replies are taken before sleeping.
            if (refocus) continue;
            pollfd fds[1] = {{xcb_get_file_descriptor(conn_), POLLIN, 0}};
            if (!thread_.wait(fds) || thread_.stopping()) return;
        }
    }

    std::chrono::milliseconds idleLimit_;
    xcb_connection_t* conn_ = nullptr;
    xcb_window_t root_ = XCB_NONE;
    int screenNumber_ = 0;
    xcb_ewmh_connection_t ewmh_{};
    bool ewmhReady_ = false;
    bool resource_ = false;
    xcb_sync_counter_t idleCounter_ = XCB_NONE;
    std::uint8_t syncEvent_ = 0;
    xcb_window_t watched_ = XCB_NONE; // the active window, whose closing and process are followed
    std::uint32_t watchedMask_ = 0;
    FocusWatchThread thread_;
};

} // namespace

std::unique_ptr<FocusWatch> watchX11Focus(const std::string& display, std::chrono::milliseconds beat,
                                          std::chrono::milliseconds awayBeat, std::chrono::milliseconds idleLimit,
                                          std::function<void(const FocusChange&)> report) {
    auto watch = std::make_unique<X11FocusWatch>(beat, awayBeat, idleLimit, std::move(report));
    if (!watch->open(display)) return nullptr;
    return watch;
}

} // namespace sweeply
