#include "linux/SwayFocusWatch.hpp"

#include <poll.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "Base/Json.hpp"

#include "SwayTree.hpp"
#include "linux/FocusBeat.hpp"
#include "linux/SwayIpc.hpp"
#include "linux/WaylandIdleNotice.hpp"

namespace sweeply {
namespace {

using nlohmann::json;

std::optional<FocusedWindow> focusedIn(const SwayTree::Layout& layout, bool onlyFocused) {
    for (const auto& w : layout.windows)
        if ((w.focused || !onlyFocused) && w.pid && w.id > 0 && w.id <= 0xFFFFFFFF)
            return FocusedWindow{*w.pid, std::uint32_t(w.id)};
    return std::nullopt;
}

// The window a focus event names, read as the layout tree reads its windows; none for a container that is
// no window (a split, a workspace).
std::optional<FocusedWindow> windowOf(const json& container) {
    const auto layout = SwayTree::parse(json{{"nodes", json::array({container})}}.dump());
    return layout ? focusedIn(*layout, false) : std::nullopt;
}

// The thread sleeps in poll() on the IPC socket, the Wayland connection and a wake-up descriptor: nothing
// runs between announcements but the beats.
class SwayFocusWatch final : public FocusWatch {
  public:
    SwayFocusWatch(const std::string& socket, std::chrono::milliseconds beat,
                   std::chrono::milliseconds awayBeat, std::function<void(const FocusChange&)> report)
        : events_(socket), tree_(socket), thread_(beat, awayBeat, std::move(report)) {}

    ~SwayFocusWatch() override { thread_.stop(); }

    // Subscribes and reads the starting state; false when the compositor cannot give both the focus and the
    // presence.
    bool open(const std::string& waylandDisplay, std::chrono::milliseconds idleLimit) {
        // Present until the compositor says otherwise, as the idle time counts from the notice's start.
        idle_ = openWaylandIdleNotice(waylandDisplay, idleLimit, [this](bool idle) { next_.active = !idle; });
        if (!idle_) return false;
        const auto reply = events_.ask(swayipc::subscribe, R"(["window","workspace"])");
        const auto answer = reply ? parseJson(*reply).value_or(json()) : json();
        if (!answer.is_object() || answer.value("success", false) != true) return false;
        if (!thread_.open()) return false;
        events_.interruptBy(thread_.wakeFd());
        tree_.interruptBy(thread_.wakeFd());
        // Subscribed before the tree is read, so that no change falls between the two.
        const auto focus = readFocus();
        if (!focus) return false;
        next_.focus = *focus;
        thread_.start(next_, [this] { run(); });
        return true;
    }

  private:
    // The focused window from the whole tree; absent when the tree cannot be read.
    std::optional<std::optional<FocusedWindow>> readFocus() {
        const auto reply = tree_.ask(swayipc::getTree);
        const auto layout = reply ? SwayTree::parse(*reply) : std::nullopt;
        if (!layout) return std::nullopt;
        return focusedIn(*layout, true);
    }

    // Follows one announcement; true when the focus must be read from the tree.
    bool take(const std::string& message) {
        const auto event = parseJson(message).value_or(json());
        if (!event.is_object()) return false;
        const auto change = event.value("change", std::string());
        if (const auto c = event.find("container"); c != event.end() && c->is_object()) {
            if (change == "focus") {
                next_.focus = windowOf(*c);
                return false;
            }
            // The focused window closing or going to another workspace moves the focus, to no window at
            // times, which only the tree then shows.
            const auto id = jsonio::integerAt<std::int64_t>(*c, "id");
            return (change == "close" || change == "move") && next_.focus && id && next_.focus->window == *id;
        }
        // A workspace taking the focus: an empty one holds no window, another one's window has it.
        return event.contains("current") && change == "focus";
    }

    void run() {
        while (true) {
            bool reread = false;
            if (!idle_->prepare()) return;
            pollfd fds[2] = {{events_.fd(), POLLIN, 0}, {idle_->fd(), POLLIN, 0}};
            if (!thread_.wait(fds)) return;
            if (!idle_->dispatch(fds[1].revents != 0)) return; // the compositor is gone
            if (thread_.stopping()) return;
            if (fds[0].revents) {
                // A flood is taken in batches, so that neither a stop nor the beats wait for it to end.
                for (int taken = 0; taken < batch && !thread_.stopAsked(); ++taken) {
                    const auto message = events_.next(0);
                    if (!message) break;
                    reread = take(*message) || reread;
                }
                if (thread_.stopAsked()) return;
                if (!events_.open()) return; // the compositor is gone: nothing more to follow
            }
            if (reread)
                if (const auto focus = readFocus()) next_.focus = *focus;
            thread_.beat().offer(next_);
        }
    }

    static constexpr int batch = 256;

    swayipc::Connection events_; // subscribed: only announcements come on it
    swayipc::Connection tree_;   // for the layout tree when an announcement leaves the focus unsaid
    std::unique_ptr<WaylandIdleNotice> idle_;
    FocusChange next_; // as the announcements read so far leave it
    FocusWatchThread thread_;
};

} // namespace

std::unique_ptr<FocusWatch> watchSwayFocus(const std::string& socket, const std::string& waylandDisplay,
                                           std::chrono::milliseconds beat, std::chrono::milliseconds awayBeat,
                                           std::chrono::milliseconds idleLimit,
                                           std::function<void(const FocusChange&)> report) {
    auto watch = std::make_unique<SwayFocusWatch>(socket, beat, awayBeat, std::move(report));
    if (!watch->open(waylandDisplay, idleLimit)) return nullptr;
    return watch;
}

} // namespace sweeply
