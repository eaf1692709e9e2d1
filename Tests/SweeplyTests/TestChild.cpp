#include "TestChild.hpp"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <xcb/xcb.h>

extern char** environ;

namespace sweeply::testing {
namespace {

void ready() {
    const char* fd = std::getenv("SWEEPLY_TEST_READY_FD");
    if (!fd) return;
    const int n = std::atoi(fd);
    // "r" and the pid, for parents that did not start the child themselves.
    const std::string message = "r" + std::to_string(::getpid());
    [[maybe_unused]] auto w = ::write(n, message.data(), message.size());
    ::close(n);
}

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    auto* r =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr);
    const auto a = r ? r->atom : XCB_NONE;
    std::free(r);
    return a;
}

void setAtoms(xcb_connection_t* c, xcb_window_t w, xcb_atom_t prop, std::vector<xcb_atom_t> values) {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, prop, XCB_ATOM_ATOM, 32, std::uint32_t(values.size()),
                        values.data());
}

xcb_window_t openWindow(xcb_connection_t* c, xcb_screen_t* s, xcb_atom_t protocols, xcb_atom_t del,
                        xcb_atom_t pidAtom) {
    const auto w = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, s->root, 10, 10, 200, 100, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      s->root_visual, 0, nullptr);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, protocols, XCB_ATOM_ATOM, 32, 1, &del);
    const std::uint32_t pid = std::uint32_t(::getpid());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, pidAtom, XCB_ATOM_CARDINAL, 32, 1, &pid);
    return w;
}

// A window that closes when asked ("x-close"), or that answers the request with a modal dialog of its own,
// as an editor with unsaved changes does ("x-dialog"); the dialog goes away when it is closed. "x-tray"
// closes its window and keeps running, like an app left in the tray.
[[noreturn]] void runWindowApp(bool asks, bool stays = false) {
    auto* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) std::_Exit(2);
    auto* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const auto protocols = atom(c, "WM_PROTOCOLS"), del = atom(c, "WM_DELETE_WINDOW"),
               pidAtom = atom(c, "_NET_WM_PID"), type = atom(c, "_NET_WM_WINDOW_TYPE"),
               dialogType = atom(c, "_NET_WM_WINDOW_TYPE_DIALOG"), state = atom(c, "_NET_WM_STATE"),
               modal = atom(c, "_NET_WM_STATE_MODAL");
    const auto main = openWindow(c, s, protocols, del, pidAtom);
    xcb_map_window(c, main);
    xcb_flush(c);
    ready();
    xcb_window_t dialog = XCB_NONE;
    while (auto* e = xcb_wait_for_event(c)) {
        if ((e->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
            auto* m = reinterpret_cast<xcb_client_message_event_t*>(e);
            if (m->type == protocols && m->data.data32[0] == del) {
                if (m->window == main && stays) {
                    xcb_destroy_window(c, main);
                    xcb_flush(c);
                    std::free(e);
                    continue;
                }
                if (m->window == main && !asks) std::_Exit(0);
                if (m->window == main && dialog == XCB_NONE) {
                    dialog = openWindow(c, s, protocols, del, pidAtom);
                    xcb_change_property(c, XCB_PROP_MODE_REPLACE, dialog, XCB_ATOM_WM_TRANSIENT_FOR,
                                        XCB_ATOM_WINDOW, 32, 1, &main);
                    setAtoms(c, dialog, type, {dialogType});
                    setAtoms(c, dialog, state, {modal});
                    xcb_map_window(c, dialog);
                } else if (m->window == dialog) {
                    xcb_destroy_window(c, dialog);
                    dialog = XCB_NONE;
                }
                xcb_flush(c);
            }
        }
        std::free(e);
    }
    std::_Exit(0);
}

// Runs before the test framework starts, so a copy of the program can serve as any kind of child.
const bool roleTaken = [] {
    const char* role = std::getenv("SWEEPLY_TEST_CHILD");
    if (!role) return false;
    const std::string_view r = role;
    if (r == "ignore-term") std::signal(SIGTERM, SIG_IGN);
    if (r == "sleep" || r == "ignore-term") {
        ready();
        for (;;) ::pause();
    }
    if (r == "x-close" || r == "x-dialog") runWindowApp(r == "x-dialog");
    if (r == "x-tray") runWindowApp(false, true);
    std::_Exit(3);
}();

} // namespace

std::optional<Child> spawnChild(const std::string& role, const std::optional<std::string>& display) {
    int fds[2];
    if (::pipe(fds) != 0) return std::nullopt;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string_view v = *e;
        if (v.starts_with("DISPLAY=") || v.starts_with("SWEEPLY_TEST_")) continue;
        env.emplace_back(v);
    }
    env.push_back("SWEEPLY_TEST_CHILD=" + role);
    env.push_back("SWEEPLY_TEST_READY_FD=" + std::to_string(fds[1]));
    if (display) env.push_back("DISPLAY=" + *display);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char arg0[] = "sweeply-test-child";
    char* argv[] = {arg0, nullptr};
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, envp.data());
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        return std::nullopt;
    }
    char byte = 0;
    const auto n = ::read(fds[0], &byte, 1);
    ::close(fds[0]);
    if (n != 1) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return std::nullopt;
    }
    return Child{pid};
}

int reap(const Child& child) {
    int status = 0;
    if (::waitpid(child.pid, &status, WNOHANG) == 0) {
        ::kill(child.pid, SIGKILL);
        ::waitpid(child.pid, &status, 0);
    }
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

} // namespace sweeply::testing
