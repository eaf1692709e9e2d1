#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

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

struct XembedTrayWatch::State {
    Connection conn{nullptr, xcb_disconnect};
    xcb_atom_t manager = XCB_ATOM_NONE;
};

XembedTrayWatch::XembedTrayWatch(std::unique_ptr<State> state) : state_(std::move(state)) {}
XembedTrayWatch::~XembedTrayWatch() = default;

std::unique_ptr<XembedTrayWatch> XembedTrayWatch::open(const std::optional<std::string>& display) {
    const char* name = display ? display->c_str() : std::getenv("DISPLAY");
    if (!name || !*name) return nullptr;
    auto state = std::make_unique<State>();
    int screen = 0;
    state->conn = Connection(xcb_connect(name, &screen), xcb_disconnect);
    xcb_connection_t* c = state->conn.get();
    if (xcb_connection_has_error(c)) return nullptr;
    auto roots = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screen && roots.rem; ++i) xcb_screen_next(&roots);
    if (!roots.rem) return nullptr;
    // Selection managers announce themselves with a MANAGER message to the root window's structure
    // listeners; the request is answered before the reply below, so no announcement after open() is missed.
    const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, roots.data->root, XCB_CW_EVENT_MASK, &mask);
    constexpr std::string_view manager = "MANAGER";
    auto* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, manager.size(), manager.data()), nullptr);
    if (!atom) return nullptr;
    state->manager = atom->atom;
    std::free(atom);
    return std::unique_ptr<XembedTrayWatch>(new XembedTrayWatch(std::move(state)));
}

int XembedTrayWatch::descriptor() const {
    return xcb_get_file_descriptor(state_->conn.get());
}

XembedTrayWatch::News XembedTrayWatch::news() {
    xcb_connection_t* c = state_->conn.get();
    News out = News::none;
    while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
        // Any manager counts: the owner of the tray selection is asked for afterwards in any case.
        if ((e->response_type & 0x7f) == XCB_CLIENT_MESSAGE &&
            reinterpret_cast<const xcb_client_message_event_t*>(e)->type == state_->manager)
            out = News::trayStarted;
        std::free(e);
    }
    return xcb_connection_has_error(c) ? News::lost : out;
}

} // namespace sweeply
