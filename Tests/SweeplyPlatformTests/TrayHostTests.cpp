#include <gtest/gtest.h>

#include <poll.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "Shared/XDisplay.hpp"
#include "TrayHost.hpp"

namespace {

using sweeply::testing::XDisplay;
using Connection = std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)>;

// What a tray manager sends to the root window's listeners once it owns the selection.
void announceManager(xcb_connection_t* c, xcb_window_t root, xcb_atom_t selection, xcb_window_t owner) {
    auto* manager = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 7, "MANAGER"), nullptr);
    xcb_client_message_event_t m{};
    m.response_type = XCB_CLIENT_MESSAGE;
    m.format = 32;
    m.window = root;
    m.type = manager->atom;
    m.data.data32[0] = XCB_CURRENT_TIME;
    m.data.data32[1] = selection;
    m.data.data32[2] = owner;
    char event[32];
    std::memcpy(event, &m, sizeof event);
    xcb_send_event(c, 0, root, XCB_EVENT_MASK_STRUCTURE_NOTIFY, event);
    std::free(manager);
}

// A stand-in tray: a client that owns the screen's tray selection until it disconnects; with `announce`,
// it says so as a tray manager does.
Connection takeTraySelection(const std::string& display, bool announce = false) {
    int screen = 0;
    Connection c(xcb_connect(display.c_str(), &screen), xcb_disconnect);
    if (xcb_connection_has_error(c.get())) return c;
    const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
    auto* atom =
        xcb_intern_atom_reply(c.get(), xcb_intern_atom(c.get(), 0, name.size(), name.c_str()), nullptr);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c.get())).data->root;
    const xcb_window_t w = xcb_generate_id(c.get());
    xcb_create_window(c.get(), XCB_COPY_FROM_PARENT, w, root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_set_selection_owner(c.get(), w, atom->atom, XCB_CURRENT_TIME);
    if (announce) announceManager(c.get(), root, atom->atom, w);
    std::free(atom);
    std::free(xcb_get_input_focus_reply(c.get(), xcb_get_input_focus(c.get()), nullptr)); // a round trip
    return c;
}

TEST(XembedTray, followsTheSelectionOwnerAcrossAskingsAndServers) {
    if (!XDisplay::available(false)) GTEST_SKIP() << "no Xvfb";
    XDisplay first("640x480x24", false);
    ASSERT_TRUE(first.name());
    const std::string a = *first.name();
    // The kept connection must not freeze the first answer: each asking sees the owner as it is.
    EXPECT_FALSE(sweeply::xembedTrayPresent(a));
    {
        Connection tray = takeTraySelection(a);
        ASSERT_FALSE(xcb_connection_has_error(tray.get()));
        EXPECT_TRUE(sweeply::xembedTrayPresent(a));
        EXPECT_TRUE(sweeply::xembedTrayPresent(a));
    }
    // The server drops the owner when it reads the closed socket, which may come after another
    // client's request: wait for it with a bound rather than assume the order.
    bool gone = false;
    for (int i = 0; i < 200 && !gone; ++i) {
        gone = !sweeply::xembedTrayPresent(a);
        if (!gone) ::poll(nullptr, 0, 25);
    }
    EXPECT_TRUE(gone);
    Connection again = takeTraySelection(a);
    EXPECT_TRUE(sweeply::xembedTrayPresent(a));

    // Another display, and a server that went: answered for what is asked, never from the kept state.
    XDisplay second("640x480x24", false);
    ASSERT_TRUE(second.name());
    EXPECT_FALSE(sweeply::xembedTrayPresent(*second.name()));
    EXPECT_TRUE(sweeply::xembedTrayPresent(a));
    first.kill();
    EXPECT_FALSE(sweeply::xembedTrayPresent(a));
    EXPECT_FALSE(sweeply::xembedTrayPresent(a));
    EXPECT_FALSE(sweeply::xembedTrayPresent(std::string()));
}

// What the watch reports once its descriptor is readable, or none after `ms`.
sweeply::XembedTrayWatch::News newsWithin(sweeply::XembedTrayWatch& watch, int ms) {
    pollfd p{watch.descriptor(), POLLIN, 0};
    for (int waited = 0; waited < ms; waited += 50) {
        if (const auto n = watch.news(); n != sweeply::XembedTrayWatch::News::none) return n;
        ::poll(&p, 1, 50);
    }
    return watch.news();
}

TEST(XembedTray, aWatchHearsATrayStartAndItsDisplayEnd) {
    using News = sweeply::XembedTrayWatch::News;
    if (!XDisplay::available(false)) GTEST_SKIP() << "no Xvfb";
    EXPECT_EQ(sweeply::XembedTrayWatch::open(std::string()), nullptr);
    XDisplay x("640x480x24", false);
    ASSERT_TRUE(x.name());
    auto watch = sweeply::XembedTrayWatch::open(*x.name());
    ASSERT_NE(watch, nullptr);
    // Other clients' doings on the root window are no tray.
    Connection other(xcb_connect(x.name()->c_str(), nullptr), xcb_disconnect);
    std::free(xcb_intern_atom_reply(other.get(), xcb_intern_atom(other.get(), 0, 4, "TEST"), nullptr));
    EXPECT_EQ(newsWithin(*watch, 300), News::none);
    {
        Connection tray = takeTraySelection(*x.name(), true);
        ASSERT_FALSE(xcb_connection_has_error(tray.get()));
        EXPECT_EQ(newsWithin(*watch, 10000), News::trayStarted);
        EXPECT_EQ(watch->news(), News::none); // told once
    }
    x.kill();
    EXPECT_EQ(newsWithin(*watch, 10000), News::lost);
}

} // namespace
