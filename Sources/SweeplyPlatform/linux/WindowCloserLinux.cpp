#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

#include "WindowCloser.hpp"
#include "linux/ServerTime.hpp"
#include "linux/XcbPids.hpp"

namespace sweeply {
namespace {

class X11WindowCloser final : public WindowCloser {
  public:
    explicit X11WindowCloser(const std::optional<std::string>& display) {
        const char* name = display ? display->c_str() : std::getenv("DISPLAY");
        if (!name || !*name) return;
        int screen = 0;
        conn_ = xcb_connect(name, &screen);
        if (xcb_connection_has_error(conn_)) {
            xcb_disconnect(conn_);
            conn_ = nullptr;
            return;
        }
        screen_ = screen;
        if (!xcb_ewmh_init_atoms_replies(&ewmh_, xcb_ewmh_init_atoms(conn_, &ewmh_), nullptr)) {
            xcb_disconnect(conn_);
            conn_ = nullptr;
            return;
        }
        ready_ = true;
        time_ = std::make_unique<ServerTime>(conn_);
        resource_ = xpids::resourceAvailable(conn_);
        protocols_ = intern("WM_PROTOCOLS");
        deleteWindow_ = intern("WM_DELETE_WINDOW");
    }

    ~X11WindowCloser() override {
        time_.reset();
        if (ready_) xcb_ewmh_connection_wipe(&ewmh_);
        if (conn_) xcb_disconnect(conn_);
    }

    std::optional<std::vector<ManagedWindow>> windowsOf(std::int32_t pid) override {
        if (!alive()) return std::nullopt;
        xcb_ewmh_get_windows_reply_t list{};
        if (!xcb_ewmh_get_client_list_reply(&ewmh_, xcb_ewmh_get_client_list(&ewmh_, screen_), &list,
                                            nullptr))
            return std::nullopt;
        std::vector<xcb_window_t> ids(list.windows, list.windows + list.windows_len);
        xcb_ewmh_get_windows_reply_wipe(&list);

        const auto owners = xpids::of(conn_, ewmh_, resource_, ids);
        std::vector<ManagedWindow> out;
        for (std::size_t i = 0; i < ids.size(); ++i) {
            const auto id = ids[i];
            if (owners[i] != pid) continue;
            ManagedWindow w{.id = id};
            auto tc = xcb_get_property(conn_, 0, id, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 0, 1);
            if (auto* r = xcb_get_property_reply(conn_, tc, nullptr)) {
                if (r->type == XCB_ATOM_WINDOW && r->format == 32 && xcb_get_property_value_length(r) >= 4) {
                    const auto owner = *static_cast<const xcb_window_t*>(xcb_get_property_value(r));
                    if (owner != XCB_NONE && owner != id) w.transientFor = owner;
                }
                free(r);
            }
            xcb_ewmh_get_atoms_reply_t atoms{};
            if (xcb_ewmh_get_wm_window_type_reply(&ewmh_, xcb_ewmh_get_wm_window_type(&ewmh_, id), &atoms,
                                                  nullptr)) {
                w.dialog = holds(atoms, ewmh_._NET_WM_WINDOW_TYPE_DIALOG);
                xcb_ewmh_get_atoms_reply_wipe(&atoms);
            }
            if (xcb_ewmh_get_wm_state_reply(&ewmh_, xcb_ewmh_get_wm_state(&ewmh_, id), &atoms, nullptr)) {
                w.modal = holds(atoms, ewmh_._NET_WM_STATE_MODAL);
                xcb_ewmh_get_atoms_reply_wipe(&atoms);
            }
            w.dialog = w.dialog || w.transientFor.has_value();
            out.push_back(w);
        }
        return out;
    }

    std::optional<WindowFocus> focused() override {
        if (!alive()) return std::nullopt;
        xcb_window_t active = XCB_NONE;
        if (!xcb_ewmh_get_active_window_reply(&ewmh_, xcb_ewmh_get_active_window(&ewmh_, screen_), &active,
                                              nullptr) ||
            active == XCB_NONE)
            return std::nullopt;
        const auto pid = ownerOf(active);
        if (!pid) return std::nullopt;
        return WindowFocus{.pid = *pid, .window = active};
    }

    // Where the manager takes no close requests (wlroots' XWayland, some plain managers) the window is
    // asked itself, the way the manager would.
    bool canClose() override { return alive(); }

    bool requestClose(std::uint32_t window) override {
        if (!alive()) return false;
        if (managerCloses()) {
            // Sent as if from a pager acting for the user; the manager then speaks WM_DELETE_WINDOW to the app.
            xcb_ewmh_request_close_window(&ewmh_, screen_, window, time_->now(),
                                          XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER);
            return xcb_flush(conn_) > 0;
        }
        // A window that does not take the polite request could only be killed: left alone.
        if (!takesDelete(window)) return false;
        xcb_client_message_event_t e{};
        e.response_type = XCB_CLIENT_MESSAGE;
        e.format = 32;
        e.window = window;
        e.type = protocols_;
        e.data.data32[0] = deleteWindow_;
        e.data.data32[1] = time_->now();
        xcb_send_event(conn_, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&e));
        return xcb_flush(conn_) > 0;
    }

    std::optional<bool> shown(std::uint32_t window) override {
        if (!alive()) return std::nullopt;
        xcb_generic_error_t* error = nullptr;
        auto* r = xcb_get_window_attributes_reply(conn_, xcb_get_window_attributes(conn_, window), &error);
        if (!r) {
            const bool gone = error && error->error_code == XCB_WINDOW;
            free(error);
            if (gone) return false;
            return std::nullopt;
        }
        const bool viewable = r->map_state == XCB_MAP_STATE_VIEWABLE;
        free(r);
        return viewable;
    }

    bool activate(std::uint32_t window) override {
        if (!alive()) return false;
        // From a pager acting for the user, which managers honour over their focus-stealing rules.
        xcb_ewmh_request_change_active_window(&ewmh_, screen_, window, XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER,
                                              time_->now(), XCB_NONE);
        return xcb_flush(conn_) > 0;
    }

  private:
    bool alive() const { return ready_ && !xcb_connection_has_error(conn_); }

    static bool holds(const xcb_ewmh_get_atoms_reply_t& atoms, xcb_atom_t atom) {
        return std::find(atoms.atoms, atoms.atoms + atoms.atoms_len, atom) != atoms.atoms + atoms.atoms_len;
    }

    std::optional<std::int32_t> ownerOf(xcb_window_t id) { return xpids::of(conn_, ewmh_, resource_, {id}).front(); }

    bool managerCloses() {
        xcb_ewmh_get_atoms_reply_t atoms{};
        if (!xcb_ewmh_get_supported_reply(&ewmh_, xcb_ewmh_get_supported(&ewmh_, screen_), &atoms, nullptr))
            return false;
        const bool yes = holds(atoms, ewmh_._NET_CLOSE_WINDOW);
        xcb_ewmh_get_atoms_reply_wipe(&atoms);
        return yes;
    }

    bool takesDelete(xcb_window_t window) {
        if (protocols_ == XCB_ATOM_NONE || deleteWindow_ == XCB_ATOM_NONE) return false;
        auto* r = xcb_get_property_reply(
            conn_, xcb_get_property(conn_, 0, window, protocols_, XCB_ATOM_ATOM, 0, 64), nullptr);
        if (!r) return false;
        bool yes = false;
        if (r->format == 32) {
            const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(r));
            const int n = xcb_get_property_value_length(r) / 4;
            yes = std::find(atoms, atoms + n, deleteWindow_) != atoms + n;
        }
        free(r);
        return yes;
    }

    xcb_atom_t intern(const char* name) {
        auto* r = xcb_intern_atom_reply(conn_, xcb_intern_atom(conn_, 0, std::strlen(name), name), nullptr);
        const xcb_atom_t atom = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(r);
        return atom;
    }

    xcb_connection_t* conn_ = nullptr;
    xcb_ewmh_connection_t ewmh_{};
    int screen_ = 0;
    bool ready_ = false;
    bool resource_ = false;
    xcb_atom_t protocols_ = XCB_ATOM_NONE;
    xcb_atom_t deleteWindow_ = XCB_ATOM_NONE;
    std::unique_ptr<ServerTime> time_;
};

} // namespace

std::unique_ptr<WindowCloser> connectWindowCloser(std::optional<std::string> display) {
    return std::make_unique<X11WindowCloser>(display);
}

} // namespace sweeply
