#include "linux/XcbPids.hpp"

#include <xcb/res.h>

#include <cstdlib>
#include <cstring>

namespace sweeply::xpids {

bool resourceAvailable(xcb_connection_t* conn) {
    const auto* res = xcb_get_extension_data(conn, &xcb_res_id);
    if (!res || !res->present) return false;
    auto* v = xcb_res_query_version_reply(conn, xcb_res_query_version(conn, 1, 2), nullptr);
    const bool ok = v && (v->server_major > 1 || (v->server_major == 1 && v->server_minor >= 2));
    std::free(v);
    return ok;
}

std::vector<std::optional<std::int32_t>> of(xcb_connection_t* conn, xcb_ewmh_connection_t& ewmh, bool resource,
                                            const std::vector<xcb_window_t>& windows) {
    std::vector<xcb_get_property_cookie_t> cookies;
    for (auto w : windows) cookies.push_back(xcb_ewmh_get_wm_pid(&ewmh, w));
    std::vector<std::optional<std::int32_t>> out;
    std::vector<std::size_t> unnamed; // windows that exist and name no pid
    for (std::size_t i = 0; i < cookies.size(); ++i) {
        xcb_generic_error_t* error = nullptr;
        auto* r = xcb_get_property_reply(conn, cookies[i], &error);
        std::free(error);
        std::uint32_t pid = 0;
        if (r && r->type == XCB_ATOM_CARDINAL && r->format == 32 && xcb_get_property_value_length(r) >= 4)
            std::memcpy(&pid, xcb_get_property_value(r), 4);
        if (pid > 0 && pid <= 0x7FFFFFFF) {
            out.push_back(std::int32_t(pid));
        } else {
            out.push_back(std::nullopt);
            if (r) unnamed.push_back(i); // no reply: the window is gone
        }
        std::free(r);
    }
    // Many older programs never set _NET_WM_PID; the server knows the process of a local client. It answers
    // for the client that owns the number, so only windows that still exist are asked.
    if (!resource) return out;
    std::vector<std::pair<std::size_t, xcb_res_query_client_ids_cookie_t>> asked;
    for (const auto i : unnamed) {
        xcb_res_client_id_spec_t spec{.client = windows[i], .mask = XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
        asked.emplace_back(i, xcb_res_query_client_ids(conn, 1, &spec));
    }
    for (const auto& [i, cookie] : asked) {
        auto* r = xcb_res_query_client_ids_reply(conn, cookie, nullptr);
        if (!r) continue;
        for (auto it = xcb_res_query_client_ids_ids_iterator(r); it.rem; xcb_res_client_id_value_next(&it)) {
            if (!(it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) ||
                xcb_res_client_id_value_value_length(it.data) < 1)
                continue;
            const std::uint32_t pid = *xcb_res_client_id_value_value(it.data);
            if (pid > 0 && pid <= 0x7FFFFFFF) out[i] = std::int32_t(pid);
        }
        std::free(r);
    }
    return out;
}

} // namespace sweeply::xpids
