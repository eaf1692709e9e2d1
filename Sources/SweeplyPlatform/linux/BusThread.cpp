// The shared precompiled headers bring Qt's keyword macros, which clash with GIO's field names.
#undef signals
#include "linux/BusThread.hpp"

#include <gio/gio.h>

#include <chrono>
#include <future>

namespace sweeply {

namespace {

// As GLib opens the session bus itself: EXTERNAL authentication that also works across a user namespace
// (a sandbox, a nested session). GLib 2.74's address constructor refuses that flag, so the connection is
// made as g_bus_get makes it, but of its own, and never ending the program with SIGTERM when the bus goes
// away (what it served is then simply unreadable).
GDBusConnection* connectTo(const std::string& address) {
    GError* error = nullptr;
    gchar* session = address.empty() ? g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error) : nullptr;
    if (address.empty() && !session) {
        g_clear_error(&error);
        return nullptr;
    }
    const auto flags = GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION
#if GLIB_CHECK_VERSION(2, 74, 0)
                                            | G_DBUS_CONNECTION_FLAGS_CROSS_NAMESPACE
#endif
    );
    gpointer bus = g_initable_new(G_TYPE_DBUS_CONNECTION, nullptr, &error, "address", session ? session : address.c_str(),
                                  "flags", flags, "exit-on-close", FALSE, nullptr);
    g_free(session);
    g_clear_error(&error);
    return static_cast<GDBusConnection*>(bus);
}

} // namespace

BusThread::BusThread(const std::string& address, const Hook& setUp, Hook tearDown)
    : context_(g_main_context_new()), loop_(g_main_loop_new(context_, false)), tearDown_(std::move(tearDown)) {
    std::promise<void> ready;
    auto started = ready.get_future();
    thread_ = std::thread([this, address, &setUp, &ready] {
        g_main_context_push_thread_default(context_);
        bus_ = connectTo(address);
        if (bus_ && setUp) setUp(bus_);
        ready.set_value();
        if (bus_) {
            g_main_loop_run(loop_);
            if (tearDown_) tearDown_(bus_);
            g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
        }
        g_main_context_pop_thread_default(context_);
    });
    started.wait();
}

BusThread::~BusThread() {
    // Through the context, so that a loop not yet running when this is called still ends.
    g_main_context_invoke(context_, [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
    }, loop_);
    thread_.join();
    if (bus_) g_object_unref(bus_);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
}

bool waitUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 50; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

} // namespace sweeply
