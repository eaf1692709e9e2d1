#include <xcb/screensaver.h>
#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "WindowServer.hpp"
#include "linux/ServerTime.hpp"
#include "linux/TextProperty.hpp"
#include "linux/X11FocusWatch.hpp"
#include "linux/XcbPids.hpp"

namespace sweeply {
namespace {

// Without a display: nothing to list, nothing trusted.
class NoWindowServer final : public WindowServer {
  public:
    bool trusted() override { return false; }
    std::vector<ServerWindow> windows() override { return {}; }
    std::optional<std::vector<AppWindow>> appWindows(std::int32_t) override { return std::nullopt; }
    std::optional<FocusedWindow> focused() override { return std::nullopt; }
    std::optional<Desktops> desktops(const std::vector<std::uint32_t>&) override { return std::nullopt; }
    std::vector<ServerScreen> screens() override { return {}; }
    std::optional<double> idleSeconds() override { return std::nullopt; }
};

template <class T> struct Freed {
    T* p = nullptr;
    ~Freed() { std::free(p); }
    T* operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};

class X11WindowServer final : public WindowServer {
  public:
    explicit X11WindowServer(std::optional<std::string> display) : display_(std::move(display)) {}
    ~X11WindowServer() override { disconnect(); }

    bool trusted() override {
        std::lock_guard guard(lock_);
        return connected();
    }

    std::vector<ServerWindow> windows() override {
        std::lock_guard guard(lock_);
        if (!connected()) return {};
        auto clients = stacking();
        std::reverse(clients.begin(), clients.end()); // the server lists bottom to top
        const auto pids = wmPids(clients);
        const auto frames = geometry(clients);
        std::vector<xcb_get_property_cookie_t> types, opacity, names;
        for (auto w : clients) {
            types.push_back(xcb_ewmh_get_wm_window_type(&ewmh_, w));
            opacity.push_back(xcb_get_property(conn_, 0, w, opacityAtom_, XCB_ATOM_CARDINAL, 0, 1));
            names.push_back(
                xcb_get_property(conn_, 0, w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 4096));
        }
        std::vector<ServerWindow> out;
        for (std::size_t i = 0; i < clients.size(); ++i) {
            ServerWindow w{.number = clients[i], .pid = pids[i], .bounds = frames[i]};
            w.layer = layerOf(types[i]);
            if (Freed<xcb_get_property_reply_t> r{xcb_get_property_reply(conn_, opacity[i], nullptr)};
                r && r->format == 32 && xcb_get_property_value_length(r.p) >= 4) {
                std::uint32_t v;
                std::memcpy(&v, xcb_get_property_value(r.p), 4);
                w.alpha = double(v) / 0xFFFFFFFFu;
            }
            if (Freed<xcb_get_property_reply_t> r{xcb_get_property_reply(conn_, names[i], nullptr)};
                r && r->format == 8 && r->type != XCB_NONE)
                w.name = textprop::toUtf8(encodingOf(r->type),
                                          std::string_view(static_cast<const char*>(xcb_get_property_value(r.p)),
                                                           std::size_t(xcb_get_property_value_length(r.p))));
            out.push_back(std::move(w));
        }
        return out;
    }

    std::optional<std::vector<AppWindow>> appWindows(std::int32_t pid) override {
        std::lock_guard guard(lock_);
        if (!connected()) return std::nullopt;
        const auto clients = stacking();
        const auto pids = wmPids(clients);
        std::vector<AppWindow> out;
        for (std::size_t i = 0; i < clients.size(); ++i)
            if (pids[i] == pid) out.push_back(AppWindow{clients[i], std::nullopt});
        std::vector<xcb_get_property_cookie_t> names;
        for (const auto& w : out) names.push_back(xcb_ewmh_get_wm_name(&ewmh_, w.number));
        for (std::size_t i = 0; i < out.size(); ++i) {
            xcb_ewmh_get_utf8_strings_reply_t r;
            if (xcb_ewmh_get_wm_name_reply(&ewmh_, names[i], &r, nullptr)) {
                out[i].title = std::string(r.strings, r.strings_len);
                xcb_ewmh_get_utf8_strings_reply_wipe(&r);
            }
        }
        return out;
    }

    std::optional<FocusedWindow> focused() override {
        std::lock_guard guard(lock_);
        if (!connected()) return std::nullopt;
        xcb_window_t active = XCB_NONE;
        if (!xcb_ewmh_get_active_window_reply(&ewmh_, xcb_ewmh_get_active_window(&ewmh_, screenNumber_),
                                              &active, nullptr) ||
            active == XCB_NONE)
            return std::nullopt;
        const auto pid = wmPids({active}).front();
        if (!pid) return std::nullopt;
        return FocusedWindow{*pid, active};
    }

    std::optional<Desktops> desktops(const std::vector<std::uint32_t>& windows) override {
        std::lock_guard guard(lock_);
        if (!connected()) return std::nullopt;
        std::uint32_t count = 0, current = 0;
        if (!xcb_ewmh_get_number_of_desktops_reply(
                &ewmh_, xcb_ewmh_get_number_of_desktops(&ewmh_, screenNumber_), &count, nullptr))
            return std::nullopt;
        Desktops out{.count = count};
        if (xcb_ewmh_get_current_desktop_reply(&ewmh_, xcb_ewmh_get_current_desktop(&ewmh_, screenNumber_),
                                               &current, nullptr))
            out.current = current;
        std::vector<xcb_get_property_cookie_t> cookies;
        for (auto w : windows) cookies.push_back(xcb_ewmh_get_wm_desktop(&ewmh_, w));
        for (std::size_t i = 0; i < windows.size(); ++i) {
            std::uint32_t d = 0;
            if (xcb_ewmh_get_wm_desktop_reply(&ewmh_, cookies[i], &d, nullptr))
                out.of.emplace_back(windows[i], d);
        }
        return out;
    }

    std::vector<ServerScreen> screens() override {
        std::lock_guard guard(lock_);
        if (!connected()) return {};
        // One X screen, the main one; its origin is the top-left corner, so flipped it starts at y 0.
        const std::string key = displayName_ + "." + std::to_string(screenNumber_);
        return {ServerScreen{
            key, key, ScreenFrame{0, 0, double(screen_->width_in_pixels), double(screen_->height_in_pixels)},
            true}};
    }

    std::optional<double> idleSeconds() override {
        std::lock_guard guard(lock_);
        if (!connected()) return std::nullopt;
        const auto* ext = xcb_get_extension_data(conn_, &xcb_screensaver_id);
        if (!ext || !ext->present) return std::nullopt;
        Freed<xcb_screensaver_query_info_reply_t> r{xcb_screensaver_query_info_reply(
            conn_, xcb_screensaver_query_info(conn_, screen_->root), nullptr)};
        if (!r) return std::nullopt;
        return r->ms_since_user_input / 1000.0;
    }

    bool canActivate() override {
        std::lock_guard guard(lock_);
        if (!connected()) return false;
        xcb_ewmh_get_atoms_reply_t atoms;
        if (!xcb_ewmh_get_supported_reply(&ewmh_, xcb_ewmh_get_supported(&ewmh_, screenNumber_), &atoms, nullptr))
            return false;
        const bool yes = std::find(atoms.atoms, atoms.atoms + atoms.atoms_len, ewmh_._NET_ACTIVE_WINDOW) !=
                         atoms.atoms + atoms.atoms_len;
        xcb_ewmh_get_atoms_reply_wipe(&atoms);
        return yes;
    }

    bool activate(std::uint32_t window) override {
        {
            std::lock_guard guard(lock_);
            if (!connected() || !exists(window)) return false;
            std::uint32_t desktop = 0, current = 0;
            const bool placed = xcb_ewmh_get_wm_desktop_reply(&ewmh_, xcb_ewmh_get_wm_desktop(&ewmh_, window),
                                                              &desktop, nullptr);
            const bool known = xcb_ewmh_get_current_desktop_reply(
                &ewmh_, xcb_ewmh_get_current_desktop(&ewmh_, screenNumber_), &current, nullptr);
            // A window shown on every desktop needs no switch.
            const auto time = time_->now();
            if (placed && desktop != 0xFFFFFFFF && (!known || current != desktop))
                xcb_ewmh_request_change_current_desktop(&ewmh_, screenNumber_, desktop, time);
            // Sent as a pager acting for the user, which managers honour over their focus-stealing rules.
            xcb_ewmh_request_change_active_window(&ewmh_, screenNumber_, window, XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER,
                                                  time, XCB_NONE);
            if (xcb_flush(conn_) <= 0) return false;
        }
        // The request has no answer of its own; the manager's active window tells whether it was done.
        for (int i = 0; i < 50; ++i) {
            {
                std::lock_guard guard(lock_);
                if (!connected()) return false;
                xcb_window_t active = XCB_NONE;
                if (xcb_ewmh_get_active_window_reply(&ewmh_, xcb_ewmh_get_active_window(&ewmh_, screenNumber_),
                                                     &active, nullptr) &&
                    active == window)
                    return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    bool raise(std::uint32_t window) override {
        std::lock_guard guard(lock_);
        if (!connected() || !exists(window)) return false;
        // Mapping a minimised window asks the manager to restore it; a shown one is left as it is.
        xcb_map_window(conn_, window);
        const std::uint32_t above = XCB_STACK_MODE_ABOVE;
        xcb_configure_window(conn_, window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
        return xcb_flush(conn_) > 0;
    }

    bool switchDesktop(std::uint32_t desktop) override {
        {
            std::lock_guard guard(lock_);
            if (!connected()) return false;
            std::uint32_t count = 0;
            if (!xcb_ewmh_get_number_of_desktops_reply(
                    &ewmh_, xcb_ewmh_get_number_of_desktops(&ewmh_, screenNumber_), &count, nullptr) ||
                desktop >= count)
                return false;
            xcb_ewmh_request_change_current_desktop(&ewmh_, screenNumber_, desktop, time_->now());
            if (xcb_flush(conn_) <= 0) return false;
        }
        for (int i = 0; i < 50; ++i) {
            {
                std::lock_guard guard(lock_);
                if (!connected()) return false;
                std::uint32_t current = 0;
                if (xcb_ewmh_get_current_desktop_reply(
                        &ewmh_, xcb_ewmh_get_current_desktop(&ewmh_, screenNumber_), &current, nullptr) &&
                    current == desktop)
                    return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    bool moveToDesktop(std::uint32_t window, std::uint32_t desktop) override {
        {
            std::lock_guard guard(lock_);
            if (!connected() || !exists(window)) return false;
            std::uint32_t count = 0;
            if (!xcb_ewmh_get_number_of_desktops_reply(
                    &ewmh_, xcb_ewmh_get_number_of_desktops(&ewmh_, screenNumber_), &count, nullptr) ||
                (desktop >= count && desktop != 0xFFFFFFFF)) // the last: every desktop
                return false;
            xcb_ewmh_request_change_wm_desktop(&ewmh_, screenNumber_, window, desktop,
                                               XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER);
            if (xcb_flush(conn_) <= 0) return false;
        }
        for (int i = 0; i < 50; ++i) {
            {
                std::lock_guard guard(lock_);
                if (!connected()) return false;
                std::uint32_t now = 0;
                if (xcb_ewmh_get_wm_desktop_reply(&ewmh_, xcb_ewmh_get_wm_desktop(&ewmh_, window), &now, nullptr) &&
                    now == desktop)
                    return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    DesktopSelections desktopSelections() override {
        std::lock_guard guard(lock_);
        if (!connected()) return {};
        std::vector<std::string> names{"CLIPBOARD_MANAGER"};
        const int screens = xcb_setup_roots_length(xcb_get_setup(conn_));
        for (int i = 0; i < screens; ++i)
            for (const char* stem : {"WM_S", "_NET_SYSTEM_TRAY_S", "_NET_WM_CM_S", "_XSETTINGS_S"})
                names.push_back(stem + std::to_string(i));
        std::vector<xcb_intern_atom_cookie_t> atoms;
        for (const auto& n : names)
            atoms.push_back(xcb_intern_atom(conn_, 1, std::uint16_t(n.size()), n.c_str()));
        std::vector<std::pair<bool, xcb_get_selection_owner_cookie_t>> asked; // window manager's?
        for (std::size_t i = 0; i < atoms.size(); ++i) {
            Freed<xcb_intern_atom_reply_t> a{xcb_intern_atom_reply(conn_, atoms[i], nullptr)};
            if (!a || a->atom == XCB_ATOM_NONE) continue;
            asked.emplace_back(names[i].starts_with("WM_S"), xcb_get_selection_owner(conn_, a->atom));
        }
        std::vector<xcb_window_t> windows;
        std::vector<bool> manager;
        for (const auto& [wm, cookie] : asked) {
            Freed<xcb_get_selection_owner_reply_t> r{xcb_get_selection_owner_reply(conn_, cookie, nullptr)};
            if (!r || r->owner == XCB_WINDOW_NONE) continue;
            windows.push_back(r->owner);
            manager.push_back(wm);
        }
        DesktopSelections out;
        const auto pids = wmPids(windows);
        for (std::size_t i = 0; i < pids.size(); ++i) {
            if (!pids[i]) continue;
            out.owners.push_back(*pids[i]);
            if (manager[i] && !out.windowManager) out.windowManager = pids[i];
        }
        const auto clients = stacking();
        std::vector<xcb_get_property_cookie_t> types;
        for (const auto w : clients) types.push_back(xcb_ewmh_get_wm_window_type(&ewmh_, w));
        std::vector<xcb_window_t> panels;
        for (std::size_t i = 0; i < clients.size(); ++i) {
            xcb_ewmh_get_atoms_reply_t r;
            if (!xcb_ewmh_get_wm_window_type_reply(&ewmh_, types[i], &r, nullptr)) continue;
            if (std::any_of(r.atoms, r.atoms + r.atoms_len, [&](xcb_atom_t a) {
                    return a == ewmh_._NET_WM_WINDOW_TYPE_DOCK || a == ewmh_._NET_WM_WINDOW_TYPE_DESKTOP;
                }))
                panels.push_back(clients[i]);
            xcb_ewmh_get_atoms_reply_wipe(&r);
        }
        for (const auto& pid : wmPids(panels))
            if (pid) out.panels.push_back(*pid);
        return out;
    }

    std::unique_ptr<FocusWatch> watchFocus(std::chrono::milliseconds beat, std::chrono::milliseconds awayBeat,
                                           std::chrono::milliseconds idleLimit,
                                           std::function<void(const FocusChange&)> report) override {
        const char* name = display_ ? display_->c_str() : std::getenv("DISPLAY");
        if (!name || !*name) return nullptr;
        return watchX11Focus(name, beat, awayBeat, idleLimit, std::move(report));
    }

  private:
    bool exists(xcb_window_t window) {
        xcb_generic_error_t* error = nullptr;
        Freed<xcb_get_window_attributes_reply_t> r{
            xcb_get_window_attributes_reply(conn_, xcb_get_window_attributes(conn_, window), &error)};
        std::free(error);
        return bool(r);
    }

    // Connects on first use and again after the connection broke; false when no display answers.
    bool connected() {
        if (conn_ && !xcb_connection_has_error(conn_)) return true;
        disconnect();
        const char* name = display_ ? display_->c_str() : std::getenv("DISPLAY");
        if (!name || !*name) return false;
        int number = 0;
        conn_ = xcb_connect(name, &number);
        if (xcb_connection_has_error(conn_)) {
            disconnect();
            return false;
        }
        auto it = xcb_setup_roots_iterator(xcb_get_setup(conn_));
        for (int i = 0; i < number && it.rem; ++i) xcb_screen_next(&it);
        if (!it.rem) {
            disconnect();
            return false;
        }
        screen_ = it.data;
        screenNumber_ = number;
        displayName_ = name;
        if (!xcb_ewmh_init_atoms_replies(&ewmh_, xcb_ewmh_init_atoms(conn_, &ewmh_), nullptr)) {
            disconnect();
            return false;
        }
        ewmhReady_ = true;
        static constexpr char opacityName[] = "_NET_WM_WINDOW_OPACITY";
        Freed<xcb_intern_atom_reply_t> atom{xcb_intern_atom_reply(
            conn_, xcb_intern_atom(conn_, 0, sizeof opacityName - 1, opacityName), nullptr)};
        opacityAtom_ = atom ? atom->atom : xcb_atom_t(XCB_ATOM_NONE);
        static constexpr char compoundName[] = "COMPOUND_TEXT";
        Freed<xcb_intern_atom_reply_t> compound{xcb_intern_atom_reply(
            conn_, xcb_intern_atom(conn_, 0, sizeof compoundName - 1, compoundName), nullptr)};
        compoundTextAtom_ = compound ? compound->atom : xcb_atom_t(XCB_ATOM_NONE);
        resource_ = xpids::resourceAvailable(conn_);
        time_ = std::make_unique<ServerTime>(conn_);
        return true;
    }

    void disconnect() {
        time_.reset();
        if (ewmhReady_) xcb_ewmh_connection_wipe(&ewmh_);
        ewmhReady_ = false;
        if (conn_) xcb_disconnect(conn_); // also frees a connection that failed
        conn_ = nullptr;
        screen_ = nullptr;
    }

    std::vector<xcb_window_t> stacking() {
        std::vector<xcb_window_t> out;
        xcb_ewmh_get_windows_reply_t r;
        if (xcb_ewmh_get_client_list_stacking_reply(
                &ewmh_, xcb_ewmh_get_client_list_stacking(&ewmh_, screenNumber_), &r, nullptr)) {
            out.assign(r.windows, r.windows + r.windows_len);
            xcb_ewmh_get_windows_reply_wipe(&r);
        }
        return out;
    }

    std::vector<std::optional<std::int32_t>> wmPids(const std::vector<xcb_window_t>& windows) {
        return xpids::of(conn_, ewmh_, resource_, windows);
    }

    std::vector<std::optional<ScreenFrame>> geometry(const std::vector<xcb_window_t>& windows) {
        std::vector<xcb_get_geometry_cookie_t> sizes;
        std::vector<xcb_translate_coordinates_cookie_t> origins;
        for (auto w : windows) {
            sizes.push_back(xcb_get_geometry(conn_, w));
            origins.push_back(xcb_translate_coordinates(conn_, w, screen_->root, 0, 0));
        }
        std::vector<std::optional<ScreenFrame>> out;
        for (std::size_t i = 0; i < windows.size(); ++i) {
            Freed<xcb_get_geometry_reply_t> size{xcb_get_geometry_reply(conn_, sizes[i], nullptr)};
            Freed<xcb_translate_coordinates_reply_t> origin{
                xcb_translate_coordinates_reply(conn_, origins[i], nullptr)};
            if (size && origin)
                out.push_back(ScreenFrame{double(origin->dst_x), double(origin->dst_y), double(size->width),
                                          double(size->height)});
            else
                out.push_back(std::nullopt);
        }
        return out;
    }

    textprop::Encoding encodingOf(xcb_atom_t type) const {
        if (type == XCB_ATOM_STRING) return textprop::Encoding::string;
        if (type == ewmh_.UTF8_STRING) return textprop::Encoding::utf8String;
        if (type != XCB_ATOM_NONE && type == compoundTextAtom_) return textprop::Encoding::compoundText;
        return textprop::Encoding::other;
    }

    // Ordinary and dialog windows (and windows that name no type) share layer 0; docks, desktops, menus and
    // the like stand outside it.
    std::optional<std::int64_t> layerOf(xcb_get_property_cookie_t cookie) {
        xcb_ewmh_get_atoms_reply_t r;
        if (!xcb_ewmh_get_wm_window_type_reply(&ewmh_, cookie, &r, nullptr)) return 0;
        std::int64_t layer = r.atoms_len == 0 ? 0 : 1;
        if (r.atoms_len > 0 && (r.atoms[0] == ewmh_._NET_WM_WINDOW_TYPE_NORMAL ||
                                r.atoms[0] == ewmh_._NET_WM_WINDOW_TYPE_DIALOG))
            layer = 0;
        xcb_ewmh_get_atoms_reply_wipe(&r);
        return layer;
    }

    std::optional<std::string> display_;
    std::mutex lock_;
    xcb_connection_t* conn_ = nullptr;
    xcb_screen_t* screen_ = nullptr;
    int screenNumber_ = 0;
    std::string displayName_;
    xcb_ewmh_connection_t ewmh_{};
    bool ewmhReady_ = false;
    xcb_atom_t opacityAtom_ = XCB_ATOM_NONE;
    xcb_atom_t compoundTextAtom_ = XCB_ATOM_NONE;
    bool resource_ = false;
    std::unique_ptr<ServerTime> time_;
};

} // namespace

std::unique_ptr<WindowServer> connectX11(std::optional<std::string> display) {
    if (!display) {
        const char* env = std::getenv("DISPLAY");
        if (!env || !*env) return std::make_unique<NoWindowServer>();
    }
    return std::make_unique<X11WindowServer>(std::move(display));
}


} // namespace sweeply
