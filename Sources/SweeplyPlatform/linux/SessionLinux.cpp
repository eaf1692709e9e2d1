#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "Base/Json.hpp"

#include "KWinSource.hpp"
#include "Session.hpp"
#include "SwayTree.hpp"
#include "WaylandIdle.hpp"
#include "linux/BusThread.hpp"
#include "linux/SwayFocusWatch.hpp"
#include "linux/SwayIpc.hpp"

namespace sweeply {

namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

bool names(const std::string& desktops, const std::string& name) {
    std::size_t start = 0;
    const auto all = lower(desktops);
    while (start <= all.size()) {
        const auto end = std::min(all.find(':', start), all.size());
        if (all.compare(start, end - start, name) == 0) return true;
        start = end + 1;
    }
    return false;
}

// The commands name a container by its number only; a workspace name goes in quotes.
std::string quoted(const std::string& name) {
    std::string out = "\"";
    for (const char c : name) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Every command of a reply succeeded.
bool succeeded(const std::optional<std::string>& reply) {
    if (!reply) return false;
    const auto j = parseJson(*reply);
    if (!j || !j->is_array() || j->empty()) return false;
    return std::all_of(j->begin(), j->end(), [](const nlohmann::json& r) {
        return r.is_object() && r.value("success", false) == true;
    });
}

// The layout tree over one IPC connection, shared by the server and the closer.
class SwayLink {
  public:
    explicit SwayLink(std::string socket) : socket_(socket), conn_(std::move(socket)) {}
    ~SwayLink() {
        if (events_.joinable()) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const auto n = ::write(wake_, &one, sizeof one);
            events_.join();
        }
        if (wake_ >= 0) ::close(wake_);
    }

    // Keeps the last tree while the compositor reports no change to windows or workspaces (and for a
    // second at most, for changes it sends no event for): the app reads the tree several times a sample.
    // The thread sleeps until an event comes.
    void follow() {
        wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake_ < 0) return;
        events_ = std::thread([this] {
            swayipc::Connection events(socket_);
            // A message that arrives slowly is dropped at once when the link ends.
            events.interruptBy(wake_);
            while (true) {
                if (!events.ask(swayipc::subscribe, R"(["window","workspace","output"])")) {
                    changed();
                    if (!sleep(-1, 1000)) return;
                    continue;
                }
                following_ = true;
                bool stopped = false;
                while (true) {
                    if (!sleep(events.fd(), -1)) {
                        stopped = true;
                        break;
                    }
                    // A flood is taken in batches, and the next sleep sees the wake-up between them: the
                    // link's end never waits for a compositor that keeps sending.
                    bool any = false;
                    for (int taken = 0; taken < batch && events.next(0); ++taken) any = true;
                    if (any) changed();
                    if (!events.open()) break; // the compositor went away
                }
                following_ = false;
                changed();
                if (stopped) return;
            }
        });
    }

    std::optional<SwayTree::Layout> layout() {
        std::lock_guard guard(lock_);
        const auto now = std::chrono::steady_clock::now();
        if (following_ && cached_ && seen_ == generation_ && now - cachedAt_ < std::chrono::seconds(1)) return cached_;
        // A tree that did not come (late, too large, too deep) is not asked for again at once: the many
        // reads of one sample then wait on the compositor once.
        if (!cached_ && failedAt_ && now - *failedAt_ < retryAfter) return std::nullopt;
        seen_ = generation_.load();
        const auto reply = conn_.ask(swayipc::getTree);
        cached_ = reply ? SwayTree::parse(*reply) : std::nullopt;
        cachedAt_ = now;
        if (cached_)
            failedAt_.reset();
        else
            failedAt_ = std::chrono::steady_clock::now();
        return cached_;
    }
    bool command(const std::string& text) {
        std::lock_guard guard(lock_);
        cached_.reset(); // the command changes what the tree shows
        return succeeded(conn_.ask(swayipc::runCommand, text));
    }
    bool onContainer(std::uint32_t id, const char* what) {
        return command("[con_id=" + std::to_string(id) + "] " + what);
    }

  private:
    void changed() { ++generation_; }
    // Until `fd` can be read (-1: none) or `ms` passed (-1: no limit); false once the link ends.
    bool sleep(int fd, int ms) {
        pollfd fds[2] = {{wake_, POLLIN, 0}, {fd, POLLIN, 0}};
        if (::poll(fds, fd >= 0 ? 2 : 1, ms) < 0 && errno != EINTR) return false;
        return !(fds[0].revents & POLLIN);
    }

    static constexpr int batch = 256;

    std::string socket_;
    std::mutex lock_;
    swayipc::Connection conn_;
    std::optional<SwayTree::Layout> cached_;
    std::chrono::steady_clock::time_point cachedAt_;
    std::optional<std::chrono::steady_clock::time_point> failedAt_;
    static constexpr std::chrono::seconds retryAfter{10};
    std::uint64_t seen_ = 0;
    std::atomic<std::uint64_t> generation_{0};
    std::atomic<bool> following_{false};
    int wake_ = -1;
    std::thread events_;
};

const SwayTree::Window* find(const SwayTree::Layout& l, std::uint32_t id) {
    for (const auto& w : l.windows)
        if (w.id == std::int64_t(id)) return &w;
    return nullptr;
}

// Windows, focus and workspaces of an i3-compatible compositor; XWayland windows come from the same tree,
// so each window is listed once.
class SwayWindowServer final : public WindowServer {
  public:
    SwayWindowServer(std::string socket, std::string waylandDisplay, std::unique_ptr<WaylandIdle> idle)
        : socket_(socket), waylandDisplay_(std::move(waylandDisplay)), link_(std::move(socket)), idle_(std::move(idle)) {
        link_.follow();
    }

    bool trusted() override { return link_.layout().has_value(); }

    std::vector<ServerWindow> windows() override {
        const auto l = link_.layout();
        if (!l) return {};
        std::vector<ServerWindow> out;
        // Front to back: the focused window first, then the visible workspace's, then the others.
        std::vector<const SwayTree::Window*> order;
        for (const auto& w : l->windows) order.push_back(&w);
        std::stable_sort(order.begin(), order.end(), [&](const auto* a, const auto* b) {
            const auto rank = [&](const SwayTree::Window* w) {
                return w->focused ? 0 : w->workspace && w->workspace == l->current ? 1 : 2;
            };
            return rank(a) < rank(b);
        });
        for (const auto* w : order) {
            if (w->id <= 0 || w->id > 0xFFFFFFFF) continue;
            out.push_back(ServerWindow{.number = std::uint32_t(w->id),
                                       .layer = 0,
                                       .pid = w->pid,
                                       .bounds = w->frame,
                                       .name = w->title});
        }
        return out;
    }

    std::optional<std::vector<AppWindow>> appWindows(std::int32_t pid) override {
        const auto l = link_.layout();
        if (!l) return std::nullopt;
        std::vector<AppWindow> out;
        for (const auto& w : l->windows)
            if (w.pid == pid && w.id > 0 && w.id <= 0xFFFFFFFF) out.push_back(AppWindow{std::uint32_t(w.id), w.title});
        return out;
    }

    std::optional<FocusedWindow> focused() override {
        const auto l = link_.layout();
        if (!l) return std::nullopt;
        for (const auto& w : l->windows)
            if (w.focused && w.pid && w.id > 0 && w.id <= 0xFFFFFFFF) return FocusedWindow{*w.pid, std::uint32_t(w.id)};
        return std::nullopt;
    }

    std::optional<Desktops> desktops(const std::vector<std::uint32_t>& windows) override {
        const auto l = link_.layout();
        if (!l || l->workspaces.empty()) return std::nullopt;
        Desktops out{.count = std::int64_t(l->workspaces.size())};
        if (l->current) out.current = std::int64_t(*l->current);
        for (const auto id : windows)
            if (const auto* w = find(*l, id); w && w->workspace) out.of.emplace_back(id, std::uint32_t(*w->workspace));
        return out;
    }

    std::vector<ServerScreen> screens() override {
        const auto l = link_.layout();
        if (!l || l->outputs.empty()) return {};
        // y grows up from the bottom-left of the first output, the main one.
        const double mainHeight = l->outputs.front().frame.height;
        std::vector<ServerScreen> out;
        for (std::size_t i = 0; i < l->outputs.size(); ++i) {
            const auto& o = l->outputs[i];
            out.push_back(ServerScreen{
                "wayland." + o.name, o.name,
                ScreenFrame{o.frame.x, mainHeight - (o.frame.y + o.frame.height), o.frame.width, o.frame.height},
                i == 0});
        }
        return out;
    }

    std::optional<double> idleSeconds() override { return idle_ ? idle_->seconds() : std::nullopt; }

    std::unique_ptr<FocusWatch> watchFocus(std::chrono::milliseconds beat, std::chrono::milliseconds awayBeat,
                                           std::chrono::milliseconds idleLimit,
                                           std::function<void(const FocusChange&)> report) override {
        return watchSwayFocus(socket_, waylandDisplay_, beat, awayBeat, idleLimit, std::move(report));
    }

    bool canActivate() override { return trusted(); }

    bool activate(std::uint32_t window) override {
        // Focusing a container also shows its workspace.
        if (!link_.onContainer(window, "focus")) return false;
        return waitUntil([&] {
            const auto f = focused();
            return f && f->window == window;
        });
    }

    bool raise(std::uint32_t window) override {
        const auto l = link_.layout();
        if (!l || !find(*l, window)) return false;
        // A window in the scratchpad comes back with "scratchpad show"; a tiled one is already shown.
        const auto* w = find(*l, window);
        if (!w->workspace) return link_.onContainer(window, "scratchpad show");
        return true;
    }

    bool switchDesktop(std::uint32_t desktop) override {
        const auto l = link_.layout();
        if (!l || desktop >= l->workspaces.size()) return false;
        const auto name = l->workspaces[desktop];
        if (!link_.command("workspace " + quoted(name))) return false;
        return waitUntil([&] {
            const auto now = link_.layout();
            return now && now->current && now->workspaces[*now->current] == name;
        });
    }

  private:
    std::string socket_, waylandDisplay_;
    SwayLink link_;
    std::unique_ptr<WaylandIdle> idle_;
};

class SwayCloser final : public WindowCloser {
  public:
    explicit SwayCloser(std::string socket) : link_(std::move(socket)) {}

    std::optional<std::vector<ManagedWindow>> windowsOf(std::int32_t pid) override {
        const auto l = link_.layout();
        if (!l) return std::nullopt;
        std::vector<ManagedWindow> out;
        for (const auto& w : l->windows)
            if (w.pid == pid && w.id > 0 && w.id <= 0xFFFFFFFF) out.push_back(ManagedWindow{.id = std::uint32_t(w.id)});
        return out;
    }

    std::optional<WindowFocus> focused() override {
        const auto l = link_.layout();
        if (!l) return std::nullopt;
        for (const auto& w : l->windows)
            if (w.focused && w.pid && w.id > 0 && w.id <= 0xFFFFFFFF) return WindowFocus{*w.pid, std::uint32_t(w.id)};
        return std::nullopt;
    }

    bool canClose() override { return link_.layout().has_value(); }

    // "kill" asks the client politely (xdg_toplevel close, WM_DELETE_WINDOW for X clients).
    bool requestClose(std::uint32_t window) override { return link_.onContainer(window, "kill"); }

    std::optional<bool> shown(std::uint32_t window) override {
        const auto l = link_.layout();
        if (!l) return std::nullopt;
        return find(*l, window) != nullptr;
    }

    bool activate(std::uint32_t window) override { return link_.onContainer(window, "focus"); }

  private:
    SwayLink link_;
};

// X programs through XWayland, and a sentence saying the rest of the session's windows are not seen.
class PartialWindowServer final : public WindowServer {
  public:
    PartialWindowServer(std::unique_ptr<WindowServer> x, std::unique_ptr<WaylandIdle> idle, std::string why)
        : x_(std::move(x)), idle_(std::move(idle)), why_(std::move(why)) {}

    bool trusted() override { return x_->trusted(); }
    std::vector<ServerWindow> windows() override { return x_->windows(); }
    std::optional<std::vector<AppWindow>> appWindows(std::int32_t pid) override { return x_->appWindows(pid); }
    // XWayland's active window is not the session's focus: a native window may hold it.
    std::optional<FocusedWindow> focused() override { return std::nullopt; }
    std::optional<Desktops> desktops(const std::vector<std::uint32_t>& w) override { return x_->desktops(w); }
    std::vector<ServerScreen> screens() override { return x_->screens(); }
    // XWayland's screen saver only sees input to X programs.
    std::optional<double> idleSeconds() override { return idle_ ? idle_->seconds() : std::nullopt; }
    std::optional<std::string> unseen() override { return why_; }
    bool canActivate() override { return x_->canActivate(); }
    bool activate(std::uint32_t w) override { return x_->activate(w); }
    bool raise(std::uint32_t w) override { return x_->raise(w); }
    bool switchDesktop(std::uint32_t d) override { return x_->switchDesktop(d); }
    bool moveToDesktop(std::uint32_t w, std::uint32_t d) override { return x_->moveToDesktop(w, d); }

  private:
    std::unique_ptr<WindowServer> x_;
    std::unique_ptr<WaylandIdle> idle_;
    std::string why_;
};

std::string unseenReason(SessionKind kind, const SessionEnv& e) {
    switch (kind) {
    case SessionKind::sway:
        return "Sweeply cannot reach Sway's IPC socket (SWAYSOCK is " +
               std::string(e.swaySock.empty() ? "not set" : "not answering") + "), so only X programs are listed.";
    default:
        return "Sweeply cannot read this Wayland desktop's windows, so only X programs are listed.";
    }
}

} // namespace

SessionEnv sessionEnvironment() {
    return SessionEnv{env("XDG_SESSION_TYPE"), env("WAYLAND_DISPLAY"), env("XDG_CURRENT_DESKTOP"), env("SWAYSOCK")};
}

SessionKind sessionKind(const SessionEnv& e) {
    const auto type = lower(e.sessionType);
    // An app started through XWayland still sees the compositor's variables.
    const bool wayland = type == "wayland" || (type != "x11" && !e.waylandDisplay.empty());
    if (!wayland) return SessionKind::x11;
    if (!e.swaySock.empty() || names(e.currentDesktop, "sway")) return SessionKind::sway;
    if (names(e.currentDesktop, "kde")) return SessionKind::kde;
    if (names(e.currentDesktop, "gnome")) return SessionKind::gnome;
    return SessionKind::otherWayland;
}

std::unique_ptr<WindowServer> connectSway(const std::string& socket, const std::string& waylandDisplay) {
    return std::make_unique<SwayWindowServer>(socket, waylandDisplay, connectWaylandIdle(waylandDisplay));
}

std::unique_ptr<WindowCloser> connectSwayCloser(const std::string& socket) {
    return std::make_unique<SwayCloser>(socket);
}

std::unique_ptr<WindowServer> connectSession(const SessionEnv& e) {
    const auto kind = sessionKind(e);
    if (kind == SessionKind::x11) return connectX11();
    if (kind == SessionKind::gnome) return connectGnome();
    // Start-up never waits on the compositor's answers: a socket that takes a connection is Sway's, and
    // its tree is read later, off the main thread.
    if (kind == SessionKind::sway && !e.swaySock.empty() && swayipc::Connection(e.swaySock).reach())
        return connectSway(e.swaySock, e.waylandDisplay);
    if (kind == SessionKind::kde) return connectKWin({.waylandDisplay = e.waylandDisplay});
    return std::make_unique<PartialWindowServer>(connectX11(), connectWaylandIdle(e.waylandDisplay),
                                                 unseenReason(kind, e));
}

WindowServer& sharedWindowServer() {
    static const auto server = connectSession(sessionEnvironment());
    return *server;
}

std::unique_ptr<WindowCloser> connectSessionCloser(const SessionEnv& e) {
    if (sessionKind(e) == SessionKind::gnome) return connectGnomeCloser();
    if (sessionKind(e) == SessionKind::sway && !e.swaySock.empty() && swayipc::Connection(e.swaySock).reach())
        return connectSwayCloser(e.swaySock);
    if (sessionKind(e) == SessionKind::kde) return connectKWinCloser({.waylandDisplay = e.waylandDisplay});
    return connectWindowCloser();
}

} // namespace sweeply
