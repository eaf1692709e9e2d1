// The shared precompiled headers bring Qt's keyword macros, which clash with GIO's field names.
#undef signals
#include "linux/BusThread.hpp"

#include <gio/gio.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <utility>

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

std::optional<std::string> nameOwner(GDBusConnection* bus, const char* name) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
        g_variant_new("(s)", name), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (!reply) return std::nullopt;
    const gchar* owner = nullptr;
    g_variant_get(reply, "(&s)", &owner);
    std::optional<std::string> out;
    if (owner && *owner) out = owner;
    g_variant_unref(reply);
    return out;
}

OwnerSignal::OwnerSignal(GDBusConnection* bus, std::string name, const char* interface, const char* member,
                         const char* path, Callback callback, void* data)
    : bus_(bus), name_(std::move(name)), interface_(interface), member_(member ? member : ""), path_(path),
      anyMember_(!member), callback_(callback), data_(data) {
    // Followed before it is asked, so that no change falls between the two; the changes queued meanwhile
    // arrive in order and end where the answer is.
    ownerWatch_ = g_dbus_connection_signal_subscribe(
        bus, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
        name_.c_str(), G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* args,
           gpointer self) {
            const gchar *name = nullptr, *before = nullptr, *after = nullptr;
            if (!g_variant_is_of_type(args, G_VARIANT_TYPE("(sss)"))) return;
            g_variant_get(args, "(&s&s&s)", &name, &before, &after);
            static_cast<OwnerSignal*>(self)->follow(after ? after : "");
        },
        this, nullptr);
    follow(nameOwner(bus, name_.c_str()).value_or(""));
}

OwnerSignal::~OwnerSignal() {
    follow("");
    g_dbus_connection_signal_unsubscribe(bus_, ownerWatch_);
}

void OwnerSignal::follow(const std::string& owner) {
    if (owner == owner_ && (subscription_ || owner.empty())) return;
    if (subscription_) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
    subscription_ = 0;
    owner_ = owner;
    // Only a unique name: GLib checks a well-known sender name only through the bus's match rule.
    if (owner_.empty() || owner_.front() != ':') return;
    subscription_ = g_dbus_connection_signal_subscribe(
        bus_, owner_.c_str(), interface_.c_str(), anyMember_ ? nullptr : member_.c_str(), path_.c_str(),
        nullptr, G_DBUS_SIGNAL_FLAGS_NONE, callback_, data_, nullptr);
}

bool waitUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 50; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

} // namespace sweeply
