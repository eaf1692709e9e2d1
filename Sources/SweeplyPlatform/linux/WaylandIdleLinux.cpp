#include "WaylandIdle.hpp"
#include "linux/WaylandIdleNotice.hpp"

// The generated protocol code is there when the build found the Wayland client library and protocol files.
#if __has_include("idle-client-protocol.h")

#include <poll.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <wayland-client.h>

// The protocols' client code, generated at build time from the packaged protocol files.
extern "C" {
#include "ext-idle-notify-v1-client-protocol.h"
#include "ext-idle-notify-v1-protocol.inc"
#include "idle-client-protocol.h"
#include "idle-protocol.inc"
}

namespace sweeply {

namespace {

using Clock = std::chrono::steady_clock;

class WaylandIdleNoticeLinux final : public WaylandIdleNotice {
  public:
    explicit WaylandIdleNoticeLinux(std::function<void(bool)> changed) : changed_(std::move(changed)) {}

    bool open(const std::string& name, std::chrono::milliseconds timeout) {
        display_ = wl_display_connect(name.empty() ? nullptr : name.c_str());
        if (!display_) return false;
        registry_ = wl_display_get_registry(display_);
        static const wl_registry_listener listener{.global = &WaylandIdleNoticeLinux::global,
                                                   .global_remove = [](void*, wl_registry*, uint32_t) {}};
        wl_registry_add_listener(registry_, &listener, this);
        if (wl_display_roundtrip(display_) < 0 || !seat_ || (!notifier_ && !kwinIdle_)) return false;
        const auto ms = std::uint32_t(std::clamp<std::int64_t>(timeout.count(), 0, 0xFFFFFFFF));
        if (notifier_) {
            notification_ = ext_idle_notifier_v1_get_idle_notification(notifier_, ms, seat_);
            static const ext_idle_notification_v1_listener l{
                .idled = [](void* self, ext_idle_notification_v1*) { static_cast<WaylandIdleNoticeLinux*>(self)->changed_(true); },
                .resumed = [](void* self, ext_idle_notification_v1*) { static_cast<WaylandIdleNoticeLinux*>(self)->changed_(false); }};
            ext_idle_notification_v1_add_listener(notification_, &l, this);
        } else {
            timeout_ = org_kde_kwin_idle_get_idle_timeout(kwinIdle_, seat_, ms);
            static const org_kde_kwin_idle_timeout_listener l{
                .idle = [](void* self, org_kde_kwin_idle_timeout*) { static_cast<WaylandIdleNoticeLinux*>(self)->changed_(true); },
                .resumed = [](void* self, org_kde_kwin_idle_timeout*) { static_cast<WaylandIdleNoticeLinux*>(self)->changed_(false); }};
            org_kde_kwin_idle_timeout_add_listener(timeout_, &l, this);
        }
        return wl_display_roundtrip(display_) >= 0;
    }

    ~WaylandIdleNoticeLinux() override {
        if (prepared_) wl_display_cancel_read(display_);
        if (notification_) ext_idle_notification_v1_destroy(notification_);
        if (timeout_) org_kde_kwin_idle_timeout_release(timeout_);
        if (notifier_) ext_idle_notifier_v1_destroy(notifier_);
        if (kwinIdle_) org_kde_kwin_idle_destroy(kwinIdle_);
        if (seat_) wl_seat_destroy(seat_);
        if (registry_) wl_registry_destroy(registry_);
        if (display_) wl_display_disconnect(display_);
    }

    int fd() const override { return wl_display_get_fd(display_); }

    bool prepare() override {
        while (wl_display_prepare_read(display_) != 0)
            if (wl_display_dispatch_pending(display_) < 0) return false;
        prepared_ = true;
        wl_display_flush(display_);
        return true;
    }

    bool dispatch(bool readable) override {
        if (!prepared_) return false;
        prepared_ = false;
        if (!readable) {
            wl_display_cancel_read(display_);
            return true;
        }
        return wl_display_read_events(display_) >= 0 && wl_display_dispatch_pending(display_) >= 0;
    }

  private:
    static void global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
        auto* self = static_cast<WaylandIdleNoticeLinux*>(data);
        if (std::strcmp(interface, wl_seat_interface.name) == 0 && !self->seat_)
            self->seat_ = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
        else if (std::strcmp(interface, ext_idle_notifier_v1_interface.name) == 0 && !self->notifier_)
            self->notifier_ = static_cast<ext_idle_notifier_v1*>(
                wl_registry_bind(registry, name, &ext_idle_notifier_v1_interface, 1));
        else if (std::strcmp(interface, org_kde_kwin_idle_interface.name) == 0 && !self->kwinIdle_)
            self->kwinIdle_ =
                static_cast<org_kde_kwin_idle*>(wl_registry_bind(registry, name, &org_kde_kwin_idle_interface, 1));
    }

    std::function<void(bool)> changed_;
    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    wl_seat* seat_ = nullptr;
    ext_idle_notifier_v1* notifier_ = nullptr;
    ext_idle_notification_v1* notification_ = nullptr;
    org_kde_kwin_idle* kwinIdle_ = nullptr;
    org_kde_kwin_idle_timeout* timeout_ = nullptr;
    bool prepared_ = false;
};

// The notice comes this long after the last input; the idle time counts from that input.
constexpr std::chrono::milliseconds noticeAfter{1000};

class WaylandIdleLinux final : public WaylandIdle {
  public:
    bool open(const std::string& name) {
        notice_ = openWaylandIdleNotice(name, noticeAfter, [this](bool idle) {
            std::lock_guard guard(lock_);
            if (idle) idleSince_ = Clock::now() - noticeAfter;
            else idleSince_.reset();
        });
        if (!notice_) return false;
        stop_ = ::eventfd(0, EFD_CLOEXEC);
        if (stop_ < 0) return false;
        thread_ = std::thread([this] { run(); });
        return true;
    }

    ~WaylandIdleLinux() override {
        if (thread_.joinable()) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const auto w = ::write(stop_, &one, sizeof one);
            thread_.join();
        }
        if (stop_ >= 0) ::close(stop_);
    }

    std::optional<double> seconds() override {
        std::lock_guard guard(lock_);
        if (broken_) return std::nullopt;
        if (!idleSince_) return 0.0;
        return std::chrono::duration<double>(Clock::now() - *idleSince_).count();
    }

  private:
    // Reads the compositor's events as they come, so each notice is timed when it arrives.
    void run() {
        for (;;) {
            if (!notice_->prepare()) return fail();
            pollfd fds[2] = {{notice_->fd(), POLLIN, 0}, {stop_, POLLIN, 0}};
            const bool woke = ::poll(fds, 2, -1) > 0;
            if (!notice_->dispatch(woke && fds[0].revents != 0)) return fail();
            if (woke && (fds[1].revents & POLLIN)) return;
        }
    }
    void fail() {
        std::lock_guard guard(lock_);
        broken_ = true;
    }

    std::unique_ptr<WaylandIdleNotice> notice_;
    int stop_ = -1;
    std::thread thread_;
    std::mutex lock_;
    std::optional<Clock::time_point> idleSince_;
    bool broken_ = false;
};

} // namespace

std::unique_ptr<WaylandIdleNotice> openWaylandIdleNotice(const std::string& display, std::chrono::milliseconds timeout,
                                                         std::function<void(bool idle)> changed) {
    auto notice = std::make_unique<WaylandIdleNoticeLinux>(std::move(changed));
    if (!notice->open(display, timeout)) return nullptr;
    return notice;
}

std::unique_ptr<WaylandIdle> connectWaylandIdle(const std::string& display) {
    auto idle = std::make_unique<WaylandIdleLinux>();
    if (!idle->open(display)) return nullptr;
    return idle;
}

} // namespace sweeply

#else

namespace sweeply {

// Built without the Wayland client library: no compositor is asked.
std::unique_ptr<WaylandIdleNotice> openWaylandIdleNotice(const std::string&, std::chrono::milliseconds,
                                                         std::function<void(bool)>) {
    return nullptr;
}
std::unique_ptr<WaylandIdle> connectWaylandIdle(const std::string&) { return nullptr; }

} // namespace sweeply

#endif
