// GNOME on Wayland: the session's windows through our Shell extension's D-Bus interface (the window bridge),
// which lists native and XWayland windows alike, so each window is listed once.
// The shared precompiled headers bring Qt's keyword macros, which clash with GIO's field names.
#undef signals
#include <gio/gio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "GnomeShellExtension.hpp"
#include "Session.hpp"
#include "WaylandIdle.hpp"
#include "linux/BusThread.hpp"

namespace sweeply {

namespace {

constexpr const char* bridgeName = "org.sweeply.WindowBridge";
constexpr const char* bridgePath = "/org/sweeply/WindowBridge";
constexpr const char* bridgeInterface = "org.sweeply.WindowBridge";

struct BridgeWindow {
    std::uint32_t id = 0;
    std::int32_t pid = 0;
    std::string title, appID, wmClass;
    bool focused = false, xwayland = false, minimized = false, dialog = false, modal = false;
    std::int32_t workspace = -2; // -1 on every workspace, -2 on none
    std::uint32_t transientFor = 0;
    ScreenFrame frame;
};

struct BridgeState {
    std::vector<BridgeWindow> windows; // front to back
    std::int32_t workspaces = 0, current = -1, primary = 0;
    std::vector<ScreenFrame> monitors; // y grows down, from the top-left of the stage
};

std::string text(GVariant* dict, const char* key) {
    const gchar* s = nullptr;
    return g_variant_lookup(dict, key, "&s", &s) && s ? s : "";
}

bool flag(GVariant* dict, const char* key) {
    gboolean b = false;
    return g_variant_lookup(dict, key, "b", &b) && b;
}

template <typename T> T number(GVariant* dict, const char* key, const char* type, T fallback) {
    T n = fallback;
    return g_variant_lookup(dict, key, type, &n) ? n : fallback;
}

ScreenFrame frameOf(GVariant* rect) {
    gint32 x = 0, y = 0, w = 0, h = 0;
    g_variant_get(rect, "(iiii)", &x, &y, &w, &h);
    return ScreenFrame{double(x), double(y), double(w), double(h)};
}

// One connection to the session bus. A thread of its own follows the bridge's signals and its name, so the
// state read several times a sample is asked for again only after a change (or after a second at most).
class BridgeLink {
  public:
    explicit BridgeLink(const std::string& address)
        : thread_(
              address, [this](GDBusConnection* bus) { follow(bus); },
              [this](GDBusConnection* bus) {
                  changes_.reset();
                  if (ownerWatch_) g_dbus_connection_signal_unsubscribe(bus, ownerWatch_);
              }) {}
    BridgeLink(const BridgeLink&) = delete;
    BridgeLink& operator=(const BridgeLink&) = delete;

    // Absent while the extension does not answer (not loaded yet, turned off, or no session bus). A signal
    // reaches this link's thread a moment after the bridge sent it, so a cached state can lag a change
    // another connection already sees; `now` asks the bridge whatever the cache holds.
    std::optional<BridgeState> state(bool now = false) {
        std::lock_guard guard(lock_);
        const auto at = std::chrono::steady_clock::now();
        if (!now && read_ && seen_ == generation_ && at - readAt_ < std::chrono::seconds(1)) return cached_;
        seen_ = generation_.load();
        read_ = true;
        readAt_ = at;
        cached_ = ask();
        return cached_;
    }

    // The bridge's answer to a method taking one number; false when it refused or did not answer.
    bool call(const char* method, std::uint32_t argument) {
        {
            std::lock_guard guard(lock_);
            read_ = false; // what the call changes shows at the next read
        }
        if (!thread_.bus()) return false;
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(thread_.bus(), bridgeName, bridgePath, bridgeInterface, method,
                                                      g_variant_new("(u)", argument), G_VARIANT_TYPE("(b)"),
                                                      G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr, &error);
        if (!reply) {
            g_clear_error(&error);
            return false;
        }
        gboolean done = false;
        g_variant_get(reply, "(b)", &done);
        g_variant_unref(reply);
        return done;
    }

  private:
    // On the link's thread.
    void follow(GDBusConnection* bus) {
        const auto changed = [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                GVariant*, gpointer self) { ++static_cast<BridgeLink*>(self)->generation_; };
        // The bridge's own signals only; a change of its owner counts as a change too.
        changes_ = std::make_unique<OwnerSignal>(bus, bridgeName, bridgeInterface, nullptr, bridgePath,
                                                 changed, this);
        ownerWatch_ = g_dbus_connection_signal_subscribe(
            bus, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
            bridgeName, G_DBUS_SIGNAL_FLAGS_MATCH_ARG0_NAMESPACE, changed, this, nullptr);
    }

    GVariant* callPlain(const char* method, const char* replyType) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(thread_.bus(), bridgeName, bridgePath, bridgeInterface, method, nullptr,
                                                      G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000,
                                                      nullptr, &error);
        g_clear_error(&error);
        return reply;
    }

    std::optional<BridgeState> ask() {
        if (!thread_.bus()) return std::nullopt;
        GVariant* windows = callPlain("Windows", "(aa{sv})");
        if (!windows) return std::nullopt;
        GVariant* desktop = callPlain("Desktop", "(a{sv})");
        if (!desktop) {
            g_variant_unref(windows);
            return std::nullopt;
        }
        BridgeState out;
        GVariant* list = g_variant_get_child_value(windows, 0);
        GVariantIter it;
        g_variant_iter_init(&it, list);
        while (GVariant* w = g_variant_iter_next_value(&it)) {
            BridgeWindow b{.id = number<guint32>(w, "id", "u", 0),
                           .pid = number<gint32>(w, "pid", "i", 0),
                           .title = text(w, "title"),
                           .appID = text(w, "appId"),
                           .wmClass = text(w, "wmClass"),
                           .focused = flag(w, "focused"),
                           .xwayland = flag(w, "xwayland"),
                           .minimized = flag(w, "minimized"),
                           .dialog = flag(w, "dialog"),
                           .modal = flag(w, "modal"),
                           .workspace = number<gint32>(w, "workspace", "i", -2),
                           .transientFor = number<guint32>(w, "transientFor", "u", 0)};
            if (GVariant* rect = g_variant_lookup_value(w, "frame", G_VARIANT_TYPE("(iiii)"))) {
                b.frame = frameOf(rect);
                g_variant_unref(rect);
            }
            if (b.id) out.windows.push_back(std::move(b));
            g_variant_unref(w);
        }
        g_variant_unref(list);
        GVariant* d = g_variant_get_child_value(desktop, 0);
        out.workspaces = number<gint32>(d, "workspaces", "i", 0);
        out.current = number<gint32>(d, "current", "i", -1);
        out.primary = number<gint32>(d, "primary", "i", 0);
        if (GVariant* monitors = g_variant_lookup_value(d, "monitors", G_VARIANT_TYPE("a(iiii)"))) {
            GVariantIter m;
            g_variant_iter_init(&m, monitors);
            while (GVariant* rect = g_variant_iter_next_value(&m)) {
                out.monitors.push_back(frameOf(rect));
                g_variant_unref(rect);
            }
            g_variant_unref(monitors);
        }
        g_variant_unref(d);
        g_variant_unref(desktop);
        g_variant_unref(windows);
        return out;
    }

    std::unique_ptr<OwnerSignal> changes_; // the link's thread only
    guint ownerWatch_ = 0;                 // the link's thread only
    std::mutex lock_;
    std::optional<BridgeState> cached_;
    bool read_ = false;
    std::chrono::steady_clock::time_point readAt_;
    std::uint64_t seen_ = 0;
    std::atomic<std::uint64_t> generation_{0};
    BusThread thread_; // last: ends before what its thread uses
};

const BridgeWindow* find(const BridgeState& s, std::uint32_t id) {
    for (const auto& w : s.windows)
        if (w.id == id) return &w;
    return nullptr;
}

std::optional<FocusedWindow> focusOf(const BridgeState& s) {
    for (const auto& w : s.windows)
        if (w.focused && w.pid > 0) return FocusedWindow{w.pid, w.id};
    return std::nullopt;
}

constexpr const char* idleName = "org.gnome.Mutter.IdleMonitor";
constexpr const char* idlePath = "/org/gnome/Mutter/IdleMonitor/Core";

// The focus read from the bridge at its FocusChanged signal, the presence from watches of Mutter's idle monitor, beats
// by a timer: all on a bus thread of the watch's own, which sleeps in its loop between them.
class GnomeFocusWatch final : public FocusWatch {
  public:
    using ReadFocus = std::function<std::optional<std::optional<FocusedWindow>>()>;

    GnomeFocusWatch(std::chrono::milliseconds beat, std::chrono::milliseconds awayBeat,
                    std::chrono::milliseconds idleLimit, std::function<void(const FocusChange&)> report)
        : beat_(beat), awayBeat_(awayBeat), idleLimit_(idleLimit), report_(std::move(report)) {}
    ~GnomeFocusWatch() override { thread_.reset(); } // its loop ends before what it uses

    // False when the bridge or the idle monitor does not answer.
    bool open(const std::string& address, const ReadFocus& read) {
        thread_ = std::make_unique<BusThread>(
            address, [&](GDBusConnection* bus) { start(bus, read); },
            [this](GDBusConnection* bus) { stop(bus); });
        return started_;
    }

  private:
    // On the watch's thread, from here on.
    void start(GDBusConnection* bus, const ReadFocus& read) {
        bus_ = bus;
        // Subscribed before the first reads, so that no change falls between the two.
        // Only from the bridge and from Mutter: another program of the session could otherwise make up
        // focus changes and idle spells.
        focusSignal_ = std::make_unique<OwnerSignal>(
            bus, bridgeName, bridgeInterface, "FocusChanged", bridgePath,
            // The signal names the shell's focus window, which may be one the bridge does not list (a window
            // kept off the task bar): the bridge's list decides, as for the focus read at intervals.
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
               gpointer self) {
                auto* w = static_cast<GnomeFocusWatch*>(self);
                if (!w->started_) return;
                const auto focus = w->read_();
                w->next_.focus = focus ? *focus : std::nullopt;
                w->changed();
            },
            this);
        idleSignal_ = std::make_unique<OwnerSignal>(
            bus, idleName, idleName, "WatchFired", idlePath,
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* args,
               gpointer self) {
                guint32 id = 0;
                if (!g_variant_is_of_type(args, G_VARIANT_TYPE("(u)"))) return;
                g_variant_get(args, "(u)", &id);
                static_cast<GnomeFocusWatch*>(self)->fired(id);
            },
            this);
        // Nothing is reported while the bridge is gone (the shell ended, the extension was turned off).
        subscriptions_.push_back(g_dbus_connection_signal_subscribe(
            bus, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
            bridgeName, G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* args, gpointer self) {
                const gchar *name = nullptr, *before = nullptr, *after = nullptr;
                if (!g_variant_is_of_type(args, G_VARIANT_TYPE("(sss)"))) return;
                g_variant_get(args, "(&s&s&s)", &name, &before, &after);
                static_cast<GnomeFocusWatch*>(self)->bridgeOwned(after && *after);
            },
            this, nullptr));
        idleWatch_ = callNumber(bus, "AddIdleWatch", g_variant_new("(t)", guint64(idleLimit_.count())));
        const auto idle = call(bus, "GetIdletime", nullptr, "(t)");
        const auto focus = read();
        if (!idleWatch_ || !idle || !focus) return;
        guint64 ms = 0;
        g_variant_get(idle, "(t)", &ms);
        g_variant_unref(idle);
        // Away already: the idle watch fires only after the next input.
        if (ms >= guint64(idleLimit_.count())) {
            next_.active = false;
            activeWatch_ = callNumber(bus, "AddUserActiveWatch", nullptr);
        }
        next_.focus = *focus;
        read_ = read;
        started_ = true;
        state_ = next_;
        report_(state_);
        schedule();
    }

    void stop(GDBusConnection* bus) {
        gone_ = true;
        schedule();
        for (const auto id : subscriptions_) g_dbus_connection_signal_unsubscribe(bus, id);
        focusSignal_.reset();
        idleSignal_.reset();
        for (const auto id : {idleWatch_, activeWatch_})
            if (id)
                g_dbus_connection_call(bus, idleName, idlePath, idleName, "RemoveWatch", g_variant_new("(u)", id), nullptr,
                                       G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr, nullptr);
    }

    GVariant* call(GDBusConnection* bus, const char* method, GVariant* args, const char* replyType) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(bus, idleName, idlePath, idleName, method, args,
                                                      G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000,
                                                      nullptr, &error);
        g_clear_error(&error);
        return reply;
    }
    guint32 callNumber(GDBusConnection* bus, const char* method, GVariant* args) {
        GVariant* reply = call(bus, method, args, "(u)");
        guint32 id = 0;
        if (reply) g_variant_get(reply, "(u)", &id);
        if (reply) g_variant_unref(reply);
        return id;
    }

    void fired(guint32 id) {
        if (!id) return;
        if (id == idleWatch_ && next_.active) {
            next_.active = false;
            // One-shot: it fires at the next input.
            if (!activeWatch_) activeWatch_ = callNumber(bus_, "AddUserActiveWatch", nullptr);
        } else if (id == activeWatch_) {
            activeWatch_ = 0;
            next_.active = true;
        } else {
            return;
        }
        changed();
    }

    void bridgeOwned(bool owned) {
        if (!started_ || owned != gone_) return;
        gone_ = !owned;
        if (owned) {
            // Back: the focus as it is now, reported at once.
            const auto focus = read_();
            next_.focus = focus ? *focus : std::nullopt;
            state_ = next_;
            report_(state_);
        }
        schedule();
    }

    void changed() {
        if (!started_ || gone_ || next_ == state_) return;
        state_ = next_;
        report_(state_);
        schedule();
    }

    std::chrono::milliseconds interval() const { return state_.active ? beat_ : awayBeat_; }

    // The next beat, while a window has the focus.
    void schedule() {
        if (timer_) {
            g_source_destroy(timer_);
            g_source_unref(timer_);
            timer_ = nullptr;
        }
        if (gone_ || !state_.focus) return;
        timer_ = g_timeout_source_new(guint(std::min<std::int64_t>(interval().count(), G_MAXUINT)));
        g_source_set_callback(
            timer_,
            [](gpointer self) -> gboolean {
                auto* w = static_cast<GnomeFocusWatch*>(self);
                g_source_unref(w->timer_);
                w->timer_ = nullptr;
                w->report_(w->state_);
                w->schedule();
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
        g_source_attach(timer_, g_main_context_get_thread_default());
    }

    std::chrono::milliseconds beat_, awayBeat_, idleLimit_;
    std::function<void(const FocusChange&)> report_;
    GDBusConnection* bus_ = nullptr;
    ReadFocus read_;
    std::vector<guint> subscriptions_;
    std::unique_ptr<OwnerSignal> focusSignal_, idleSignal_;
    guint32 idleWatch_ = 0, activeWatch_ = 0;
    GSource* timer_ = nullptr;
    bool started_ = false, gone_ = false;
    FocusChange state_; // as last reported
    FocusChange next_;  // as the signals read so far leave it
    std::unique_ptr<BusThread> thread_; // last: ends before what its thread uses
};

// The bridge's windows while the extension answers; until then X programs through XWayland, and why the
// other windows are not seen.
class GnomeWindowServer final : public WindowServer {
  public:
    GnomeWindowServer(const std::string& address, std::unique_ptr<WindowServer> x, std::unique_ptr<WaylandIdle> idle)
        : address_(address), link_(address), x_(std::move(x)), idle_(std::move(idle)) {}

    bool trusted() override { return link_.state() || x_->trusted(); }

    std::vector<ServerWindow> windows() override {
        const auto s = link_.state();
        if (!s) return x_->windows();
        const auto origin = mainOrigin(*s);
        std::vector<ServerWindow> out;
        for (const auto& w : s->windows)
            out.push_back(ServerWindow{
                .number = w.id,
                .layer = 0,
                .pid = w.pid > 0 ? std::optional(w.pid) : std::nullopt,
                .bounds = ScreenFrame{w.frame.x - origin.first, w.frame.y - origin.second, w.frame.width, w.frame.height},
                .name = w.title});
        return out;
    }

    std::optional<std::vector<AppWindow>> appWindows(std::int32_t pid) override {
        const auto s = link_.state();
        if (!s) return x_->appWindows(pid);
        std::vector<AppWindow> out;
        for (const auto& w : s->windows)
            if (w.pid == pid) out.push_back(AppWindow{w.id, w.title});
        return out;
    }

    // XWayland's active window is not the session's focus: without the bridge it is unknown.
    std::optional<FocusedWindow> focused() override {
        const auto s = link_.state();
        return s ? focusOf(*s) : std::nullopt;
    }

    std::optional<Desktops> desktops(const std::vector<std::uint32_t>& windows) override {
        const auto s = link_.state();
        if (!s) return x_->desktops(windows);
        if (s->workspaces <= 0) return std::nullopt;
        Desktops out{.count = s->workspaces};
        if (s->current >= 0) out.current = s->current;
        for (const auto id : windows)
            if (const auto* w = find(*s, id); w && w->workspace >= -1)
                out.of.emplace_back(id, w->workspace == -1 ? 0xFFFFFFFFu : std::uint32_t(w->workspace));
        return out;
    }

    std::vector<ServerScreen> screens() override {
        const auto s = link_.state();
        if (!s) return x_->screens();
        if (s->monitors.empty()) return {};
        const auto primary = std::size_t(std::clamp<std::int32_t>(s->primary, 0, std::int32_t(s->monitors.size()) - 1));
        const auto& main = s->monitors[primary];
        // y grows up from the bottom-left of the main monitor.
        std::vector<ServerScreen> out;
        for (std::size_t i = 0; i < s->monitors.size(); ++i) {
            const auto& m = s->monitors[i];
            out.push_back(ServerScreen{"gnome." + std::to_string(i), "Monitor " + std::to_string(i + 1),
                                       ScreenFrame{m.x - main.x, main.y + main.height - (m.y + m.height), m.width,
                                                   m.height},
                                       i == primary});
        }
        std::stable_partition(out.begin(), out.end(), [](const ServerScreen& x) { return x.main; });
        return out;
    }

    std::optional<double> idleSeconds() override { return idle_ ? idle_->seconds() : std::nullopt; }

    // Null while the extension does not answer (the focus is then unknown to the poll as well). The watch
    // reads the focus through this server's link when it starts and when the bridge comes back, so it ends
    // before the server.
    std::unique_ptr<FocusWatch> watchFocus(std::chrono::milliseconds beat, std::chrono::milliseconds awayBeat,
                                           std::chrono::milliseconds idleLimit,
                                           std::function<void(const FocusChange&)> report) override {
        auto watch = std::make_unique<GnomeFocusWatch>(beat, awayBeat, idleLimit, std::move(report));
        const auto read = [this]() -> std::optional<std::optional<FocusedWindow>> {
            const auto s = link_.state(true);
            if (!s) return std::nullopt;
            return focusOf(*s);
        };
        if (!watch->open(address_, read)) return nullptr;
        return watch;
    }

    std::optional<std::string> unseen() override {
        if (link_.state()) return std::nullopt;
        return GnomeShellExtension::unseenText(GnomeShellExtension::lastSetUp());
    }

    bool canActivate() override { return link_.state() ? true : x_->canActivate(); }

    bool activate(std::uint32_t window) override {
        if (!link_.state()) return x_->activate(window);
        // The shell shows the window's workspace and brings back a minimised window.
        if (!link_.call("Activate", window)) return false;
        return waitUntil([&] {
            const auto s = link_.state();
            const auto f = s ? focusOf(*s) : std::nullopt;
            return f && f->window == window;
        });
    }

    bool raise(std::uint32_t window) override {
        if (!link_.state()) return x_->raise(window);
        return link_.call("Raise", window);
    }

    bool switchDesktop(std::uint32_t desktop) override {
        if (!link_.state()) return x_->switchDesktop(desktop);
        if (!link_.call("ShowWorkspace", desktop)) return false;
        return waitUntil([&] {
            const auto s = link_.state();
            return s && s->current == std::int32_t(desktop);
        });
    }

  private:
    // Window frames count from the top-left of the main monitor.
    static std::pair<double, double> mainOrigin(const BridgeState& s) {
        if (s.primary < 0 || std::size_t(s.primary) >= s.monitors.size()) return {0, 0};
        return {s.monitors[std::size_t(s.primary)].x, s.monitors[std::size_t(s.primary)].y};
    }

    std::string address_;
    BridgeLink link_;
    std::unique_ptr<WindowServer> x_;
    std::unique_ptr<WaylandIdle> idle_;
};

class GnomeCloser final : public WindowCloser {
  public:
    GnomeCloser(const std::string& address, std::unique_ptr<WindowCloser> x) : link_(address), x_(std::move(x)) {}

    std::optional<std::vector<ManagedWindow>> windowsOf(std::int32_t pid) override {
        const auto s = link_.state();
        if (!s) return x_->windowsOf(pid);
        std::vector<ManagedWindow> out;
        for (const auto& w : s->windows)
            if (w.pid == pid)
                out.push_back(ManagedWindow{.id = w.id,
                                            .transientFor = w.transientFor ? std::optional(w.transientFor) : std::nullopt,
                                            .dialog = w.dialog,
                                            .modal = w.modal});
        return out;
    }

    // Asked right before a window is closed, to spare the one in use: the bridge's answer now, not the cache.
    std::optional<WindowFocus> focused() override {
        const auto s = link_.state(true);
        if (!s) return std::nullopt;
        const auto f = focusOf(*s);
        if (!f) return std::nullopt;
        return WindowFocus{f->pid, f->window};
    }

    bool canClose() override { return link_.state() || x_->canClose(); }

    // As the window's close button does, for Wayland and X clients alike.
    bool requestClose(std::uint32_t window) override {
        if (!link_.state()) return x_->requestClose(window);
        return link_.call("Close", window);
    }

    std::optional<bool> shown(std::uint32_t window) override {
        const auto s = link_.state();
        if (!s) return x_->shown(window);
        const auto* w = find(*s, window);
        return w && !w->minimized;
    }

    bool activate(std::uint32_t window) override {
        if (!link_.state()) return x_->activate(window);
        return link_.call("Activate", window);
    }

  private:
    BridgeLink link_;
    std::unique_ptr<WindowCloser> x_;
};

} // namespace

std::unique_ptr<WindowServer> connectGnome(const std::string& busAddress, std::optional<std::string> xDisplay) {
    auto idle = connectMutterIdle(busAddress);
    return std::make_unique<GnomeWindowServer>(busAddress, connectX11(std::move(xDisplay)), std::move(idle));
}

std::unique_ptr<WindowCloser> connectGnomeCloser(const std::string& busAddress, std::optional<std::string> xDisplay) {
    return std::make_unique<GnomeCloser>(busAddress, connectWindowCloser(std::move(xDisplay)));
}

} // namespace sweeply
