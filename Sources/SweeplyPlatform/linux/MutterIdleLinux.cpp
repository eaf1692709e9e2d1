// The shared precompiled headers bring Qt's keyword macros, which clash with GIO's field names.
#undef signals
#include <gio/gio.h>

#include "WaylandIdle.hpp"

namespace sweeply {

namespace {

class MutterIdle final : public WaylandIdle {
  public:
    explicit MutterIdle(GDBusConnection* bus) : bus_(bus) {}
    ~MutterIdle() override { g_object_unref(bus_); }

    std::optional<double> seconds() override {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(
            bus_, "org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core", "org.gnome.Mutter.IdleMonitor",
            "GetIdletime", nullptr, G_VARIANT_TYPE("(t)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, &error);
        if (!reply) {
            g_clear_error(&error);
            return std::nullopt;
        }
        guint64 ms = 0;
        g_variant_get(reply, "(t)", &ms);
        g_variant_unref(reply);
        return double(ms) / 1000.0;
    }

  private:
    GDBusConnection* bus_;
};

} // namespace

std::unique_ptr<WaylandIdle> connectMutterIdle(const std::string& address) {
    GError* error = nullptr;
    GDBusConnection* bus =
        address.empty()
            ? g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error)
            : g_dbus_connection_new_for_address_sync(
                  address.c_str(),
                  GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                       G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                  nullptr, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        return nullptr;
    }
    // GIO would end the whole program with SIGTERM when the session bus goes away (the shared connection
    // GSettings uses too); the idle time is then simply unknown.
    g_dbus_connection_set_exit_on_close(bus, false);
    auto idle = std::make_unique<MutterIdle>(bus);
    if (!idle->seconds()) return nullptr;
    return idle;
}

} // namespace sweeply
