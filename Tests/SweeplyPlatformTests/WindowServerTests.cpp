#include <gtest/gtest.h>

#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "Shared/Spawn.hpp"
#include "Shared/XDisplay.hpp"
#include "SpacesReader.hpp"
#include "UserActivity.hpp"
#include "WindowList.hpp"


using namespace sweeply;

namespace {

bool waitFor(const std::function<bool()>& ready) {
    for (int i = 0; i < 1500; ++i) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

template <class T> struct Freed {
    T* p = nullptr;
    ~Freed() { std::free(p); }
    T* operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};

// A client of the test display that opens plain top-level windows owned by this process.
class Client {
  public:
    explicit Client(const std::string& display) {
        conn_ = xcb_connect(display.c_str(), nullptr);
        screen_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
        xcb_ewmh_init_atoms_replies(&ewmh_, xcb_ewmh_init_atoms(conn_, &ewmh_), nullptr);
    }
    ~Client() {
        xcb_ewmh_connection_wipe(&ewmh_);
        xcb_disconnect(conn_);
    }

    xcb_window_t open(const std::string& title, std::uint16_t width, std::uint16_t height,
                      std::optional<std::string> legacyName = std::nullopt, bool withPid = true) {
        const auto w = xcb_generate_id(conn_);
        xcb_create_window(conn_, XCB_COPY_FROM_PARENT, w, screen_->root, 10, 10, width, height, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual, 0, nullptr);
        if (!title.empty()) xcb_ewmh_set_wm_name(&ewmh_, w, title.size(), title.data());
        if (legacyName)
            xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                                legacyName->size(), legacyName->data());
        if (withPid) xcb_ewmh_set_wm_pid(&ewmh_, w, std::uint32_t(::getpid()));
        xcb_map_window(conn_, w);
        xcb_flush(conn_);
        return w;
    }
    // A window of an EWMH type other than normal: "dock" or "desktop".
    xcb_window_t openTyped(const std::string& kind) {
        const auto w = xcb_generate_id(conn_);
        xcb_create_window(conn_, XCB_COPY_FROM_PARENT, w, screen_->root, 0, 0, 300, 30, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual, 0, nullptr);
        xcb_atom_t type = kind == "dock" ? ewmh_._NET_WM_WINDOW_TYPE_DOCK : ewmh_._NET_WM_WINDOW_TYPE_DESKTOP;
        xcb_ewmh_set_wm_window_type(&ewmh_, w, 1, &type);
        xcb_ewmh_set_wm_pid(&ewmh_, w, std::uint32_t(::getpid()));
        xcb_map_window(conn_, w);
        xcb_flush(conn_);
        return w;
    }
    // Sets the window's WM_NAME with the given type, byte for byte.
    void legacyName(xcb_window_t w, const char* type, const std::string& bytes) {
        Freed<xcb_intern_atom_reply_t> atom{
            xcb_intern_atom_reply(conn_, xcb_intern_atom(conn_, 0, std::strlen(type), type), nullptr)};
        xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, atom ? atom->atom : xcb_atom_t(XCB_ATOM_NONE),
                            8, bytes.size(), bytes.data());
        xcb_flush(conn_);
    }
    void activate(xcb_window_t w) {
        xcb_ewmh_request_change_active_window(&ewmh_, 0, w, XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER,
                                              XCB_CURRENT_TIME, XCB_NONE);
        xcb_flush(conn_);
    }
    void toDesktop(xcb_window_t w, std::uint32_t desktop) {
        xcb_ewmh_request_change_wm_desktop(&ewmh_, 0, w, desktop, XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER);
        xcb_flush(conn_);
    }
    // Asks the manager to minimise the window, as the window's own minimise button does.
    void minimise(xcb_window_t w) {
        Freed<xcb_intern_atom_reply_t> atom{
            xcb_intern_atom_reply(conn_, xcb_intern_atom(conn_, 0, 15, "WM_CHANGE_STATE"), nullptr)};
        xcb_client_message_event_t e{};
        e.response_type = XCB_CLIENT_MESSAGE;
        e.format = 32;
        e.window = w;
        e.type = atom ? atom->atom : xcb_atom_t(XCB_ATOM_NONE);
        e.data.data32[0] = 3; // IconicState
        xcb_send_event(conn_, 0, screen_->root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&e));
        xcb_flush(conn_);
    }
    bool hidden(xcb_window_t w) {
        xcb_ewmh_get_atoms_reply_t r;
        if (!xcb_ewmh_get_wm_state_reply(&ewmh_, xcb_ewmh_get_wm_state(&ewmh_, w), &r, nullptr)) return false;
        const bool yes = std::find(r.atoms, r.atoms + r.atoms_len, ewmh_._NET_WM_STATE_HIDDEN) != r.atoms + r.atoms_len;
        xcb_ewmh_get_atoms_reply_wipe(&r);
        return yes;
    }
    void close(xcb_window_t w) {
        xcb_destroy_window(conn_, w);
        xcb_flush(conn_);
    }
    // Counts as input: the server's idle time starts again.
    void resetIdle() {
        xcb_force_screen_saver(conn_, XCB_SCREEN_SAVER_RESET);
        xcb_flush(conn_);
    }
    std::uint16_t width() const { return screen_->width_in_pixels; }
    std::uint16_t height() const { return screen_->height_in_pixels; }

  private:
    xcb_connection_t* conn_;
    xcb_screen_t* screen_;
    xcb_ewmh_connection_t ewmh_{};
};

// A private X server with an EWMH window manager on a free display number.
class X11Display : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!sweeply::testing::XDisplay::available()) return;
        x_ = std::make_unique<sweeply::testing::XDisplay>();
        if (!x_->name()) return;
        display_ = *x_->name();
        auto probe = connectX11(display_);
        // Ready once the manager lists a window it was shown.
        // One client for the whole suite: a closed connection would hand its window numbers to the next
        // client while the manager may still list them.
        probeClient_ = std::make_unique<Client>(display_);
        const auto w = probeClient_->open("probe", 200, 200);
        ready_ = waitFor([&] {
            for (const auto& s : probe->windows())
                if (s.number == w) return true;
            return false;
        });
        probeClient_->close(w);
    }
    static void TearDownTestSuite() {
        probeClient_.reset();
        x_.reset();
    }
    void SetUp() override {
        if (!sweeply::testing::XDisplay::available()) GTEST_SKIP() << "no Xvfb or openbox";
        ASSERT_TRUE(ready_) << "the test display did not come up";
        server_ = connectX11(display_);
        client_ = probeClient_.get();
    }

    RunningApp self(AppPolicy policy = AppPolicy::regular, std::string name = "Tests") const {
        return RunningApp{.pid = ::getpid(), .name = std::move(name), .policy = policy};
    }
    std::optional<WindowInfo> find(const std::vector<WindowInfo>& list, std::uint32_t id) const {
        for (const auto& w : list)
            if (w.id == id) return w;
        return std::nullopt;
    }
    // Waits until the manager lists the window.
    void managed(xcb_window_t w) {
        ASSERT_TRUE(waitFor([&] {
            for (const auto& s : server_->windows())
                if (s.number == w) return true;
            return false;
        }));
    }

    static inline std::string display_;
    static inline std::unique_ptr<sweeply::testing::XDisplay> x_;
    static inline bool ready_ = false;
    static inline std::unique_ptr<Client> probeClient_;
    std::unique_ptr<WindowServer> server_;
    Client* client_ = nullptr;
};

} // namespace

TEST(WindowServerNoDisplay, answersEmptyAndUntrusted) {
    for (auto display : {std::optional<std::string>(":65000"), std::optional<std::string>("")}) {
        auto server = connectX11(display);
        EXPECT_FALSE(server->trusted());
        EXPECT_TRUE(server->windows().empty());
        EXPECT_EQ(server->appWindows(1), std::nullopt);
        EXPECT_EQ(server->focused(), std::nullopt);
        EXPECT_FALSE(server->desktops({1}).has_value());
        EXPECT_TRUE(server->screens().empty());
        EXPECT_EQ(server->idleSeconds(), std::nullopt);
        WindowList list(*server);
        EXPECT_TRUE(list.current({RunningApp{.pid = ::getpid()}}).empty());
        EXPECT_EQ(SpacesReader::read(*server, {1}, SpacesReader::screens(*server)).has_value(), false);
        EXPECT_TRUE(UserActivity::active(*server));
        EXPECT_EQ(server->watchFocus(std::chrono::seconds(2), std::chrono::seconds(60), std::chrono::seconds(120),
                                     [](const FocusChange&) {}),
                  nullptr);
    }
}

TEST_F(X11Display, listsWindowsWithPidsTitlesFramesAndFocus) {
    const auto a = client_->open("Ä \"quoted\" title", 400, 300);
    const auto tooSmall = client_->open("small", 99, 300);
    const auto untitled = client_->open("", 200, 100, "legacy name");
    for (auto w : {a, tooSmall, untitled}) managed(w);
    client_->activate(a);
    ASSERT_TRUE(waitFor([&] {
        const auto front = server_->windows();
        return server_->focused() == FocusedWindow{::getpid(), a} && !front.empty() &&
               front.front().number == a;
    }));

    WindowList list(*server_);
    const auto windows = list.current({self()});
    const auto wa = find(windows, a);
    ASSERT_TRUE(wa);
    EXPECT_EQ(wa->pid, ::getpid());
    EXPECT_EQ(wa->app, "Tests");
    EXPECT_EQ(wa->title, "Ä \"quoted\" title");
    EXPECT_TRUE(wa->axSeen);
    ASSERT_TRUE(wa->frame);
    EXPECT_EQ(wa->frame->width, 400);
    EXPECT_EQ(wa->frame->height, 300);
    EXPECT_GE(wa->frame->x, 0);
    EXPECT_LE(wa->frame->maxX(), client_->width());
    EXPECT_LE(wa->frame->maxY(), client_->height());
    EXPECT_FALSE(find(windows, tooSmall));
    // No app title: the server's own name stands in.
    ASSERT_TRUE(find(windows, untitled));
    EXPECT_EQ(find(windows, untitled)->title, "legacy name");
    // The focused window is the front one.
    EXPECT_EQ(windows.front().id, a);

    // Windows of apps that are not regular are never listed.
    EXPECT_TRUE(list.current({self(AppPolicy::accessory)}).empty());
    for (auto w : {a, tooSmall, untitled}) client_->close(w);
}

// A panel, dock or bar and the window the desktop is drawn in name their owners as the desktop's; an
// ordinary window does not.
TEST_F(X11Display, panelsAndTheDesktopWindowNameTheirOwners) {
    const auto self = ::getpid();
    const auto panel = [&] {
        const auto found = server_->desktopSelections().panels;
        return std::find(found.begin(), found.end(), self) != found.end();
    };
    const auto plain = client_->open("plain", 300, 200);
    managed(plain);
    EXPECT_FALSE(panel());
    for (const char* kind : {"dock", "desktop"}) {
        const auto w = client_->openTyped(kind);
        EXPECT_TRUE(waitFor(panel)) << kind;
        client_->close(w);
        EXPECT_TRUE(waitFor([&] { return !panel(); })) << kind;
    }
    client_->close(plain);
}

// Titles set only in WM_NAME, as older clients (xterm among them) write it, read back as UTF-8 text.
TEST_F(X11Display, legacyTitlesAreDecodedByTheirType) {
    struct Case {
        const char* type;
        std::string bytes, title;
    };
    const Case cases[] = {
        {"STRING", "\xDC" "ber clock", "Über clock"},
        {"UTF8_STRING", "Über — clock", "Über — clock"},
        {"COMPOUND_TEXT", "\xDC" "ber \x1B-L\xBF\xE0\xD8\xD2\xD5\xE2\x1B-A \x1B$)B\xC6\xFC\xCB\xDC", "Über Привет 日本"},
    };
    WindowList list(*server_);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        const auto w = client_->open("", 300, 200);
        client_->legacyName(w, c.type, c.bytes);
        managed(w);
        std::optional<WindowInfo> got;
        EXPECT_TRUE(waitFor([&] {
            got = find(list.current({self()}), w);
            return got && got->title == c.title;
        })) << (got ? got->title : "not listed");
        client_->close(w);
    }
}

TEST_F(X11Display, windowsWithoutAPidGetTheirProcessFromTheServer) {
    // Like xeyes: no _NET_WM_PID. The resource extension names the local client's process.
    const auto noPid = client_->open("no pid", 300, 200, std::nullopt, false);
    managed(noPid);
    std::optional<std::int32_t> pid;
    for (const auto& s : server_->windows())
        if (s.number == noPid) pid = s.pid;
    EXPECT_EQ(pid, ::getpid());
    WindowList list(*server_);
    const auto listed = find(list.current({self()}), noPid);
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->pid, ::getpid());
    EXPECT_EQ(listed->app, "Tests");
    const auto own = server_->appWindows(::getpid());
    ASSERT_TRUE(own);
    EXPECT_TRUE(std::any_of(own->begin(), own->end(), [&](const AppWindow& w) { return w.number == noPid; }));
    client_->close(noPid);
}

TEST_F(X11Display, mapsWindowsToDesktops) {
    const auto a = client_->open("one", 300, 200);
    const auto b = client_->open("two", 300, 200);
    managed(a);
    managed(b);
    client_->toDesktop(b, 1);
    client_->toDesktop(a, 0xFFFFFFFF);
    const auto screens = SpacesReader::screens(*server_);
    ASSERT_TRUE(screens.contains("Main"));
    EXPECT_EQ(screens.size(), 2u);
    EXPECT_EQ(screens.at("Main").frame, (ScreenFrame{0, 0, 1280, 800}));

    std::optional<SpacesReader::Result> r;
    ASSERT_TRUE(waitFor([&] {
        r = SpacesReader::read(*server_, {a, b, 12345}, screens);
        return r && r->windowSpaces.contains(b) && r->windowSpaces.at(b) == std::vector<std::int64_t>{2} &&
               r->windowSpaces.contains(a) && r->windowSpaces.at(a).size() > 1;
    }));
    ASSERT_GE(r->spaces.size(), 2u);
    for (std::size_t i = 0; i < r->spaces.size(); ++i) {
        EXPECT_EQ(r->spaces[i].id, std::int64_t(i) + 1);
        EXPECT_EQ(r->spaces[i].display, "Main");
        EXPECT_EQ(r->spaces[i].displayName, screens.at("Main").name);
        EXPECT_EQ(r->spaces[i].current, i == 0);
    }
    EXPECT_EQ(r->windowSpaces.at(a).size(), r->spaces.size()); // on every desktop
    EXPECT_FALSE(r->windowSpaces.contains(12345));
    client_->close(a);
    client_->close(b);
}

// A desktop without windows is reached by switching to it directly.
TEST_F(X11Display, switchesToADesktopWithoutWindows) {
    const auto spaces = [&] { return SpacesReader::read(*server_, {}, SpacesReader::screens(*server_)); };
    const auto before = spaces();
    ASSERT_TRUE(before);
    ASSERT_GE(before->spaces.size(), 2u);
    const auto last = before->spaces.back().id;
    const auto desktop = SpacesReader::desktopOf(last);
    ASSERT_TRUE(desktop);
    EXPECT_TRUE(server_->switchDesktop(*desktop));
    const auto after = spaces();
    ASSERT_TRUE(after);
    EXPECT_TRUE(after->spaces.back().current);
    EXPECT_FALSE(after->spaces.front().current);
    EXPECT_FALSE(server_->switchDesktop(std::uint32_t(before->spaces.size()))); // no such desktop
    EXPECT_EQ(SpacesReader::desktopOf(0), std::nullopt);
    EXPECT_TRUE(server_->switchDesktop(0));
}

TEST_F(X11Display, readsIdleTime) {
    const auto idle = server_->idleSeconds();
    ASSERT_TRUE(idle); // Xvfb carries the screensaver extension
    EXPECT_GE(*idle, 0);
    EXPECT_TRUE(server_->trusted());
}

// The watch reports from the server's events: each change of the active window, the user leaving (no input
// for the idle limit) and coming back, and beats while a window has the focus.
TEST_F(X11Display, watchFocusReportsChangesPresenceAndBeats) {
    std::mutex lock;
    std::vector<FocusChange> seen;
    const auto reports = [&] {
        std::lock_guard hold(lock);
        return seen;
    };
    const auto last = [&]() -> std::optional<FocusChange> {
        std::lock_guard hold(lock);
        return seen.empty() ? std::nullopt : std::optional(seen.back());
    };
    const auto a = client_->open("watched a", 200, 200);
    managed(a);
    client_->activate(a);
    ASSERT_TRUE(waitFor([&] { return server_->focused() == FocusedWindow{::getpid(), a}; }));
    client_->resetIdle();
    // The away beat is long enough never to come within the test.
    auto watch = server_->watchFocus(std::chrono::milliseconds(50), std::chrono::hours(1), std::chrono::seconds(3),
                                     [&](const FocusChange& c) {
                                         std::lock_guard hold(lock);
                                         seen.push_back(c);
                                     });
    ASSERT_NE(watch, nullptr);
    const FocusChange onA{FocusedWindow{::getpid(), a}, true};
    ASSERT_TRUE(waitFor([&] { return !reports().empty(); }));
    EXPECT_EQ(reports().front(), onA) << "the state at the start";
    // Beats repeat the state while the user is at the machine.
    ASSERT_TRUE(waitFor([&] { return reports().size() >= 4; }));
    for (const auto& r : reports()) EXPECT_EQ(r, onA);

    const auto b = client_->open("watched b", 200, 200);
    managed(b);
    client_->resetIdle();
    client_->activate(b);
    const FocusChange onB{FocusedWindow{::getpid(), b}, true};
    ASSERT_TRUE(waitFor([&] { return last() == onB; }));

    // Without input the user leaves at the limit, with the focus still on b; input brings them back.
    const FocusChange away{FocusedWindow{::getpid(), b}, false};
    ASSERT_TRUE(waitFor([&] { return last() == away; }));
    client_->resetIdle();
    ASSERT_TRUE(waitFor([&] { return last() == onB; }));

    // A focus on no window of a known process is reported as none.
    client_->close(b);
    client_->close(a);
    ASSERT_TRUE(waitFor([&] { return last() && !last()->focus; })) << (last() && last()->focus ? last()->focus->window.value_or(1) : 0);
    watch.reset(); // ends its thread
}

// Bringing a window forward moves to its desktop first, then makes it the active window.
TEST_F(X11Display, activatesAWindowOnAnotherDesktop) {
    ASSERT_TRUE(server_->canActivate());
    const auto here = client_->open("here", 300, 200);
    const auto there = client_->open("there", 300, 200);
    managed(here);
    managed(there);
    client_->toDesktop(there, 1);
    client_->activate(here);
    ASSERT_TRUE(waitFor([&] {
        const auto d = server_->desktops({there});
        return d && d->current == 0 && d->of.size() == 1 && d->of[0].second == 1 &&
               server_->focused() == FocusedWindow{::getpid(), here};
    }));

    EXPECT_TRUE(server_->activate(there));
    EXPECT_EQ(server_->desktops({})->current, 1);
    EXPECT_EQ(server_->focused(), (FocusedWindow{::getpid(), there}));

    EXPECT_TRUE(server_->activate(here));
    EXPECT_EQ(server_->desktops({})->current, 0);
    EXPECT_EQ(server_->focused(), (FocusedWindow{::getpid(), here}));

    client_->close(here);
    client_->close(there);
    ASSERT_TRUE(waitFor([&] {
        const auto list = server_->windows();
        return std::none_of(list.begin(), list.end(), [&](const ServerWindow& w) { return w.number == there; });
    }));
    // A window that is gone is neither activated nor raised.
    EXPECT_FALSE(server_->activate(there));
    EXPECT_FALSE(server_->raise(there));
}

TEST_F(X11Display, raiseRestoresAMinimisedWindow) {
    const auto w = client_->open("minimised", 300, 200);
    managed(w);
    client_->minimise(w);
    ASSERT_TRUE(waitFor([&] { return client_->hidden(w); }));
    EXPECT_TRUE(server_->raise(w));
    EXPECT_TRUE(waitFor([&] { return !client_->hidden(w); }));
    client_->close(w);
}

TEST(WindowServerNoDisplay, cannotBringAnythingForward) {
    auto server = connectX11(std::string(":65000"));
    EXPECT_FALSE(server->canActivate());
    EXPECT_FALSE(server->activate(1));
    EXPECT_FALSE(server->raise(1));
}
