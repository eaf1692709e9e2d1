// The shared precompiled headers bring Qt's keyword macros, which clash with GIO's field names.
#undef signals
#include <gio/gio.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "Base/FileReplace.hpp"
#include "KWinReport.hpp"
#include "KWinSource.hpp"
#include "Model/Store.hpp"
#include "WaylandIdle.hpp"
#include "linux/BusThread.hpp"
#include "linux/FocusBeat.hpp"
#include "linux/WaylandIdleNotice.hpp"
#include "linux/XcbPids.hpp"

namespace sweeply {

namespace {

constexpr const char* scriptSource =
#include "KWinScript.inc"
    ;

constexpr const char* busName = "org.sweeply.KWinWindows";
constexpr const char* objectPath = "/org/sweeply/KWinWindows";
constexpr const char* pluginName = "sweeply-windows";
constexpr const char* kwinName = "org.kde.KWin";
constexpr const char* introspection = "<node><interface name='org.sweeply.KWinWindows'>"
                                      "<method name='Update'><arg type='s' direction='in'/></method>"
                                      "<method name='Next'><arg type='s' direction='out'/></method>"
                                      "</interface></node>";

using Clock = std::chrono::steady_clock;
// The script asks for the next request again at once after each answer, so silence this long means it
// (or KWin) is gone.
constexpr auto heardWithin = std::chrono::seconds(30);
// An empty answer before the bus's own 25-second timeout would fail the script's call.
constexpr auto holdRequestsFor = std::chrono::seconds(10);

// The script's report (KWinReport.hpp).
std::optional<KWinState> parseState(const std::string& text) {
    return KWinReport::parse(text);
}

// An X display by name, or by the path of its socket (a display whose socket lies outside /tmp/.X11-unix).
xcb_connection_t* connectX(const std::optional<std::string>& display) {
    if (display && display->starts_with("/")) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        if (display->size() >= sizeof(addr.sun_path)) return nullptr;
        std::memcpy(addr.sun_path, display->c_str(), display->size() + 1);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return nullptr;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd);
            return nullptr;
        }
        return xcb_connect_to_fd(fd, nullptr);
    }
    return xcb_connect(display ? display->c_str() : nullptr, nullptr);
}

// The processes of X windows that name none, from the X server (KWin reports 0 for them).
class XPids {
  public:
    explicit XPids(std::optional<std::string> display) : display_(std::move(display)) {}
    ~XPids() { close(); }

    std::optional<std::int32_t> of(std::uint32_t window) {
        std::lock_guard guard(lock_);
        if (const auto it = known_.find(window); it != known_.end()) return it->second;
        if (!open()) return std::nullopt;
        const auto pid = xpids::of(conn_, ewmh_, resource_, {window}).front();
        if (pid) known_[window] = *pid;
        return pid;
    }

  private:
    bool open() {
        if (conn_ && !xcb_connection_has_error(conn_)) return true;
        close();
        const char* env = std::getenv("DISPLAY");
        if (!display_ && (!env || !*env)) return false;
        conn_ = connectX(display_);
        if (!conn_ || xcb_connection_has_error(conn_) ||
            !xcb_ewmh_init_atoms_replies(&ewmh_, xcb_ewmh_init_atoms(conn_, &ewmh_), nullptr)) {
            close();
            return false;
        }
        ewmhReady_ = true;
        resource_ = xpids::resourceAvailable(conn_);
        return true;
    }
    void close() {
        if (ewmhReady_) xcb_ewmh_connection_wipe(&ewmh_);
        ewmhReady_ = false;
        if (conn_) xcb_disconnect(conn_);
        conn_ = nullptr;
    }

    std::optional<std::string> display_;
    std::mutex lock_;
    xcb_connection_t* conn_ = nullptr;
    xcb_ewmh_connection_t ewmh_{};
    bool ewmhReady_ = false, resource_ = false;
    std::map<std::uint32_t, std::int32_t> known_;
};

// The object the script reports to, on a bus connection and a GLib loop of its own; the script asks it for
// the app's requests, and it holds the question until there is one.
class KWinLink {
  public:
    static std::shared_ptr<KWinLink> open(const KWinConnection& c) {
        static std::mutex lock;
        static std::map<std::string, std::weak_ptr<KWinLink>> links;
        std::lock_guard guard(lock);
        if (auto link = links[c.busAddress].lock()) return link;
        auto link = std::shared_ptr<KWinLink>(new KWinLink(c));
        links[c.busAddress] = link;
        link->start(c);
        return link;
    }

    // The last report, while the script is heard from.
    std::optional<KWinState> state() {
        std::lock_guard guard(lock_);
        if (!state_ || Clock::now() - heard_ > heardWithin) return std::nullopt;
        return state_;
    }

    // Why KWin does not run the script, once that is known.
    std::optional<std::string> loadFailure() {
        std::lock_guard guard(lock_);
        return loadFailure_;
    }

    // Hands the script a request; false while it is not heard from.
    bool ask(std::string request) {
        {
            std::lock_guard guard(lock_);
            if (!state_ || Clock::now() - heard_ > heardWithin) return false;
            requests_.push_back(std::move(request));
        }
        g_main_context_invoke(thread_->context(), [](gpointer self) -> gboolean {
            static_cast<KWinLink*>(self)->answer(false);
            return G_SOURCE_REMOVE;
        }, this);
        return true;
    }

    // Waits until a report satisfies `done`, for two seconds at most.
    bool waitFor(const std::function<bool(const KWinState&)>& done) {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, std::chrono::seconds(2), [&] { return state_ && done(*state_); });
    }

    // Runs `heard` on the link's thread after each report of the script, until `unlisten` with the number
    // returned; no call is under way once that returned.
    int listen(std::function<void()> heard) {
        std::lock_guard guard(listenLock_);
        listeners_.emplace(++lastListener_, std::move(heard));
        return lastListener_;
    }
    void unlisten(int id) {
        std::lock_guard guard(listenLock_);
        listeners_.erase(id);
    }

    std::optional<std::int32_t> pidOf(const KWinWindow& w) {
        if (w.pid > 0) return w.pid;
        if (w.xWindow) return xpids_.of(w.xWindow);
        return std::nullopt;
    }

    ~KWinLink() {
        {
            std::lock_guard guard(lock_);
            stopping_ = true;
        }
        g_cancellable_cancel(cancel_);
        stopped_.notify_all();
        if (loader_.joinable()) loader_.join();
        g_object_unref(cancel_);
    }
    KWinLink(const KWinLink&) = delete;
    KWinLink& operator=(const KWinLink&) = delete;

  private:
    explicit KWinLink(const KWinConnection& c) : xpids_(c.xDisplay) {}

    void start(const KWinConnection& c) {
        thread_ = std::make_unique<BusThread>(
            c.busAddress,
            [this](GDBusConnection* bus) {
                registerObject(bus);
                followKWin(bus);
                tick_ = g_timeout_source_new(1000);
                g_source_set_callback(tick_, [](gpointer self) -> gboolean {
                    static_cast<KWinLink*>(self)->answer(true);
                    return G_SOURCE_CONTINUE;
                }, this, nullptr);
                g_source_attach(tick_, g_main_context_get_thread_default());
            },
            [this](GDBusConnection* bus) {
                g_source_destroy(tick_);
                g_source_unref(tick_);
                if (held_) g_dbus_method_invocation_return_value(held_, g_variant_new("(s)", ""));
                held_ = nullptr;
                if (registration_) g_dbus_connection_unregister_object(bus, registration_);
                if (ownerWatch_) g_dbus_connection_signal_unsubscribe(bus, ownerWatch_);
                // Let go of the name now, not when the connection is finally closed: a start right after
                // this one (the app started again) takes it at once.
                if (GVariant* r = g_dbus_connection_call_sync(
                        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
                        g_variant_new("(s)", busName), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr,
                        nullptr))
                    g_variant_unref(r);
            });
        if (!thread_->bus()) return;
        // Off the caller's thread: a script left by an earlier start takes KWin a while to let go.
        loader_ =
            std::thread([this, path = c.scriptPath ? *c.scriptPath
                                                   : (Store::defaultDir() / "kwin" / "windows.js").string()] {
                if (own(thread_->bus())) load(thread_->bus(), path);
            });
    }

    void registerObject(GDBusConnection* bus) {
        static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, nullptr);
        static const GDBusInterfaceVTable vtable{
            [](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
               GVariant* args, GDBusMethodInvocation* call,
               gpointer self) { static_cast<KWinLink*>(self)->called(sender, method, args, call); },
            nullptr,
            nullptr,
            {}};
        registration_ = g_dbus_connection_register_object(bus, objectPath, node->interfaces[0], &vtable, this,
                                                          nullptr, nullptr);
    }

    // The script runs inside KWin, so its calls come from the connection that owns KWin's name; any other
    // caller could feed the app a made-up window list or take the requests meant for the script. The owner
    // is followed as it changes (KWin restarted).
    void followKWin(GDBusConnection* bus) {
        ownerWatch_ = g_dbus_connection_signal_subscribe(
            bus, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
            kwinName, G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* args,
               gpointer self) {
                const gchar *name = nullptr, *before = nullptr, *after = nullptr;
                if (!g_variant_is_of_type(args, G_VARIANT_TYPE("(sss)"))) return;
                g_variant_get(args, "(&s&s&s)", &name, &before, &after);
                static_cast<KWinLink*>(self)->kwinOwner_ = after ? after : "";
            },
            this, nullptr);
        kwinOwner_ = nameOwner(bus, kwinName).value_or("");
    }

    // The well-known name the script calls; another Sweeply holding it keeps it. A connection of an earlier
    // start that is closing may still hold it for a moment.
    bool own(GDBusConnection* bus) {
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (true) {
            GVariant* reply = g_dbus_connection_call_sync(
                bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", busName, 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
                G_DBUS_CALL_FLAGS_NONE, 5000, cancel_, nullptr);
            if (!reply) return false;
            guint32 result = 0;
            g_variant_get(reply, "(u)", &result);
            g_variant_unref(reply);
            if (result == 1 || result == 4) return true; // the primary owner (already)
            if (result != 3 || Clock::now() >= deadline) break;
            if (!pause(std::chrono::milliseconds(100))) return false;
        }
        failed(std::string("another Sweeply holds ") + busName);
        return false;
    }

    // Sleeps for `d` unless the link is ending; false when it is.
    bool pause(std::chrono::milliseconds d) {
        std::unique_lock guard(lock_);
        return !stopped_.wait_for(guard, d, [&] { return stopping_; });
    }

    void failed(std::string why) {
        std::lock_guard guard(lock_);
        if (!stopping_) loadFailure_ = std::move(why);
    }

    // Writes the script and has KWin run it afresh: a copy left from an earlier start asks a chain of
    // requests that ended with that start, and KWin refuses to load a second copy under the same name
    // until the first has gone, which takes a moment after it was told to unload.
    void load(GDBusConnection* bus, const std::string& path) {
        if (auto error = writeKWinScript(path)) return failed(*error);
        const auto call = [&](const char* object, const char* iface, const char* method, GVariant* args,
                              const GVariantType* type) {
            return g_dbus_connection_call_sync(bus, kwinName, object, iface, method, args, type,
                                               G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, cancel_, nullptr);
        };
        const auto loaded = [&]() -> std::optional<bool> {
            GVariant* r = call("/Scripting", "org.kde.kwin.Scripting", "isScriptLoaded",
                               g_variant_new("(s)", pluginName), G_VARIANT_TYPE("(b)"));
            if (!r) return std::nullopt;
            gboolean yes = false;
            g_variant_get(r, "(b)", &yes);
            g_variant_unref(r);
            return bool(yes);
        };
        const auto deadline = Clock::now() + std::chrono::seconds(15);
        if (loaded().value_or(true)) {
            if (GVariant* r = call("/Scripting", "org.kde.kwin.Scripting", "unloadScript",
                                   g_variant_new("(s)", pluginName), nullptr))
                g_variant_unref(r);
            while (loaded().value_or(false) && Clock::now() < deadline)
                if (!pause(std::chrono::milliseconds(100))) return;
        }
        // KWin numbers a script by how many are loaded, so once a script loaded after ours has gone on, the
        // number handed out may be one a running script still holds: its object keeps the path, "run" reaches
        // that script, and ours is loaded but never started.
        const auto taken = scriptNumbers(bus);
        gint32 id = -1;
        while (true) {
            GVariant* r = call("/Scripting", "org.kde.kwin.Scripting", "loadScript",
                               g_variant_new("(ss)", path.c_str(), pluginName), G_VARIANT_TYPE("(i)"));
            if (!r) return failed("KWin's scripting interface does not answer");
            g_variant_get(r, "(i)", &id);
            g_variant_unref(r);
            if (id >= 0) break;
            if (Clock::now() >= deadline) return failed("KWin refused to load it");
            if (!pause(std::chrono::milliseconds(200))) return;
        }
        if (taken && taken->contains(id)) {
            // KWin's "start" runs each loaded script not running yet and leaves the running ones alone.
            if (GVariant* r = call("/Scripting", "org.kde.kwin.Scripting", "start", nullptr, nullptr)) {
                g_variant_unref(r);
                return;
            }
            return failed("KWin loaded it but did not start it");
        }
        // Plasma 5 puts the script at /<id>, later versions at /Scripting/Script<id>.
        for (const auto& object : {"/Scripting/Script" + std::to_string(id), "/" + std::to_string(id)}) {
            if (GVariant* r = call(object.c_str(), "org.kde.kwin.Script", "run", nullptr, nullptr)) {
                g_variant_unref(r);
                return;
            }
        }
        failed("KWin loaded it but did not start it");
    }

    // The numbers of the scripts KWin has on the bus now, from the objects it exports for them.
    std::optional<std::set<gint32>> scriptNumbers(GDBusConnection* bus) {
        std::set<gint32> out;
        for (const auto& [object, prefix] : {std::pair{"/", ""}, std::pair{"/Scripting", "Script"}}) {
            GVariant* r = g_dbus_connection_call_sync(
                bus, kwinName, object, "org.freedesktop.DBus.Introspectable", "Introspect", nullptr,
                G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, cancel_, nullptr);
            if (!r) return std::nullopt;
            const gchar* xml = nullptr;
            g_variant_get(r, "(&s)", &xml);
            GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
            g_variant_unref(r);
            if (!node) return std::nullopt;
            for (GDBusNodeInfo** child = node->nodes; child && *child; ++child) {
                const std::string_view name = (*child)->path ? (*child)->path : "";
                if (!name.starts_with(prefix)) continue;
                const auto digits = name.substr(std::strlen(prefix));
                gint32 n = 0;
                const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
                if (!digits.empty() && ec == std::errc() && end == digits.data() + digits.size())
                    out.insert(n);
            }
            g_dbus_node_info_unref(node);
        }
        return out;
    }

    // On the loop's thread.
    void called(const gchar* sender, const gchar* method, GVariant* args, GDBusMethodInvocation* call) {
        if (kwinOwner_.empty() || !sender || kwinOwner_ != sender) {
            g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.DBus.Error.AccessDenied",
                                                       "Only KWin may call this object");
            return;
        }
        if (std::strcmp(method, "Update") == 0) {
            const gchar* text = nullptr;
            g_variant_get(args, "(&s)", &text);
            auto parsed = parseState(text ? text : "");
            {
                std::lock_guard guard(lock_);
                heard_ = Clock::now();
                if (parsed) state_ = std::move(parsed);
            }
            changed_.notify_all();
            {
                std::lock_guard guard(listenLock_);
                for (const auto& [id, heard] : listeners_) heard();
            }
            g_dbus_method_invocation_return_value(call, nullptr);
            return;
        }
        // "Next": the script's standing question. A second one replaces the first.
        if (held_) g_dbus_method_invocation_return_value(held_, g_variant_new("(s)", ""));
        held_ = call;
        heldSince_ = Clock::now();
        {
            std::lock_guard guard(lock_);
            heard_ = Clock::now();
        }
        answer(false);
    }

    // On the loop's thread: gives the held question the next request, or nothing once it waited long.
    void answer(bool tick) {
        if (!held_) return;
        std::string request;
        {
            std::lock_guard guard(lock_);
            if (!requests_.empty()) {
                request = std::move(requests_.front());
                requests_.pop_front();
            }
        }
        if (request.empty() && !(tick && Clock::now() - heldSince_ >= holdRequestsFor)) return;
        g_dbus_method_invocation_return_value(held_, g_variant_new("(s)", request.c_str()));
        held_ = nullptr;
    }

    guint registration_ = 0;                // loop thread only
    guint ownerWatch_ = 0;                  // loop thread only
    std::string kwinOwner_;                 // loop thread only, after the set-up
    GSource* tick_ = nullptr;               // loop thread only
    GDBusMethodInvocation* held_ = nullptr; // loop thread only
    Clock::time_point heldSince_;

    std::mutex lock_;
    std::condition_variable changed_;
    std::optional<KWinState> state_;
    Clock::time_point heard_;
    std::deque<std::string> requests_;
    std::optional<std::string> loadFailure_;
    bool stopping_ = false;
    std::condition_variable stopped_;
    GCancellable* cancel_ = g_cancellable_new();

    std::mutex listenLock_;
    std::map<int, std::function<void()>> listeners_;
    int lastListener_ = 0;

    XPids xpids_;
    std::unique_ptr<BusThread> thread_; // ends before what its thread uses
    std::thread loader_;                // joined before the bus thread ends
};

const KWinWindow* find(const KWinState& s, std::uint32_t number) {
    for (const auto& w : s.windows)
        if (w.number == number) return &w;
    return nullptr;
}

constexpr const char* notConnected =
    "Sweeply's KWin script has not reported KDE Plasma's windows yet, so only X programs are listed.";

// The focus as the script reports it (it reports at each activation), the presence from the compositor's idle
// notices, beats by timer: the thread sleeps in poll() between them.
class KWinFocusWatch final : public FocusWatch {
  public:
    KWinFocusWatch(std::shared_ptr<KWinLink> link, std::function<std::optional<FocusedWindow>()> read,
                   std::chrono::milliseconds beat, std::chrono::milliseconds awayBeat,
                   std::function<void(const FocusChange&)> report)
        : link_(std::move(link)), read_(std::move(read)), thread_(beat, awayBeat, std::move(report)) {}

    ~KWinFocusWatch() override {
        if (listening_) link_->unlisten(listening_);
        thread_.stop();
        if (heard_ >= 0) ::close(heard_);
    }

    // False while the script is not heard from or the compositor sends no idle notices.
    bool open(const std::string& waylandDisplay, std::chrono::milliseconds idleLimit) {
        // Present until the compositor says otherwise, as the idle time counts from the notice's start.
        idle_ = openWaylandIdleNotice(waylandDisplay, idleLimit, [this](bool idle) { next_.active = !idle; });
        if (!idle_) return false;
        heard_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (!thread_.open() || heard_ < 0) return false;
        // Listening before the first read, so that no report falls between the two.
        listening_ = link_->listen([fd = heard_] {
            const std::uint64_t one = 1;
            [[maybe_unused]] const auto n = ::write(fd, &one, sizeof one);
        });
        if (!link_->state()) return false;
        next_.focus = read_();
        thread_.start(next_, [this] { run(); });
        return true;
    }

  private:
    void run() {
        while (true) {
            if (!idle_->prepare()) return;
            pollfd fds[2] = {{idle_->fd(), POLLIN, 0}, {heard_, POLLIN, 0}};
            if (!thread_.wait(fds)) return;
            if (!idle_->dispatch(fds[0].revents != 0)) return; // the compositor is gone
            if (thread_.stopping()) return;
            if (fds[1].revents) {
                std::uint64_t count = 0;
                [[maybe_unused]] const auto n = ::read(heard_, &count, sizeof count);
                next_.focus = read_();
            }
            thread_.beat().offer(next_);
        }
    }

    std::shared_ptr<KWinLink> link_;
    std::function<std::optional<FocusedWindow>()> read_;
    std::unique_ptr<WaylandIdleNotice> idle_;
    int heard_ = -1, listening_ = 0;
    FocusChange next_; // as the reports and notices read so far leave it
    FocusWatchThread thread_;
};

class KWinWindowServer final : public WindowServer {
  public:
    KWinWindowServer(std::shared_ptr<KWinLink> link, std::unique_ptr<WindowServer> x, std::unique_ptr<WaylandIdle> idle,
                     std::string waylandDisplay)
        : link_(std::move(link)), x_(std::move(x)), idle_(std::move(idle)), waylandDisplay_(std::move(waylandDisplay)) {}

    bool trusted() override { return link_->state() || x_->trusted(); }

    std::vector<ServerWindow> windows() override {
        const auto s = link_->state();
        if (!s) return x_->windows();
        // Front to back: the active window first; KWin's list keeps the others in the order they came.
        std::vector<const KWinWindow*> order;
        for (const auto& w : s->windows) order.push_back(&w);
        std::stable_partition(order.begin(), order.end(), [](const KWinWindow* w) { return w->active; });
        std::vector<ServerWindow> out;
        for (const auto* w : order)
            out.push_back(ServerWindow{.number = w->number,
                                       .layer = 0,
                                       .pid = link_->pidOf(*w),
                                       .bounds = w->frame,
                                       .name = w->caption});
        return out;
    }

    std::optional<std::vector<AppWindow>> appWindows(std::int32_t pid) override {
        const auto s = link_->state();
        if (!s) return x_->appWindows(pid);
        std::vector<AppWindow> out;
        for (const auto& w : s->windows)
            if (link_->pidOf(w) == pid) out.push_back(AppWindow{w.number, w.caption});
        return out;
    }

    std::optional<FocusedWindow> focused() override {
        const auto s = link_->state();
        if (!s) return std::nullopt; // XWayland's active window is not the session's focus
        for (const auto& w : s->windows)
            if (w.active)
                if (const auto pid = link_->pidOf(w)) return FocusedWindow{*pid, w.number};
        return std::nullopt;
    }

    DesktopSelections desktopSelections() override {
        DesktopSelections out;
        if (const auto s = link_->state()) out.panels = s->panels;
        return out;
    }

    std::optional<Desktops> desktops(const std::vector<std::uint32_t>& windows) override {
        const auto s = link_->state();
        if (!s) return x_->desktops(windows);
        if (s->desktops <= 0) return std::nullopt;
        Desktops out{.count = s->desktops};
        if (s->current > 0) out.current = s->current - 1;
        for (const auto n : windows)
            if (const auto* w = find(*s, n); w && (w->desktop > 0 || w->desktop == -1))
                out.of.emplace_back(n, w->desktop == -1 ? 0xFFFFFFFFu : std::uint32_t(w->desktop - 1));
        return out;
    }

    std::vector<ServerScreen> screens() override { return x_->screens(); }
    std::optional<double> idleSeconds() override { return idle_ ? idle_->seconds() : std::nullopt; }

    // Null while the script is not heard from. The watch reads the focus through this server, so it ends
    // before the server.
    std::unique_ptr<FocusWatch> watchFocus(std::chrono::milliseconds beat, std::chrono::milliseconds awayBeat,
                                           std::chrono::milliseconds idleLimit,
                                           std::function<void(const FocusChange&)> report) override {
        auto watch = std::make_unique<KWinFocusWatch>(link_, [this] { return focused(); }, beat, awayBeat,
                                                      std::move(report));
        if (!watch->open(waylandDisplay_, idleLimit)) return nullptr;
        return watch;
    }

    std::optional<std::string> unseen() override {
        if (link_->state()) return std::nullopt;
        if (const auto why = link_->loadFailure())
            return "Sweeply could not load its KWin script (" + *why + "), so only X programs are listed.";
        return std::string(notConnected);
    }

    bool canActivate() override { return link_->state() ? true : x_->canActivate(); }

    bool activate(std::uint32_t window) override {
        const auto s = link_->state();
        if (!s) return x_->activate(window);
        if (!find(*s, window) || !link_->ask("activate " + std::to_string(window))) return false;
        return link_->waitFor([&](const KWinState& now) {
            const auto* w = find(now, window);
            return w && w->active;
        });
    }

    // Activating restores and raises the window.
    bool raise(std::uint32_t window) override {
        const auto s = link_->state();
        if (!s) return x_->raise(window);
        return find(*s, window) != nullptr;
    }

    bool switchDesktop(std::uint32_t desktop) override {
        const auto s = link_->state();
        if (!s) return x_->switchDesktop(desktop);
        if (std::int64_t(desktop) >= s->desktops || !link_->ask("desktop " + std::to_string(desktop + 1))) return false;
        return link_->waitFor([&](const KWinState& now) { return now.current == std::int64_t(desktop) + 1; });
    }

  private:
    std::shared_ptr<KWinLink> link_;
    std::unique_ptr<WindowServer> x_;
    std::unique_ptr<WaylandIdle> idle_;
    std::string waylandDisplay_;
};

class KWinCloser final : public WindowCloser {
  public:
    KWinCloser(std::shared_ptr<KWinLink> link, std::unique_ptr<WindowCloser> x) : link_(std::move(link)), x_(std::move(x)) {}

    std::optional<std::vector<ManagedWindow>> windowsOf(std::int32_t pid) override {
        const auto s = link_->state();
        if (!s) return x_->windowsOf(pid);
        std::vector<ManagedWindow> out;
        for (const auto& w : s->windows)
            if (link_->pidOf(w) == pid) out.push_back(ManagedWindow{.id = w.number});
        return out;
    }

    std::optional<WindowFocus> focused() override {
        const auto s = link_->state();
        if (!s) return x_->focused();
        for (const auto& w : s->windows)
            if (w.active)
                if (const auto pid = link_->pidOf(w)) return WindowFocus{*pid, w.number};
        return std::nullopt;
    }

    bool canClose() override { return link_->state() || x_->canClose(); }

    // KWin asks the window the polite way (xdg_toplevel close, WM_DELETE_WINDOW for X programs).
    bool requestClose(std::uint32_t window) override {
        const auto s = link_->state();
        if (!s) return x_->requestClose(window);
        return find(*s, window) && link_->ask("close " + std::to_string(window));
    }

    std::optional<bool> shown(std::uint32_t window) override {
        const auto s = link_->state();
        if (!s) return x_->shown(window);
        const auto* w = find(*s, window);
        return w && !w->minimized;
    }

    bool activate(std::uint32_t window) override {
        const auto s = link_->state();
        if (!s) return x_->activate(window);
        return find(*s, window) && link_->ask("activate " + std::to_string(window));
    }

  private:
    std::shared_ptr<KWinLink> link_;
    std::unique_ptr<WindowCloser> x_;
};

} // namespace

std::optional<std::string> writeKWinScript(const std::string& path) {
    const std::filesystem::path file(path);
    // The script's folder is the app's alone: a link there is replaced, so the script never lands elsewhere.
    const int dir = openOwnFolder(file.parent_path(), 0700);
    if (dir < 0) return "cannot make " + file.parent_path().string() + ": " + std::strerror(-dir);
    const int error = replaceFileAt(dir, file.filename().string(), scriptSource, 0644);
    ::close(dir);
    if (error) return "cannot write " + path + ": " + std::strerror(error);
    return std::nullopt;
}

std::unique_ptr<WindowServer> connectKWin(const KWinConnection& c) {
    return std::make_unique<KWinWindowServer>(KWinLink::open(c), connectX11(c.xDisplay),
                                              connectWaylandIdle(c.waylandDisplay), c.waylandDisplay);
}

std::unique_ptr<WindowCloser> connectKWinCloser(const KWinConnection& c) {
    return std::make_unique<KWinCloser>(KWinLink::open(c), connectWindowCloser(c.xDisplay));
}

} // namespace sweeply
