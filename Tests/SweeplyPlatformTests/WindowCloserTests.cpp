#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "Shared/Spawn.hpp"
#include "Shared/XDisplay.hpp"
#include "WindowCloser.hpp"

using namespace sweeply;

namespace {

bool waitFor(const std::function<bool()>& ready) {
    for (int i = 0; i < 1500; ++i) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
    const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(r);
    return a;
}

void setAtoms(xcb_connection_t* c, xcb_window_t w, const char* property, xcb_atom_t type,
              const std::vector<std::uint32_t>& values) {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom(c, property), type, 32, values.size(), values.data());
}

} // namespace

TEST(WindowCloserX11, programsThatNameNoPidAreFoundAndClosed) {
    // xlogo sets no _NET_WM_PID: the server's resource extension names its process.
    if (!sweeply::testing::XDisplay::available() || ::access("/usr/bin/xlogo", X_OK) != 0)
        GTEST_SKIP() << "no Xvfb, openbox or xlogo";
    sweeply::testing::XDisplay x;
    ASSERT_TRUE(x.name());
    auto closer = connectWindowCloser(x.name());
    const pid_t logo = spawnWithEnv({"/usr/bin/xlogo"}, {"DISPLAY=" + *x.name()});
    ASSERT_GT(logo, 0);
    std::optional<std::uint32_t> window;
    EXPECT_TRUE(waitFor([&] {
        const auto ws = closer->windowsOf(logo);
        if (ws && !ws->empty()) window = ws->front().id;
        return window.has_value();
    })) << "xlogo's window was never attributed to it";
    if (window) {
        EXPECT_TRUE(closer->canClose());
        EXPECT_TRUE(closer->requestClose(*window));
        EXPECT_TRUE(waitFor([&] { return ::waitpid(logo, nullptr, WNOHANG) == logo; })) << "xlogo did not close";
        EXPECT_EQ(closer->shown(*window), false);
    } else {
        ::kill(logo, SIGTERM);
        ::waitpid(logo, nullptr, 0);
    }
}

TEST(WindowCloserX11, asksTheWindowItselfWhereTheManagerTakesNoCloseRequests) {
    if (!sweeply::testing::XDisplay::available(false)) GTEST_SKIP() << "no Xvfb";
    sweeply::testing::XDisplay x("640x480x24", false);
    ASSERT_TRUE(x.name());
    // The test plays a manager that lists its clients but supports no _NET_CLOSE_WINDOW, as wlroots'
    // XWayland does; its windows name no pid.
    auto* c = xcb_connect(x.name()->c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    auto* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const auto open = [&](bool polite) {
        const auto w = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, 200, 100, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual, 0, nullptr);
        if (polite) setAtoms(c, w, "WM_PROTOCOLS", XCB_ATOM_ATOM, {atom(c, "WM_DELETE_WINDOW")});
        xcb_map_window(c, w);
        return w;
    };
    const auto polite = open(true), rude = open(false);
    setAtoms(c, screen->root, "_NET_SUPPORTED", XCB_ATOM_ATOM,
             {atom(c, "_NET_CLIENT_LIST"), atom(c, "_NET_ACTIVE_WINDOW")});
    setAtoms(c, screen->root, "_NET_CLIENT_LIST", XCB_ATOM_WINDOW, {polite, rude});
    xcb_flush(c);

    auto closer = connectWindowCloser(x.name());
    ASSERT_TRUE(closer->canClose());
    const auto mine = closer->windowsOf(::getpid());
    ASSERT_TRUE(mine);
    ASSERT_EQ(mine->size(), 2u);
    EXPECT_TRUE(closer->requestClose(polite));
    // A window without WM_DELETE_WINDOW could only be killed, which is not a close.
    EXPECT_FALSE(closer->requestClose(rude));

    bool asked = false;
    waitFor([&] {
        while (auto* e = xcb_poll_for_event(c)) {
            if ((e->response_type & 0x7F) == XCB_CLIENT_MESSAGE) {
                const auto* m = reinterpret_cast<xcb_client_message_event_t*>(e);
                asked |= m->window == polite && m->type == atom(c, "WM_PROTOCOLS") &&
                         m->data.data32[0] == atom(c, "WM_DELETE_WINDOW");
                if (m->window == polite) EXPECT_NE(m->data.data32[1], XCB_CURRENT_TIME) << "no timestamp";
                EXPECT_NE(m->window, rude);
            }
            std::free(e);
        }
        return asked;
    });
    EXPECT_TRUE(asked) << "the polite window never received WM_DELETE_WINDOW";
    xcb_disconnect(c);
}

// Managers refuse or complain of requests stamped CurrentTime: a close or activation request carries the
// server's own time, from a pager acting for the user (source 2).
TEST(WindowCloserX11, requestsCarryTheServersTime) {
    if (!sweeply::testing::XDisplay::available(false)) GTEST_SKIP() << "no Xvfb";
    sweeply::testing::XDisplay x("640x480x24", false);
    ASSERT_TRUE(x.name());
    // The test plays the manager: it takes the requests sent to the root window.
    auto* c = xcb_connect(x.name()->c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    auto* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const auto w = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, 200, 100, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, 0, nullptr);
    xcb_map_window(c, w);
    const xcb_atom_t closeAtom = atom(c, "_NET_CLOSE_WINDOW"), activeAtom = atom(c, "_NET_ACTIVE_WINDOW");
    setAtoms(c, screen->root, "_NET_SUPPORTED", XCB_ATOM_ATOM, {atom(c, "_NET_CLIENT_LIST"), closeAtom, activeAtom});
    setAtoms(c, screen->root, "_NET_CLIENT_LIST", XCB_ATOM_WINDOW, {w});
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, screen->root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c);

    auto closer = connectWindowCloser(x.name());
    ASSERT_TRUE(closer->canClose());
    struct Case {
        const char* what;
        std::function<bool()> send;
        xcb_atom_t type;
        int timeAt, sourceAt; // where the message holds the time and the source
    };
    const Case cases[] = {
        {"close", [&] { return closer->requestClose(w); }, closeAtom, 0, 1},
        {"activate", [&] { return closer->activate(w); }, activeAtom, 1, 0},
    };
    for (const auto& k : cases) {
        ASSERT_TRUE(k.send()) << k.what;
        std::optional<xcb_client_message_event_t> got;
        waitFor([&] {
            while (auto* e = xcb_poll_for_event(c)) {
                if ((e->response_type & 0x7F) == XCB_CLIENT_MESSAGE) {
                    const auto* m = reinterpret_cast<xcb_client_message_event_t*>(e);
                    if (m->window == w && m->type == k.type) got = *m;
                }
                std::free(e);
            }
            return got.has_value();
        });
        ASSERT_TRUE(got) << k.what << ": no request reached the manager";
        EXPECT_NE(got->data.data32[k.timeAt], XCB_CURRENT_TIME) << k.what;
        EXPECT_EQ(got->data.data32[k.sourceAt], 2u) << k.what;
    }
    xcb_disconnect(c);
}
